// The fluid's passes (see fluid_shader.toml); the SHADER_* define of the program picks one.
// Every field is a buffer of one float4 per cell, row by row; the grid's size is that of the
// first view a pass writes (rt0). Compute passes run one thread per cell.
//   velocity  xy: cells per second (x to the right, y down)
//   dye       rgb: the carried colour
//   pressure  x, divergence x
#include "fluid_grid.hlsli"

#if SHADER_CLEAR
RWStructuredBuffer<float4> g_out : register(u1);

[numthreads(8, 8, 1)]
void CsMain(uint3 id : SV_DispatchThreadID)
{
    if (in_grid(id.xy))
        g_out[cell_index(id.xy)] = float4(0.0, 0.0, 0.0, 0.0);
}
#endif

#if SHADER_INIT
// The flow starts as the drift alone.
RWStructuredBuffer<float4> g_out : register(u1);

[numthreads(8, 8, 1)]
void CsMain(uint3 id : SV_DispatchThreadID)
{
    if (in_grid(id.xy))
        g_out[cell_index(id.xy)] = float4(g_drift, 0.0, 0.0);
}
#endif

#if SHADER_UPDATE
// Forces and dye: the vortices push, the swirls relax toward the drift, and the background's
// colour flows into the dye where the background is opaque.
RWStructuredBuffer<float4> g_velocity : register(u3);
RWStructuredBuffer<float4> g_dye : register(u4);
Texture2D<float4> g_background : register(t1);
SamplerState g_sampler : register(s0);

#define VORTICES 3

// Where vortex k is at `time` (in grid cells), and which way it turns.
float3 vortex(uint k, float time, float2 size)
{
    float phase = float(k) * 2.094;
    float2 uv = float2(0.5 + 0.33 * sin(time * (0.11 + 0.03 * k) + phase),
                       0.5 + 0.28 * sin(time * (0.17 - 0.02 * k) + phase * 1.7));
    return float3(uv * size, (k & 1) ? -1.0 : 1.0);
}

[numthreads(8, 8, 1)]
void CsMain(uint3 id : SV_DispatchThreadID)
{
    if (!in_grid(id.xy))
        return;
    uint i = cell_index(id.xy);
    float2 size = grid_size();
    float dt = step_seconds();
    float2 p = float2(id.xy) + 0.5;

    float2 force = float2(0.0, 0.0);
    float radius = 0.12 * size.y;
    // Forces are given for a grid 576 cells high and scale with it, so the flow looks the same
    // at every resolution.
    float strength = g_swirl * size.y / 576.0;
    for (uint k = 0; k < VORTICES; ++k)
    {
        float3 v = vortex(k, g_time.z, size);
        float2 d = wrapped_offset(p - v.xy, size);
        float falloff = exp(-dot(d, d) / (radius * radius));
        force += v.z * float2(-d.y, d.x) / radius * falloff * strength;
    }
    float2 velocity = g_velocity[i].xy + force * dt;
    velocity = g_drift + (velocity - g_drift) * saturate(1.0 - g_velocity_damping * dt);
    g_velocity[i] = float4(velocity, 0.0, 0.0);

    float4 background = g_background.SampleLevel(g_sampler, p / size, 0.0);
    float inflow = saturate(g_dye_inflow * dt * background.a);
    g_dye[i] = float4(lerp(g_dye[i].rgb, background.rgb, inflow), 1.0);
}
#endif

#if SHADER_ADVECT
// A field carried one step by the velocity: each cell takes what was where its content came
// from (traced back along the velocity, filtered between the four nearest cells).
StructuredBuffer<float4> g_velocity_in : register(t1);
StructuredBuffer<float4> g_field_in : register(t2);
RWStructuredBuffer<float4> g_out : register(u4);

