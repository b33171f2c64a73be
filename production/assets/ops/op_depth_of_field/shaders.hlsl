// Depth of field (shaders.toml): every pixel is mixed with a disc of the half-size frame around
// it, as far as its distance (the frame's alpha) lies outside the focus.
#include "../../shaders/fullscreen.hlsli"

cbuffer cbMain : register(b0)
{
    float g_focus;
    float g_focus_range;
    float g_focus_fade;
    float g_max_radius;
};

Texture2D g_full : register(t0);  // the frame, full size
Texture2D g_down : register(t1);  // the frame at half size: the blurred points
SamplerState linear_clamp : register(s0);

static const int disc_taps = 24;
static const float golden_angle = 2.39996323;

// 0 in focus, 1 fully out of it.
float blur_amount(float distance)
{
    return saturate((abs(distance - g_focus) - g_focus_range) / max(g_focus_fade, 1e-4));
}

float4 PsDepthOfField(quad_out_t input) : SV_Target
{
    float4 sharp = g_full.Load(int3(int2(input.pos.xy), 0));
    float amount = blur_amount(sharp.a);
    if (amount <= 0.0)
        return sharp;
    uint width, height;
    g_full.GetDimensions(width, height);
    float2 pixel = 1.0 / float2(max(width, 1u), max(height, 1u));
    float radius = amount * g_max_radius;
    float3 gathered = float3(0.0, 0.0, 0.0);
    [loop]
    for (int i = 0; i < disc_taps; ++i)
    {
        // Points spread evenly over the disc: radius by the square root, angle by the golden angle.
        float r = sqrt((i + 0.5) / disc_taps) * radius;
        float a = i * golden_angle;
        gathered += g_down.SampleLevel(linear_clamp, input.uv + float2(cos(a), sin(a)) * r * pixel, 0.0).rgb;
    }
    return float4(lerp(sharp.rgb, gathered / disc_taps, amount), sharp.a);
}
