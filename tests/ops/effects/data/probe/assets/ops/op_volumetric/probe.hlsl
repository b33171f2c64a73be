// Probe of the volumetric operator (shaders.toml).
#include "../../shaders/fullscreen.hlsli"

cbuffer cbMain : register(b0)
{
    float g_absorption_cutoff;
    float g_absorption_coeff;
    int g_max_light_volume_steps;
    float g_step_size;
    int g_max_steps;
};

Texture2D bg_texture : register(t0);

float4 PsProbe(quad_out_t input) : SV_Target
{
    int2 p = int2(input.pos.xy);
    uint width, height;
    bg_texture.GetDimensions(width, height);
    if (p.y == 0)
        return float4(width, height, 0.0, 0.0);
    if (p.y == 1)
        return float4(g_absorption_cutoff, g_absorption_coeff, g_step_size, g_max_steps);
    if (p.y == 2)
        return float4(g_max_light_volume_steps, 0.0, 0.0, 0.0);
    return bg_texture.Load(int3(p, 0));
}
