// The static particle system probe: init and the simulation record what they were given; the
// simulation gives particle i a key made from i alone (see probe_key) and counts every particle;
// the draw (static_probe_draw.hlsl) puts the particle of sort element k on pixel k of the
// frame, half opaque, with the frame's depth at that pixel (t0) in blue.

#include "static_probe.hlsli"
#include "../../shaders/particle_lists.hlsli"

// A scrambled key of i (the tests compute it the same way).
uint probe_key(uint i)
{
    uint n = i * 2654435761u;
    return n ^ (n >> 13);
}

[numthreads(PARTICLE_GROUP_SIZE, 1, 1)]
void CsInit(uint3 id : SV_DispatchThreadID)
{
    uint i = id.x;
    start_list_counts(i);
    if (i >= uint(g_particle_count))
        return;
    particle_buffer[i].index = i;
    particle_buffer[i].inits += 1;
    particle_buffer[i].sims = 0;
    particle_buffer[i].random_x = random_buffer[i].x;
    particle_buffer[i].init_count = g_particle_count;
}

[numthreads(PARTICLE_GROUP_SIZE, 1, 1)]
void CsSim(uint3 id : SV_DispatchThreadID, uint group_index : SV_GroupIndex)
{
    uint i = id.x;
    uint list = NOT_LISTED;
    if (i < uint(g_particle_count))
    {
        particle_buffer[i].sims += 1;
        particle_buffer[i].count = g_particle_count;
        sort_buffer[i] = uint2(probe_key(i), i);
        list = 0;
    }
    claim_list_slot(list, group_index);
}

[numthreads(1, 1, 1)]
void CsCopyCounters()
{
    write_draw_args(counters, draw_args, 1);
}
