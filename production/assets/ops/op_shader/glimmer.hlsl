// Glimmer's programs for the shader operator (glimmer.toml).
#include "../../shaders/fullscreen.hlsli"
#include "../../shaders/camera_ray.hlsli"

cbuffer cbMain : register(b0)
{
    float4 g_time;  // local, delta, engine, system seconds
    float4 g_target_size;
    float3 g_cam_pos;
    float g_cam_fov;
    float3 g_cam_dir;
    float3 g_cam_up;
    float4 g_tint;
    float g_pulse;
    float g_strength;
};

Texture2D g_previous : register(t0);  // the frame so far (vignette)

float4 PsSky(quad_out_t input) : SV_Target
{
    ray_t ray = camera_ray(input.uv, g_cam_pos, g_cam_dir, g_cam_up, g_cam_fov, g_target_size.xy);
    float height = ray.direction.y;
    float3 low = float3(0.9, 0.45, 0.25);
    float3 high = float3(0.05, 0.06, 0.16);
    float3 colour = lerp(low, high, saturate(height * 1.5 + 0.35));
    // Bands of light drifting with the local time, brighter with the pulse.
    float angle = atan2(ray.direction.x, ray.direction.z);
    float bands = sin(angle * 7.0 + g_time.x * 0.7) * sin(height * 23.0 - g_time.x * 1.3);
    colour += g_tint.rgb * pow(saturate(bands), 6.0) * (0.4 + g_pulse);
    return float4(colour, 1.0);
}

// The frame so far darkened towards its corners: by Strength times `reach` at the middle of each
// edge, by twice that in the corners.
float4 vignette(quad_out_t input, float reach)
{
    float4 previous = g_previous.Load(int3(int2(input.pos.xy), 0));
    float2 centred = input.uv * 2.0 - 1.0;
    float fall = saturate(1.0 - dot(centred, centred) * reach * g_strength);
    float scan = 0.96 + 0.04 * sin(input.pos.y * 3.14159);
    return float4(previous.rgb * fall * scan, previous.a);
}

float4 PsVignette(quad_out_t input) : SV_Target
{
    return vignette(input, 0.5);
}

// Reaching further in: at the default Strength the corners keep a twenty-fifth of their light and
// the middle of each edge about half of it.
float4 PsDeepVignette(quad_out_t input) : SV_Target
{
    return vignette(input, 0.8);
}
