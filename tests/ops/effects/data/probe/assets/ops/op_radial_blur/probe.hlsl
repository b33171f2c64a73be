// Probe of the radial blur. Row 0: the sizes of t0 and t1; row 1: the four settings; other rows:
// red of t0 at the pixel, green of t1 at half the pixel's coordinates.
#include "../../shaders/fullscreen.hlsli"

cbuffer cbMain : register(b0)
{
    float g_decay;
    float g_density;
    float g_weight;
    int g_num_samples;
};

Texture2D g_frame : register(t0);
Texture2D g_frame_half : register(t1);

float4 PsProbe(quad_out_t input) : SV_Target
{
    int2 p = int2(input.pos.xy);
    uint w0, h0, w1, h1;
    g_frame.GetDimensions(w0, h0);
    g_frame_half.GetDimensions(w1, h1);
    if (p.y == 0)
        return float4(w0, h0, w1, h1);
    if (p.y == 1)
        return float4(g_decay, g_density, g_weight, g_num_samples);
    return float4(g_frame.Load(int3(p, 0)).r, g_frame_half.Load(int3(p / 2, 0)).g, 0.0, 1.0);
}
