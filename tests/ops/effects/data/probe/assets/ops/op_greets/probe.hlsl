// Probe of the greetings (shader.toml).
#include "../../shaders/fullscreen.hlsli"

cbuffer cbMain : register(b0)
{
    int4 g_sorted_boxes[4];
};

Texture2D g_page : register(t0);
Texture2D g_random : register(t1);
Texture2D g_hemisphere : register(t2);
Texture2D g_direction : register(t3);

float4 PsProbe(quad_out_t input) : SV_Target
{
    int2 p = int2(input.pos.xy);
    uint w0, h0, w1, h1, w2, h2, w3, h3;
    g_page.GetDimensions(w0, h0);
    g_random.GetDimensions(w1, h1);
    g_hemisphere.GetDimensions(w2, h2);
    g_direction.GetDimensions(w3, h3);
    if (p.y == 0)
        return float4(w0, h0, w1, h1);
    if (p.y == 1)
        return float4(w2, h2, w3, h3);
    if (p.y >= 2 && p.y < 6)
        return float4(g_sorted_boxes[p.y - 2]);
    // t2 and t3 have the same size: only what they hold tells them apart.
    if (p.y == 6)
        return g_hemisphere.Load(int3(p.x, 3, 0));
    if (p.y == 7)
        return g_direction.Load(int3(p.x, 3, 0));
    return float4(0.0, 0.0, 0.0, 0.0);
}
