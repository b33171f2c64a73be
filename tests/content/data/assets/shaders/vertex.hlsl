// Vertex stages: one fed by a vertex buffer, one that makes its own vertices.
#include "common.hlsli"

cbuffer cbCamera : register(b0)
{
    float4x4 g_world_view_proj;
    float4x4 g_world;
    float g_fade;
    float3 _pad0;
};

struct vs_in_t
{
    float3 pos : POSITION;
    float3 normal : NORMAL;
    float2 uv : TEXCOORD0;
    float2 uv2 : TEXCOORD1;
    float4 color : COLOR;
    uint bone : BLENDINDICES;
    int flags : FLAGS;
    uint vertex_id : SV_VertexID;
    uint instance_id : SV_InstanceID;
};

struct vs_out_t
{
    float4 pos : SV_Position;
    float2 uv : TEXCOORD0;
    float4 color : COLOR;
    nointerpolation uint id : INDEX;
};

vs_out_t VsMesh(vs_in_t input)
{
    vs_out_t output;
    output.pos = mul(float4(input.pos, 1.0), g_world_view_proj);
    float3 n = mul(float4(input.normal, 0.0), g_world).xyz;
    output.uv = input.uv + input.uv2 * n.xy;
    output.color = fade(input.color, g_fade) + float(input.bone + input.flags);
    output.id = input.vertex_id + input.instance_id;
    return output;
}

// Full-screen triangle from the vertex id alone: no input layout at all.
vs_out_t VsQuad(uint id : SV_VertexID)
{
    vs_out_t output;
    float2 uv = float2((id << 1) & 2, id & 2);
    output.pos = float4(uv * float2(2.0, -2.0) + float2(-1.0, 1.0), 0.0, 1.0);
    output.uv = uv;
    output.color = float4(1.0, 1.0, 1.0, 1.0);
#ifdef QUAD_ID
    output.id = QUAD_ID;
#else
    output.id = id;
#endif
    return output;
}
