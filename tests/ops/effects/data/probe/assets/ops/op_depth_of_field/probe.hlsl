// Probe of the depth of field. Row 0: the sizes of t0 and t1; row 1: focus, focus range, fade
// range and the blur radius; other rows: red of t0 at the pixel, green of t1 at half the pixel's
// coordinates.
#include "../../shaders/fullscreen.hlsli"

cbuffer cbMain : register(b0)
{
    float g_focus;
    float g_focus_range;
    float g_focus_fade;
    float g_max_radius;
};

Texture2D g_full : register(t0);
Texture2D g_down : register(t1);

float4 PsProbe(quad_out_t input) : SV_Target
{
    int2 p = int2(input.pos.xy);
    uint w0, h0, w1, h1;
    g_full.GetDimensions(w0, h0);
    g_down.GetDimensions(w1, h1);
    if (p.y == 0)
        return float4(w0, h0, w1, h1);
    if (p.y == 1)
        return float4(g_focus, g_focus_range, g_focus_fade, g_max_radius);
    return float4(g_full.Load(int3(p, 0)).r, g_down.Load(int3(p / 2, 0)).g, 0.0, 1.0);
}
