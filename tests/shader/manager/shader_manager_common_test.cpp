/*
 * Checks the device-free helpers the shader manager builds on: fitting a source image into a
 * target with bars and turning that rectangle into four vertices, choosing a blend pass and
 * constant from a mode number, planning the pass list of the GPU sort for a count, and generating
 * the fixed random data. Each test feeds a table of inputs through one function and compares every
 * output field, with the input in the failure message so a bad row is easy to find.
 */
#include "shader/shader_manager_common.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// The source keeps its aspect ratio and fills the target on one axis, while the other axis shrinks
// to the share it covers. For 1280x720 into 1024x1024 the picture is 1024 wide and 1024 * 720 /
// 1280 = 576 high, so y spans plus or minus 576 / 1024 = 0.5625 in clip space.
TEST(aspect_quad, fits_the_source_into_the_target_with_bars) {
    struct case_t {
        float sw, sh, w, h;
        aspect_quad_t expected;
    } cases[] = {
        // Taller target: bars above and below (1080 of 1200 rows: 60 rows each).
        {1920, 1080, 1920, 1200, {-1.0f, -0.9f, 1.0f, 0.9f}},
        {1280, 720, 1024, 1024, {-1.0f, -0.5625f, 1.0f, 0.5625f}},
        // Wider target: bars left and right (1920 of 2560 columns: 320 each).
        {1024, 576, 2560, 1080, {-0.75f, -1.0f, 0.75f, 1.0f}},
        // Equal ratios, whatever the sizes: the whole target.
        {1920, 1080, 1280, 720, {-1.0f, -1.0f, 1.0f, 1.0f}},
        {64, 64, 8, 8, {-1.0f, -1.0f, 1.0f, 1.0f}},
    };
    for (const case_t& c : cases) {
        auto quad = fit_aspect_quad(c.sw, c.sh, c.w, c.h);
        ASSERT_TRUE(quad.has_value());
        // A 1e-6 tolerance rather than exact equality absorbs the float rounding of the ratio
        // arithmetic.
        EXPECT_NEAR(quad->x0, c.expected.x0, 1e-6) << c.sw << "x" << c.sh << " into " << c.w << "x" << c.h;
        EXPECT_NEAR(quad->y0, c.expected.y0, 1e-6) << c.sw << "x" << c.sh << " into " << c.w << "x" << c.h;
        EXPECT_NEAR(quad->x1, c.expected.x1, 1e-6) << c.sw << "x" << c.sh << " into " << c.w << "x" << c.h;
        EXPECT_NEAR(quad->y1, c.expected.y1, 1e-6) << c.sw << "x" << c.sh << " into " << c.w << "x" << c.h;
    }
}

// A zero in any one of the four sizes, a negative source width or a NaN source width each yield an
// empty optional.
TEST(aspect_quad, places_nothing_without_a_size) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float sizes[][4] = {{0, 1080, 1920, 1080}, {1920, 0, 1920, 1080}, {1920, 1080, 0, 1080},
                              {1920, 1080, 1920, 0}, {-4, 4, 4, 4},         {nan, 4, 4, 4}};
    for (const auto& s : sizes)
        EXPECT_FALSE(fit_aspect_quad(s[0], s[1], s[2], s[3]).has_value()) << s[0] << " " << s[1];
}

// Positions carry z = 0 and w = 1. The v coordinate runs opposite to y, so the top edge (y = 0.5)
// samples v = 0 and the bottom edge samples v = 1.
TEST(aspect_quad, vertices_run_bottom_left_top_left_top_right_bottom_right) {
    auto vertices = aspect_quad_vertices({-0.75f, -0.5f, 0.75f, 0.5f});
    ASSERT_EQ(vertices.size(), 4u);
    EXPECT_EQ(vertices[0].position, float4(-0.75f, -0.5f, 0.0f, 1.0f));
    EXPECT_EQ(vertices[0].uv, float2(0.0f, 1.0f));
    EXPECT_EQ(vertices[1].position, float4(-0.75f, 0.5f, 0.0f, 1.0f));
    EXPECT_EQ(vertices[1].uv, float2(0.0f, 0.0f));
    EXPECT_EQ(vertices[2].position, float4(0.75f, 0.5f, 0.0f, 1.0f));
    EXPECT_EQ(vertices[2].uv, float2(1.0f, 0.0f));
    EXPECT_EQ(vertices[3].position, float4(0.75f, -0.5f, 0.0f, 1.0f));
    EXPECT_EQ(vertices[3].uv, float2(1.0f, 1.0f));
}

