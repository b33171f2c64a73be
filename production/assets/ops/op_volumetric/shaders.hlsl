// The volumetric cloud (shaders.toml): a ray march through a sphere of animated value noise,
// lit by a sun with a second march towards it, in front of the background image.
#include "../../shaders/camera_ray.hlsli"
#include "../../shaders/fullscreen.hlsli"

cbuffer cbMain : register(b0)
{
    float4 g_time;         // local, delta, engine, system seconds
    float4 g_target_size;  // width, height of the frame target
    float3 g_cam_pos;
    float g_cam_fov;       // vertical, radians
    float3 g_cam_dir;
    float g_absorption_cutoff;
    float3 g_cam_up;
    float g_absorption_coeff;
    int g_max_light_volume_steps;
    float g_step_size;
    int g_max_steps;
};

Texture2D bg_texture : register(t0);
SamplerState linear_clamp : register(s0);

static const float cloud_radius = 3.2;
static const float3 sun_direction = float3(-0.48, 0.8, -0.36);  // towards the sun, normalised
static const float3 sun_colour = float3(1.1, 0.95, 0.75);
static const float3 sky_colour = float3(0.18, 0.22, 0.34);
static const float light_step = 0.35;
static const float far_distance = 1000.0;

float hash(float3 p)
{
    p = frac(p * 0.3183099 + 0.1);
    p *= 17.0;
    return frac(p.x * p.y * p.z * (p.x + p.y + p.z));
}

// Smooth value noise in 0..1.
float value_noise(float3 x)
{
    float3 i = floor(x);
    float3 f = frac(x);
    f = f * f * (3.0 - 2.0 * f);
    float a = lerp(hash(i), hash(i + float3(1, 0, 0)), f.x);
    float b = lerp(hash(i + float3(0, 1, 0)), hash(i + float3(1, 1, 0)), f.x);
    float c = lerp(hash(i + float3(0, 0, 1)), hash(i + float3(1, 0, 1)), f.x);
    float d = lerp(hash(i + float3(0, 1, 1)), hash(i + float3(1, 1, 1)), f.x);
    return lerp(lerp(a, b, f.y), lerp(c, d, f.y), f.z);
}

// Thick in the middle of the sphere, thinning towards its edge, stirred by two octaves of noise
// that drift upwards with time.
float cloud_density(float3 p)
{
    float edge = 1.0 - length(p) / cloud_radius;
    if (edge <= 0.0)
        return 0.0;
    float3 drift = float3(0.0, -0.35 * g_time.x, 0.1 * g_time.x);
    float detail = 0.65 * value_noise(p * 1.1 + drift) + 0.35 * value_noise(p * 2.9 + drift * 1.7);
    return saturate(edge * 2.2 + detail - 1.0) * 1.5;
}

float light_reaching(float3 p)
{
    float optical_depth = 0.0;
    int steps = clamp(g_max_light_volume_steps, 0, 32);
    [loop]
    for (int j = 1; j <= steps; ++j)
        optical_depth += cloud_density(p + sun_direction * (j * light_step));
    return exp(-g_absorption_coeff * optical_depth * light_step);
}

float4 PsSmokey(quad_out_t input) : SV_Target
{
    float3 background = bg_texture.SampleLevel(linear_clamp, input.uv, 0.0).rgb;
    ray_t ray = camera_ray(input.uv, g_cam_pos, g_cam_dir, g_cam_up, g_cam_fov, g_target_size.xy);

    // Where the ray crosses the cloud's sphere.
    float b = dot(ray.origin, ray.direction);
    float c = dot(ray.origin, ray.origin) - cloud_radius * cloud_radius;
    float disc = b * b - c;
    if (disc <= 0.0)
        return float4(background, far_distance);
    float t = max(-b - sqrt(disc), 0.0);
    float t_exit = -b + sqrt(disc);

    float transmittance = 1.0;
    float3 scattered = float3(0.0, 0.0, 0.0);
    float first_hit = far_distance;
    float step_size = max(g_step_size, 0.01);
    int steps = clamp(g_max_steps, 1, 256);
    [loop]
    for (int i = 0; i < steps && t < t_exit; ++i)
    {
        float3 p = ray.origin + ray.direction * t;
        float density = cloud_density(p);
        if (density > 0.0)
        {
            first_hit = min(first_hit, t);
            float kept = exp(-g_absorption_coeff * density * step_size);
            float3 lit = sun_colour * light_reaching(p) + sky_colour;
            scattered += transmittance * (1.0 - kept) * lit;
            transmittance *= kept;
            if (transmittance < g_absorption_cutoff)
                break;
        }
        t += step_size;
    }
    float3 colour = background * transmittance + scattered;
    // The alpha is the distance of what shows, for the passes after it (depth of field).
    return float4(colour, lerp(first_hit, far_distance, transmittance));
}
