// Light streaks (shaders.toml). The chain's targets keep their size across the streak and shrink
// along it, so filtering along the streak axis and bilinear reads are all it takes.
#include "../../shaders/fullscreen.hlsli"

cbuffer cbMain : register(b0)
{
    float g_horizontal;  // 1: streaks across, 0: up and down
    float g_threshold;
    float g_streak_falloff;
    float g_streak_strength;
    float4 g_streak_color;
};

Texture2D g_source : register(t0);  // pre-filter: the frame; down: the last level; up: the last result
Texture2D g_other : register(t1);   // up: the level of the target's size; combine: the frame
SamplerState linear_clamp : register(s0);

float2 streak_axis_texel()
{
    uint width, height;
    g_source.GetDimensions(width, height);
    float2 texel = 1.0 / float2(max(width, 1u), max(height, 1u));
    return g_horizontal > 0.5 ? float2(texel.x, 0.0) : float2(0.0, texel.y);
}

float3 read(Texture2D source, float2 uv)
{
    return source.SampleLevel(linear_clamp, uv, 0.0).rgb;
}

// Four source texels along the axis, weighted 1 3 3 1: a target half the source's length
// gets each of them once.
float3 along_axis(float2 uv)
{
    float2 step = streak_axis_texel();
    return (read(g_source, uv - 1.5 * step) + 3.0 * read(g_source, uv - 0.5 * step) +
            3.0 * read(g_source, uv + 0.5 * step) + read(g_source, uv + 1.5 * step)) / 8.0;
}

float4 PsPrefilter(quad_out_t input) : SV_Target
{
    float3 colour = along_axis(input.uv);
    float brightness = max(colour.r, max(colour.g, colour.b));
    return float4(colour * saturate((brightness - g_threshold) / max(brightness, 1e-4)), 0.0);
}

float4 PsDownsample(quad_out_t input) : SV_Target
{
    return float4(along_axis(input.uv), 0.0);
}

float4 PsUpsample(quad_out_t input) : SV_Target
{
    return float4(read(g_other, input.uv) + read(g_source, input.uv) * g_streak_falloff, 0.0);
}

float4 PsCombine(quad_out_t input) : SV_Target
{
    float4 frame = g_other.Load(int3(int2(input.pos.xy), 0));
    float3 streaks = read(g_source, input.uv) * g_streak_color.rgb * g_streak_strength;
    return float4(frame.rgb + streaks, frame.a);
}
