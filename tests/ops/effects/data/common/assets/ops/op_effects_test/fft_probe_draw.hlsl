// The particle FFT probe's particles: one pixel each (see particle_probe.hlsli).
#include "particle_probe.hlsli"
#include "fft_probe.hlsli"

RWStructuredBuffer<uint> bin_list : register(u4);

cbuffer cbMain : register(b0)
{
    float4 g_target_size;
};

probe_vertex_t VsParticle(float3 corner : POSITION, uint instance : SV_InstanceID)
{
    uint index = bin_list[instance];
    return probe_pixel(corner.xy, instance, index, bin_size(g_target_size.xy, particle_buffer[index].bin));
}

float4 PsParticle(probe_vertex_t input) : SV_Target
{
    return input.colour;
}
