// The particle mesh probe's particle record, buffers and constants (see mesh_probe.hlsl).

#ifndef MESH_PROBE_HLSLI
#define MESH_PROBE_HLSLI

struct particle_t
{
    uint index;           // sim: the particle's index
    uint sims;            // simulation steps over this buffer
    int count;            // sim: g_particle_count
    int tails;            // sim: g_tail_count
    float tail_length;    // sim: g_tail_length
    float rot_speed;      // sim: g_rot_speed
    float tint;           // sim: blue of the "Tint" input's first texel
    float spare;
    float3 position;      // sim: the position of its vertex record (index / g_tail_count)
    float normal_y;       // sim: y of that record's normal
    uint list_counts[4];
};

struct mesh_position_t
{
    float3 position;
    float3 normal;
};

RWStructuredBuffer<particle_t> particle_buffer : register(u1);
RWStructuredBuffer<mesh_position_t> mesh_positions : register(u2);
RWByteAddressBuffer counters : register(u3);
RWByteAddressBuffer draw_args : register(u4);
Texture2D g_tint : register(t3);  // "Tint"; empty when nothing is connected

cbuffer cbMain : register(b0)
{
    float4x4 g_view_proj;
    float4 g_target_size;
    float g_rot_speed;
    int g_particle_count;
    int g_tail_count;
    float g_tail_length;
};

#endif
