// The unordered-access slots of the particle systems drawn in bins (swirl, spectrum grid,
// credits), after the particles at u1: the counters, the draw arguments ("copy-counters") or the
// shader manager's random buffer (the other passes) at u3, one list of particle indexes per bin
// at u4 to u7. The list of the bin being drawn is bin_list0. Slot u0 holds a system's
// per-particle input records, where it has any.

#ifndef PARTICLE_BINS_HLSLI
#define PARTICLE_BINS_HLSLI

RWByteAddressBuffer counters : register(u2);
RWByteAddressBuffer draw_args : register(u3);
RWStructuredBuffer<float4> random_buffer : register(u3);
RWStructuredBuffer<uint> bin_list0 : register(u4);
RWStructuredBuffer<uint> bin_list1 : register(u5);
RWStructuredBuffer<uint> bin_list2 : register(u6);
RWStructuredBuffer<uint> bin_list3 : register(u7);

#endif
