// The image-based lighting tests' cube reader (ibl_probe.toml): thread i samples the cube at t0
// in direction g_directions[i].xyz at mip level g_directions[i].w, with the linear sampler that a
// dispatch binds by default, and writes what it got to g_samples[i].
TextureCube<float4> g_cube : register(t0);
StructuredBuffer<float4> g_directions : register(t1);
SamplerState g_sampler : register(s0);
RWStructuredBuffer<float4> g_samples : register(u0);

[numthreads(64, 1, 1)]
void CsSampleCube(uint3 id : SV_DispatchThreadID)
{
    float4 direction = g_directions[id.x];
    g_samples[id.x] = g_cube.SampleLevel(g_sampler, direction.xyz, direction.w);
}
