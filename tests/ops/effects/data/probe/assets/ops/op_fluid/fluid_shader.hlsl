// Probes of the fluid's passes (fluid_shader.toml). Every compute pass writes every cell:
//   clear              0
//   init               velocity (1, 0, 0, 0)
//   update             velocity.x * 10 + 2; dye.x * 10 + 2, dye.y = the background's red
//   advect             (field.x * 10 + 3, field.y, velocity.x, field.w)
//   divergence         (velocity.x * 10 + 4, grid width, grid height, 0)
//   jacobi             (pressure.x + 1, divergence.x, 0, 0)
//   subtract-gradient  (velocity.x * 10 + 5, pressure.x, pressure.y, 0)
//   render             (dye.x, dye.y, velocity.x, 1)
cbuffer cbMain : register(b0)
{
    float4 g_time;
    float4 g_grid_size;
};

uint cell_of(uint2 cell)
{
    return cell.y * uint(g_grid_size.x) + cell.x;
}

bool in_grid(uint2 cell)
{
    return all(float2(cell) < g_grid_size.xy);
}

#if SHADER_CLEAR
RWStructuredBuffer<float4> g_out : register(u1);
[numthreads(8, 8, 1)]
void CsMain(uint3 id : SV_DispatchThreadID)
{
    if (in_grid(id.xy))
        g_out[cell_of(id.xy)] = float4(0.0, 0.0, 0.0, 0.0);
}
#endif

#if SHADER_INIT
RWStructuredBuffer<float4> g_out : register(u1);
[numthreads(8, 8, 1)]
void CsMain(uint3 id : SV_DispatchThreadID)
{
    if (in_grid(id.xy))
        g_out[cell_of(id.xy)] = float4(1.0, 0.0, 0.0, 0.0);
}
#endif

#if SHADER_UPDATE
RWStructuredBuffer<float4> g_velocity : register(u3);
RWStructuredBuffer<float4> g_dye : register(u4);
Texture2D<float4> g_background : register(t1);
SamplerState g_sampler : register(s0);
[numthreads(8, 8, 1)]
void CsMain(uint3 id : SV_DispatchThreadID)
{
    if (!in_grid(id.xy))
        return;
    uint i = cell_of(id.xy);
    float4 v = g_velocity[i];
    g_velocity[i] = float4(v.x * 10.0 + 2.0, v.yzw);
    float4 d = g_dye[i];
    float red = g_background.SampleLevel(g_sampler, (float2(id.xy) + 0.5) / g_grid_size.xy, 0.0).r;
    g_dye[i] = float4(d.x * 10.0 + 2.0, red, d.zw);
}
#endif

#if SHADER_ADVECT
StructuredBuffer<float4> g_velocity_in : register(t1);
StructuredBuffer<float4> g_field_in : register(t2);
RWStructuredBuffer<float4> g_out : register(u4);
[numthreads(8, 8, 1)]
void CsMain(uint3 id : SV_DispatchThreadID)
{
    if (!in_grid(id.xy))
        return;
    uint i = cell_of(id.xy);
    float4 f = g_field_in[i];
    g_out[i] = float4(f.x * 10.0 + 3.0, f.y, g_velocity_in[i].x, f.w);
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
    uint i = cell_of(id.xy);
    g_out[i] = float4(g_velocity_in[i].x * 10.0 + 4.0, g_grid_size.x, g_grid_size.y, 0.0);
}
#endif

#if SHADER_JACOBI
StructuredBuffer<float4> g_divergence_in : register(t1);
StructuredBuffer<float4> g_pressure_in : register(t2);
RWStructuredBuffer<float4> g_out : register(u4);
[numthreads(8, 8, 1)]
void CsMain(uint3 id : SV_DispatchThreadID)
{
    if (!in_grid(id.xy))
        return;
    uint i = cell_of(id.xy);
    g_out[i] = float4(g_pressure_in[i].x + 1.0, g_divergence_in[i].x, 0.0, 0.0);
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
    uint i = cell_of(id.xy);
    float4 p = g_pressure_in[i];
    g_out[i] = float4(g_velocity_in[i].x * 10.0 + 5.0, p.x, p.y, 0.0);
}
#endif

#if SHADER_RENDER
StructuredBuffer<float4> g_dye_in : register(t0);
StructuredBuffer<float4> g_velocity_in : register(t1);

float4 VsMain(uint id : SV_VertexID) : SV_Position
{
    float2 uv = float2((id << 1) & 2, id & 2);
    return float4(uv * float2(2.0, -2.0) + float2(-1.0, 1.0), 0.0, 1.0);
}

float4 PsMain(float4 position : SV_Position) : SV_Target
{
    uint i = cell_of(uint2(position.xy));
    return float4(g_dye_in[i].x, g_dye_in[i].y, g_velocity_in[i].x, 1.0);
}
#endif
