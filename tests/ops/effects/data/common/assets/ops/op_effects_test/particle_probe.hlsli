// What the particle probes share: a particle drawn as one pixel of its bin target, placed by its
// place in the bin's list, so that a bin shows exactly as many lit pixels as its draw drew
// instances. Red is 1 for each particle, green its particle index.

#ifndef PARTICLE_PROBE_HLSLI
#define PARTICLE_PROBE_HLSLI

struct probe_vertex_t
{
    float4 position : SV_Position;
    float2 corner : TEXCOORD0;
    float4 colour : COLOR0;
};

// The pixel of instance `instance` on a target of `width` x `height`, row by row.
probe_vertex_t probe_pixel(float2 corner, uint instance, uint index, float2 size)
{
    uint width = max(uint(size.x), 1);
    float2 pixel = float2(instance % width, instance / width) + 0.5;
    probe_vertex_t output;
    output.position = float4(pixel.x / size.x * 2.0 - 1.0, 1.0 - pixel.y / size.y * 2.0, 0.5, 1.0);
    output.position.xy += corner / size;
    output.corner = corner;
    output.colour = float4(1.0, float(index), 0.0, 1.0);
    return output;
}

// The size of bin `bin` of a frame of `frame_size`: halved once per bin, as the bin targets are.
float2 bin_size(float2 frame_size, uint bin)
{
    return floor(frame_size / float(1u << bin));
}

// The probes' particle program: the including file has declared a particle record with a field
// `bin` and the particle buffer at u1 first.
#ifdef PROBE_PARTICLE_PROGRAM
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
#endif

#endif
