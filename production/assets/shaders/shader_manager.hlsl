// The shader manager's own passes: copies and blends of whole textures into a render target.
//
// Bindings shared by every pass:
//   cbMain (b0)  g_blend       float4  copies: x is the fade factor (1 copies, 0 gives black)
//                                      blends: x weights the base, y is the layer amount
//                g_num_inputs  int     PsMegaBlend: how many inputs are bound
//   t0           the source, or the blend's base;  t1  the blend's layer
//   t0..         PsMegaBlend's inputs
// No pass reads a sampler (see fullscreen.hlsli).
//
// Blend modes, with A = base x g_blend.x and B = layer, every channel alike (alpha included):
//   result = lerp(A, f(A, B), g_blend.y)
//   PsAdd         f = A + B                  (so A + B * amount)
//   PsMask        f = A * luminance(B.rgb)   (the layer's brightness masks the base)
//   PsMultiply    f = A * B
//   PsScreen      f = 1 - (1 - A) * (1 - B)
//   PsDarken      f = min(A, B)
//   PsLighten     f = max(A, B)
//   PsDifference  f = |A - B|
//   PsNegation    f = 1 - |1 - A - B|
//   PsLerp        f = B                      (a cross-fade by the amount)
//   PsBlend       lerp(A, B, amount * B.a)   (the layer over the base by its own alpha)
#include "fullscreen.hlsli"

cbuffer cbMain : register(b0)
{
    float4 g_blend;
    int g_num_inputs;
};

Texture2D g_source : register(t0);
Texture2D g_layer : register(t1);

// ---- vertex stages ----

quad_out_t VsQuad(uint id : SV_VertexID)
{
    return make_fullscreen_vertex(id);
}

struct passthrough_in_t
{
    float4 pos : SV_POSITION;
    float2 uv : TEXCOORD0;
};

// The aspect-keeping copy's quad: positions are already in clip space.
quad_out_t VsPassthrough(passthrough_in_t input)
{
    quad_out_t output;
    output.pos = input.pos;
    output.uv = input.uv;
    return output;
}

// ---- copies ----

float4 PsCopy(quad_out_t input) : SV_Target
{
    return load_bilinear(g_source, input.uv) * g_blend.x;
}

float4 PsCopyNoAlpha(quad_out_t input) : SV_Target
{
    return float4(load_bilinear(g_source, input.uv).rgb * g_blend.x, 1.0);
}

// ---- two-input blends ----

struct blend_inputs_t
{
    float4 base;   // A
    float4 layer;  // B
};

blend_inputs_t read_blend_inputs(float2 uv)
{
    blend_inputs_t inputs;
    inputs.base = load_bilinear(g_source, uv) * g_blend.x;
    inputs.layer = load_bilinear(g_layer, uv);
    return inputs;
}

float4 mix_by_amount(blend_inputs_t inputs, float4 blended)
{
    return lerp(inputs.base, blended, g_blend.y);
}

float luminance(float3 c)
{
    return dot(c, float3(0.2126, 0.7152, 0.0722));
}

float4 PsAdd(quad_out_t input) : SV_Target
{
    blend_inputs_t i = read_blend_inputs(input.uv);
    return mix_by_amount(i, i.base + i.layer);
}

float4 PsMask(quad_out_t input) : SV_Target
{
    blend_inputs_t i = read_blend_inputs(input.uv);
    return mix_by_amount(i, i.base * luminance(i.layer.rgb));
}

float4 PsMultiply(quad_out_t input) : SV_Target
{
    blend_inputs_t i = read_blend_inputs(input.uv);
    return mix_by_amount(i, i.base * i.layer);
}

float4 PsScreen(quad_out_t input) : SV_Target
{
    blend_inputs_t i = read_blend_inputs(input.uv);
    return mix_by_amount(i, 1.0 - (1.0 - i.base) * (1.0 - i.layer));
}

float4 PsDarken(quad_out_t input) : SV_Target
{
    blend_inputs_t i = read_blend_inputs(input.uv);
    return mix_by_amount(i, min(i.base, i.layer));
}

float4 PsLighten(quad_out_t input) : SV_Target
{
    blend_inputs_t i = read_blend_inputs(input.uv);
    return mix_by_amount(i, max(i.base, i.layer));
}

float4 PsDifference(quad_out_t input) : SV_Target
{
    blend_inputs_t i = read_blend_inputs(input.uv);
    return mix_by_amount(i, abs(i.base - i.layer));
}

float4 PsNegation(quad_out_t input) : SV_Target
{
    blend_inputs_t i = read_blend_inputs(input.uv);
    return mix_by_amount(i, 1.0 - abs(1.0 - i.base - i.layer));
}

float4 PsLerp(quad_out_t input) : SV_Target
{
    blend_inputs_t i = read_blend_inputs(input.uv);
    return mix_by_amount(i, i.layer);
}

float4 PsBlend(quad_out_t input) : SV_Target
{
    blend_inputs_t i = read_blend_inputs(input.uv);
    return lerp(i.base, i.layer, g_blend.y * i.layer.a);
}

// ---- the many-input blend ----

// Inputs may differ in size (particle bins at full, half, quarter and eighth resolution): each is
// filtered up to the target. The manager binds at most this many.
#define MEGA_BLEND_MAX_INPUTS 16

Texture2D g_inputs[MEGA_BLEND_MAX_INPUTS] : register(t0);

float4 PsMegaBlend(quad_out_t input) : SV_Target
{
    float4 sum = float4(0.0, 0.0, 0.0, 0.0);
    [unroll] for (int n = 0; n < MEGA_BLEND_MAX_INPUTS; ++n)
    {
        if (n < g_num_inputs)
            sum += load_bilinear(g_inputs[n], input.uv);
    }
    return sum;
}
