// What every program of the static particle system reads (see shader.toml): the particle record,
// the buffers and the constants.

#ifndef STATIC_PARTICLE_HLSLI
#define STATIC_PARTICLE_HLSLI

struct particle_t
{
    float3 position;
    float radius;     // of its circle round the y axis
    float height;
    float angle;      // where on its circle it started
    float speed;      // radians a second
    float size;       // pixels
    float3 colour;
    float twinkle;    // phase
    uint list_counts[4];  // first record only: the particles counted this frame (list 0)
};

RWStructuredBuffer<particle_t> particle_buffer : register(u1);
RWStructuredBuffer<uint2> sort_buffer : register(u2);  // (key, particle index): the draw order
RWByteAddressBuffer counters : register(u3);
RWByteAddressBuffer draw_args : register(u4);
RWStructuredBuffer<float4> random_buffer : register(u5);  // "init" only

cbuffer cbMain : register(b0)
{
    float4x4 g_view;
    float4x4 g_view_proj;
    float4 g_time;         // local, delta, engine, system seconds
    float4 g_target_size;  // the frame target's size
    int g_particle_count;
};

#endif
