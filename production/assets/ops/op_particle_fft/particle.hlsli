// What every program of the spectrum grid reads (see shader.toml): the particle record, the
// buffers and the constants.

#ifndef FFT_PARTICLE_HLSLI
#define FFT_PARTICLE_HLSLI

struct particle_t
{
    float3 position;
    float height;     // how loud the particle's band was, times the grid's height scale
    float3 colour;
    uint cell;
    uint list_counts[4];  // first record only: the particles listed per bin this frame
};

RWStructuredBuffer<particle_t> particle_buffer : register(u1);

#include "../../shaders/particle_bins.hlsli"

Texture2D<float4> g_spectrum : register(t9);  // 128 bins; row 0 the newest (x raw, y slow, z fast)

cbuffer cbMain : register(b0)
{
    float4x4 g_view;
    float4x4 g_view_proj;
    float4 g_time;         // local, delta, engine, system seconds
    float4 g_target_size;  // the frame target's size
    float2 g_grid_size;
    float2 g_fft_range;
    int2 g_grid_bins;
    int g_particle_count;
    int g_num_dof_bins;
    float g_cam_focus;
};

#define HEIGHT_SCALE 8.0

#endif
