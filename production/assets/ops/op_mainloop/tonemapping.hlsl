// Tonemapping of the main loop: the HDR frame of a container (t0, the size of the target) into
// the 8-bit output. Each operator maps scene-linear colour into 0..1 and then applies the display
// gamma: the output target stores the values as they are shown.
//
// The frame is read with Load at the pixel's own texel (same-size pass): no sampler is involved.
#include "../../shaders/fullscreen.hlsli"

Texture2D g_frame : register(t0);

static const float display_gamma = 2.2;
static const float3 luma_weights = float3(0.2126, 0.7152, 0.0722);

float4 frame_texel(quad_out_t input)
{
    return g_frame.Load(int3(int2(input.pos.xy), 0));
}

// Negative colours go to black and infinite ones to the largest half float before any curve (an
// effect may write them); min and max take the number when the other operand is NaN, so NaN goes
// to black too.
float3 scene_colour(float4 texel)
{
    return min(max(texel.rgb, 0.0), 65504.0);
}

float4 to_display(float3 c)
{
    return float4(pow(saturate(c), 1.0 / display_gamma), 1.0);
}

// Clipped at 1.
float4 PsLinear(quad_out_t input) : SV_Target
{
    return to_display(scene_colour(frame_texel(input)));
}

// c / (1 + c) per channel.
float4 PsReinhard(quad_out_t input) : SV_Target
{
    float3 c = scene_colour(frame_texel(input));
    return to_display(c / (1.0 + c));
}

// The Reinhard curve on luminance; the channels are scaled alike, so hues keep their saturation.
float4 PsReinhardLuma(quad_out_t input) : SV_Target
{
    float3 c = scene_colour(frame_texel(input));
    float l = dot(c, luma_weights);
    float mapped = l / (1.0 + l);
    return to_display(l > 0.0 ? c * (mapped / l) : c);
}

// Extended Reinhard on luminance: a luminance of `white` and above maps to 1.
float4 PsReinhardWhite(quad_out_t input) : SV_Target
{
    static const float white = 2.0;
    float3 c = scene_colour(frame_texel(input));
    float l = dot(c, luma_weights);
    float mapped = l * (1.0 + l / (white * white)) / (1.0 + l);
    return to_display(l > 0.0 ? c * (mapped / l) : c);
}

// exp(-1 / (2.72 c + 0.15)): a soft toe and a long shoulder.
float4 PsRomBin(quad_out_t input) : SV_Target
{
    float3 c = scene_colour(frame_texel(input));
    return to_display(exp(-1.0 / (2.72 * c + 0.15)));
}

// ACES fitted: the reference rendering and output transforms approximated by one rational curve
// in the RRT working space, with the colour-space changes around it (sRGB primaries).
float4 PsAces(quad_out_t input) : SV_Target
{
    static const float3x3 to_working = {
        0.59719, 0.35458, 0.04823,
        0.07600, 0.90834, 0.01566,
        0.02840, 0.13383, 0.83777,
    };
    static const float3x3 from_working = {
        1.60475, -0.53108, -0.07367,
        -0.10208, 1.10813, -0.00605,
        -0.00327, -0.07276, 1.07602,
    };
    float3 c = mul(to_working, scene_colour(frame_texel(input)));
    float3 a = c * (c + 0.0245786) - 0.000090537;
    float3 b = c * (0.983729 * c + 0.4329510) + 0.238081;
    return to_display(mul(from_working, a / b));
}

// The filmic curve of Uncharted 2 (shoulder, linear section, toe), exposed by 2 and normalised so
// that the linear white point maps to 1.
float3 uncharted_curve(float3 x)
{
    static const float shoulder = 0.15;
    static const float linear_strength = 0.50;
    static const float linear_angle = 0.10;
    static const float toe = 0.20;
    static const float toe_numerator = 0.02;
    static const float toe_denominator = 0.30;
    return ((x * (shoulder * x + linear_angle * linear_strength) + toe * toe_numerator) /
            (x * (shoulder * x + linear_strength) + toe * toe_denominator)) - toe_numerator / toe_denominator;
}

float4 PsUncharted(quad_out_t input) : SV_Target
{
    static const float exposure = 2.0;
    static const float white = 11.2;
    float3 c = scene_colour(frame_texel(input));
    return to_display(uncharted_curve(exposure * c) / uncharted_curve(float3(white, white, white)));
}
