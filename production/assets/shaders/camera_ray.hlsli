// The ray through a pixel of a full-screen pass, from the camera's system variables
// (cam-pos, cam-dir, cam-up, cam-fov and the target's size rt0). Left-handed, y up.

#ifndef CAMERA_RAY_HLSLI
#define CAMERA_RAY_HLSLI

struct ray_t
{
    float3 origin;
    float3 direction;
};

// uv: (0, 0) top-left of the target. A frame without a camera (direction zero) looks from
// (0, 0, -10) at the origin with a 60 degree field of view, as a fresh camera does.
ray_t camera_ray(float2 uv, float3 position, float3 forward, float3 up, float fov, float2 target_size)
{
    if (dot(forward, forward) < 1e-8)
    {
        position = float3(0.0, 0.0, -10.0);
        forward = float3(0.0, 0.0, 1.0);
        up = float3(0.0, 1.0, 0.0);
        fov = 1.0471976;
    }
    forward = normalize(forward);
    float3 right = normalize(cross(up, forward));
    float3 true_up = cross(forward, right);
    float aspect = target_size.y > 0.0 ? target_size.x / target_size.y : 1.0;
    float2 ndc = float2(uv.x * 2.0 - 1.0, 1.0 - uv.y * 2.0) * tan(fov * 0.5);
    ray_t ray;
    ray.origin = position;
    ray.direction = normalize(forward + right * ndc.x * aspect + true_up * ndc.y);
    return ray;
}

#endif
