// The CPU side of the full-screen effect operators: level plans, the greetings order and the
// intro's cells. Platform-free: runs in both builds.

#include "ops/op_effect_plans.h"

#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

namespace {

using size_list_t = std::vector<int2_t<int>>;

// Each level is the previous one halved with integer division, and a level is kept only if both
// sides are still at least 16. For 1920 x 1080 the heights go 540, 270, 135, 67, 33, 16, and the
// next step, 15 x 8, is dropped. 31 x 1000 already drops its first level, 15 x 500.
TEST(effect_plans, bloom_levels_halve_while_both_sides_are_at_least_16) {
    struct case_t {
        int width, height;
        size_list_t levels;
    };
    const case_t cases[] = {
        {1920, 1080, {{960, 540}, {480, 270}, {240, 135}, {120, 67}, {60, 33}, {30, 16}}},
        {1280, 720, {{640, 360}, {320, 180}, {160, 90}, {80, 45}, {40, 22}}},
        {1024, 576, {{512, 288}, {256, 144}, {128, 72}, {64, 36}, {32, 18}}},
        {40, 40, {{20, 20}}},
        {31, 1000, {}},
        {1000, 31, {}},
        {0, 0, {}},
    };
    for (const case_t& c : cases) {
        EXPECT_EQ(plan_bloom_levels(c.width, c.height), c.levels) << c.width << " x " << c.height;
    }
}

TEST(effect_plans, streaks_halve_the_streak_axis_only_and_come_back_the_same_way) {
    struct case_t {
        int width, height;
        bool horizontal;
        int2_t<int> first;
        size_list_t down, up;
    };
    // The first level halves the streak axis and quarters the other: 960 x 270 across, 480 x 540
    // down. The way down then halves only the streak axis until the first level at 16 or less, and
    // the way up is the way down reversed without its last level, 15 across.
    const case_t cases[] = {
        {1920,
         1080,
         true,
         {960, 270},
         {{480, 270}, {240, 270}, {120, 270}, {60, 270}, {30, 270}, {15, 270}},
         {{30, 270}, {60, 270}, {120, 270}, {240, 270}, {480, 270}}},
        {1920,
         1080,
         false,
         {480, 540},
         {{480, 270}, {480, 135}, {480, 67}, {480, 33}, {480, 16}},
         {{480, 33}, {480, 67}, {480, 135}, {480, 270}}},
        // At most 33 pixels across: the pre-filtered picture alone.
        {66, 33, true, {33, 8}, {}, {}},
        {33, 200, false, {8, 100}, {}, {}},
        // The way down ends after the first level 16 or less across.
        {68, 68, true, {34, 17}, {{17, 17}, {8, 17}}, {{17, 17}}},
        // One level down: the way up is empty, the combine reads that level.
        {66, 68, true, {33, 17}, {{16, 17}}, {}},
    };
    for (const case_t& c : cases) {
        // Cases differ only in size and direction, so the message names both.
        const streak_plan_t plan = plan_streaks(c.width, c.height, c.horizontal);
        const auto what = ::testing::Message() << c.width << " x " << c.height << (c.horizontal ? " across" : " down");
        EXPECT_EQ(plan.first, c.first) << what;
        EXPECT_EQ(plan.down, c.down) << what;
        EXPECT_EQ(plan.up, c.up) << what;
    }
}

TEST(effect_plans, greetings_boxes_are_drawn_nearest_first_and_ties_keep_the_lower_index_first) {
    // Box 0 is at depth 768 and box 15 at 1818, so the boxes stand 70 apart along z.
    EXPECT_EQ(greets_box_centre(0), float3(-16.0f, 10.0f, 768.0f));
    EXPECT_EQ(greets_box_centre(15), float3(-16.0f, 10.0f, 1818.0f));

    using order_t = std::array<int32_t, greets_box_count>;
    // At box 5 its neighbours 4 and 6 tie, and 4 is drawn first; a camera beyond either end sees
    // plain index order or its reverse.
    const std::pair<float3, order_t> cases[] = {
        {greets_box_centre(5), {5, 4, 6, 3, 7, 2, 8, 1, 9, 0, 10, 11, 12, 13, 14, 15}},
        {float3(-16.0f, 10.0f, -5000.0f), {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
        {float3(-16.0f, 10.0f, 9000.0f), {15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0}},
        // Halfway between boxes 7 and 8.
        {float3(-16.0f, 10.0f, 768.0f + 70.0f * 7.5f), {7, 8, 6, 9, 5, 10, 4, 11, 3, 12, 2, 13, 1, 14, 0, 15}},
    };
    for (const auto& [camera, order] : cases) EXPECT_EQ(order_greets_boxes(camera), order) << camera.z;

    // Far to the side the distances all but agree: the order is still by each distance as
    // computed, the lower index first among equal ones.
    const float3 side(1.0e6f, 10.0f, 1300.0f);
    const order_t order = order_greets_boxes(side);
    // Checks that the order is sorted by computed distance, with ties broken by index, rather than
    // fixing one expected order.
    for (int i = 1; i < greets_box_count; ++i) {
        const float before = length(greets_box_centre(order[i - 1]) - side);
        const float after = length(greets_box_centre(order[i]) - side);
        EXPECT_TRUE(before < after || (before == after && order[i - 1] < order[i])) << i;
    }
}

TEST(effect_plans, intro_cells_hold_the_nearest_seed_of_every_texel) {
    for (const auto& [width, height] : {std::pair{480, 270}, std::pair{256, 144}}) {
        const std::vector<float2> seeds = make_intro_seeds(width, height);
        ASSERT_EQ(seeds.size(), static_cast<std::size_t>(intro_seed_count));
        // Every seed lies inside the picture, and the seeds come sorted by x.
        for (std::size_t i = 0; i < seeds.size(); ++i) {
            EXPECT_TRUE(seeds[i].x >= 0.0f && seeds[i].x <= width && seeds[i].y >= 0.0f && seeds[i].y <= height) << i;
            if (i > 0) {
                EXPECT_LE(seeds[i - 1].x, seeds[i].x) << i;
            }
        }
    }

    constexpr int width = 256;
    constexpr int height = 144;
    const std::vector<float2> seeds = make_intro_seeds(width, height);
    const std::vector<float2> cells = build_intro_cells(width, height);
    ASSERT_EQ(cells.size(), static_cast<std::size_t>(width * height));
    EXPECT_EQ(cells, build_intro_cells(width, height));  // the same on every run

    // Texels checked against every seed: the corners, the middle and a row of texels.
    std::vector<std::pair<int, int>> texels = {{0, 0}, {width - 1, 0}, {0, height - 1}, {width - 1, height - 1}};
    for (int k = 0; k < width; k += 7) texels.emplace_back(k, height / 2);
    // Brute force over all seeds: the strict comparison keeps the first seed among equally near
    // ones, which the cell's index must match, and the cell's x must be the square root of that
    // squared distance.
    for (const auto& [k, j] : texels) {
        float best = INFINITY;
        int nearest = -1;
        for (int s = 0; s < intro_seed_count; ++s) {
            const float dx = k - seeds[s].x;
            const float dy = j - seeds[s].y;
            if (dx * dx + dy * dy < best) {
                best = dx * dx + dy * dy;
                nearest = s;
            }
        }
        // Cells are stored row by row, texel (k, j) at j * width + k.
        const float2 cell = cells[static_cast<std::size_t>(j) * width + k];
        EXPECT_EQ(cell.y, static_cast<float>(nearest)) << k << ", " << j;
        EXPECT_FLOAT_EQ(cell.x, std::sqrt(best)) << k << ", " << j;
    }
}

TEST(effect_plans, an_intro_texel_as_near_to_two_seeds_takes_the_first) {
    // On a 4 x 3 grid, texel (2, 0) is 1 from seeds 0 and 1, and (3, 2) is 2 from seeds 1 and 2.
    // An empty seed list or a zero width gives no cells.
    const std::vector<float2> seeds = {{1.0f, 0.0f}, {3.0f, 0.0f}, {3.0f, 4.0f}};
    const std::vector<float2> cells = build_intro_cells(seeds, 4, 3);
    ASSERT_EQ(cells.size(), 12u);
    EXPECT_EQ(cells[2], float2(1.0f, 0.0f));          // (2, 0): seeds 0 and 1 both at 1
    EXPECT_EQ(cells[0], float2(1.0f, 0.0f));          // (0, 0): seed 0
    EXPECT_EQ(cells[2 * 4 + 3], float2(2.0f, 1.0f));  // (3, 2): seeds 1 and 2 both at 2
    EXPECT_TRUE(build_intro_cells({}, 4, 3).empty());
    EXPECT_TRUE(build_intro_cells(seeds, 0, 3).empty());
}

}  // namespace
