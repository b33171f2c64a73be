// The environment cube from an equirectangular image: every texel of every face takes the
// image's colour in its direction (linear filtering, wrapped). One thread a texel; the third
// thread index is the face.
#include "ibl_common.hlsli"

Texture2D<float4> g_equirect : register(t0);
SamplerState g_sampler : register(s0);
RWTexture2DArray<float4> g_cube : register(u0);

[numthreads(8, 8, 1)]
void main(uint3 id : SV_DispatchThreadID)
{
    if (id.x >= IBL_ENVIRONMENT_SIZE || id.y >= IBL_ENVIRONMENT_SIZE || id.z >= 6)
        return;
    float3 direction = cube_texel_direction(id, float2(IBL_ENVIRONMENT_SIZE, IBL_ENVIRONMENT_SIZE));
    g_cube[id] = float4(g_equirect.SampleLevel(g_sampler, equirect_uv(direction), 0.0).rgb, 1.0);
}
