// Probe of the specular prefilter: every texel of the level being written records what the
// level was given: (roughness, face, the level's size in texels, 1). The level and its size
// follow from the roughness as in the real prefilter.
#include "ibl_common.hlsli"

cbuffer SpecularMapFilterSettings : register(b0)
{
    float roughness;
};

TextureCube<float4> g_environment : register(t0);
RWTexture2DArray<float4> g_level : register(u0);

[numthreads(8, 8, 1)]
void main(uint3 id : SV_DispatchThreadID)
{
    uint source_size, source_height, source_levels;
    g_environment.GetDimensions(0, source_size, source_height, source_levels);
    uint level = uint(roughness * float(max(source_levels, 2u) - 1u) + 0.5);
    uint size = max(source_size >> level, 1u);
    if (id.x >= size || id.y >= size || id.z >= 6)
        return;
    g_level[id] = float4(roughness, float(id.z), float(size), 1.0);
}
