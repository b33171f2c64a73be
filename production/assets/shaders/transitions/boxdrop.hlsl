// The box drop: the picture is cut into square boxes, eight rows high. The boxes of the next
// block's picture drop into their places, column after column from the left and, within a column,
// the lowest box first; each slides down from the top of its place with gravity and settles with
// a damped bounce. Where a box has not arrived yet, the current block's picture shows.
#include "../fullscreen.hlsli"

cbuffer cbMain : register(b0)
{
    float g_lerp;
    float3 g_pad;
    float4 g_target_size;  // width, height, 1 / width, 1 / height
};

Texture2D g_current : register(t0);
Texture2D g_next : register(t1);

static const float rows = 8.0;
static const float drop_share = 0.35;  // of the whole transition, one box's fall and bounce

// How far (in box heights) the box still hangs above its place at progress t of its own drop:
// the fall over the first 70%, then a bounce of a fifth of a box.
float box_height_left(float t)
{
    t = saturate(t);
    if (t < 0.7) {
        float f = t / 0.7;
        return 1.0 - f * f;
    }
    float b = (t - 0.7) / 0.3;
    return 0.2 * sin(b * 3.14159265) * (1.0 - b);
}

float4 PsBoxDrop(quad_out_t input) : SV_Target
{
    int3 texel = int3(int2(input.pos.xy), 0);
    float4 current = g_current.Load(texel);
    if (g_lerp >= 1.0)
        return g_next.Load(texel);
    if (g_lerp <= 0.0)
        return current;

    float2 size = max(g_target_size.xy, float2(1.0, 1.0));
    float box = size.y / rows;
    float columns = ceil(size.x / box);
    float2 cell = floor(input.pos.xy / box);

    // The order of the boxes: columns from the left, the bottom box of a column first.
    float order = cell.x * rows + (rows - 1.0 - cell.y);
    float count = columns * rows;
    float start = order / max(count - 1.0, 1.0) * (1.0 - drop_share);
    float t = (g_lerp - start) / drop_share;
    if (t <= 0.0)
        return current;

    // The box stands `left` box heights above its place: the pixel shows the part of the box that
    // has come down over it, read from where that part lies in the box's own picture.
    float left = box_height_left(t);
    float2 source = input.pos.xy + float2(0.0, left * box);
    if (floor(source.y / box) != cell.y)
        return current;
    return g_next.Load(int3(int2(source), 0));
}
