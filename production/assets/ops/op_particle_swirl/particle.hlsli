// What every program of the particle swirl reads (see shader.toml): the particle record, the
// buffers and the constants.

#ifndef SWIRL_PARTICLE_HLSLI
#define SWIRL_PARTICLE_HLSLI

struct particle_t
{
    float3 position;
    float age;        // seconds since birth; below 0 while it waits to be born
    float3 velocity;
    float life;       // seconds it lives
    float3 colour;
    float energy;     // how loud its band of the spectrum was, smoothed
    uint list_counts[4];  // first record only: the particles listed per bin this frame
};

RWStructuredBuffer<particle_t> particle_buffer : register(u1);

struct spawn_t
{
    float3 corner;
    float3 edge_point;
    float3 surface_point;
    float3 corner_normal;
    float3 face_normal;
};

#include "../../shaders/particle_bins.hlsli"
RWStructuredBuffer<spawn_t> spawn_points : register(u0);
Texture2D<float4> g_spectrum : register(t0);  // 128 bins; row 0 the newest (x raw, y slow, z fast)

cbuffer cbMain : register(b0)
{
    float4x4 g_view;
    float4x4 g_view_proj;
    float4 g_time;         // local, delta, engine, system seconds
    float4 g_target_size;  // the frame target's size
    float3 g_grid_size;
    int g_particle_count;
    int g_num_bins;
    int g_num_vertices;
    float g_cam_focus;
};

#endif
