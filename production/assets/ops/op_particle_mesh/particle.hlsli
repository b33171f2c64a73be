// What the particle programs of the particle mesh read (see ps2.toml): the particle record, the
// buffers and the constants.

#ifndef PARTICLE_MESH_HLSLI
#define PARTICLE_MESH_HLSLI

struct particle_t
{
    float3 position;
    float glow;       // 1 at the head of a tail, fading along it
    float3 colour;
    float size;       // pixels
    uint list_counts[4];  // first record only: the particles counted this frame (list 0)
};

// A vertex position of the mesh with the normal of the first vertex that uses it.
struct mesh_position_t
{
    float3 position;
    float3 normal;
};

RWStructuredBuffer<particle_t> particle_buffer : register(u1);
RWStructuredBuffer<mesh_position_t> mesh_positions : register(u2);
RWByteAddressBuffer counters : register(u3);
RWByteAddressBuffer draw_args : register(u4);

cbuffer cbMain : register(b0)
{
    float4x4 g_view_proj;
    float4 g_time;         // local, delta, engine, system seconds
    float4 g_target_size;  // the frame target's size
    float g_rot_speed;
    float g_move_speed;
    float g_dist_scale;
    float g_time_scale;
    int g_particle_count;  // positions x tail count
    int g_tail_count;
    float g_tail_length;
};

#endif
