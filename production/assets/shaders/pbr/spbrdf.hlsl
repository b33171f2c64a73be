// The BRDF look-up table of the split-sum approximation: for the cosine between normal and view
// (u, left to right) and the roughness (v, top to bottom), the scale (red) and bias (green) that
// turn a surface's reflectance at normal incidence F0 into its average specular reflectance,
// F0 * scale + bias, under the GGX distribution with Smith's masking (Schlick's approximation,
// k = roughness^2 / 2) and Schlick's Fresnel term.
#include "ibl_common.hlsli"

RWTexture2D<float2> g_lut : register(u0);

#define BRDF_SAMPLES 128u

float geometry_schlick_ggx(float n_dot_x, float k)
{
    return n_dot_x / (n_dot_x * (1.0 - k) + k);
}

float2 integrate_brdf(float n_dot_v, float roughness)
{
    float3 v = float3(sqrt(1.0 - n_dot_v * n_dot_v), 0.0, n_dot_v);
    float3 n = float3(0.0, 0.0, 1.0);
    float k = roughness * roughness * 0.5;
    float scale = 0.0;
    float bias = 0.0;
    for (uint i = 0; i < BRDF_SAMPLES; ++i)
    {
        float3 h = importance_sample_ggx(hammersley(i, BRDF_SAMPLES), n, roughness);
        float3 l = normalize(2.0 * dot(v, h) * h - v);
        float n_dot_l = saturate(l.z);
        float n_dot_h = saturate(h.z);
        float v_dot_h = saturate(dot(v, h));
        if (n_dot_l > 0.0)
        {
            float g = geometry_schlick_ggx(n_dot_v, k) * geometry_schlick_ggx(n_dot_l, k);
            float g_vis = g * v_dot_h / max(n_dot_h * n_dot_v, 1e-6);
            float fc = pow(1.0 - v_dot_h, 5.0);
            scale += (1.0 - fc) * g_vis;
            bias += fc * g_vis;
        }
    }
    return float2(scale, bias) / float(BRDF_SAMPLES);
}

[numthreads(8, 8, 1)]
void main(uint3 id : SV_DispatchThreadID)
{
    if (id.x >= IBL_BRDF_SIZE || id.y >= IBL_BRDF_SIZE)
        return;
    float2 uv = (float2(id.xy) + 0.5) / float(IBL_BRDF_SIZE);
    g_lut[id.xy] = integrate_brdf(uv.x, uv.y);
}
