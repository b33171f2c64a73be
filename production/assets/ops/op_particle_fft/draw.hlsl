// The spectrum grid's particles, drawn into one bin (see shader.toml).
#include "particle.hlsli"
#include "../../shaders/particles.hlsli"

particle_vertex_t VsParticle(float3 corner : POSITION, uint instance : SV_InstanceID)
{
    particle_t p = particle_buffer[bin_list0[instance]];
    particle_vertex_t output;
    output.position = particle_corner(mul(float4(p.position, 1.0), g_view_proj), corner.xy, 3.0, g_target_size.xy);
    output.corner = corner.xy;
    output.colour = p.colour * (0.25 + 0.1 * p.height);
    return output;
}

float4 PsParticle(particle_vertex_t input) : SV_Target
{
    return soft_particle(input);
}
