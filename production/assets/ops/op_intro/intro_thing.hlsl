// The intro (intro_thing.toml): the logo revealed cell by cell over the dimmed frame.
#include "../../shaders/fullscreen.hlsli"

cbuffer cbMain : register(b0)
{
    float4 g_time;  // local, delta, engine, system seconds
    float g_reveal_start;
    float g_reveal_length;
    float g_cell_fade;
    float g_edge_glow;
};

Texture2D g_frame : register(t0);  // the frame as it was
Texture2D g_logo : register(t1);
Texture2D g_cells : register(t2);  // x: how far the texel lies from its nearest seed, y: which seed that is
SamplerState linear_clamp : register(s0);

static const float3 glow_colour = float3(0.45, 0.85, 1.0);
static const float logo_width = 0.6;  // of the frame's width

float2 cell_at(int2 texel)
{
    uint width, height;
    g_cells.GetDimensions(width, height);
    return g_cells.Load(int3(clamp(texel, int2(0, 0), int2(width, height) - 1), 0)).xy;
}

// The logo's texel under uv, centred at its own aspect; transparent outside it.
float4 logo_at(float2 uv)
{
    uint frame_width, frame_height, logo_w, logo_h;
    g_frame.GetDimensions(frame_width, frame_height);
    g_logo.GetDimensions(logo_w, logo_h);
    float frame_aspect = frame_width / max(float(frame_height), 1.0);
    float logo_aspect = logo_w / max(float(logo_h), 1.0);
    float2 local = (uv - 0.5) / float2(logo_width, logo_width * frame_aspect / logo_aspect) + 0.5;
    if (any(local < 0.0) || any(local > 1.0))
        return float4(0.0, 0.0, 0.0, 0.0);
    return g_logo.SampleLevel(linear_clamp, local, 0.0);
}

float4 PsIntro(quad_out_t input) : SV_Target
{
    int2 pixel = int2(input.pos.xy);
    int2 texel = pixel / 4;
    float2 cell = cell_at(texel);
    // A cell's turn: spread by its number over the reveal, its own fade within it.
    float turn = g_reveal_start + g_reveal_length * frac(cell.y * 0.6180340);
    float shown = saturate((g_time.x - turn) / max(g_cell_fade, 0.01));
    bool edge = cell_at(texel + int2(1, 0)).y != cell.y || cell_at(texel + int2(0, 1)).y != cell.y;
    float turning = shown * (1.0 - shown) * 4.0;

    float4 frame = g_frame.Load(int3(pixel, 0));
    float4 logo = logo_at(input.uv);
    float3 dimmed = frame.rgb * lerp(1.0, 0.35, saturate(g_time.x / max(g_reveal_start, 0.01)));
    float3 colour = lerp(dimmed, logo.rgb, logo.a * shown);
    // Turning cells glow at their edges and brighten towards their seed.
    colour += glow_colour * g_edge_glow * turning * (edge ? 1.0 : 0.08 * saturate(1.0 - cell.x / 12.0));
    return float4(colour, frame.a);
}
