// What operators bind beside a full-screen pass: shader resources, samplers and unordered-access
// views of indexed draws and of their own dispatches.

struct mesh_out_t
{
    float4 pos : SV_Position;
    float2 uv : TEXCOORD0;
};

// Positions in clip space; the texture coordinates span the quad from its top left.
mesh_out_t VsMeshUv(float3 pos : POSITION)
{
    mesh_out_t output;
    output.pos = float4(pos, 1.0);
    output.uv = pos.xy * float2(0.5, -0.5) + 0.5;
    return output;
}

Texture2D<float4> g_pixels : register(t1);
SamplerState g_sampler : register(s0);
RWStructuredBuffer<uint> g_drawn : register(u1);

// The texel under the pixel through whichever sampler the draw bound, and one count per pixel.
float4 PsSampleCount(mesh_out_t input) : SV_Target
{
    InterlockedAdd(g_drawn[0], 1);
    return g_pixels.SampleLevel(g_sampler, input.uv, 0);
}

Texture2D<float4> g_source : register(t2);
SamplerState g_point_clamp : register(s1);
RWStructuredBuffer<float4> g_sampled : register(u0);

// A quarter of the way across a texture two texels wide, through the stage's own sampler, and
// the second texel as stored.
[numthreads(1, 1, 1)]
void CsSample(uint3 id : SV_DispatchThreadID)
{
    g_sampled[0] = g_source.SampleLevel(g_point_clamp, float2(0.375, 0.5), 0);
    g_sampled[1] = g_source.Load(int3(1, 0, 0));
}
