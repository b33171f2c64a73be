// The colour grade (shader.toml): the picture's colour, clamped to 0..1, is the coordinate of its
// graded colour in the lookup table.
#include "../../shaders/fullscreen.hlsli"

cbuffer cbMain : register(b0)
{
    float g_strength;
};

Texture2D g_picture : register(t0);
Texture3D g_table : register(t1);
SamplerState linear_clamp : register(s0);

float4 PsGrade(quad_out_t input) : SV_Target
{
    float4 picture = g_picture.Load(int3(int2(input.pos.xy), 0));
    uint width, height, depth;
    g_table.GetDimensions(width, height, depth);
    float3 size = float3(width, height, depth);
    // Texel centres: 0 and 1 land on the first and last texel, not on their outer edges.
    float3 at = saturate(picture.rgb) * ((size - 1.0) / size) + 0.5 / size;
    float3 graded = g_table.SampleLevel(linear_clamp, at, 0.0).rgb;
    return float4(lerp(picture.rgb, graded, g_strength), picture.a);
}
