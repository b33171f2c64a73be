// The image operator: its image and flipbook record handed to consumers, the flipbook description
// beside the image, the alpha merge, distance images against a reference computed here, and what
// it does without an image or with images that cannot be loaded.

#include "ops/op_image/op_image.h"

#include "asset_files.h"
#include "effects_harness.h"
#include "graph_test_support.h"
#include "graphics/graphics.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace effects_test {
namespace {

// Tests load an image operator from a project whose assets are PNG and TOML files held in memory
// by asset_files_t, then inspect its targets and variables directly or pull its outputs through
// consumers made outside the graph. srgb_to_linear and linear_to_srgb are the standard sRGB
// transfer curves, used to predict the premultiplied colours and the coverage behind the distance
// seeds. flood repeats jump flooding on the CPU so the distance target can be compared texel by
// texel. run_frame begins the graphics frame and every operator's frame before any consumer
// executes. Load failures are checked through the error string of the failed load.
float srgb_to_linear(uint8_t byte) {
    const float c = byte / 255.0f;
    // At or below 0.04045 the curve is linear; above it, the 2.4 power segment applies, so byte
    // 128 gives about 0.216.
    return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}

float linear_to_srgb(float linear) {
    // Clamps first, so values outside 0 to 1 encode as the ends of the range.
    const float c = std::clamp(linear, 0.0f, 1.0f);
    return c <= 0.0031308f ? c * 12.92f : 1.055f * std::pow(c, 1.0f / 2.4f) - 0.055f;
}

// alpha-id and the auto-serializer list are written only when non-empty, so the default arguments
// give just the image path.
std::string image_keys(const std::string& image, const std::string& alpha = {}, const std::string& settings = {}) {
    std::string keys = "image-id = \"" + image + "\"\n";
    if (!alpha.empty()) keys += "alpha-id = \"" + alpha + "\"\n";
    if (!settings.empty()) keys += "auto-serializer = [" + settings + "]\n";
    return keys;
}

// Consumers of the operator's outputs, made beside the graph: each pulls the operator when it
// runs.
struct consumer_t {
    std::shared_ptr<graph_test::op_test_t> op;
    std::shared_ptr<op_slot_input_texture_t> input;
};

consumer_t consume(const std::shared_ptr<op_slot_output_texture_t>& output, const std::string& name) {
    // A failed post_init is recorded as a non-fatal failure, and the slot is still added and
    // connected.
    consumer_t consumer{std::make_shared<graph_test::op_test_t>(name), nullptr};
    EXPECT_TRUE(consumer.op->post_init().has_value());
    consumer.input = consumer.op->add_input_slot<op_slot_input_texture_t>(op_base_t::slot_desc_t(name, 0, true, true));
    graph_test::connect(output, consumer.input);
    return consumer;
}

// One frame in which each consumer runs.
void run_frame(graph_t& graph, const std::vector<consumer_t>& consumers) {
    // The image operator is not executed here; it runs only when a consumer pulls it during
    // execute.
    g_graphics->begin_frame();
    for (const auto& op : graph.ops) op->begin_frame();
    for (const consumer_t& consumer : consumers) consumer.op->begin_frame();
    op_frame_ctx_t ctx;
    for (const consumer_t& consumer : consumers) consumer.op->execute(ctx);
}

// Six RGBA pixels, three per row, matching the 3 x 2 PNGs encoded from it.
const std::vector<uint8_t> small_picture = {
    255, 0,  0,  255, /**/ 0,   255, 0,   255, /**/ 0,   0,   255, 255,  //
    10,  20, 30, 40,  /**/ 128, 64,  200, 100, /**/ 250, 251, 252, 0,    //
};

TEST_F(effects, image_hands_its_picture_and_flipbook_to_every_consumer_and_runs_once_a_frame) {
    asset_files_t files;
    files.add("/assets/test/image/picture.png", encode_png(3, 2, small_picture));
    // A description beside the image, named by the image path plus ".toml", supplies the flipbook.
    files.add("/assets/test/image/picture.png.toml", std::string("[flipbook]\ncolumns = 3\nrows = 2\ncount = 5\n"
                                                                 "duration = 0.25\n"));
    project_t project;
    project.op("image", "image", image_keys("/assets/test/image/picture.png"));
    auto graph = load(project);
    ASSERT_TRUE(graph) << graph.error();
    auto op = (*graph)->get<op_image_t>("image");
    ASSERT_NE(op, nullptr);
    // The operator works without triggers, so it has no trigger input to link.
    EXPECT_FALSE(op->uses_triggers());
    EXPECT_EQ(op->trigger_input, nullptr);
    ASSERT_NE(op->image_target, nullptr);

    // Two consumers share the image output and one takes the distance output: three pulls in one
    // frame.
    const std::vector<consumer_t> consumers = {consume(op->image_output, "first"), consume(op->image_output, "second"),
                                               consume(op->distance_output, "distance")};
    graph_test::execution_trace_t trace;
    run_frame(**graph, consumers);
    // Three pulls in the same frame still run the operator only once.
    EXPECT_EQ(std::count(trace.names.begin(), trace.names.end(), "image"), 1);
    for (int i = 0; i < 2; ++i) {
        const auto& input = *consumers[i].input;
        EXPECT_EQ(input.texture, op->image_target->color) << i;
        EXPECT_TRUE(input.changed) << i;
        // A [flipbook] table in the description turns the flipbook on; the next test's no-table
        // case comes out off.
        EXPECT_EQ(input.flipbook.enabled, 1);
        EXPECT_EQ(input.flipbook.columns, 3);
        EXPECT_EQ(input.flipbook.rows, 2);
        EXPECT_EQ(input.flipbook.count, 5);
        EXPECT_EQ(input.flipbook.duration, 0.25f);
    }
    // Without "Use Jump Flood" at load there is no distance image, also when it is switched on later.
    op->use_jump_flood->set_value(op_var_value_t(true));
    run_frame(**graph, consumers);
    EXPECT_EQ(op->distance_target, nullptr);
    EXPECT_EQ(consumers[2].input->texture, nullptr);

    // The image target holds the image's own bytes (the image is sRGB: stored as it was decoded).
    const image_t image = read_target(*op->image_target);
    // The 1/255 tolerance allows one step of 8-bit rounding per channel.
    for (int i = 0; i < 6; ++i) {
        const float4 expected(small_picture[i * 4] / 255.0f, small_picture[i * 4 + 1] / 255.0f,
                              small_picture[i * 4 + 2] / 255.0f, small_picture[i * 4 + 3] / 255.0f);
        EXPECT_TRUE(close_to(image.pixels[static_cast<std::size_t>(i)], expected, 1.0f / 255.0f)) << "pixel " << i;
    }
}

TEST_F(effects, image_flipbook_description_overrides_the_stored_flipbook_settings) {
    struct flipbook_t {
        bool use;
        int columns, rows, count;
        float duration;
    };
    struct case_t {
        const char* what;
        const char* description;  // null: no file
        flipbook_t expected;
    };
    // Restored from the project: on, 2 x 3 cells, 7 in use, 0.5 s each.
    const flipbook_t restored{true, 2, 3, 7, 0.5f};
    // A parsed [flipbook] table turns the flipbook on and replaces the keys it has, while missing
    // keys keep their restored values. Values outside the ranges are clamped: columns 12 to 10,
    // rows 0 to 1, count 500 to 100 and duration 2 to 1. A file that does not parse, or no file at
    // all, leaves everything as restored.
    const case_t cases[] = {
        {"a full table", "[flipbook]\ncolumns = 4\nrows = 6\ncount = 20\nduration = 0.125\n", {true, 4, 6, 20, 0.125f}},
        {"only a count", "[flipbook]\ncount = 9\n", {true, 2, 3, 9, 0.5f}},
        {"values outside the ranges",
         "[flipbook]\ncolumns = 12\nrows = 0\ncount = 500\nduration = 2\n",
         {true, 10, 1, 100, 1.0f}},
        {"no flipbook table", "[other]\ncolumns = 4\n", {false, 2, 3, 7, 0.5f}},
        {"a file that does not parse", "[flipbook\ncolumns = 4\n", restored},
        {"no description", nullptr, restored},
    };
    asset_files_t files;
    int index = 0;
    for (const case_t& c : cases) {
        // Each case gets its own image path, so a description from an earlier case never applies
        // to a later one.
        const std::string path = fmt::format("/assets/test/image/flipbook_{}.png", index++);
        files.add(path, encode_png(3, 2, small_picture));
        // A null description registers no .toml file at all.
        if (c.description) files.add(path + ".toml", std::string(c.description));
        project_t project;
        project.op("image", "image",
                   image_keys(path, {},
                              "{name = \"use-flipbook\", type = 1, value = true}, "
                              "{name = \"flipbook-columns\", type = 2, value = 2}, "
                              "{name = \"flipbook-rows\", type = 2, value = 3}, "
                              "{name = \"flipbook-count\", type = 2, value = 7}, "
                              "{name = \"flipbook-duration-_s_\", type = 6, value = 0.5}"));
        auto graph = load(project);
        ASSERT_TRUE(graph) << c.what << ": " << graph.error();
        auto op = (*graph)->get<op_image_t>("image");
        ASSERT_NE(op, nullptr);
        const flipbook_t& e = c.expected;
        EXPECT_EQ(op->use_flipbook->value, e.use) << c.what;
        EXPECT_EQ(op->flipbook_columns->value, e.columns) << c.what;
        EXPECT_EQ(op->flipbook_rows->value, e.rows) << c.what;
        EXPECT_EQ(op->flipbook_count->value, e.count) << c.what;
        EXPECT_EQ(op->flipbook_duration->value, e.duration) << c.what;
        // The record zeroes its fields while the flipbook is off: in the no-table case, columns
        // and duration read 0 although the variables keep 2 and 0.5.
        const texture_flipbook_t record = op->flipbook();
        EXPECT_EQ(record.enabled, e.use ? 1 : 0) << c.what;
        EXPECT_EQ(record.columns, e.use ? e.columns : 0) << c.what;
        EXPECT_EQ(record.duration, e.use ? e.duration : 0.0f) << c.what;
    }
}

TEST_F(effects, image_takes_its_alpha_from_the_alpha_image_by_the_compose_mode) {
    // Image: two opaque colours. Alpha image: white with alpha 1/2, and grey 128 with alpha 0.
    const std::vector<uint8_t> picture = {200, 100, 50, 255, /**/ 30, 60, 90, 255};
    const std::vector<uint8_t> alpha = {255, 255, 255, 128, /**/ 128, 128, 128, 0};
    asset_files_t files;
    files.add("/assets/test/image/merge.png", encode_png(2, 1, picture));
    files.add("/assets/test/image/merge_alpha.png", encode_png(2, 1, alpha));
    // The mask is the alpha image's colour in linear light: 1 for white and srgb_to_linear(128),
    // about 0.216, for grey.
    const float masks[2] = {1.0f, srgb_to_linear(128)};
    // The alpha image's own alpha channel, which mode 3 uses.
    const float alphas[2] = {128 / 255.0f, 0.0f};
    struct case_t {
        const char* what;
        bool separate;
        int mode;
        bool with_alpha_image;
    };
    const case_t cases[] = {
        {"no separate alpha", false, 0, true},
        {"mask as alpha", true, 0, true},
        {"alpha times mask", true, 1, true},
        {"inverted mask", true, 2, true},
        {"the alpha image's alpha", true, 3, true},
        {"premultiplied by the mask", true, 4, true},
        {"separate alpha without an alpha image", true, 0, false},
    };
    for (const case_t& c : cases) {
        project_t project;
        project.op(
            "image", "image",
            image_keys("/assets/test/image/merge.png", c.with_alpha_image ? "/assets/test/image/merge_alpha.png" : "",
                       fmt::format("{{name = \"separate-alpha\", type = 1, value = {}}}, "
                                   "{{name = \"alpha-compose-mode\", type = 2, value = {}}}",
                                   c.separate ? "true" : "false", c.mode)));
        auto graph = load(project);
        ASSERT_TRUE(graph) << c.what << ": " << graph.error();
        auto op = (*graph)->get<op_image_t>("image");
        ASSERT_NE(op, nullptr);
        const image_t merged = read_target(*op->image_target);
        for (int i = 0; i < 2; ++i) {
            float4 expected(picture[i * 4] / 255.0f, picture[i * 4 + 1] / 255.0f, picture[i * 4 + 2] / 255.0f, 1.0f);
            // Without an alpha image, separate alpha has nothing to merge, so the picture is
            // expected to stay as it is, opaque.
            if (c.separate && c.with_alpha_image) {
                const float mask = masks[i];
                // Modes 0 to 4 give mask, mask, 1 - mask, the alpha image's alpha, and mask; for
                // pixel 1, mode 2 gives about 1 - 0.216 = 0.784.
                const float by_mode[5] = {mask, mask, 1.0f - mask, alphas[i], mask};
                expected.w = by_mode[c.mode];
                // Mode 4 also premultiplies the colour in linear light and re-encodes it: pixel
                // 1's red byte 30 becomes about 0.036, while pixel 0 is unchanged because its mask
                // is 1.
                if (c.mode == 4) {
                    expected.x = linear_to_srgb(srgb_to_linear(picture[i * 4]) * mask);
                    expected.y = linear_to_srgb(srgb_to_linear(picture[i * 4 + 1]) * mask);
                    expected.z = linear_to_srgb(srgb_to_linear(picture[i * 4 + 2]) * mask);
                }
            }
            // The 1.5/255 tolerance allows for rounding through 8 bits on both decode and encode.
            EXPECT_TRUE(close_to(merged.pixels[static_cast<std::size_t>(i)], expected, 1.5f / 255.0f))
                << c.what << ", pixel " << i;
        }
    }
}

// Jump flooding as the distance programs do it, on the CPU: (x, y, distance, 1) per pixel, zeros
// where no seed arrived.
image_t flood(const std::vector<uint8_t>& rgba, int width, int height, int passes, float threshold, bool invert) {
    image_t field(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const uint8_t* p = rgba.data() + (y * width + x) * 4;
            // Coverage is the brightest channel in linear light times alpha; grey 128 at full
            // alpha gives about 0.216, so only a threshold of 0.1 counts the stripe as covered.
            const float brightest = std::max({srgb_to_linear(p[0]), srgb_to_linear(p[1]), srgb_to_linear(p[2])});
            const float coverage = brightest * (p[3] / 255.0f);
            // Inverted, every pixel at or below the threshold becomes a seed, so distances are
            // measured to the uncovered pixels.
            const bool seed = invert ? coverage <= threshold : coverage > threshold;
            // A seed stores its own position with distance 0; w 1 is what later passes test to
            // tell a seed from an empty texel.
            if (seed) field.at(x, y) = float4(static_cast<float>(x), static_cast<float>(y), 0.0f, 1.0f);
        }
    }
    for (int i = 0; i < passes; ++i) {
        // The step halves each pass: 6 passes use 32, 16, 8, 4, 2, 1, while 1 pass uses only 1, so
        // pixels far from every seed stay empty.
        const int step = 1 << (passes - 1 - i);
        // Each pass reads only the previous field and writes a fresh one, so updates within a pass
        // never feed each other.
        image_t next(width, height);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                float4 best;
                int best_square = 0;
                // The nine samples include the pixel itself at offset (0, 0).
                for (int dy = -1; dy <= 1; ++dy) {
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int qx = x + dx * step, qy = y + dy * step;
                        // Samples outside the image are skipped, not clamped to the edge.
                        if (qx < 0 || qy < 0 || qx >= width || qy >= height) continue;
                        const float4& candidate = field.at(qx, qy);
                        if (candidate.w <= 0.0f) continue;
                        // The stored coordinates are whole numbers, so the int casts are exact.
                        const int ox = x - static_cast<int>(candidate.x), oy = y - static_cast<int>(candidate.y);
                        const int square = ox * ox + oy * oy;
                        // Strict less-than keeps the first of equally near candidates, scanning dy
                        // and then dx from -1; the exact coordinate comparison below relies on the
                        // same tie order.
                        if (best.w <= 0.0f || square < best_square) {
                            best = float4(candidate.x, candidate.y, std::sqrt(static_cast<float>(square)), 1.0f);
                            best_square = square;
                        }
                    }
                }
                next.at(x, y) = best;
            }
        }
        field = next;
    }
    return field;
}

