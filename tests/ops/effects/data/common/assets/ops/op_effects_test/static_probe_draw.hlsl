// The static particle system probe's draw (see static_probe.hlsl).
#include "static_probe.hlsli"
#include "particle_probe.hlsli"

probe_vertex_t VsRender(float3 corner : POSITION, uint instance : SV_InstanceID)
{
    return probe_pixel(corner.xy, instance, sort_buffer[instance].y, g_target_size.xy);
}

float4 PsRender(probe_vertex_t input) : SV_Target
{
    float depth = g_scene_depth.Load(int3(int2(input.position.xy), 0));
    return float4(input.colour.rg, depth, 0.5);
}
