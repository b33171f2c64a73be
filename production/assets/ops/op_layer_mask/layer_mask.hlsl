// The layer mask (layer_mask.toml).
#include "../../shaders/fullscreen.hlsli"

Texture2D g_rendered : register(t0);
Texture2D g_layer : register(t1);
Texture2D g_mask : register(t2);

float4 PsLayerMask(quad_out_t input) : SV_Target
{
    float4 rendered = g_rendered.Load(int3(int2(input.pos.xy), 0));
    float4 layer = load_bilinear(g_layer, input.uv);
    float4 mask = load_bilinear(g_mask, input.uv);
    float amount = saturate(dot(mask.rgb, float3(0.2126, 0.7152, 0.0722)) * mask.a);
    return lerp(layer, rendered, amount);
}
