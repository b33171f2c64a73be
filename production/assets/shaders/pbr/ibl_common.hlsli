// What the image-based lighting programs share: the directions of a cube's texels, the
// equirectangular projection, and the low-discrepancy samples of the GGX distribution.
// Left-handed, y up; cube faces in Direct3D's order (+X, -X, +Y, -Y, +Z, -Z).

#ifndef IBL_COMMON_HLSLI
#define IBL_COMMON_HLSLI

#define IBL_PI 3.14159265

// The sizes of the maps the lighting is built into (the operator makes its targets this size; a
// compute stage cannot ask a writable texture for its size).
#define IBL_ENVIRONMENT_SIZE 1024
#define IBL_IRRADIANCE_SIZE 32
#define IBL_BRDF_SIZE 256

// The direction through a point of a cube face: uv (0, 0) is the face's top-left corner, (1, 1)
// its bottom-right, as a cube texture is addressed. Not normalised.
float3 cube_direction(uint face, float2 uv)
{
    float2 p = uv * 2.0 - 1.0;
    if (face == 0)
        return float3(1.0, -p.y, -p.x);
    if (face == 1)
        return float3(-1.0, -p.y, p.x);
    if (face == 2)
        return float3(p.x, 1.0, p.y);
    if (face == 3)
        return float3(p.x, -1.0, -p.y);
    if (face == 4)
        return float3(p.x, -p.y, 1.0);
    return float3(-p.x, -p.y, -1.0);
}

// The direction of texel `texel` of face `face` on faces of `size` texels, normalised.
float3 cube_texel_direction(uint3 texel, float2 size)
{
    return normalize(cube_direction(texel.z, (float2(texel.xy) + 0.5) / size));
}

// Where a unit direction lies in an equirectangular image: u turns once round the y axis (u 0.5
// looks along +x), v runs from the zenith (0) to the nadir (1).
float2 equirect_uv(float3 direction)
{
    float u = atan2(direction.z, direction.x) / (2.0 * IBL_PI) + 0.5;
    float v = acos(clamp(direction.y, -1.0, 1.0)) / IBL_PI;
    return float2(u, v);
}

// The i-th of n points of the Hammersley set in the unit square (radical inverse in base 2).
float2 hammersley(uint i, uint n)
{
    uint bits = i;
    bits = (bits << 16u) | (bits >> 16u);
    bits = ((bits & 0x55555555u) << 1u) | ((bits & 0xAAAAAAAAu) >> 1u);
    bits = ((bits & 0x33333333u) << 2u) | ((bits & 0xCCCCCCCCu) >> 2u);
    bits = ((bits & 0x0F0F0F0Fu) << 4u) | ((bits & 0xF0F0F0F0u) >> 4u);
    bits = ((bits & 0x00FF00FFu) << 8u) | ((bits & 0xFF00FF00u) >> 8u);
    return float2(float(i) / float(n), float(bits) * 2.3283064365386963e-10);
}

// A half vector drawn from the GGX distribution of `roughness` (alpha = roughness squared)
// around the normal n, for the point xi of the unit square.
float3 importance_sample_ggx(float2 xi, float3 n, float roughness)
{
    float a = roughness * roughness;
    float phi = 2.0 * IBL_PI * xi.x;
    float cos_theta = sqrt((1.0 - xi.y) / (1.0 + (a * a - 1.0) * xi.y));
    float sin_theta = sqrt(1.0 - cos_theta * cos_theta);
    float3 h = float3(sin_theta * cos(phi), sin_theta * sin(phi), cos_theta);
    float3 up = abs(n.z) < 0.999 ? float3(0.0, 0.0, 1.0) : float3(1.0, 0.0, 0.0);
    float3 tangent = normalize(cross(up, n));
    float3 bitangent = cross(n, tangent);
    return normalize(tangent * h.x + bitangent * h.y + n * h.z);
}

// The GGX normal distribution of `roughness` at the cosine between normal and half vector.
float distribution_ggx(float n_dot_h, float roughness)
{
    float a = roughness * roughness;
    float a2 = a * a;
    float d = n_dot_h * n_dot_h * (a2 - 1.0) + 1.0;
    return a2 / max(IBL_PI * d * d, 1e-8);
}

#endif