// Modes 1 to 10 each select their own pass with g_blend = (params.x, params.y, 1, 1). Mode 0 uses
// the add pass but zeroes x. Any other number, negative or large, falls back to add with the
// weighted constant.
TEST(blend_setup, picks_the_pass_and_constants_of_each_mode) {
    const float2 params{0.25f, 0.75f};
    const float4 weighted{0.25f, 0.75f, 1.0f, 1.0f};
    struct case_t {
        int mode;
        blend_pass_t pass;
        float4 g_blend;
    } cases[] = {
        {0, blend_pass_t::add, {0.0f, 0.75f, 1.0f, 1.0f}},  // opaque: the base weighs nothing
        {1, blend_pass_t::mask, weighted},
        {2, blend_pass_t::add, weighted},
        {3, blend_pass_t::blend, weighted},
        {4, blend_pass_t::multiply, weighted},
        {5, blend_pass_t::screen, weighted},
        {6, blend_pass_t::darken, weighted},
        {7, blend_pass_t::lighten, weighted},
        {8, blend_pass_t::difference, weighted},
        {9, blend_pass_t::negation, weighted},
        {10, blend_pass_t::lerp, weighted},
        {11, blend_pass_t::add, weighted},
        {-1, blend_pass_t::add, weighted},
        {1000, blend_pass_t::add, weighted},
    };
    for (const case_t& c : cases) {
        blend_setup_t setup = blend_setup_for_mode(c.mode, params);
        EXPECT_EQ(setup.pass, c.pass) << "mode " << c.mode;
        EXPECT_EQ(setup.g_blend, c.g_blend) << "mode " << c.mode;
    }
}

using kind = sort_program_kind_t;

// Up to 512 items, one block sort pass does everything, with x equal to the raw count. Above that,
// the merge passes take x as the count padded to a power of two (3000 becomes 4096). Each stage
// doubles the sorted run, starting at 512: a step with (run, 2 * run - 1, -1, 0), then steps (h,
// h, 1, 0) with h halving down to 512, then an inner pass. So 4096 needs stages for runs of 512,
// 1024 and 2048, with 1, 2 and 3 steps.
TEST(gpu_sort_plan, runs_the_block_sort_then_merge_stages_up_to_the_padded_width) {
    struct case_t {
        uint32_t count;
        std::vector<sort_pass_t> passes;
    } cases[] = {
        {0, {{kind::sort, {}, 0}}},
        {1, {{kind::sort, {}, 1}}},
        {512, {{kind::sort, {}, 512}}},
        {513, {{kind::sort, {}, 513}, {kind::step, {512, 1023, -1, 0}, 1024}, {kind::inner, {}, 1024}}},
        {2048,
         {{kind::sort, {}, 2048},
          {kind::step, {512, 1023, -1, 0}, 2048},
          {kind::inner, {}, 2048},
          {kind::step, {1024, 2047, -1, 0}, 2048},
          {kind::step, {512, 512, 1, 0}, 2048},
          {kind::inner, {}, 2048}}},
        {3000,
         {{kind::sort, {}, 3000},
          {kind::step, {512, 1023, -1, 0}, 4096},
          {kind::inner, {}, 4096},
          {kind::step, {1024, 2047, -1, 0}, 4096},
          {kind::step, {512, 512, 1, 0}, 4096},
          {kind::inner, {}, 4096},
          {kind::step, {2048, 4095, -1, 0}, 4096},
          {kind::step, {1024, 1024, 1, 0}, 4096},
          {kind::step, {512, 512, 1, 0}, 4096},
          {kind::inner, {}, 4096}}},
    };
    for (const case_t& c : cases) {
        auto passes = plan_gpu_sort(c.count);
        ASSERT_EQ(passes.size(), c.passes.size()) << c.count;
        // Program, job_params and x are compared separately so that a mismatch names both the
        // count and the pass index.
        for (size_t i = 0; i < passes.size(); ++i) {
            EXPECT_EQ(passes[i].program, c.passes[i].program) << c.count << " pass " << i;
            EXPECT_EQ(passes[i].job_params, c.passes[i].job_params) << c.count << " pass " << i;
            EXPECT_EQ(passes[i].x, c.passes[i].x) << c.count << " pass " << i;
        }
    }
}

