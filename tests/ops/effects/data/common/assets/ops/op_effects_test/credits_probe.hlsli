// The credits probe's particle record (see credits_probe.hlsl).

#ifndef CREDITS_PROBE_HLSLI
#define CREDITS_PROBE_HLSLI

struct particle_t
{
    uint index;    // init: the particle's index
    uint inits;    // init runs over this buffer
    uint sims;     // simulation steps since the last init
    uint bin;
    float3 point0; // sim: the particle's points of the three images (u0, elements 3 i to 3 i + 2)
    int count;     // sim: g_particle_count
    float3 point1;
    int bins;      // sim: g_num_bins
    float3 point2;
    int init_count;  // init: g_particle_count
    uint list_counts[4];
};

RWStructuredBuffer<particle_t> particle_buffer : register(u1);

#endif
