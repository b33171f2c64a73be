// The image render operator's quad (shaders.toml).
cbuffer cbMain : register(b0)
{
    float4x4 g_view_proj;
    float4x4 g_xform;
};

Texture2D g_picture : register(t0);
SamplerState linear_clamp : register(s0);

struct vertex_in_t
{
    float3 pos : POSITION;
    float2 uv : TEXCOORD0;
};

struct vertex_out_t
{
    float4 pos : SV_Position;
    float2 uv : TEXCOORD0;
};

vertex_out_t VsRender(vertex_in_t input)
{
    vertex_out_t output;
    float4 placed = mul(float4(input.pos, 1.0), g_xform);
    output.pos = mul(placed, g_view_proj);
    output.uv = input.uv;
    return output;
}

float4 PsRender(vertex_out_t input) : SV_Target
{
    return g_picture.Sample(linear_clamp, input.uv);
}
