// A test operator's program: the source texture scaled by a tint and a gain. The mask, the
// matrix and the offset are read only so that the program keeps them.
#include "../../shaders/fullscreen.hlsli"

// The source is not at slot 0: the operator's views must reach the slot the program declares.
Texture2D g_mask : register(t0);
Texture2D g_source : register(t1);

cbuffer cbMain : register(b0)
{
    float4 g_tint;
    float g_gain;
    float g_offset;
    float2 g_pad;
    float4x4 g_matrix;
};

float4 PsTint(quad_out_t input) : SV_Target
{
    int3 texel = int3(int2(input.pos.xy), 0);
    if (g_matrix._11 > 1e30 || g_offset > 1e30 || g_mask.Load(texel).x > 1e30)
        return float4(0.0, 0.0, 0.0, 0.0);
    return g_source.Load(texel) * g_tint * g_gain;
}
