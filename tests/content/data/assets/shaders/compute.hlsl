// Compute stage over every kind of buffer the particle systems use.
struct particle_t
{
    float3 pos;
    float life;
    float4 color;
};

StructuredBuffer<particle_t> g_particles_in : register(t0);
StructuredBuffer<uint> g_indices : register(t1);
ByteAddressBuffer g_raw_in : register(t2);
Buffer<float4> g_typed_in : register(t3);

RWStructuredBuffer<particle_t> g_particles_out : register(u0);
RWByteAddressBuffer g_indirect_args : register(u1);
RWStructuredBuffer<uint> g_counter : register(u2);
RWBuffer<uint> g_typed_out : register(u3);
RWTexture2D<float4> g_image : register(u4);

cbuffer cbSimulation : register(b0)
{
    float g_dt;
    uint g_count;
    float2 _pad0;
    float4 g_gravity;
};

groupshared uint gs_alive;

[numthreads(THREADS, 2, 1)]
void CsSimulate(uint3 id : SV_DispatchThreadID, uint group_index : SV_GroupIndex)
{
    if (group_index == 0)
        gs_alive = 0;
    GroupMemoryBarrierWithGroupSync();
    uint i = id.y * THREADS + id.x;
    if (i < g_count) {
        particle_t p = g_particles_in[g_indices[i]];
        p.pos += g_gravity.xyz * g_dt + asfloat(g_raw_in.Load(i * 4)) + g_typed_in[i].xyz;
        p.life -= g_dt;
        g_particles_out[i] = p;
        if (p.life > 0.0) {
            uint slot;
            InterlockedAdd(g_counter[0], 1, slot);
            InterlockedAdd(gs_alive, 1);
            g_typed_out[slot] = i;
        }
        g_image[id.xy] = p.color;
    }
    GroupMemoryBarrierWithGroupSync();
    if (group_index == 0)
        g_indirect_args.Store4(0, uint4(gs_alive, 1, 0, 0));
}
