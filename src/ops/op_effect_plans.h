#pragma once

// The CPU side of the full-screen effect operators, kept apart from their Direct3D work so that
// it is the same in both builds: the level sizes of bloom and streaks, the order in which the
// greetings boxes are drawn, and the intro's table of cells.

#include "core/math_types.h"

#include <array>
#include <cstdint>
#include <vector>

// Bloom: the frame target's size halved, and halved again while both sides are at least 16.
// The last level takes no part in the passes.
std::vector<int2_t<int>> plan_bloom_levels(int width, int height);

// Streaks: the chain of targets along one axis (horizontal: the widths halve; else the heights).
struct streak_plan_t {
    int2_t<int> first;              // the pre-filtered picture
    std::vector<int2_t<int>> down;  // the way down, each read from the one before
    std::vector<int2_t<int>> up;    // the way up, each the size of a level of the way down
};
streak_plan_t plan_streaks(int width, int height, bool horizontal);

// Greetings: the sixteen boxes in a row along z, nearest to `camera` first (the lower index
// first among equally near ones).
inline constexpr int greets_box_count = 16;
float3 greets_box_centre(int box);
std::array<int32_t, greets_box_count> order_greets_boxes(const float3& camera);

// Intro: 500 seed points in a width x height grid, drawn as (x, y) pairs from a fresh random_t
// (the same on every run), in order of x.
inline constexpr int intro_seed_count = 500;
std::vector<float2> make_intro_seeds(int width, int height);
// For every texel (k, j) of the grid, row by row: the distance from the point (k, j) to the
// nearest of `seeds` and that seed's number, the first of equally near ones.
std::vector<float2> build_intro_cells(const std::vector<float2>& seeds, int width, int height);
// The same for the intro's own seeds.
std::vector<float2> build_intro_cells(int width, int height);
