// Full-screen passes and compute programs of the shader tests.

struct vs_out_t
{
    float4 pos : SV_Position;
    float2 uv : TEXCOORD0;
};

// Makes its own triangle from the vertex id: the stage has no input elements at all.
vs_out_t VsQuad(uint id : SV_VertexID)
{
    vs_out_t output;
    float2 uv = float2((id << 1) & 2, id & 2);
    output.pos = float4(uv * float2(2.0, -2.0) + float2(-1.0, 1.0), 0.0, 1.0);
    output.uv = uv;
    return output;
}

// Fed by a vertex buffer of positions.
vs_out_t VsMesh(float3 pos : POSITION)
{
    vs_out_t output;
    output.pos = float4(pos, 1.0);
    output.uv = pos.xy;
    return output;
}

cbuffer cbMain : register(b0)
{
    float4 g_color;
};

float4 PsColor(vs_out_t input) : SV_Target
{
    return g_color;
}

struct tinted_t
{
    float4 pos : SV_Position;
    float4 color : COLOR0;
};

// Hands the vertex stage's g_color to the pixel stage, which shows red and green from it and blue
// and alpha from its own g_color: one picture holds what both stages received.
tinted_t VsTinted(uint id : SV_VertexID)
{
    vs_out_t quad = VsQuad(id);
    tinted_t output;
    output.pos = quad.pos;
    output.color = g_color;
    return output;
}

float4 PsTinted(tinted_t input) : SV_Target
{
    return float4(input.color.rg, g_color.ba);
}

cbuffer cbSizes : register(b1)
{
    float4 g_rt0;
    float4 g_srv1;
    float4 g_srv1_rcp;
};

Texture2D<float4> g_image : register(t1);
SamplerState g_linear_clamp : register(s1);
SamplerState g_point_wrap : register(s3);

// Sizes of the bound target and view, plus two samples that are multiplied away: the samplers
// and the texture stay declared.
float4 PsSizes(vs_out_t input) : SV_Target
{
    float4 texel = g_image.SampleLevel(g_linear_clamp, input.uv, 0) + g_image.SampleLevel(g_point_wrap, input.uv, 0);
    return float4(g_rt0.x, g_rt0.y, g_srv1.x, g_srv1_rcp.y) + texel * 0.0;
}

cbuffer cbCount : register(b0)
{
    uint g_count;
};

RWStructuredBuffer<uint> g_indices : register(u0);

[numthreads(64, 1, 1)]
void CsIndex(uint3 id : SV_DispatchThreadID)
{
    if (id.x < g_count)
        g_indices[id.x] = id.x;
}
