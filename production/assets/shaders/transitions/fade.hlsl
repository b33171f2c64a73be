// The cross fade between two blocks' pictures, of the target's size: read texel for texel.
#include "../fullscreen.hlsli"

cbuffer cbMain : register(b0)
{
    float g_lerp;  // 0: the current block alone, 1: the next one alone
};

Texture2D g_current : register(t0);
Texture2D g_next : register(t1);

float4 PsCrossFade(quad_out_t input) : SV_Target
{
    int3 texel = int3(int2(input.pos.xy), 0);
    return lerp(g_current.Load(texel), g_next.Load(texel), saturate(g_lerp));
}
