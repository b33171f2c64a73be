// Full-screen passes: one triangle that covers the viewport, made from the vertex index alone
// (no vertex buffer, no input layout), and reads of textures that need no sampler.
//
// The texture reads use Load with our own bilinear weights and clamped edges instead of Sample:
// the passes that use them are drawn with whatever sampler happens to be bound (or none), and
// the result must not depend on it.

#ifndef FULLSCREEN_HLSLI
#define FULLSCREEN_HLSLI

struct quad_out_t
{
    float4 pos : SV_Position;
    float2 uv : TEXCOORD0;  // (0, 0) top-left, (1, 1) bottom-right of the viewport
};

// Vertices 0, 1, 2 at clip (-1, 1), (3, 1), (-1, -3): the viewport is the triangle's inner half.
quad_out_t make_fullscreen_vertex(uint id)
{
    quad_out_t output;
    float2 uv = float2((id << 1) & 2, id & 2);
    output.pos = float4(uv * float2(2.0, -2.0) + float2(-1.0, 1.0), 0.0, 1.0);
    output.uv = uv;
    return output;
}

// Bilinear filtering of the top mip with clamped addressing. At texel centres of a texture of
// the target's size the weights are 0, so same-size passes copy texels exactly.
float4 load_bilinear(Texture2D tex, float2 uv)
{
    uint width, height;
    tex.GetDimensions(width, height);
    if (width == 0 || height == 0)
        return float4(0.0, 0.0, 0.0, 0.0);
    // The coordinates are clamped as floats: the HLSL compiler we build with miscompiles the
    // integer form (it reuses the size's register after converting it).
    float2 size = float2(width, height);
    float2 last = size - 1.0;
    float2 p = uv * size - 0.5;
    float2 base = floor(p);
    float2 f = p - base;
    int2 p0 = int2(clamp(base, float2(0.0, 0.0), last));
    int2 p1 = int2(clamp(base + 1.0, float2(0.0, 0.0), last));
    float4 c00 = tex.Load(int3(p0.x, p0.y, 0));
    float4 c10 = tex.Load(int3(p1.x, p0.y, 0));
    float4 c01 = tex.Load(int3(p0.x, p1.y, 0));
    float4 c11 = tex.Load(int3(p1.x, p1.y, 0));
    return lerp(lerp(c00, c10, f.x), lerp(c01, c11, f.x), f.y);
}

#endif
