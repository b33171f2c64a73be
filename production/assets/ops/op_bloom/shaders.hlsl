// Bloom (shaders.toml). Every pass reads one texture, t0, and writes one target; the sizes of
// both come from the textures themselves, so the operator sets nothing.
#include "../../shaders/fullscreen.hlsli"

cbuffer cbMain : register(b0)
{
    float g_threshold;
    float g_soft_threshold;
    float g_emissive_scale;
    int g_emissive_channel;
    float g_bloom_strength;
};

Texture2D g_source : register(t0);
SamplerState linear_clamp : register(s0);

float2 texel_of_source()
{
    uint width, height;
    g_source.GetDimensions(width, height);
    return 1.0 / float2(max(width, 1u), max(height, 1u));
}

// A 4 x 4 box of the source around uv, as four bilinear reads: a target half the source's size
// covers every source texel once.
float3 box4(float2 uv)
{
    float2 t = texel_of_source();
    float3 sum = g_source.SampleLevel(linear_clamp, uv + t * float2(-1.0, -1.0), 0.0).rgb;
    sum += g_source.SampleLevel(linear_clamp, uv + t * float2(1.0, -1.0), 0.0).rgb;
    sum += g_source.SampleLevel(linear_clamp, uv + t * float2(-1.0, 1.0), 0.0).rgb;
    sum += g_source.SampleLevel(linear_clamp, uv + t * float2(1.0, 1.0), 0.0).rgb;
    return sum * 0.25;
}

float4 PsPrefilter(quad_out_t input) : SV_Target
{
    float3 colour = box4(input.uv);
    float brightness = max(colour.r, max(colour.g, colour.b));
    // A quadratic knee from threshold - soft up to threshold, linear above it.
    float soft = max(g_soft_threshold, 1e-4);
    float knee = clamp(brightness - g_threshold + soft, 0.0, 2.0 * soft);
    knee = knee * knee / (4.0 * soft);
    float kept = max(knee, brightness - g_threshold) / max(brightness, 1e-4);
    return float4(colour * kept, 0.0);
}

float4 PsEmissive(quad_out_t input) : SV_Target
{
    float4 texel = g_source.SampleLevel(linear_clamp, input.uv, 0.0);
    int channel = clamp(g_emissive_channel, 0, 3);
    float mask = dot(texel, float4(channel == 0, channel == 1, channel == 2, channel == 3));
    return float4(texel.rgb * mask * g_emissive_scale, 0.0);
}

float4 PsDownsample(quad_out_t input) : SV_Target
{
    return float4(box4(input.uv), 0.0);
}

// A 3 x 3 tent around uv in texels of the smaller source. Alpha 0: added to the frame, the glow
// leaves the frame's alpha (the pixels' distances) as it was.
float4 PsUpsample(quad_out_t input) : SV_Target
{
    float2 t = texel_of_source();
    float3 sum = g_source.SampleLevel(linear_clamp, input.uv, 0.0).rgb * 4.0;
    sum += g_source.SampleLevel(linear_clamp, input.uv + float2(-t.x, 0.0), 0.0).rgb * 2.0;
    sum += g_source.SampleLevel(linear_clamp, input.uv + float2(t.x, 0.0), 0.0).rgb * 2.0;
    sum += g_source.SampleLevel(linear_clamp, input.uv + float2(0.0, -t.y), 0.0).rgb * 2.0;
    sum += g_source.SampleLevel(linear_clamp, input.uv + float2(0.0, t.y), 0.0).rgb * 2.0;
    sum += g_source.SampleLevel(linear_clamp, input.uv + float2(-t.x, -t.y), 0.0).rgb;
    sum += g_source.SampleLevel(linear_clamp, input.uv + float2(t.x, -t.y), 0.0).rgb;
    sum += g_source.SampleLevel(linear_clamp, input.uv + float2(-t.x, t.y), 0.0).rgb;
    sum += g_source.SampleLevel(linear_clamp, input.uv + float2(t.x, t.y), 0.0).rgb;
    return float4(sum / 16.0 * g_bloom_strength, 0.0);
}
