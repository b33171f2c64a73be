// How the particle programs draw a particle: a quad of a size in pixels around its centre, the
// unit quad's corners (-1 to 1) handed on for a round falloff. Vertex and pixel stages.

#ifndef PARTICLES_HLSLI
#define PARTICLES_HLSLI

// A corner of a particle's quad `size` pixels wide around `centre` (clip space), on a target of
// `target_size` pixels.
float4 particle_corner(float4 centre, float2 corner, float size, float2 target_size)
{
    centre.xy += corner * size / max(target_size, float2(1.0, 1.0)) * centre.w;
    return centre;
}

// A round spot: 1 at the centre, 0 at the quad's inscribed circle and beyond.
float particle_falloff(float2 corner)
{
    float falloff = saturate(1.0 - dot(corner, corner));
    return falloff * falloff;
}

// What the vertex stage of a soft particle hands on.
struct particle_vertex_t
{
    float4 position : SV_Position;
    float2 corner : TEXCOORD0;
    float3 colour : COLOR0;
};

// The colour of a soft round particle, for additive blending (alpha the coverage).
float4 soft_particle(particle_vertex_t input)
{
    float falloff = particle_falloff(input.corner);
    return float4(input.colour * falloff, falloff);
}

#endif
