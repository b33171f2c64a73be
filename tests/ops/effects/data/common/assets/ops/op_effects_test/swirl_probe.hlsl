// The swirl probe: each program writes what it saw into the particle records, which the tests
// read back. The simulation lists particle i in bin "Num Bins" - 1 - i mod "Num Bins": the last
// bin holds the most, so that a bin drawn with the full-size bin's count shows too few.

#include "swirl_probe.hlsli"

struct spawn_t
{
    float3 corner;
    float3 edge_point;
    float3 surface_point;
    float3 corner_normal;
    float3 face_normal;
};

#include "../../shaders/particle_bins.hlsli"
RWStructuredBuffer<spawn_t> spawn_points : register(u0);
Texture2D<float4> g_spectrum : register(t0);

cbuffer cbMain : register(b0)
{
    float4 g_time;
    float4 g_target_size;
    float3 g_grid_size;
    int g_particle_count;
    int g_num_bins;
    int g_num_vertices;
};

#define PARTICLE_BIN_LISTS
#include "../../shaders/particle_lists.hlsli"

// The fewest records the operator holds for g_particle_count particles (half as many again):
// the threads of the last group past the particle count but below this write their index.
uint record_count()
{
    return uint(g_particle_count) * 3 / 2;
}

[numthreads(PARTICLE_GROUP_SIZE, 1, 1)]
void CsInit(uint3 id : SV_DispatchThreadID)
{
    uint i = id.x;
    if (i >= record_count())
        return;
    particle_buffer[i].index = i;
    start_list_counts(i);
    if (i >= uint(g_particle_count))
        return;
    particle_buffer[i].presims = 0;
    particle_buffer[i].sims = 0;
    particle_buffer[i].spawn_x = g_num_vertices > 0 ? spawn_points[i].surface_point.x : 0.0;
    particle_buffer[i].random_x = random_buffer[i].x;
    particle_buffer[i].vertices = g_num_vertices;
}

[numthreads(PARTICLE_GROUP_SIZE, 1, 1)]
void CsPreSim(uint3 id : SV_DispatchThreadID)
{
    uint i = id.x;
    if (i >= uint(g_particle_count))
        return;
    particle_buffer[i].presims += 1;
    particle_buffer[i].pretick_time = g_time.x;
}

[numthreads(PARTICLE_GROUP_SIZE, 1, 1)]
void CsSim(uint3 id : SV_DispatchThreadID, uint group_index : SV_GroupIndex)
{
    uint i = id.x;
    uint bin = NOT_LISTED;
    if (i < uint(g_particle_count))
    {
        uint bins = uint(max(g_num_bins, 1));
        bin = bins - 1 - i % bins;
        particle_buffer[i].sims += 1;
        particle_buffer[i].bin = bin;
        particle_buffer[i].grid_x = g_grid_size.x;
        particle_buffer[i].spectrum = g_spectrum.Load(int3(0, 0, 0)).x;
    }
    uint slot = claim_list_slot(bin, group_index);
    list_particle(bin, slot, i);
}

[numthreads(1, 1, 1)]
void CsCopyCounters()
{
    write_draw_args(counters, draw_args, PARTICLE_LISTS);
}
