// The particle swirl's particles, drawn into one bin (see shader.toml).
#include "particle.hlsli"
#include "../../shaders/particles.hlsli"

particle_vertex_t VsParticle(float3 corner : POSITION, uint instance : SV_InstanceID)
{
    particle_t p = particle_buffer[bin_list0[instance]];
    float fade = saturate(p.age * 2.0) * saturate((p.life - p.age) * 1.5);
    particle_vertex_t output;
    output.position = particle_corner(mul(float4(p.position, 1.0), g_view_proj), corner.xy, 3.0, g_target_size.xy);
    output.corner = corner.xy;
    float height = saturate(p.position.y * 0.2);
    float3 tint = lerp(p.colour, float3(1.0, 0.55, 0.25), height);
    output.colour = tint * (0.07 + 1.0 * p.energy) * fade;
    return output;
}

float4 PsParticle(particle_vertex_t input) : SV_Target
{
    return soft_particle(input);
}
