// The particle FFT probe: init and the simulation record the constants and the spectrum they
// were given; the simulation lists particle i in bin i mod "Num DOF Bins".
#include "fft_probe.hlsli"

#include "../../shaders/particle_bins.hlsli"
Texture2D<float4> g_spectrum : register(t9);

cbuffer cbMain : register(b0)
{
    float2 g_grid_size;
    float2 g_fft_range;
    int2 g_grid_bins;
    int g_particle_count;
    int g_num_dof_bins;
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
    particle_buffer[i].sims = 0;
    particle_buffer[i].init_count = g_particle_count;
    particle_buffer[i].init_dof_bins = g_num_dof_bins;
    particle_buffer[i].init_grid_size = g_grid_size;
}

[numthreads(PARTICLE_GROUP_SIZE, 1, 1)]
void CsSim(uint3 id : SV_DispatchThreadID, uint group_index : SV_GroupIndex)
{
    uint i = id.x;
    uint bin = NOT_LISTED;
    if (i < uint(g_particle_count))
    {
        bin = i % uint(max(g_num_dof_bins, 1));
        particle_buffer[i].sims += 1;
        particle_buffer[i].bin = bin;
        particle_buffer[i].count = g_particle_count;
        particle_buffer[i].dof_bins = g_num_dof_bins;
        particle_buffer[i].spectrum = g_spectrum.Load(int3(0, 0, 0)).x;
        particle_buffer[i].grid_size = g_grid_size;
        particle_buffer[i].fft_range = g_fft_range;
        particle_buffer[i].grid_bins = g_grid_bins;
    }
    uint slot = claim_list_slot(bin, group_index);
    list_particle(bin, slot, i);
}

[numthreads(1, 1, 1)]
void CsCopyCounters()
{
    write_draw_args(counters, draw_args, PARTICLE_LISTS);
}
