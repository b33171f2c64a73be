// The compute pass of the shared helpers' tests (compute.toml): four threads a group, each writes
// its input element plus its own index.
StructuredBuffer<uint> g_input : register(t3);
RWStructuredBuffer<uint> g_output : register(u1);

[numthreads(4, 1, 1)]
void CsAddIndex(uint3 id : SV_DispatchThreadID)
{
    g_output[id.x] = g_input[id.x] + id.x;
}
