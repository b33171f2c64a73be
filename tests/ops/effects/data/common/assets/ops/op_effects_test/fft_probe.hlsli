// The particle FFT probe's particle record (see fft_probe.hlsl).

#ifndef FFT_PROBE_HLSLI
#define FFT_PROBE_HLSLI

struct particle_t
{
    uint index;      // init: the particle's index
    uint sims;       // simulation steps since the last init
    uint bin;
    int count;       // sim: g_particle_count
    int dof_bins;    // sim: g_num_dof_bins
    float spectrum;  // sim: x of the first texel of the spectrum at t9
    float2 grid_size;
    float2 fft_range;
    int2 grid_bins;
    int init_count;  // init: g_particle_count
    int init_dof_bins;
    float2 init_grid_size;
    uint list_counts[4];
};

RWStructuredBuffer<particle_t> particle_buffer : register(u1);

#endif
