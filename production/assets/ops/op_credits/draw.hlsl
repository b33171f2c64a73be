// The credits' particles, drawn into one bin (see shader.toml).
#include "particle.hlsli"
#include "../../shaders/particles.hlsli"

particle_vertex_t VsParticle(float3 corner : POSITION, uint instance : SV_InstanceID)
{
    particle_t p = particle_buffer[bin_list0[instance]];
    float4 centre = float4(p.position.xy, 0.5, 1.0);
    particle_vertex_t output;
    output.position = particle_corner(centre, corner.xy, 2.0 + 4.0 * p.lift, g_target_size.xy);
    output.corner = corner.xy;
    float3 tint = lerp(float3(1.0, 0.85, 0.55), float3(0.45, 0.7, 1.0), p.lift);
    output.colour = tint * p.brightness * 0.6 / (1.0 + 6.0 * p.lift);
    return output;
}

float4 PsParticle(particle_vertex_t input) : SV_Target
{
    return soft_particle(input);
}
