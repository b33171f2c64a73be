// The particle mesh's jump-flood probes (see jumpflood.toml). The run pass also records, in
// blue, the last iteration it was given and, in alpha, the iteration count.
#include "../../shaders/fullscreen.hlsli"

cbuffer cbMain : register(b0)
{
    float g_threshold;
    bool g_invert_image;
    int g_iteration;
    int g_maxIteration;
};

Texture2D g_source : register(t0);

float4 PsInit(quad_out_t input) : SV_Target
{
    return float4(g_source.Load(int3(int2(input.pos.xy), 0)).r, 0.0, g_threshold, g_invert_image ? 1.0 : 0.0);
}

float4 PsRun(quad_out_t input) : SV_Target
{
    float4 previous = g_source.Load(int3(int2(input.pos.xy), 0));
    return float4(previous.r + 1.0, 0.0, float(g_iteration), float(g_maxIteration));
}
