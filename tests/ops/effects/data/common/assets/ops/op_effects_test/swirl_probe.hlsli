// The swirl probe's particle record (see swirl_probe.hlsl).

#ifndef SWIRL_PROBE_HLSLI
#define SWIRL_PROBE_HLSLI

struct particle_t
{
    uint index;      // init: the thread's own index, also past the particle count (see record_count)
    uint presims;    // pre-tick steps since the last init
    uint sims;       // simulation steps since the last init
    uint bin;
    float spawn_x;   // init: the surface point's x of the particle's spawn record
    float random_x;  // init: x of the random buffer's element of the particle
    int vertices;    // init: g_num_vertices
    float grid_x;    // sim: g_grid_size.x
    float spectrum;  // sim: the first texel of the spectrum (0 without one)
    float pretick_time;  // pre-sim: the last step's local time
    uint2 spare;
    uint list_counts[4];
#ifdef HUGE_PARTICLES
    float4 bulk[120];  // records of 1984 bytes: too large for millions of particles
#endif
};

RWStructuredBuffer<particle_t> particle_buffer : register(u1);

#endif
