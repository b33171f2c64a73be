// The radial blur (shader.toml): every pixel gathers the picture along its ray towards the
// centre of the frame, nearer points weighing more, and mixes that into the sharp picture.
#include "../../shaders/fullscreen.hlsli"

cbuffer cbMain : register(b0)
{
    float g_decay;
    float g_density;
    float g_weight;
    int g_num_samples;
};

Texture2D g_frame : register(t0);       // the frame, full size
Texture2D g_frame_half : register(t1);  // the frame at half size: the gathered points
SamplerState linear_clamp : register(s0);

static const int max_samples = 64;

float4 PsRadialBlur(quad_out_t input) : SV_Target
{
    float4 sharp = g_frame.Load(int3(int2(input.pos.xy), 0));
    int count = clamp(g_num_samples, 1, max_samples);
    float2 step = (input.uv - float2(0.5, 0.5)) * (g_density / count);
    float2 uv = input.uv;
    float3 gathered = float3(0.0, 0.0, 0.0);
    float total = 0.0;
    float weight = 1.0;
    [loop]
    for (int i = 0; i < count; ++i)
    {
        gathered += g_frame_half.SampleLevel(linear_clamp, uv, 0.0).rgb * weight;
        total += weight;
        weight *= g_decay;
        uv -= step;
    }
    float3 blurred = gathered / max(total, 1e-4);
    return float4(lerp(sharp.rgb, blurred, g_weight), sharp.a);
}
