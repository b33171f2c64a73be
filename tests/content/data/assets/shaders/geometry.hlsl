// Geometry stage: expands each point into a camera-facing quad.
cbuffer cbSprite : register(b0)
{
    float4x4 g_view_proj;
    float2 g_size;
};

struct gs_in_t
{
    float4 pos : POSITION;
    float4 color : COLOR;
};

struct gs_out_t
{
    float4 pos : SV_Position;
    float2 uv : TEXCOORD0;
    float4 color : COLOR;
};

[maxvertexcount(4)]
void GsSprite(point gs_in_t input[1], inout TriangleStream<gs_out_t> stream)
{
    const float2 corners[4] = { float2(-1, -1), float2(-1, 1), float2(1, -1), float2(1, 1) };
    for (int i = 0; i < 4; ++i) {
        gs_out_t v;
        v.pos = mul(input[0].pos, g_view_proj) + float4(corners[i] * g_size, 0.0, 0.0);
        v.uv = corners[i] * 0.5 + 0.5;
        v.color = input[0].color;
        stream.Append(v);
    }
    stream.RestartStrip();
}
