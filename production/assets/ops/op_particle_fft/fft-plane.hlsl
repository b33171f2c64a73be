// The spectrum grid's backdrop (see fft-plane.toml).
#include "../../shaders/fullscreen.hlsli"

#define SPECTRUM_BINS 128

Texture2D<float4> g_spectrum : register(t0);  // 128 bins; row 0 the newest (x raw, y slow, z fast)

cbuffer cbMain : register(b0)
{
    float4 g_time;
    float2 g_fft_range;
};

float4 PsPlane(quad_out_t input) : SV_Target
{
    float3 colour = lerp(float3(0.02, 0.02, 0.06), float3(0.08, 0.03, 0.12), input.uv.y);
    // Without a spectrum (no music) the bars stay down: an empty slot reads zeros.
    float band = lerp(g_fft_range.x, g_fft_range.y, input.uv.x) * SPECTRUM_BINS;
    uint bin = min(uint(band), SPECTRUM_BINS - 1);
    float level = saturate(g_spectrum.Load(int3(bin, 0, 0)).y);
    float rise = 1.0 - input.uv.y;
    float bar = smoothstep(level * 0.6, level * 0.6 - 0.05, rise) * level;
    colour += float3(0.25, 0.1, 0.4) * bar;
    return float4(colour, 1.0);
}
