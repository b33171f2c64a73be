// Pixel stages of the shader operator's tests (see shader_op*.toml).
#include "../../shaders/fullscreen.hlsli"

cbuffer cbMain : register(b0)
{
    float4 g_value;
    float4 g_time;  // local, delta, engine, system seconds
};

Texture2D g_previous : register(t0);  // what the frame target held (postprocess)
Texture2D g_far : register(t2);       // a texture input, alone at its slot
Texture2D g_noise : register(t4);     // the shader manager's random texture

int3 texel_of(quad_out_t input)
{
    return int3(int2(input.pos.xy), 0);
}

float4 PsValue(quad_out_t input) : SV_Target
{
    return g_value;
}

float4 PsInvert(quad_out_t input) : SV_Target
{
    float4 previous = g_previous.Load(texel_of(input));
    return float4(1.0 - previous.rgb, previous.a);
}

float4 PsClock(quad_out_t input) : SV_Target
{
    return float4(g_time.x, g_time.z, 0.0, 1.0);
}

float4 PsInvertClock(quad_out_t input) : SV_Target
{
    float4 previous = g_previous.Load(texel_of(input));
    return float4(1.0 - previous.r, g_time.x, 0.0, 1.0);
}

// Red: the texture at t2 (0 without one); green: 1 when a texture is bound at t4.
float4 PsSlots(quad_out_t input) : SV_Target
{
    uint width, height;
    g_noise.GetDimensions(width, height);
    return float4(g_far.Load(texel_of(input)).r, width > 0 ? 1.0 : 0.0, 0.0, 1.0);
}
