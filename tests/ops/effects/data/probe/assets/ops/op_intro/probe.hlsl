// Probe of the intro (intro_thing.toml).
#include "../../shaders/fullscreen.hlsli"

Texture2D g_frame : register(t0);
Texture2D g_logo : register(t1);
Texture2D<float2> g_cells : register(t2);

float4 PsProbe(quad_out_t input) : SV_Target
{
    int2 p = int2(input.pos.xy);
    uint w0, h0, w1, h1, w2, h2;
    g_frame.GetDimensions(w0, h0);
    g_logo.GetDimensions(w1, h1);
    g_cells.GetDimensions(w2, h2);
    if (p.y == 0)
        return float4(w0, h0, w1, h1);
    if (p.y == 1)
        return float4(w2, h2, 0.0, 0.0);
    return float4(g_cells.Load(int3(p / 4, 0)), g_frame.Load(int3(p, 0)).r, 1.0);
}
