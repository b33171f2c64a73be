// The surface of shader.toml.
#include "../../shaders/camera_ray.hlsli"
#include "../../shaders/fullscreen.hlsli"
#include "collision_scene.hlsli"

TextureCube g_environment : register(t0);  // mip level i prefiltered for roughness i / 10
TextureCube g_irradiance : register(t1);
Texture2D<float2> g_brdf : register(t2);
Texture2D g_background : register(t3);
SamplerState aniso_wrap : register(s0);
SamplerState linear_wrap : register(s1);
SamplerState linear_clamp : register(s2);

cbuffer cbMain : register(b0)
{
    float4x4 g_view_proj;
    float4 g_target_size;
    float3 g_cam_pos;
    float g_cam_fov;
    float3 g_cam_dir;
    float pad0;
    float3 g_cam_up;
};

#define ENVIRONMENT_LEVELS 11
static const float3 sun_direction = normalize(float3(-0.4, 0.8, -0.45));

struct hit_t
{
    float distance;  // along the ray; negative: nothing
    float3 normal;
    bool ball;
};

hit_t trace(ray_t ray)
{
    hit_t hit;
    hit.distance = -1.0;
    hit.normal = float3(0.0, 1.0, 0.0);
    hit.ball = false;
    float3 oc = ray.origin - ball_centre;
    float b = dot(oc, ray.direction);
    float c = dot(oc, oc) - ball_radius * ball_radius;
    float disc = b * b - c;
    if (disc >= 0.0)
    {
        float t = -b - sqrt(disc);
        if (t > 0.0)
        {
            hit.distance = t;
            hit.normal = normalize(ray.origin + ray.direction * t - ball_centre);
            hit.ball = true;
            return hit;
        }
    }
    if (ray.direction.y < -1e-5)
    {
        float t = -ray.origin.y / ray.direction.y;
        if (t > 0.0 && on_slab(ray.origin + ray.direction * t))
            hit.distance = t;
    }
    return hit;
}

bool have_maps()
{
    return g_irradiance.SampleLevel(linear_wrap, float3(0.0, 1.0, 0.0), 0.0).a > 0.5;
}

// A plain sky for when there are no maps: deep blue overhead, warm at the horizon.
float3 plain_sky(float3 d)
{
    return lerp(float3(0.9, 0.6, 0.4), float3(0.15, 0.25, 0.6), saturate(d.y * 1.5)) * 0.8;
}

float3 sky(float3 d, float2 uv)
{
    // An image has alpha; a slot without one reads as zero.
    float4 background = load_bilinear(g_background, uv);
    if (background.a > 0.0)
        return background.rgb;
    if (have_maps())
        return g_environment.SampleLevel(linear_wrap, d, 0.0).rgb;
    return plain_sky(d);
}

float3 fresnel_roughness(float cos_theta, float3 f0, float roughness)
{
    return f0 + (max((1.0 - roughness).xxx, f0) - f0) * pow(1.0 - cos_theta, 5.0);
}

// Split-sum lighting: the irradiance for the diffuse part, the prefiltered environment and the
// BRDF table for the specular part.
float3 shade(float3 n, float3 v, float3 albedo, float metallic, float roughness, float occlusion)
{
    float n_dot_v = max(dot(n, v), 1e-4);
    float3 r = reflect(-v, n);
    float3 f0 = lerp(0.04.xxx, albedo, metallic);
    float3 f = fresnel_roughness(n_dot_v, f0, roughness);
    float3 diffuse_weight = (1.0 - f) * (1.0 - metallic);
    float3 irradiance;
    float3 prefiltered;
    float2 brdf;
    if (have_maps())
    {
        irradiance = g_irradiance.SampleLevel(linear_wrap, n, 0.0).rgb;
        prefiltered = g_environment.SampleLevel(aniso_wrap, r, roughness * (ENVIRONMENT_LEVELS - 1)).rgb;
        brdf = g_brdf.SampleLevel(linear_clamp, float2(n_dot_v, roughness), 0.0);
    }
    else
    {
        irradiance = plain_sky(n) * 0.6 + saturate(dot(n, sun_direction)) * float3(1.0, 0.9, 0.75);
        prefiltered = plain_sky(r);
        brdf = float2(1.0 - roughness * 0.5, 0.0);
    }
    float3 specular = prefiltered * (f0 * brdf.x + brdf.y);
    return (diffuse_weight * albedo * irradiance + specular) * occlusion;
}

struct surface_out_t
{
    float4 colour : SV_Target;
    float depth : SV_Depth;
};

surface_out_t PsSurface(quad_out_t input)
{
    ray_t ray = camera_ray(input.uv, g_cam_pos, g_cam_dir, g_cam_up, g_cam_fov, g_target_size.xy);
    hit_t hit = trace(ray);
    surface_out_t output;
    if (hit.distance < 0.0)
    {
        output.colour = float4(sky(ray.direction, input.uv), 1.0);
        output.depth = 0.99999;
        return output;
    }
    float3 p = ray.origin + ray.direction * hit.distance;
    float3 colour;
    if (hit.ball)
    {
        colour = shade(hit.normal, -ray.direction, float3(1.0, 0.76, 0.33), 1.0, 0.3, 1.0);
    }
    else
    {
        int2 tile = int2(floor(p.xz * 2.0));
        float checker = ((tile.x + tile.y) & 1) ? 0.55 : 0.35;
        // Darker where the ball stands close above the slab.
        float2 from_ball = p.xz - ball_centre.xz;
        float occlusion = lerp(0.35, 1.0, saturate((dot(from_ball, from_ball) - 0.2) / 1.6));
        colour = shade(float3(0.0, 1.0, 0.0), -ray.direction, checker.xxx, 0.0, 0.7, occlusion);
    }
    float4 clip = mul(float4(p, 1.0), g_view_proj);
    output.colour = float4(colour, 1.0);
    output.depth = saturate(clip.z / clip.w);
    return output;
}
