// How a particle simulation step lists particles for the draws and counts them, and how
// "copy-counters" turns the counts into draw arguments. Compute stages only.
//
// The counts of a frame's lists live in the first particle record (list_counts), beside that
// particle's own state: the particle programs write the state fields one by one and never the
// whole record. The including file declares, before it includes this one:
//     struct particle_t { ...; uint list_counts[4]; };
//     RWStructuredBuffer<particle_t> particle_buffer : register(u1);
// and, for list_particle, the four bin lists as RWStructuredBuffer<uint> bin_list0 to bin_list3
// with PARTICLE_BIN_LISTS defined.

#ifndef PARTICLE_LISTS_HLSLI
#define PARTICLE_LISTS_HLSLI

#define PARTICLE_GROUP_SIZE 64
#define PARTICLE_LISTS 4
#define NOT_LISTED 0xffffffff

groupshared uint gs_list_count[PARTICLE_LISTS];
groupshared uint gs_list_base[PARTICLE_LISTS];

// The place of each thread's particle in its list (`list` NOT_LISTED: none), counted first within
// the thread group, then with one atomic add per list and group on the frame's counts. Every
// thread of the group calls it (it synchronises the group).
uint claim_list_slot(uint list, uint group_index)
{
    if (group_index < PARTICLE_LISTS)
        gs_list_count[group_index] = 0;
    GroupMemoryBarrierWithGroupSync();
    uint local_slot = 0;
    if (list != NOT_LISTED)
        InterlockedAdd(gs_list_count[list], 1, local_slot);
    GroupMemoryBarrierWithGroupSync();
    if (group_index < PARTICLE_LISTS)
    {
        uint base = 0;
        if (gs_list_count[group_index] > 0)
            InterlockedAdd(particle_buffer[0].list_counts[group_index], gs_list_count[group_index], base);
        gs_list_base[group_index] = base;
    }
    GroupMemoryBarrierWithGroupSync();
    return list == NOT_LISTED ? NOT_LISTED : gs_list_base[list] + local_slot;
}

// The first thread of "init" starts the counts of a fresh buffer at zero.
void start_list_counts(uint thread)
{
    if (thread != 0)
        return;
    for (uint k = 0; k < PARTICLE_LISTS; ++k)
        particle_buffer[0].list_counts[k] = 0;
}

// One DrawIndexedInstanced record per list, 32 bytes apart: the quad's six indices, the list's
// particles as instances. The counts also go to the counters buffer, and start again from zero.
void write_draw_args(RWByteAddressBuffer counters, RWByteAddressBuffer draw_args, uint lists)
{
    uint counts[PARTICLE_LISTS];
    for (uint i = 0; i < PARTICLE_LISTS; ++i)
    {
        counts[i] = particle_buffer[0].list_counts[i];
        particle_buffer[0].list_counts[i] = 0;
    }
    counters.Store4(0, uint4(counts[0], counts[1], counts[2], counts[3]));
    for (uint j = 0; j < lists; ++j)
    {
        draw_args.Store4(j * 32, uint4(6, counts[j], 0, 0));
        draw_args.Store(j * 32 + 16, 0);
    }
}

#ifdef PARTICLE_BIN_LISTS
// Puts particle `i` at `slot` of the list of `bin` (none for NOT_LISTED).
void list_particle(uint bin, uint slot, uint i)
{
    if (bin == 0)
        bin_list0[slot] = i;
    else if (bin == 1)
        bin_list1[slot] = i;
    else if (bin == 2)
        bin_list2[slot] = i;
    else if (bin == 3)
        bin_list3[slot] = i;
}
#endif

#endif
