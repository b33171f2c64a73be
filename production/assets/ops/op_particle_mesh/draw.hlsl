// The particle mesh's particles: soft round spots, drawn additively (see ps2.toml).
#include "particle.hlsli"
#include "../../shaders/particles.hlsli"

particle_vertex_t VsParticle(float3 corner : POSITION, uint instance : SV_InstanceID)
{
    particle_t p = particle_buffer[instance];
    float4 centre = mul(float4(p.position, 1.0), g_view_proj);
    particle_vertex_t output;
    output.position = particle_corner(centre, corner.xy, p.size, g_target_size.xy);
    output.corner = corner.xy;
    output.colour = p.colour * p.glow * 0.7;
    return output;
}

float4 PsParticle(particle_vertex_t input) : SV_Target
{
    return soft_particle(input);
}
