// Bitonic sort of a buffer of uint2 elements (key, value), ascending by key, then by value (a
// total order, so the result does not depend on the order of equal elements).
//
// Every compare-exchange puts the smaller element at the lower index (the bitonic network in
// its "flip and disperse" form, which needs no descending runs):
//   CsSort       sorts each block of SORT_SIZE elements in group-shared memory;
//   CsSortStep   one global step of a merge: element i meets element i ^ job_params.y
//                (y = 2s - 1 mirrors blocks of 2s, the merge's first step; y = s halves them);
//   CsSortInner  the merge's remaining steps below SORT_SIZE, in group-shared memory.
// Only the first g_NumElements.x elements take part. The rest of the padded width counts as
// larger than every element: comparing with it never moves anything, so it is neither read nor
// written.
//
// One of SORT_SHADER, SORT_STEP_SHADER, SORT_INNER_SHADER selects the kernel of a build.

#ifndef SORT_SIZE
#define SORT_SIZE 512
#endif

#define SORT_STEP_GROUP_SIZE 256

RWStructuredBuffer<uint2> g_data : register(u0);

cbuffer SortConstants : register(b0)
{
    int4 job_params;  // (step size, partner mask, direction of the step kind, 0)
};

cbuffer NumElementsCB : register(b1)
{
    int4 g_NumElements;  // (count, 0, 0, 0)
};

bool element_less(uint2 a, uint2 b)
{
    return a.x < b.x || (a.x == b.x && a.y < b.y);
}

#if defined(SORT_SHADER) || defined(SORT_INNER_SHADER)

groupshared uint2 g_block[SORT_SIZE];

// The first SORT_SIZE elements from `first` into shared memory; slots past the count stay
// unused (the callers never compare with them).
void load_block(uint first, uint local, uint count)
{
    if (first + local < count)
        g_block[local] = g_data[first + local];
    GroupMemoryBarrierWithGroupSync();
}

void store_block(uint first, uint local, uint count)
{
    if (first + local < count)
        g_data[first + local] = g_block[local];
}

// One compare-exchange of the block: thread `local` takes the pair it is the lower index of.
void exchange_in_block(uint first, uint local, uint partner_mask, uint count)
{
    uint partner = local ^ partner_mask;
    if (partner > local && first + partner < count)
    {
        uint2 a = g_block[local];
        uint2 b = g_block[partner];
        if (element_less(b, a))
        {
            g_block[local] = b;
            g_block[partner] = a;
        }
    }
    GroupMemoryBarrierWithGroupSync();
}

// The steps of one merge that stay inside a block: half-cleaners of size `step` down to 1.
void disperse_in_block(uint first, uint local, uint step, uint count)
{
    for (uint j = step; j > 0; j >>= 1)
        exchange_in_block(first, local, j, count);
}

#endif

#ifdef SORT_SHADER
[numthreads(SORT_SIZE, 1, 1)]
void CsSort(uint3 group : SV_GroupID, uint3 thread : SV_GroupThreadID)
{
    uint count = (uint)g_NumElements.x;
    uint first = group.x * SORT_SIZE;
    uint local = thread.x;
    load_block(first, local, count);
    for (uint k = 2; k <= SORT_SIZE; k <<= 1)
    {
        exchange_in_block(first, local, k - 1, count);
        disperse_in_block(first, local, k >> 2, count);
    }
    store_block(first, local, count);
}
#endif

#ifdef SORT_STEP_SHADER
[numthreads(SORT_STEP_GROUP_SIZE, 1, 1)]
void CsSortStep(uint3 id : SV_DispatchThreadID)
{
    uint count = (uint)g_NumElements.x;
    uint i = id.x;
    uint partner = i ^ (uint)job_params.y;
    if (partner > i && partner < count)
    {
        uint2 a = g_data[i];
        uint2 b = g_data[partner];
        if (element_less(b, a))
        {
            g_data[i] = b;
            g_data[partner] = a;
        }
    }
}
#endif

#ifdef SORT_INNER_SHADER
[numthreads(SORT_SIZE, 1, 1)]
void CsSortInner(uint3 group : SV_GroupID, uint3 thread : SV_GroupThreadID)
{
    uint count = (uint)g_NumElements.x;
    uint first = group.x * SORT_SIZE;
    uint local = thread.x;
    load_block(first, local, count);
    disperse_in_block(first, local, SORT_SIZE >> 1, count);
    store_block(first, local, count);
}
#endif
