// The static particle system probe's particle record, buffers and constants (see
// static_probe.hlsl).

#ifndef STATIC_PROBE_HLSLI
#define STATIC_PROBE_HLSLI

struct particle_t
{
    uint index;      // init: the particle's index
    uint inits;      // init runs over this buffer
    uint sims;       // simulation steps since the last init
    int count;       // sim: g_particle_count
    float random_x;  // init: x of the random buffer's element of the particle (u5)
    int init_count;  // init: g_particle_count
    uint2 spare;
    uint list_counts[4];
};

RWStructuredBuffer<particle_t> particle_buffer : register(u1);
RWStructuredBuffer<uint2> sort_buffer : register(u2);
RWByteAddressBuffer counters : register(u3);
RWByteAddressBuffer draw_args : register(u4);
RWStructuredBuffer<float4> random_buffer : register(u5);
Texture2D<float> g_scene_depth : register(t0);

cbuffer cbMain : register(b0)
{
    float4 g_target_size;
    int g_particle_count;
};

#endif
