// Probe of ps.toml. The first particle also keeps the frame's marks. "emit" marks the next
// particles after those emitted so far; "frame-end" counts them and draws that many instances,
// each a single pixel, left to right and top to bottom over a 64 pixel wide frame.

struct particle_t
{
    uint emitted;      // times "emit" wrote it
    uint sims;         // times "sim" ran over it
    uint index_seen;   // the index list at its place
    uint list_a_seen;  // list A at its place, as "sim" last saw it
    float4 random;     // the random record of its own index
    int perm;
    uint total;        // first particle: particles emitted so far
    uint frames;       // first particle: frames begun
    int emit_seen;     // first particle: g_particles_to_emit of the last frame
    float4 time;       // first particle: g_time of the last frame
    uint emit_groups;  // first particle: thread groups "emit" ran in the last frame
};

struct random_record_t
{
    float4 values;
    int perm;
};

RWStructuredBuffer<particle_t> particle_buffer : register(u1);
RWStructuredBuffer<uint> list_a : register(u2);
RWStructuredBuffer<uint> list_b : register(u3);
RWStructuredBuffer<uint> index_list : register(u4);
RWByteAddressBuffer args : register(u6);
RWStructuredBuffer<random_record_t> random_buffer : register(u7);

cbuffer cbMain : register(b0)
{
    float4 g_time;
    int g_particles_to_emit;
    int g_particle_count;
};

uint to_emit()
{
    return (uint)clamp(g_particles_to_emit, 0, g_particle_count);
}

[numthreads(1, 1, 1)]
void CsFrameStart(uint3 id : SV_DispatchThreadID)
{
    particle_buffer[0].frames = particle_buffer[0].frames + 1;
    particle_buffer[0].emit_seen = g_particles_to_emit;
    particle_buffer[0].time = g_time;
    particle_buffer[0].emit_groups = 0;
    args.Store3(0, uint3((to_emit() + 63) / 64, 1, 1));
    args.Store3(12, uint3(((uint)g_particle_count + 63) / 64, 1, 1));
}

[numthreads(64, 1, 1)]
void CsEmit(uint3 id : SV_DispatchThreadID, uint group_index : SV_GroupIndex)
{
    if (group_index == 0)
        InterlockedAdd(particle_buffer[0].emit_groups, 1);
    uint index = particle_buffer[0].total + id.x;
    if (id.x >= to_emit() || index >= (uint)g_particle_count)
        return;
    particle_buffer[index].emitted = particle_buffer[index].emitted + 1;
    particle_buffer[index].random = random_buffer[index].values;
    particle_buffer[index].perm = random_buffer[index].perm;
}

[numthreads(64, 1, 1)]
void CsSim(uint3 id : SV_DispatchThreadID)
{
    if (id.x >= (uint)g_particle_count)
        return;
    particle_buffer[id.x].sims = particle_buffer[id.x].sims + 1;
    particle_buffer[id.x].index_seen = index_list[id.x];
    particle_buffer[id.x].list_a_seen = list_a[id.x];
    list_b[id.x] = particle_buffer[0].frames;
}

[numthreads(1, 1, 1)]
void CsFrameEnd(uint3 id : SV_DispatchThreadID)
{
    uint total = min(particle_buffer[0].total + to_emit(), (uint)g_particle_count);
    particle_buffer[0].total = total;
    args.Store4(24, uint4(4, total, 0, 0));
}

float4 VsRender(uint vertex : SV_VertexID, uint instance : SV_InstanceID) : SV_Position
{
    float2 pixel = float2(instance % 64, instance / 64) + float2(vertex & 1, (vertex >> 1) & 1);
    float2 ndc = float2(pixel.x / 64.0 * 2.0 - 1.0, 1.0 - pixel.y / 36.0 * 2.0);
    return float4(ndc, 0.5, 1.0);
}

float4 PsRender(float4 position : SV_Position) : SV_Target
{
    return float4(1.0, 0.0, 0.0, 0.0);
}

float4 PsRenderTexture(float4 position : SV_Position) : SV_Target
{
    return float4(0.0, 100.0, 0.0, 0.0);
}

// Not listed in ps.toml: the operator must never run it. Were it run, the first particle's
// simulation count would be off by a thousand.
[numthreads(1, 1, 1)]
void CsInit(uint3 id : SV_DispatchThreadID)
{
    particle_buffer[0].sims = particle_buffer[0].sims + 1000;
}
