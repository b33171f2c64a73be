// Pixel stage with textures of several kinds and samplers named by their filtering.
#include "common.hlsli"

Texture2D g_albedo : register(t0);
TextureCube g_environment : register(t1);
Texture2DArray g_layers : register(t3);
Texture2D<float> g_shadow : register(t4);
Texture3D g_volume : register(t5);
Texture2D g_inputs[3] : register(t6);

SamplerState g_linear_clamp : register(s2);
SamplerState g_point_wrap : register(s3);
SamplerComparisonState g_shadow_cmp : register(s5);

cbuffer cbMaterial : register(b1)
{
    float4 g_tint;
    float g_fade;
    uint g_layer;
};

struct ps_in_t
{
    float4 pos : SV_Position;
    float2 uv : TEXCOORD0;
    float4 color : COLOR;
    nointerpolation uint id : INDEX;
};

struct ps_out_t
{
    float4 color : SV_Target0;
    float4 extra : SV_Target2;
    float depth : SV_Depth;
};

ps_out_t PsTextured(ps_in_t input)
{
    float4 c = g_albedo.Sample(g_linear_clamp, input.uv) * g_tint;
    c += g_environment.SampleLevel(g_point_wrap, float3(input.uv, 1.0), 0.0);
    c += g_layers.Sample(g_point_wrap, float3(input.uv, float(g_layer)));
    c *= g_shadow.SampleCmpLevelZero(g_shadow_cmp, input.uv, input.pos.z);
    c += g_volume.SampleLevel(g_linear_clamp, float3(input.uv, 0.5), 0.0);
    [unroll] for (int i = 0; i < 3; ++i)
        c += g_inputs[i].Sample(g_point_wrap, input.uv);
    ps_out_t output;
    output.color = fade(c, g_fade) * input.color;
    output.extra = float4(float(input.id), 0.0, 0.0, 1.0);
    output.depth = input.pos.z;
    return output;
}

float4 PsSolid(ps_in_t input) : SV_Target
{
    return g_tint * input.color;
}