[numthreads(8, 8, 1)]
void CsMain(uint3 id : SV_DispatchThreadID)
{
    if (!in_grid(id.xy))
        return;
    uint i = cell_index(id.xy);
    float2 from = float2(id.xy) - g_velocity_in[i].xy * step_seconds();
    g_out[i] = sample_field(g_field_in, from);
}
#endif

#if SHADER_DIVERGENCE
StructuredBuffer<float4> g_velocity_in : register(t1);
RWStructuredBuffer<float4> g_out : register(u3);

[numthreads(8, 8, 1)]
void CsMain(uint3 id : SV_DispatchThreadID)
{
    if (!in_grid(id.xy))
        return;
    int2 c = int2(id.xy);
    float left = g_velocity_in[wrapped_index(c + int2(-1, 0))].x;
    float right = g_velocity_in[wrapped_index(c + int2(1, 0))].x;
    float up = g_velocity_in[wrapped_index(c + int2(0, -1))].y;
    float down = g_velocity_in[wrapped_index(c + int2(0, 1))].y;
    g_out[cell_index(id.xy)] = float4(0.5 * (right - left + down - up), 0.0, 0.0, 0.0);
}
#endif

#if SHADER_JACOBI
// One relaxation step of the pressure that makes the flow free of divergence.
StructuredBuffer<float4> g_divergence_in : register(t1);
StructuredBuffer<float4> g_pressure_in : register(t2);
RWStructuredBuffer<float4> g_out : register(u4);

[numthreads(8, 8, 1)]
void CsMain(uint3 id : SV_DispatchThreadID)
{
    if (!in_grid(id.xy))
        return;
    int2 c = int2(id.xy);
    float around = g_pressure_in[wrapped_index(c + int2(-1, 0))].x + g_pressure_in[wrapped_index(c + int2(1, 0))].x +
                   g_pressure_in[wrapped_index(c + int2(0, -1))].x + g_pressure_in[wrapped_index(c + int2(0, 1))].x;
    uint i = cell_index(id.xy);
    g_out[i] = float4((around - g_divergence_in[i].x) * 0.25, 0.0, 0.0, 0.0);
}
#endif

#if SHADER_SUBTRACT_GRADIENT
StructuredBuffer<float4> g_velocity_in : register(t1);
StructuredBuffer<float4> g_pressure_in : register(t2);
RWStructuredBuffer<float4> g_out : register(u4);

[numthreads(8, 8, 1)]
void CsMain(uint3 id : SV_DispatchThreadID)
{
    if (!in_grid(id.xy))
        return;
    int2 c = int2(id.xy);
    float2 gradient = 0.5 * float2(g_pressure_in[wrapped_index(c + int2(1, 0))].x - g_pressure_in[wrapped_index(c + int2(-1, 0))].x,
                                   g_pressure_in[wrapped_index(c + int2(0, 1))].x - g_pressure_in[wrapped_index(c + int2(0, -1))].x);
    uint i = cell_index(id.xy);
    g_out[i] = float4(g_velocity_in[i].xy - gradient, 0.0, 0.0);
}
#endif

#if SHADER_RENDER
// The dye, one cell a pixel, lit a little where the flow is fast.
StructuredBuffer<float4> g_dye_in : register(t0);
StructuredBuffer<float4> g_velocity_in : register(t1);

struct vertex_t
{
    float4 position : SV_Position;
};

vertex_t VsMain(uint id : SV_VertexID)
{
    float2 uv = float2((id << 1) & 2, id & 2);
    vertex_t output;
    output.position = float4(uv * float2(2.0, -2.0) + float2(-1.0, 1.0), 0.0, 1.0);
    return output;
}

float4 PsMain(vertex_t input) : SV_Target
{
    uint i = cell_index(uint2(input.position.xy));
    float speed = length(g_velocity_in[i].xy);
    float3 sheen = float3(0.55, 0.75, 1.0) * 0.08 * saturate(speed / (0.5 * grid_size().y));
    return float4(g_dye_in[i].rgb + sheen, 1.0);
}
#endif
