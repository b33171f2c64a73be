// The alpha merge of the image operator (shaders.toml). The mask is the alpha image's brightness
// (its luminance); by g_alpha_mode the result is:
//   0  the image's colour with the mask as its alpha
//   1  the image's colour with its own alpha times the mask
//   2  the image's colour with the inverted mask as its alpha
//   3  the image's colour with the alpha image's own alpha channel
//   4  the image's colour times the mask, with the mask as its alpha (premultiplied)
// Both images are read texel for texel at the image's size.
#include "../../shaders/fullscreen.hlsli"

cbuffer cbMain : register(b0)
{
    int g_alpha_mode;
};

Texture2D g_image : register(t0);
Texture2D g_alpha : register(t1);

float4 PsCombineAlpha(quad_out_t input) : SV_Target
{
    float4 image = g_image.Load(int3(int2(input.pos.xy), 0));
    float4 alpha = load_bilinear(g_alpha, input.uv);
    float mask = dot(alpha.rgb, float3(0.2126, 0.7152, 0.0722));
    if (g_alpha_mode == 1)
        return float4(image.rgb, image.a * mask);
    if (g_alpha_mode == 2)
        return float4(image.rgb, 1.0 - mask);
    if (g_alpha_mode == 3)
        return float4(image.rgb, alpha.a);
    if (g_alpha_mode == 4)
        return float4(image.rgb * mask, mask);
    return float4(image.rgb, mask);
}
