// A simulation program without a particle buffer: its particles have no size.

RWStructuredBuffer<uint> bin_list0 : register(u4);

[numthreads(64, 1, 1)]
void CsNoParticles(uint3 id : SV_DispatchThreadID)
{
    bin_list0[id.x] = id.x;
}