TEST_F(effects, image_distance_image_matches_jump_flooding_done_here) {
    // A transparent ground with an opaque white block, two single white pixels and a dim grey
    // stripe that only a low threshold takes as covered.
    const int width = 45, height = 27;
    // All zero bytes: transparent black ground, so without inversion only the shapes set below can
    // seed.
    std::vector<uint8_t> rgba(static_cast<std::size_t>(width) * height * 4, 0);
    auto set = [&](int x, int y, uint8_t v, uint8_t a) {
        uint8_t* p = rgba.data() + (y * width + x) * 4;
        p[0] = p[1] = p[2] = v;
        p[3] = a;
    };
    for (int y = 4; y < 9; ++y) {
        for (int x = 30; x < 36; ++x) set(x, y, 255, 255);
    }
    set(3, 20, 255, 255);
    set(20, 2, 255, 255);
    for (int x = 10; x < 25; ++x) set(x, 15, 128, 255);
    asset_files_t files;
    files.add("/assets/test/image/shapes.png", encode_png(width, height, rgba));

    struct case_t {
        int passes;
        float threshold;
        bool invert;
    };
    // Six passes reach steps of 32, enough to span 45 x 27; one pass spreads seeds only to direct
    // neighbours; the inverted case seeds the transparent ground.
    const case_t cases[] = {{6, 0.5f, false}, {1, 0.5f, false}, {3, 0.1f, false}, {5, 0.1f, true}};
    for (const case_t& c : cases) {
        const auto what = ::testing::Message()
                          << c.passes << " passes, threshold " << c.threshold << (c.invert ? ", inverted" : "");
        project_t project;
        project.op("image", "image",
                   image_keys("/assets/test/image/shapes.png", {},
                              fmt::format("{{name = \"use-jump-flood\", type = 1, value = true}}, "
                                          "{{name = \"jump-flood-iterations\", type = 2, value = {}}}, "
                                          "{{name = \"jump-flood-threshold\", type = 6, value = {}}}, "
                                          "{{name = \"jump-flood-invert-image\", type = 1, value = {}}}",
                                          c.passes, c.threshold, c.invert ? "true" : "false")));
        auto graph = load(project);
        ASSERT_TRUE(graph) << graph.error();
        auto op = (*graph)->get<op_image_t>("image");
        ASSERT_NE(op, nullptr);
        ASSERT_NE(op->distance_target, nullptr) << what;

        const image_t expected = flood(rgba, width, height, c.passes, c.threshold, c.invert);
        const image_t field = read_target(*op->distance_target);
        int wrong = 0;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const float4& e = expected.at(x, y);
                const float4& a = field.at(x, y);
                // Seed coordinates and w must match exactly; the distance gets a relative
                // tolerance, 0.011 at a distance of 10.
                const bool same =
                    a.x == e.x && a.y == e.y && a.w == e.w && std::fabs(a.z - e.z) <= 1e-3f * (1.0f + e.z);
                if (!same && wrong++ < 5) {
                    ADD_FAILURE() << what << ": at " << x << ", " << y << " " << close_to(a, e, 0.0f).message();
                }
            }
        }
        EXPECT_EQ(wrong, 0) << what;

        const consumer_t consumer = consume(op->distance_output, "distance");
        run_frame(**graph, {consumer});
        // The distance output hands consumers the distance target's texture with the flipbook off.
        EXPECT_EQ(consumer.input->texture, op->distance_target->color) << what;
        EXPECT_EQ(consumer.input->flipbook.enabled, 0) << what;
    }
}

