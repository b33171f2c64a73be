// One level of the prefiltered specular cube: the environment seen in a mirror of `roughness`,
// convolved with the GGX distribution around the texel's direction (view and normal taken
// equal). The level being written follows from the roughness: level i of n has roughness
// i / (n - 1) and is the source's size halved i times. Samples read the mip of the source whose texels are as large as the solid angle each
// sample stands for, so that few samples give a smooth result.
#include "ibl_common.hlsli"

cbuffer SpecularMapFilterSettings : register(b0)
{
    float roughness;
};

TextureCube<float4> g_environment : register(t0);
SamplerState g_sampler : register(s0);
RWTexture2DArray<float4> g_level : register(u0);

// Rougher levels are smaller and blurrier: they need more samples, and can afford them.
uint sample_count()
{
    return 16u + uint(48.0 * saturate(roughness));
}

[numthreads(8, 8, 1)]
void main(uint3 id : SV_DispatchThreadID)
{
    uint source_size, source_height, source_levels;
    g_environment.GetDimensions(0, source_size, source_height, source_levels);
    uint level = uint(roughness * float(max(source_levels, 2u) - 1u) + 0.5);
    uint size = max(source_size >> level, 1u);
    if (id.x >= size || id.y >= size || id.z >= 6)
        return;
    float3 n = cube_texel_direction(id, float2(size, size));
    float texel_solid_angle = 4.0 * IBL_PI / (6.0 * float(source_size) * float(source_size));

    uint count = sample_count();
    float3 sum = float3(0.0, 0.0, 0.0);
    float weight = 0.0;
    for (uint i = 0; i < count; ++i)
    {
        float3 h = importance_sample_ggx(hammersley(i, count), n, max(roughness, 0.02));
        float3 l = normalize(2.0 * dot(n, h) * h - n);
        float n_dot_l = dot(n, l);
        if (n_dot_l <= 0.0)
            continue;
        float n_dot_h = saturate(dot(n, h));
        // With view = normal the density of l is D(h) / 4.
        float pdf = distribution_ggx(n_dot_h, max(roughness, 0.02)) * 0.25;
        float sample_solid_angle = 1.0 / (float(count) * pdf + 1e-6);
        float lod = clamp(0.5 * log2(sample_solid_angle / texel_solid_angle) + 1.0, 0.0, float(source_levels - 1));
        sum += g_environment.SampleLevel(g_sampler, l, lod).rgb * n_dot_l;
        weight += n_dot_l;
    }
    g_level[id] = float4(sum / max(weight, 1e-6), 1.0);
}
