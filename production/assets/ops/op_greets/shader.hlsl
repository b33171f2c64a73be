// The greetings scene (shader.toml): each pixel's ray is tested against the sixteen boxes in the
// order the operator gives (nearest first); the nearest hit is lit by a low sun with ambient
// occlusion from the other boxes, its long sides showing its row of the page, all in a warm fog.
#include "../../shaders/camera_ray.hlsli"
#include "../../shaders/fullscreen.hlsli"

cbuffer cbMain : register(b0)
{
    int4 g_sorted_boxes[4];  // sixteen box numbers, nearest first
    float4 g_time;
    float4 g_target_size;
    float3 g_cam_pos;
    float g_cam_fov;
    float3 g_cam_dir;
    float g_fog_distance;
    float3 g_cam_up;
    float3 g_box_size;
};

Texture2D g_page : register(t0);        // sixteen rows, one per box
Texture2D g_random : register(t1);      // xy uniform, zw gaussian
Texture2D g_hemisphere : register(t2);  // cosine-weighted directions around +z
Texture2D g_direction : register(t3);   // unit directions
SamplerState linear_clamp : register(s0);

static const int box_count = 16;
static const int occlusion_rays = 6;
static const float3 sun_direction = float3(0.55, 0.62, -0.56);  // towards the sun, normalised
static const float3 fog_colour = float3(0.42, 0.3, 0.26);
static const float far_distance = 1000.0;

float3 box_centre(int box)
{
    return float3(-16.0, 10.0, 768.0 + 70.0 * box);
}

int sorted_box(int i)
{
    int4 four = g_sorted_boxes[i >> 2];
    int lane = i & 3;
    return lane == 0 ? four.x : lane == 1 ? four.y : lane == 2 ? four.z : four.w;
}

// Distance along the ray to the box's surface (or a negative number) and the face's normal.
float hit_box(ray_t ray, float3 centre, out float3 normal)
{
    float3 inverse = 1.0 / ray.direction;
    float3 near_planes = (centre - g_box_size - ray.origin) * inverse;
    float3 far_planes = (centre + g_box_size - ray.origin) * inverse;
    float3 entry = min(near_planes, far_planes);
    float3 leave = max(near_planes, far_planes);
    float t_in = max(max(entry.x, entry.y), entry.z);
    float t_out = min(min(leave.x, leave.y), leave.z);
    normal = -sign(ray.direction) * step(entry.yzx, entry.xyz) * step(entry.zxy, entry.xyz);
    return (t_in <= t_out && t_out > 0.0) ? t_in : -1.0;
}

// The nearest box the ray meets, its distance and normal; -1 for none.
int trace(ray_t ray, out float t, out float3 normal)
{
    int hit = -1;
    t = far_distance * 4.0;
    normal = float3(0.0, 1.0, 0.0);
    [loop]
    for (int i = 0; i < box_count; ++i)
    {
        int box = sorted_box(i);
        float3 face;
        float d = hit_box(ray, box_centre(box), face);
        if (d > 0.0 && d < t)
        {
            t = d;
            normal = face;
            hit = box;
        }
    }
    return hit;
}

// A frame of reference around the normal for the hemisphere's directions.
float3 around(float3 normal, float3 local)
{
    float3 helper = abs(normal.y) < 0.9 ? float3(0.0, 1.0, 0.0) : float3(1.0, 0.0, 0.0);
    float3 tangent = normalize(cross(helper, normal));
    float3 bitangent = cross(normal, tangent);
    return tangent * local.x + bitangent * local.y + normal * local.z;
}

float occlusion(float3 p, float3 normal, int2 pixel)
{
    float open = 0.0;
    [loop]
    for (int i = 0; i < occlusion_rays; ++i)
    {
        float3 local = g_hemisphere.Load(int3((pixel.x * occlusion_rays + i) & 1023, pixel.y & 127, 0)).xyz;
        ray_t probe;
        probe.origin = p + normal * 0.05;
        probe.direction = around(normal, local);
        float t;
        float3 unused;
        open += (trace(probe, t, unused) < 0 || t > 60.0) ? 1.0 : 0.0;
    }
    return open / occlusion_rays;
}

float3 box_surface(int box, float3 p, float3 normal)
{
    float3 local = (p - box_centre(box)) / g_box_size;  // -1..1 inside the box
    if (abs(normal.x) > 0.5)
    {
        // The long sides: the box's row of the page, read along z, upright.
        float u = local.z * 0.5 + 0.5;
        if (normal.x < 0.0)
            u = 1.0 - u;
        float v = (box + 0.5 - local.y * 0.5) / box_count;
        return g_page.SampleLevel(linear_clamp, float2(u, v), 0.0).rgb;
    }
    return float3(0.32, 0.3, 0.36);
}

float4 PsGreetz(quad_out_t input) : SV_Target
{
    int2 pixel = int2(input.pos.xy);
    ray_t ray = camera_ray(input.uv, g_cam_pos, g_cam_dir, g_cam_up, g_cam_fov, g_target_size.xy);
    float4 grain = g_random.Load(int3(pixel & 1023, 0));
    float3 sky = lerp(float3(0.62, 0.45, 0.36), float3(0.16, 0.14, 0.22), saturate(ray.direction.y * 2.0 + 0.3));

    float t;
    float3 normal;
    int box = trace(ray, t, normal);
    if (box < 0)
        return float4(sky + grain.z * 0.01, far_distance);

    float3 p = ray.origin + ray.direction * t;
    // A slight tilt of the normal per pixel: brushed, not plastic.
    float3 tilt = g_direction.Load(int3(pixel.x & 1023, pixel.y & 127, 0)).xyz * 2.0 - 1.0;
    float3 shading_normal = normalize(normal + tilt * 0.04);
    float3 albedo = box_surface(box, p, normal);
    float sun = saturate(dot(shading_normal, sun_direction));
    ray_t to_sun;
    to_sun.origin = p + normal * 0.05;
    to_sun.direction = sun_direction;
    float shadow_t;
    float3 unused;
    float lit = trace(to_sun, shadow_t, unused) < 0 ? 1.0 : 0.0;
    float ambient = occlusion(p, normal, pixel);
    float3 colour = albedo * (float3(1.3, 1.15, 0.95) * sun * lit + sky * 0.6 * ambient);
    float fog = 1.0 - exp2(-t / max(g_fog_distance, 1.0));
    colour = lerp(colour, fog_colour, fog) + grain.w * 0.004;
    return float4(colour, t);
}
