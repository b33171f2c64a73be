// The loading screen: a thin progress bar in the middle of a dark screen. The vertex stage is
// the shared full-screen triangle (default.hlsl).
//
// Progress: g_curr_step is the index of the step just finished, so (g_curr_step + 1) of
// g_num_steps steps are done; the bar is full once the last step has finished.
#include "../../shaders/fullscreen.hlsli"

cbuffer cbMain : register(b0)
{
    float4 rt0;         // (width, height, 0, 0) of the resolution preset
    int g_curr_step;
    int g_num_steps;
};

static const float4 background_color = float4(0.02, 0.02, 0.03, 1.0);
static const float4 track_color = float4(0.16, 0.16, 0.2, 1.0);
static const float4 fill_color = float4(0.9, 0.9, 0.92, 1.0);

static const float bar_left = 0.2;   // of the width
static const float bar_right = 0.8;
static const float bar_half_height = 0.004;  // of the width, so the bar keeps its shape

float progress()
{
    if (g_num_steps <= 0)
        return 0.0;
    return saturate(float(g_curr_step + 1) / float(g_num_steps));
}

float4 PsMain(quad_out_t input) : SV_Target
{
    float aspect = (rt0.x > 0.0 && rt0.y > 0.0) ? rt0.x / rt0.y : 16.0 / 9.0;
    float half_height = bar_half_height * aspect;  // in units of the height
    bool in_bar = input.uv.x >= bar_left && input.uv.x <= bar_right &&
                  abs(input.uv.y - 0.5) <= half_height;
    if (!in_bar)
        return background_color;
    float filled_to = lerp(bar_left, bar_right, progress());
    return input.uv.x <= filled_to ? fill_color : track_color;
}
