// Layers (layers.toml): one colour everywhere, or over the right half only; soft coloured rings
// around the centre on a transparent ground; an opaque checkerboard of 10-pixel squares.
#include "../../shaders/fullscreen.hlsli"

cbuffer cbMain : register(b0)
{
    float4 g_colour;
};

float4 PsColour(quad_out_t input) : SV_Target
{
    return g_colour;
}

float4 PsColourRight(quad_out_t input) : SV_Target
{
    clip(input.uv.x - 0.5);
    return g_colour;
}

float4 PsRings(quad_out_t input) : SV_Target
{
    float2 p = (input.uv - float2(0.5, 0.5)) * float2(16.0 / 9.0, 1.0);
    float r = length(p);
    float ring = saturate(1.0 - abs(frac(r * 6.0) - 0.5) * 4.0);
    float angle = atan2(p.y, p.x);
    float3 hue = 0.5 + 0.5 * cos(angle + float3(0.0, 2.094, 4.189));
    float a = ring * saturate(1.0 - r * 1.6);
    return float4(hue * a, a);
}

float4 PsChecker(quad_out_t input) : SV_Target
{
    float2 cell = floor(input.pos.xy / 10.0);
    float v = fmod(cell.x + cell.y, 2.0) > 0.5 ? 0.8 : 0.2;
    return float4(v, v * 0.9, v * 0.7, 1.0);
}
