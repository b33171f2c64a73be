// Fast approximate anti-aliasing on the tonemapped picture (t0, the size of the target):
// 1. the luma contrast around the pixel decides whether it lies on an edge at all;
// 2. the luma gradients tell a horizontal edge from a vertical one, and on which side of the
//    pixel the edge runs;
// 3. a walk along the edge in both directions finds where it ends; the nearer end gives how far
//    the pixel is from the edge's middle, so a staircase step becomes a ramp;
// 4. a pixel that stands out from all its neighbours (a one-pixel feature) gets a sub-pixel blend;
// 5. the picture is read once more, half a texel towards the edge by that amount.
// Texels are read with our own bilinear filter (fullscreen.hlsli): no sampler is involved.
#include "../../shaders/fullscreen.hlsli"

Texture2D g_picture : register(t0);

static const float edge_threshold = 0.125;      // of the local luma maximum
static const float edge_threshold_min = 0.0312;  // absolute, keeps dark noise
static const float subpixel_quality = 0.75;
static const int search_steps = 12;
static const float search_step_sizes[12] = {1.0, 1.0, 1.0, 1.0, 1.0, 1.5, 2.0, 2.0, 2.0, 2.0, 4.0, 8.0};

float luma_of(float3 rgb)
{
    return sqrt(dot(rgb, float3(0.299, 0.587, 0.114)));
}

float luma_at(float2 uv)
{
    return luma_of(load_bilinear(g_picture, uv).rgb);
}

float luma_texel(int2 p, int2 size)
{
    int2 q = clamp(p, int2(0, 0), size - 1);
    return luma_of(g_picture.Load(int3(q, 0)).rgb);
}

float4 PsFxaa(quad_out_t input) : SV_Target
{
    // The size is read as floats: the HLSL compiler we build with loses the integer form's
    // conversion to float when both forms are taken from one read.
    float2 dimensions;
    g_picture.GetDimensions(dimensions.x, dimensions.y);
    int2 size = int2(dimensions);
    float2 texel = 1.0 / dimensions;
    int2 p = int2(input.pos.xy);
    float2 uv = (float2(p) + 0.5) * texel;
    float4 centre_colour = g_picture.Load(int3(p, 0));

    float centre = luma_of(centre_colour.rgb);
    float down = luma_texel(p + int2(0, 1), size);
    float up = luma_texel(p + int2(0, -1), size);
    float left = luma_texel(p + int2(-1, 0), size);
    float right = luma_texel(p + int2(1, 0), size);

    float luma_min = min(centre, min(min(down, up), min(left, right)));
    float luma_max = max(centre, max(max(down, up), max(left, right)));
    float range = luma_max - luma_min;
    if (range < max(edge_threshold_min, luma_max * edge_threshold))
        return centre_colour;

    float down_left = luma_texel(p + int2(-1, 1), size);
    float up_right = luma_texel(p + int2(1, -1), size);
    float up_left = luma_texel(p + int2(-1, -1), size);
    float down_right = luma_texel(p + int2(1, 1), size);

    float down_up = down + up;
    float left_right = left + right;
    float left_corners = down_left + up_left;
    float down_corners = down_left + down_right;
    float right_corners = down_right + up_right;
    float up_corners = up_right + up_left;

    float gradient_horizontal = abs(-2.0 * left + left_corners) + abs(-2.0 * centre + down_up) * 2.0 +
                                abs(-2.0 * right + right_corners);
    float gradient_vertical = abs(-2.0 * up + up_corners) + abs(-2.0 * centre + left_right) * 2.0 +
                              abs(-2.0 * down + down_corners);
    bool horizontal = gradient_horizontal >= gradient_vertical;

    // The neighbours across the edge, and the side with the steeper gradient.
    float luma_1 = horizontal ? up : left;
    float luma_2 = horizontal ? down : right;
    float gradient_1 = luma_1 - centre;
    float gradient_2 = luma_2 - centre;
    bool side_1 = abs(gradient_1) >= abs(gradient_2);
    float gradient_scaled = 0.25 * max(abs(gradient_1), abs(gradient_2));

    float step_length = horizontal ? texel.y : texel.x;
    float local_average;
    if (side_1) {
        step_length = -step_length;
        local_average = 0.5 * (luma_1 + centre);
    } else {
        local_average = 0.5 * (luma_2 + centre);
    }

    // Half a texel towards the edge: the middle of the edge line.
    float2 edge_uv = uv;
    if (horizontal)
        edge_uv.y += step_length * 0.5;
    else
        edge_uv.x += step_length * 0.5;

    float2 offset = horizontal ? float2(texel.x, 0.0) : float2(0.0, texel.y);
    float2 uv_1 = edge_uv - offset;
    float2 uv_2 = edge_uv + offset;
    float end_1 = luma_at(uv_1) - local_average;
    float end_2 = luma_at(uv_2) - local_average;
    bool reached_1 = abs(end_1) >= gradient_scaled;
    bool reached_2 = abs(end_2) >= gradient_scaled;

    [loop]
    for (int i = 1; i < search_steps && !(reached_1 && reached_2); ++i) {
        if (!reached_1) {
            uv_1 -= offset * search_step_sizes[i];
            end_1 = luma_at(uv_1) - local_average;
            reached_1 = abs(end_1) >= gradient_scaled;
        }
        if (!reached_2) {
            uv_2 += offset * search_step_sizes[i];
            end_2 = luma_at(uv_2) - local_average;
            reached_2 = abs(end_2) >= gradient_scaled;
        }
    }

    float distance_1 = horizontal ? (uv.x - uv_1.x) : (uv.y - uv_1.y);
    float distance_2 = horizontal ? (uv_2.x - uv.x) : (uv_2.y - uv.y);
    bool nearer_1 = distance_1 < distance_2;
    float distance_final = min(distance_1, distance_2);
    float edge_length = distance_1 + distance_2;
    float pixel_offset = -distance_final / edge_length + 0.5;

    // Only when the luma at the nearer end varies the other way than the centre does the pixel
    // lie on the edge's step.
    bool centre_smaller = centre < local_average;
    bool correct_variation = ((nearer_1 ? end_1 : end_2) < 0.0) != centre_smaller;
    float final_offset = correct_variation ? pixel_offset : 0.0;

    float luma_average = (1.0 / 12.0) * (2.0 * (down_up + left_right) + left_corners + right_corners);
    float subpixel_1 = saturate(abs(luma_average - centre) / range);
    float subpixel_2 = (-2.0 * subpixel_1 + 3.0) * subpixel_1 * subpixel_1;
    float subpixel_offset = subpixel_2 * subpixel_2 * subpixel_quality;
    final_offset = max(final_offset, subpixel_offset);

    float2 final_uv = uv;
    if (horizontal)
        final_uv.y += final_offset * step_length;
    else
        final_uv.x += final_offset * step_length;
    return float4(load_bilinear(g_picture, final_uv).rgb, centre_colour.a);
}
