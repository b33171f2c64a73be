// What every program of the credits reads (see shader.toml): the particle record, the buffers
// and the constants.

#ifndef CREDITS_PARTICLE_HLSLI
#define CREDITS_PARTICLE_HLSLI

struct particle_t
{
    float3 position;  // on the picture: x and y from -1 to 1 across it
    float brightness;
    float2 start;     // where "init" scattered it on the picture
    float lift;       // how far out of its line it is: 0 resting, up to 1 mid-flight
    uint line_index;  // the credit line it flies to or rests in
    uint list_counts[4];  // first record only: the particles listed per bin this frame
};

RWStructuredBuffer<particle_t> particle_buffer : register(u1);

#include "../../shaders/particle_bins.hlsli"

// Element 3 c + i: particle c's place in line i (x, y with the line's height from -1 to 1, and
// the pixel's brightness).
RWStructuredBuffer<float3> credit_points : register(u0);

cbuffer cbMain : register(b0)
{
    float4 g_time;         // local, delta, engine, system seconds
    float4 g_target_size;  // the frame target's size
    int g_particle_count;
    int g_num_bins;
};

#endif
