// The colour grade: lookup images read into their table (layout, sizes, damaged files), the
// frame's output target graded through it, and a screenshot of the production's grade.

#include "ops/op_color_grade/op_color_grade.h"

#include "asset_files.h"
#include "effects_harness.h"
#include "ops/op_color_grade/color_grade_lut.h"
#include "screenshot.h"

#include <lodepng.h>

#include <algorithm>
#include <cmath>
#include <functional>

namespace effects_test {
namespace {

using texel_t = std::function<float4(int x, int y, int z)>;

// A PNG of `width` columns and `rows` rows whose pixel in column x and row r is what `texel`
// gives for (x, r mod width, r / width), in 0..1.
std::vector<uint8_t> lut_png(int width, int rows, const texel_t& texel) {
    // Pixels go in row-major order with four bytes each (red, green, blue, alpha), and each
    // channel is rounded to the nearest byte. With width 4, row 5 holds slice z = 1, row y = 1, so
    // each block of `width` rows is one z slice.
    std::vector<uint8_t> pixels;
    for (int r = 0; r < rows; ++r) {
        for (int x = 0; x < width; ++x) {
            const float4 c = texel(x, r % width, r / width);
            for (float channel : {c.x, c.y, c.z, c.w})
                pixels.push_back(static_cast<uint8_t>(std::lround(channel * 255.0f)));
        }
    }
    return encode_png(width, rows, pixels);
}

// The step is 1/(n - 1), so the last texel on each axis reaches exactly 1. For n = 16 the step is
// 1/15, and the table is the identity on colour.
texel_t identity(int n) {
    const float step = 1.0f / static_cast<float>(n - 1);
    return [step](int x, int y, int z) { return float4(x * step, y * step, z * step, 1.0f); };
}

// (r, g, b) -> (b, r, g): each channel of the result comes from another axis of the table.
texel_t rotation(int n) {
    const float step = 1.0f / static_cast<float>(n - 1);
    return [step](int x, int y, int z) { return float4(z * step, x * step, y * step, 1.0f); };
}

// The grading-enabled setting goes in as an auto-serializer record, so one key switches grading
// off while the lookup path stays loaded.
std::string grade_keys(const std::string& path, bool enabled = true) {
    return "color-grade-path = \"" + path +
           "\"\nauto-serializer = [{name = \"grading-enabled\", type = 1, value = " + (enabled ? "true" : "false") +
           "}]";
}

TEST(color_grade_lut, the_table_is_the_top_n_by_n_rows_of_an_n_wide_image) {
    // Six rows more than the table uses, which are left out.
    const auto png =
        lut_png(4, 22, [](int x, int y, int z) { return float4(x / 255.0f, y / 255.0f, z / 255.0f, 1.0f); });
    auto lut = decode_color_grade_lut(png);
    ASSERT_TRUE(lut) << lut.error();
    EXPECT_EQ(lut->size, 4);
    ASSERT_EQ(lut->texels.size(), 4u * 4 * 4 * 4);
    for (int z = 0; z < 4; ++z) {
        for (int y = 0; y < 4; ++y) {
            for (int x = 0; x < 4; ++x) {
                // In the decoded table x varies fastest, then y, then z, with four bytes per
                // texel.
                const uint8_t* texel = lut->texels.data() + ((z * 4 + y) * 4 + x) * 4;
                EXPECT_EQ(texel[0], x);
                EXPECT_EQ(texel[1], y);
                EXPECT_EQ(texel[2], z);
                EXPECT_EQ(texel[3], 255);
            }
        }
    }
}

TEST(color_grade_lut, images_that_are_no_lookup_table_are_refused_with_the_reason) {
    const std::string text = "plain text, long enough for a PNG's signature and header";
    const std::vector<uint8_t> no_png(text.begin(), text.end());
    auto png = lut_png(8, 64, identity(8));
    // Half of a valid PNG, whose decode error text is not fixed, so that case only checks that
    // some reason is given.
    std::vector<uint8_t> truncated(png.begin(), png.begin() + static_cast<std::ptrdiff_t>(png.size() / 2));
    struct case_t {
        const char* what;
        std::vector<uint8_t> bytes;
        std::string error;
    };
    // Each size case breaks this rule one way: 63 rows is one short of 8 x 8, 257 is wider than
    // 256, and 65537 rows is more than 256 x 256.
    const std::string size_rule = "a lookup image is N pixels wide (N from 1 to 256) and N x N rows high; this one is ";
    const case_t cases[] = {
        {"no PNG", no_png, lodepng_error_text(28)},
        {"cut short", truncated, ""},
        {"fewer rows than slices need", lut_png(8, 63, identity(8)), size_rule + "8 x 63"},
        {"wider than the largest table", lut_png(257, 1, identity(8)), size_rule + "257 x 1"},
        {"more rows than the largest table has", lut_png(1, 65537, identity(2)), size_rule + "1 x 65537"},
    };
    for (const case_t& c : cases) {
        auto lut = decode_color_grade_lut(c.bytes);
        ASSERT_FALSE(lut) << c.what;
        if (!c.error.empty()) {
            EXPECT_EQ(lut.error(), c.error) << c.what;
        } else {
            EXPECT_FALSE(lut.error().empty()) << c.what;
        }
    }
}

TEST_F(effects, color_grade_load_errors_end_the_load_with_their_text) {
    asset_files_t files;
    files.add("/assets/test/grade/not_a_png.png",
              std::string("plain text, long enough for a PNG's signature and header"));
    // Fifteen rows is one short of the 4 x 4 that a table four wide needs.
    files.add("/assets/test/grade/short.png", lut_png(4, 15, identity(4)));
    struct case_t {
        const char* path;
        std::string error;
    };
    // A missing file fails in the file loader, while a bad or short image fails in the grade's own
    // decode, which adds the path before the decoder's reason.
    const case_t cases[] = {
        {"/assets/test/grade/missing.png", "Error loading file: /assets/test/grade/missing.png"},
        {"/assets/test/grade/not_a_png.png",
         std::string("Error loading color grading: /assets/test/grade/not_a_png.png, with error: ") +
             lodepng_error_text(28)},
        {"/assets/test/grade/short.png",
         "Error loading color grading: /assets/test/grade/short.png, with error: a lookup image is N pixels wide "
         "(N from 1 to 256) and N x N rows high; this one is 4 x 15"},
    };
    for (const case_t& c : cases) {
        project_t project;
        project.op("color_grade", "grade", grade_keys(c.path));
        auto graph = load(project);
        ASSERT_FALSE(graph) << c.path;
        EXPECT_EQ(graph.error(), c.error) << c.path;
    }
}

// A picture of colours inside 0..1 with alpha 1/2: what the grade reads from the output target.
image_t colour_ramps() {
    // Red rises across, green rises down and blue falls across, so no two sampled pixels match and
    // any remapping would show.
    return paint(frame_width, frame_height, [](int x, int y) {
        return float4(x / (frame_width - 1.0f), y / (frame_height - 1.0f), 1.0f - x / (frame_width - 1.0f), 0.5f);
    });
}

TEST_F(effects, color_grade_leaves_the_picture_as_it_was_without_a_table_or_grading_or_with_an_identity_table) {
    asset_files_t files;
    files.add("/assets/test/grade/identity.png", lut_png(16, 256, identity(16)));
    files.add("/assets/test/grade/rotation.png", lut_png(16, 256, rotation(16)));
    struct case_t {
        const char* what;
        std::string keys;
        float tolerance;
    };
    const case_t cases[] = {
        // The input as the frame's half floats hold it.
        {"no lookup image", "", 1e-3f},
        {"grading disabled", grade_keys("/assets/test/grade/rotation.png", false), 1e-3f},
        // Rounding to 8 bits and the filter's weights.
        {"identity table", grade_keys("/assets/test/grade/identity.png"), 2.5f / 255.0f},
    };
    for (const case_t& c : cases) {
        project_t project;
        project.op("color_grade", "grade", c.keys);
        auto graph = load(project);
        ASSERT_TRUE(graph) << graph.error();
        auto op = (*graph)->get<op_color_grade_t>("grade");
        ASSERT_NE(op, nullptr);
        auto observer = observe(*op);

        frame_t frame;
        // The grade reads and writes the output target, so the test points it at the frame's own
        // target.
        frame.ctx.output = frame.target.get();
        frame.input = colour_ramps();
        frame.run(**graph, "grade");
        const image_t image = frame.read();
        // The test samples every fifth row and every seventh column, which keeps the check quick
        // while still covering the whole frame.
        for (int y = 0; y < frame_height; y += 5) {
            for (int x = 0; x < frame_width; x += 7) {
                ASSERT_TRUE(close_to(image.at(x, y), frame.input.at(x, y), c.tolerance))
                    << c.what << " at " << x << ", " << y;
            }
        }
        // Each case, even the ones that leave the picture untouched, must still run the chain
        // behind the grade once.
        EXPECT_EQ(observer->seen.size(), 1u) << c.what;
    }
}

TEST_F(effects, color_grade_maps_known_colours_through_its_table_in_the_output_target_only) {
    asset_files_t files;
    // A 9-wide table needs 81 rows, 9 slices of 9.
    files.add("/assets/test/grade/rotation_9.png", lut_png(9, 81, rotation(9)));
    project_t project;
    project.op("color_grade", "grade", grade_keys("/assets/test/grade/rotation_9.png"));
    auto graph = load(project);
    ASSERT_TRUE(graph) << graph.error();

    const float4 colours[] = {
        {1.0f, 0.0f, 0.0f, 1.0f},   {0.0f, 1.0f, 0.0f, 1.0f}, {0.0f, 0.0f, 1.0f, 0.25f},
        {0.25f, 0.5f, 0.75f, 1.0f}, {0.1f, 0.9f, 0.6f, 0.5f}, {2.0f, -1.0f, 0.5f, 1.0f},  // clamped first
    };
    // Six patches span the width. The std::min keeps any columns past the sixth patch in the last
    // colour when frame_width is not a multiple of 6.
    const int patch = frame_width / 6;
    frame_t picture;
    picture.input = paint(frame_width, frame_height, [&](int x, int) { return colours[std::min(x / patch, 5)]; });
    frame_t elsewhere;  // the frame's render target: never read or written
    elsewhere.clear_colour = float4(0.125f, 0.25f, 0.375f, 0.5f);
    picture.ctx.output = picture.target.get();
    // The render target is set to a second frame. It is cleared and then compared exactly
    // afterwards, so any write to it by the grade would fail the test.
    picture.ctx.target = elsewhere.target.get();
    const float clear[4] = {0.125f, 0.25f, 0.375f, 0.5f};
    g_graphics->clear_render_target(*elsewhere.target, clear);
    picture.run(**graph, "grade");

    const image_t image = picture.read();
    for (int i = 0; i < 6; ++i) {
        const float4& c = colours[i];
        // Inputs are clamped to 0..1 before the lookup, and the rotation table maps (r, g, b) to
        // (b, r, g) while alpha passes through. For example, (2, -1, 0.5) clamps to (1, 0, 0.5)
        // and comes out as (0.5, 1, 0).
        const float r = std::clamp(c.x, 0.0f, 1.0f), g = std::clamp(c.y, 0.0f, 1.0f), b = std::clamp(c.z, 0.0f, 1.0f);
        // Each patch is read at its centre column and at mid height, away from the borders where
        // filtering could blend neighbouring patches.
        EXPECT_TRUE(close_to(image.at(i * patch + patch / 2, frame_height / 2), float4(b, r, g, c.w), 2.5f / 255.0f))
            << "colour " << i;
    }
    EXPECT_TRUE(close_to(elsewhere.read().at(4, 4), elsewhere.clear_colour, 0.0f));
}

TEST_F(effects, color_grade_screenshot_of_the_production_grade_over_colour_ramps) {
    project_t project;
    project.op("color_grade", "grade", grade_keys("/assets/ops/op_color_grade/grade.png"));
    frame_t frame(shot_width, shot_height);
    frame.ctx.output = frame.target.get();
    // Hue across, brightness down: the grade's shadows, mid-tones and highlights side by side.
    frame.input = paint(shot_width, shot_height, [](int x, int y) {
        // The three channels are cosines offset by a third and two thirds of a turn, giving a hue
        // wheel across the picture.
        const float hue = 6.2831853f * x / shot_width;
        // Brightness falls from 1 in the top row to 0 in the bottom row.
        const float light = 1.0f - static_cast<float>(y) / (shot_height - 1);
        return float4(light * (0.5f + 0.5f * std::cos(hue)), light * (0.5f + 0.5f * std::cos(hue - 2.094f)),
                      light * (0.5f + 0.5f * std::cos(hue - 4.189f)), 1.0f);
    });
    EXPECT_TRUE(matches_reference(shoot(project, "grade", frame), "color_grade"));
}

}  // namespace
}  // namespace effects_test
