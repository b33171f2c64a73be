// The static particle system's particles, in the order of the sort buffer (see shader.toml).
#include "particle.hlsli"
#include "../../shaders/particles.hlsli"

Texture2D<float> g_scene_depth : register(t0);  // what the frame's depth holds

struct motes_vertex_t
{
    particle_vertex_t particle;
    float depth : TEXCOORD1;  // the particle's depth in the depth buffer's terms
};

motes_vertex_t VsRender(float3 corner : POSITION, uint instance : SV_InstanceID)
{
    particle_t p = particle_buffer[sort_buffer[instance].y];
    float4 centre = mul(float4(p.position, 1.0), g_view_proj);
    motes_vertex_t output;
    output.particle.position = particle_corner(centre, corner.xy, p.size, g_target_size.xy);
    output.particle.corner = corner.xy;
    float glow = 0.6 + 0.4 * sin(p.twinkle + g_time.z * 3.0);
    output.particle.colour = p.colour * glow * 0.35;
    output.depth = centre.w > 0.0 ? centre.z / centre.w : 0.0;
    return output;
}

float4 PsRender(motes_vertex_t input) : SV_Target
{
    // Soft where the particle meets the scene behind it.
    float scene = g_scene_depth.Load(int3(int2(input.particle.position.xy), 0));
    float soft = saturate((scene - input.depth) * 400.0);
    float4 colour = soft_particle(input.particle);
    return float4(colour.rgb * soft, colour.a * soft);
}
