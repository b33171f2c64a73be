/*
 * CPU-side planning for the effects: level sizes for the bloom and streak chains, the distance
 * order of the greetings boxes, and the intro's nearest-seed table. No GPU state is touched, and
 * every result depends only on the arguments, apart from the intro seeds, which come from a
 * freshly constructed random_t.
 */
#include "ops/op_effect_plans.h"

#include "core/random.h"

#include <algorithm>
#include <cmath>
#include <numeric>

std::vector<int2_t<int>> plan_bloom_levels(int width, int height) {
    std::vector<int2_t<int>> levels;
    // For 1920x1080 this gives 960x540, 480x270, 240x135, 120x67, 60x33 and 30x16, and stops at
    // 15x8. Either side below 32 gives an empty list.
    for (int w = width / 2, h = height / 2; w >= 16 && h >= 16; w /= 2, h /= 2) levels.emplace_back(w, h);
    return levels;
}

streak_plan_t plan_streaks(int width, int height, bool horizontal) {
    // a divides widths and b heights when a level's size is formed; the way down divides the
    // streak axis only.
    const int a = horizontal ? 1 : 2;
    const int b = horizontal ? 2 : 1;
    int w = width / 2;
    int h = height / 2;
    streak_plan_t plan;
    plan.first = {w / a, h / b};
    // If either half side is 16 or less, down and up stay empty. Horizontal 1920x1080: h never
    // changes, since it is divided by a = 1, so the loop ends only at the break. first is 960x270,
    // down is 480, 240, 120, 60, 30, 15 wide (all 270 high), and up is 30, 60, 120, 240, 480.
    if (w > 16 && h > 16) {
        while (h > 16) {
            w /= b;
            h /= a;
            plan.down.emplace_back(w / a, h / b);
            if (w <= 16) break;
        }
    }
    // The last level of the way down starts the way up; the others are met again in reverse.
    for (std::size_t i = plan.down.size(); i-- > 1;) plan.up.push_back(plan.down[i - 1]);
    return plan;
}

// The offset adds (-256, 0, 768), so box 0 is at (-16, 10, 768) and box 15 at (-16, 10, 1818).
float3 greets_box_centre(int box) {
    const float3 offset(-512.0f, 0.0f, 1536.0f);
    return float3(240.0f, 10.0f, 70.0f * static_cast<float>(box)) + 0.5f * offset;
}

std::array<int32_t, greets_box_count> order_greets_boxes(const float3& camera) {
    std::array<float, greets_box_count> distance{};
    std::array<int32_t, greets_box_count> order{};
    for (int box = 0; box < greets_box_count; ++box) distance[box] = length(greets_box_centre(box) - camera);
    std::iota(order.begin(), order.end(), 0);
    // The sort is stable and starts from 0..15, which is why ties keep the lower index first.
    std::stable_sort(order.begin(), order.end(), [&](int32_t l, int32_t r) { return distance[l] < distance[r]; });
    return order;
}

std::vector<float2> make_intro_seeds(int width, int height) {
    random_t random;
    std::vector<float2> seeds(intro_seed_count);
    for (float2& seed : seeds) {
        seed.x = random.uniform_range(0.0f, static_cast<float>(width));
        seed.y = random.uniform_range(0.0f, static_cast<float>(height));
    }
    // The order only numbers the cells; equal x keep the order they were drawn in.
    std::stable_sort(seeds.begin(), seeds.end(), [](const float2& l, const float2& r) { return l.x < r.x; });
    return seeds;
}

std::vector<float2> build_intro_cells(int width, int height) {
    return build_intro_cells(make_intro_seeds(width, height), width, height);
}

// Brute force over every texel and seed: 256x256 with 500 seeds makes 32,768,000 distance checks.
// The strict < keeps the first of equally near seeds.
std::vector<float2> build_intro_cells(const std::vector<float2>& seeds, int width, int height) {
    if (width <= 0 || height <= 0 || seeds.empty()) return {};
    std::vector<float2> cells(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (int j = 0; j < height; ++j) {
        for (int k = 0; k < width; ++k) {
            float best = 0.0f;
            int nearest = -1;
            for (int s = 0; s < static_cast<int>(seeds.size()); ++s) {
                const float dx = static_cast<float>(k) - seeds[s].x;
                const float dy = static_cast<float>(j) - seeds[s].y;
                const float d2 = dx * dx + dy * dy;
                if (nearest < 0 || d2 < best) {
                    best = d2;
                    nearest = s;
                }
            }
            // The square root is taken once per texel, on the winning squared distance. The seed
            // index is stored as a float.
            cells[static_cast<std::size_t>(j) * width + k] = float2(std::sqrt(best), static_cast<float>(nearest));
        }
    }
    return cells;
}
