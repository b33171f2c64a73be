// Probe of streaks (shaders.toml). The combine's green is the engine time of the frame when the
// system variables reached it (set on every program).
#include "../../shaders/fullscreen.hlsli"

cbuffer cbMain : register(b0)
{
    float g_horizontal;
    float4 g_time;
};

Texture2D g_source : register(t0);
Texture2D g_other : register(t1);

float4 PsPrefilter(quad_out_t input) : SV_Target
{
    return float4(load_bilinear(g_source, input.uv).r * 0.5, g_horizontal, 0.0, 0.0);
}

float4 PsDownsample(quad_out_t input) : SV_Target
{
    return load_bilinear(g_source, input.uv) + float4(0.0, g_horizontal, 1.0, 0.0);
}

float4 PsUpsample(quad_out_t input) : SV_Target
{
    return load_bilinear(g_source, input.uv) + float4(0.0, 0.0, load_bilinear(g_other, input.uv).b, 0.0);
}

float4 PsCombine(quad_out_t input) : SV_Target
{
    float4 streak = load_bilinear(g_source, input.uv);
    float4 frame = g_other.Load(int3(int2(input.pos.xy), 0));
    return float4(frame.r + streak.r, streak.g + g_time.z * 100.0, streak.b, frame.a);
}
