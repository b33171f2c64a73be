// The irradiance cube: for every texel's direction, the environment averaged over the
// hemisphere around it, each direction weighted by its cosine. Stored divided by pi (the
// cosine-weighted mean radiance), so a Lambertian surface of albedo a reflects a times it and a
// constant environment gives itself back. A fixed grid of directions over the hemisphere reads a
// smooth level of the specular cube.
#include "ibl_common.hlsli"

TextureCube<float4> g_environment : register(t0);
SamplerState g_sampler : register(s0);
RWTexture2DArray<float4> g_irradiance : register(u0);

#define AZIMUTH_STEPS 32
#define ELEVATION_STEPS 8
#define SOURCE_LEVEL 4.0

[numthreads(8, 8, 1)]
void main(uint3 id : SV_DispatchThreadID)
{
    if (id.x >= IBL_IRRADIANCE_SIZE || id.y >= IBL_IRRADIANCE_SIZE || id.z >= 6)
        return;
    float3 n = cube_texel_direction(id, float2(IBL_IRRADIANCE_SIZE, IBL_IRRADIANCE_SIZE));
    float3 up = abs(n.y) < 0.999 ? float3(0.0, 1.0, 0.0) : float3(1.0, 0.0, 0.0);
    float3 right = normalize(cross(up, n));
    up = cross(n, right);

    float3 sum = float3(0.0, 0.0, 0.0);
    float weight = 0.0;
    for (int a = 0; a < AZIMUTH_STEPS; ++a)
    {
        float phi = (float(a) + 0.5) * (2.0 * IBL_PI / AZIMUTH_STEPS);
        for (int e = 0; e < ELEVATION_STEPS; ++e)
        {
            float theta = (float(e) + 0.5) * (0.5 * IBL_PI / ELEVATION_STEPS);
            float3 tangent_dir = float3(sin(theta) * cos(phi), sin(theta) * sin(phi), cos(theta));
            float3 l = tangent_dir.x * right + tangent_dir.y * up + tangent_dir.z * n;
            float w = cos(theta) * sin(theta);
            sum += g_environment.SampleLevel(g_sampler, l, SOURCE_LEVEL).rgb * w;
            weight += w;
        }
    }
    g_irradiance[id] = float4(sum / weight, 1.0);
}
