// The credits: target points from the lit pixels of the credit images, one picked per image and
// particle, buffers that grow with the particle count, the bins drawn with the counted particles,
// the particles gathered into a credit line, and the images that cannot be used.

#include "ops/op_credits/op_credits.h"

#include "effects_harness.h"
#include "particle_test_support.h"
#include "screenshot.h"
#include "shader/shader_program.h"

#include <algorithm>
#include <cstring>

namespace effects_test {
namespace {

// ---- points on the CPU -----------------------------------------------------------------------

struct pixel_t {
    // Column and row of a lit pixel, counted from the top-left as pixels_of lays rows out, with
    // the channel values it gets.
    int x, y;
    uint8_t r, g, b;
};

// Builds a row-major RGBA8 image in which every pixel is black and opaque, then writes each lit
// pixel's colour at byte (y * width + x) * 4. In a 4 x 2 image, pixel (3, 1) starts at byte 28.
// Lit pixels must lie inside the image, because nothing checks them.
std::vector<uint8_t> pixels_of(int width, int height, const std::vector<pixel_t>& lit) {
    std::vector<uint8_t> rgba(static_cast<std::size_t>(width) * height * 4, 0);
    // Index 3 is the first pixel's alpha. Only alpha is set here, so the colour channels alone
    // tell a lit pixel from an unlit one.
    for (std::size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 255;
    for (const pixel_t& p : lit) {
        // The cast comes before the multiply, so the index is computed in size_t.
        uint8_t* at = &rgba[(static_cast<std::size_t>(p.y) * width + p.x) * 4];
        at[0] = p.r;
        at[1] = p.g;
        at[2] = p.b;
    }
    return rgba;
}

TEST(credits, lit_pixels_become_points_spanning_the_shape_with_its_height_from_minus_one_to_one) {
    struct case_t {
        const char* what;
        int width, height;
        std::vector<pixel_t> lit;
        std::vector<credit_point_t> expected;
    };
    // In the first case the lit pixels sit at x / width in [0, 0.75] and y / height in [0, 0.5].
    // Stretching the height extent 0.5 to 2 multiplies by 4, so x spans 3 and centres on [-1.5,
    // 1.5]. The expected points follow row-major pixel order, not the order of `lit`. Brightness
    // is the largest channel over 255, so blue 51 gives 0.2.
    const case_t cases[] = {
        {"two corners: x spans the aspect of the extents (0.75 / 0.5)",
         4,
         2,
         {{3, 1, 255, 0, 0}, {0, 0, 0, 0, 51}},
         {{-1.5f, 1.0f, 0.2f}, {1.5f, -1.0f, 1.0f}}},
        {"the brightest channel, in pixel order",
         3,
         3,
         {{1, 1, 10, 200, 30}, {2, 2, 1, 0, 0}, {0, 0, 0, 0, 255}},
         {{-1.0f, 1.0f, 1.0f}, {0.0f, 0.0f, 200.0f / 255.0f}, {1.0f, -1.0f, 1.0f / 255.0f}}},
        {"one row: no height to divide by",
         4,
         1,
         {{0, 0, 255, 255, 255}, {2, 0, 255, 255, 255}},
         {{-0.5f, 1.0f, 1.0f}, {0.5f, 1.0f, 1.0f}}},
        {"one pixel", 5, 5, {{2, 3, 128, 0, 0}}, {{0.0f, 1.0f, 128.0f / 255.0f}}},
        {"nothing lit", 3, 2, {}, {}},
    };
    for (const case_t& c : cases) {
        const std::vector<uint8_t> rgba = pixels_of(c.width, c.height, c.lit);
        const std::vector<credit_point_t> points = credit_points_from_pixels(rgba.data(), c.width, c.height);
        // ASSERT stops the case on a size mismatch, so the loop below never indexes past
        // `expected`.
        ASSERT_EQ(points.size(), c.expected.size()) << c.what;
        for (std::size_t i = 0; i < points.size(); ++i) {
            EXPECT_FLOAT_EQ(points[i].x, c.expected[i].x) << c.what << ", point " << i;
            EXPECT_FLOAT_EQ(points[i].y, c.expected[i].y) << c.what << ", point " << i;
            EXPECT_FLOAT_EQ(points[i].brightness, c.expected[i].brightness) << c.what << ", point " << i;
        }
    }
}

// Three lists hold 5, 8 and 11 points. Each point's x is its image index and its y is its position
// in that image's list.
TEST(credits, every_particle_gets_one_point_of_each_image_the_same_on_every_pick) {
    std::array<std::vector<credit_point_t>, 3> lists;
    for (int i = 0; i < 3; ++i) {
        for (int k = 0; k < 5 + 3 * i; ++k) lists[i].push_back({static_cast<float>(i), static_cast<float>(k), 1.0f});
    }
    const auto picked = pick_credit_points(lists, 40);
    // Forty particles get three picks each, interleaved by image: entry e belongs to image e % 3.
    // A y below that list's size shows the point came from that image's own list.
    ASSERT_EQ(picked.size(), 120u);
    for (std::size_t e = 0; e < picked.size(); ++e) {
        const int image = static_cast<int>(e % 3);
        EXPECT_EQ(picked[e].x, static_cast<float>(image)) << e;
        EXPECT_LT(picked[e].y, static_cast<float>(lists[image].size())) << e;
    }
    const auto more = pick_credit_points(lists, 60);
    // Picking for 60 particles starts with the same 120 entries, so a particle's picks do not
    // depend on the particle count.
    EXPECT_EQ(std::memcmp(more.data(), picked.data(), picked.size() * sizeof(credit_point_t)), 0);
}

// ---- the operator under Wine -----------------------------------------------------------------

const std::string probe_meta = "/assets/ops/op_effects_test/credits_probe.toml";

// The probe's particle record (credits_probe.hlsli).
struct probe_particle_t {
    // Fields follow the probe's record in order and size, because read_records reads the GPU
    // buffer as an array of these structs.
    uint32_t index;
    uint32_t inits;
    uint32_t sims;
    uint32_t bin;
    credit_point_t point0;
    int32_t count;
    credit_point_t point1;
    int32_t bins;
    credit_point_t point2;
    int32_t init_count;
    uint32_t list_counts[4];
};

// Adds the particle program records from `metafile` and stores the particle count and bin count as
// the operator's values.
op_world_t<op_credits_t> load_credits(int count, int bins, const std::string& metafile = probe_meta) {
    return load_one<op_credits_t>("credits", "credits", [&](project_t& project) {
        return particle_records(project, metafile) +
               stored({{"particle-counter", op_var_type_int, std::to_string(count)},
                       {"num-bins", op_var_type_int, std::to_string(bins)}});
    });
}

std::vector<probe_particle_t> particles_of(const op_credits_t& op) {
    return read_records<probe_particle_t>(op.particles.lists.particles->buffer.Get());
}

// The comparison is exact, so the test expects the particle record to hold the same values as the
// CPU pick.
bool same(const credit_point_t& a, const credit_point_t& b) {
    return a.x == b.x && a.y == b.y && a.brightness == b.brightness;
}

TEST_F(effects, credits_give_each_particle_its_picked_point_of_each_image_and_draw_the_counted_bins) {
    auto world = load_credits(100, 2);
    ASSERT_NE(world.op, nullptr);
    auto& op = *world.op;
    for (const auto& list : op.point_lists) EXPECT_GT(list.size(), 100u);
    // A count of 100 gives a capacity of 150. The next test expects 200 to give 300.
    EXPECT_EQ(op.particles.capacity, 150) << "the first start grows the buffers";
    EXPECT_FALSE(op.init_pending);
    EXPECT_EQ(particles_of(op)[99].inits, 1u);
    EXPECT_EQ(particles_of(op)[99].init_count, 100);
    auto observer = observe(op);

    frame_t frame;
    frame.input = image_t(frame_width, frame_height, float4(5.0f, 5.0f, 5.0f, 1.0f));
    frame.run(*world.graph, "credits");
    EXPECT_EQ(observer->seen.size(), 1u);
    // Picks are made for the full capacity of 150, so the point buffer holds 450 entries.
    const auto picked = pick_credit_points(op.point_lists, 150);
    EXPECT_EQ(read_records<credit_point_t>(op.point_buffer->buffer.Get()).size(), picked.size());
    const auto particles = particles_of(op);
    for (int c : {0, 1, 57, 99}) {
        // Particle c takes entries 3c, 3c + 1 and 3c + 2, which is one per image as in the CPU
        // test.
        EXPECT_TRUE(same(particles[c].point0, picked[3 * c])) << c;
        EXPECT_TRUE(same(particles[c].point1, picked[3 * c + 1])) << c;
        EXPECT_TRUE(same(particles[c].point2, picked[3 * c + 2])) << c;
        EXPECT_EQ(particles[c].sims, 1u) << c;
        EXPECT_EQ(particles[c].bins, 2) << c;
    }
    for (int bin = 0; bin < 2; ++bin) {
        // Each bin has eight words in the args buffer. Word 1 holds that bin's share, here 100
        // particles over 2 bins.
        EXPECT_EQ(read_records<uint32_t>(op.particles.args->buffer.Get())[static_cast<std::size_t>(bin) * 8 + 1], 50u);
        EXPECT_EQ(lit_pixels(read_target(*op.particles.bin_targets[bin])), 50) << bin;
    }
    // The merge replaced the frame: only particles are lit.
    EXPECT_TRUE(close_to(frame.read().at(frame_width - 1, frame_height - 1), float4(0.0f, 0.0f, 0.0f, 0.0f), 1e-3f));
    EXPECT_EQ(bound_particle_views(), 0);
}

TEST_F(effects, credits_grow_their_buffers_past_the_count_and_start_again_after_a_growth_or_a_rebuild) {
    auto world = load_credits(100, 1);
    ASSERT_NE(world.op, nullptr);
    auto& op = *world.op;
    frame_t frame;
    frame.run(*world.graph, "credits");
    // Each step gives whether the particles should start again and the capacity expected
    // afterwards. A count of 120 fits in 150; 200 grows the capacity to 300; 10 keeps 300; a
    // rebuild restarts without growing.
    const restart_step_t steps[] = {
        {"a count within the capacity", [&] { op.particle_counter->value = 120; }, false, 150},
        {"a count past it", [&] { op.particle_counter->value = 200; }, true, 300},
        {"a lower count", [&] { op.particle_counter->value = 10; }, false, 300},
        {"a rebuilt program group", [&] { ASSERT_TRUE(op.on_programs_compiled(op.group_id, {})); }, true, 300},
    };
    // The sims count of particle 5 shows whether a restart happened, and the capacity shows any
    // growth.
    check_restarts(
        *world.graph, "credits", frame, steps, [&] { return particles_of(op)[5].sims; },
        [&] { return op.particles.capacity; });
    // The rebuild started the particles in the buffers they had: init ran on them a second time.
    EXPECT_EQ(particles_of(op)[5].inits, 2u);
}

// The project gives no particle records. The frame comes out as it went in, and the trigger still
// fires on both frames.
TEST_F(effects, credits_without_a_particle_system_only_fire_their_trigger) {
    project_t project;
    project.op("credits", "credits");
    auto graph = load(project);
    ASSERT_TRUE(graph) << graph.error();
    auto op = (*graph)->get<op_credits_t>("credits");
    ASSERT_NE(op, nullptr);
    EXPECT_EQ(op->sim, nullptr);
    EXPECT_EQ(op->particles.lists.particles, nullptr);
    auto observer = observe(*op);
    frame_t frame;
    frame.input = image_t(frame_width, frame_height, float4(0.25f, 0.5f, 0.75f, 1.0f));
    frame.run(**graph, "credits", 2);
    EXPECT_EQ(observer->seen.size(), 2u);
    EXPECT_TRUE(close_to(frame.read().at(9, 9), float4(0.25f, 0.5f, 0.75f, 1.0f), 1e-3f));
}

// black.png has no lit pixel, so loading its points returns an error naming the path and no empty
// list.
TEST_F(effects, credits_refuse_an_image_without_a_lit_pixel) {
    auto world = load_credits(10, 1);
    ASSERT_NE(world.op, nullptr);
    auto points = world.op->load_credit_points(path_utils::path_t("/assets/ops/op_effects_test/black.png"));
    ASSERT_FALSE(points.has_value());
    EXPECT_EQ(points.error(), "Error loading /assets/ops/op_effects_test/black.png");
}

// Under this fixture the images are absent, and the load fails naming the first credit image.
TEST_F(effects_no_images, credits_without_their_images_fail_the_load_with_the_missing_path) {
    project_t project;
    project.op("credits", "credits", particle_records(project, probe_meta));
    auto graph = load(project);
    ASSERT_FALSE(graph);
    EXPECT_EQ(graph.error(), "Error loading /assets/ops/op_credits/credits_1.png");
}

// The rows a credit line's points fall on, as our credits program places them (the line's y at
// 0.1 of the half height).
bool inside_line_band(int y, int height) {
    // The band is centred on the half height and reaches 5% of the height plus 3 rows either way,
    // measured from row centres. With height 100 the centre is 50 and the reach is 8, so rows 42
    // to 57 count as in the band.
    const float centre = height * 0.5f;
    return std::fabs(static_cast<float>(y) + 0.5f - centre) <= height * 0.05f + 3.0f;
}

TEST_F(effects, credits_gather_into_the_first_line_and_rest_there) {
    shot_resolution_t resolution;
    auto world = load_credits(3000, 3, "/assets/ops/op_credits/shader.toml");
    ASSERT_NE(world.op, nullptr);
    frame_t frame(shot_width, shot_height);
    // Two seconds into the first line's turn every particle rests at its place in it.
    frame.run(*world.graph, "credits", 1, 2'000'000'000);
    const image_t image = frame.read();
    int lit = 0;
    int outside = 0;
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            // A pixel counts as lit when its red channel reaches 0.05.
            if (image.at(x, y).x < 0.05f) continue;
            ++lit;
            if (!inside_line_band(y, image.height)) ++outside;
        }
    }
    EXPECT_GT(lit, 300);
    EXPECT_EQ(outside, 0);
    // All of them rest: only the sharpest bin holds particles.
    const auto args = read_records<uint32_t>(world.op->particles.args->buffer.Get());
    // Words 1, 9 and 17 are the counts of bins 0, 1 and 2. All 3000 particles fall in bin 0 and
    // none in the others.
    EXPECT_EQ(args[1], 3000u);
    EXPECT_EQ(args[9] + args[17], 0u);
    EXPECT_TRUE(matches_reference(image, "credits_gathered"));
}

TEST_F(effects, credits_screenshot_in_flight_to_the_second_line) {
    shot_resolution_t resolution;
    auto world = load_credits(3000, 3, "/assets/ops/op_credits/shader.toml");
    ASSERT_NE(world.op, nullptr);
    frame_t frame(shot_width, shot_height);
    // A single frame runs at 4.6 s, while the particles are moving toward the second line.
    frame.run(*world.graph, "credits", 1, 4'600'000'000);
    EXPECT_TRUE(matches_reference(frame.read(), "credits_flight"));
}

}  // namespace
}  // namespace effects_test