// The merge stages of the largest counts: the padded width does not wrap and the plan ends.
TEST(gpu_sort_plan, the_largest_counts_end_with_a_width_of_two_to_the_32) {
    // 0xffffffff pads to 2^32, which x can hold only because it compares equal to a 64-bit value
    // here. The last stage merges runs of 2^31.
    auto passes = plan_gpu_sort(0xffffffffu);
    const sort_pass_t& last = passes.back();
    EXPECT_EQ(last.program, kind::inner);
    EXPECT_EQ(last.x, uint64_t{1} << 32);
    // Stages for runs of 2^9 .. 2^31: 23 stages, with 1 + 2 + ... + 23 steps.
    EXPECT_EQ(passes.size(), 1u + 23u + 23u * 24u / 2u);
    // The last stage is 23 steps plus its inner pass, so it starts 24 passes from the end. Its
    // first step is (2^31, 2^32 - 1, -1, 0), which wraps as int to (INT_MIN, -1, -1, 0).
    const sort_pass_t& first_step_of_last_stage = passes[passes.size() - 24];
    EXPECT_EQ(first_step_of_last_stage.job_params, int4_t<int>(int(0x80000000u), -1, -1, 0));
}

// Two default-constructed generators give identical sequences. Because a and b make the same draws
// in the same order, they stay in step through all three calls.
TEST(random_data, is_the_same_on_every_run) {
    random_t a, b;
    EXPECT_EQ(make_random_values(a, 64), make_random_values(b, 64));
    EXPECT_EQ(make_hemisphere_directions(a, 64), make_hemisphere_directions(b, 64));
    EXPECT_EQ(make_unit_directions(a, 64), make_unit_directions(b, 64));
}

// A second fresh generator replays the draws by hand. The first element is uniform, uniform,
// gaussian(1), gaussian(1), in x, y, z, w order.
TEST(random_data, the_first_value_is_two_uniform_then_two_gaussian_draws) {
    random_t fresh;
    const float x = fresh.uniform();
    const float y = fresh.uniform();
    const float z = fresh.gaussian(1.0f);
    const float w = fresh.gaussian(1.0f);
    random_t rng;
    EXPECT_EQ(make_random_values(rng, 1)[0], float4(x, y, z, w));
}

// Over 4096 draws, every direction must have z >= 0, length 1 within 1e-5, and w exactly 0.
TEST(random_data, hemisphere_directions_are_unit_vectors_above_the_plane) {
    random_t rng;
    for (const float4& v : make_hemisphere_directions(rng, 4096)) {
        EXPECT_GE(v.z, 0.0f);
        EXPECT_NEAR(v.x * v.x + v.y * v.y + v.z * v.z, 1.0f, 1e-5f);
        EXPECT_EQ(v.w, 0.0f);
    }
}

// All three components must be non-negative and the length 1 within 1e-5. The w component is not
// checked here.
TEST(random_data, unit_directions_are_unit_vectors_of_the_positive_octant) {
    random_t rng;
    auto values = make_unit_directions(rng, 4096);
    ASSERT_EQ(values.size(), 4096u);
    for (const float4& v : values) {
        EXPECT_GE(v.x, 0.0f);
        EXPECT_GE(v.y, 0.0f);
        EXPECT_GE(v.z, 0.0f);
        EXPECT_NEAR(std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z), 1.0f, 1e-5f);
    }
}

}  // namespace