TEST_F(effects, image_without_an_image_publishes_nothing_and_images_that_cannot_load_end_the_load) {
    asset_files_t files;
    files.add("/assets/test/image/present.png", encode_png(3, 2, small_picture));
    {
        project_t project;
        // No keys: the operator has no image, so it creates no image target and both outputs stay
        // empty.
        project.op("image", "image");
        auto graph = load(project);
        ASSERT_TRUE(graph) << graph.error();
        auto op = (*graph)->get<op_image_t>("image");
        ASSERT_NE(op, nullptr);
        EXPECT_EQ(op->image_target, nullptr);
        const std::vector<consumer_t> consumers = {consume(op->image_output, "image"),
                                                   consume(op->distance_output, "distance")};
        run_frame(**graph, consumers);
        EXPECT_EQ(consumers[0].input->texture, nullptr);
        EXPECT_EQ(consumers[1].input->texture, nullptr);
    }
    struct case_t {
        const char* what;
        std::string keys;
        std::string error;
    };
    const case_t cases[] = {
        {"a missing image", image_keys("/assets/test/image/missing.png"),
         "Unable to load image: /assets/test/image/missing.png"},
        // The alpha image must exist even when nothing merges it.
        {"a missing alpha image", image_keys("/assets/test/image/present.png", "/assets/test/image/missing_alpha.png"),
         "Unable to load image: /assets/test/image/missing_alpha.png"},
    };
    for (const case_t& c : cases) {
        project_t project;
        project.op("image", "image", c.keys);
        auto graph = load(project);
        // The whole load fails, and its error names the first path that could not be read.
        ASSERT_FALSE(graph) << c.what;
        EXPECT_EQ(graph.error(), c.error) << c.what;
    }
}

}  // namespace
}  // namespace effects_test
