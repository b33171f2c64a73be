// The credits probe: init and the simulation record what they were given; the simulation lists
// particle i in bin i mod "Num Bins".
#include "credits_probe.hlsli"
#include "../../shaders/particle_bins.hlsli"

RWStructuredBuffer<float3> credit_points : register(u0);

cbuffer cbMain : register(b0)
{
    int g_particle_count;
    int g_num_bins;
};

#define PARTICLE_BIN_LISTS
#include "../../shaders/particle_lists.hlsli"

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
    particle_buffer[i].init_count = g_particle_count;
}

[numthreads(PARTICLE_GROUP_SIZE, 1, 1)]
void CsSim(uint3 id : SV_DispatchThreadID, uint group_index : SV_GroupIndex)
{
    uint i = id.x;
    uint bin = NOT_LISTED;
    if (i < uint(g_particle_count))
    {
        bin = i % uint(max(g_num_bins, 1));
        particle_buffer[i].sims += 1;
        particle_buffer[i].bin = bin;
        particle_buffer[i].point0 = credit_points[3 * i];
        particle_buffer[i].point1 = credit_points[3 * i + 1];
        particle_buffer[i].point2 = credit_points[3 * i + 2];
        particle_buffer[i].count = g_particle_count;
        particle_buffer[i].bins = g_num_bins;
    }
    uint slot = claim_list_slot(bin, group_index);
    list_particle(bin, slot, i);
}

[numthreads(1, 1, 1)]
void CsCopyCounters()
{
    write_draw_args(counters, draw_args, PARTICLE_LISTS);
}
