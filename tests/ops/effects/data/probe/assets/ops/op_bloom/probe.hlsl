// Probe of bloom (shaders.toml). Every pass reads the texel of t0 under its own, scaled by
// size, so that a uniform picture stays uniform.
#include "../../shaders/fullscreen.hlsli"

cbuffer cbMain : register(b0)
{
    float g_emissive_scale;
};

Texture2D g_source : register(t0);

float4 read_source(quad_out_t input)
{
    return load_bilinear(g_source, input.uv);
}

float4 PsPrefilter(quad_out_t input) : SV_Target
{
    return float4(read_source(input).r * 0.5, 0.0, 0.0, 0.0);
}

float4 PsEmissive(quad_out_t input) : SV_Target
{
    return read_source(input) * g_emissive_scale;
}

float4 PsDownsample(quad_out_t input) : SV_Target
{
    return read_source(input) + float4(0.0, 1.0, 0.0, 0.0);
}

float4 PsUpsample(quad_out_t input) : SV_Target
{
    float4 source = read_source(input);
    return float4(source.rgb + float3(0.0, 0.0, 1.0), 0.0);
}
