// The depth of field: full- and half-size copies of the frame in slots 0 and 1 and the focus of
// the frame context in its constants, the blur amount over a ramp of distances, and a screenshot;
// the frame's alpha is each pixel's distance.

#include "ops/op_depth_of_field/op_depth_of_field.h"

#include "effects_harness.h"
#include "screenshot.h"

#include <algorithm>
#include <cmath>

namespace effects_test {
namespace {

std::string dof_record(project_t& project) {
    return "prg-dof-main = " + project.program("/assets/ops/op_depth_of_field/shaders.toml", "dof-main");
}

TEST_F(effects_probe, depth_of_field_takes_its_focus_from_the_frame_of_the_same_frame) {
    project_t project;
    project.op("depth_of_field", "dof", dof_record(project));
    auto graph = load(project);
    ASSERT_TRUE(graph) << graph.error();
    auto op = (*graph)->get<op_depth_of_field_t>("dof");
    ASSERT_NE(op, nullptr);
    for (const char* input : {"TextureFullSize", "TextureDownScale", "Max Radius"}) {
        EXPECT_TRUE(std::any_of(op->inputs.begin(), op->inputs.end(), [&](const auto& slot) {
            return slot->name == input;
        })) << input;
    }
    auto observer = observe(*op);

    struct case_t {
        const char* what;
        float focus, range, fade;
    };
    const case_t cases[] = {
        {"a fresh frame context", 20.0f, 10.0f, 15.0f},
        {"a focus set for the frame", 3.5f, 0.25f, 7.0f},
    };
    frame_t frame;
    // Green is the same over 2 x 2 blocks, so that the half-size copy keeps it.
    frame.input =
        paint(frame_width, frame_height, [](int x, int y) { return float4(x / 64.0f, (y / 2) / 32.0f, 0, 1); });
    for (const case_t& c : cases) {
        frame.ctx.dof_focus = c.focus;
        frame.ctx.dof_focus_range = c.range;
        frame.ctx.dof_fade_range = c.fade;
        frame.run(**graph, "dof");
        const image_t image = frame.read();
        EXPECT_TRUE(close_to(image.at(0, 0), float4(frame_width, frame_height, frame_width / 2, frame_height / 2), 0))
            << c.what;
        EXPECT_TRUE(close_to(image.at(5, 1), float4(c.focus, c.range, c.fade, 6.0f), 1e-3f)) << c.what;
        EXPECT_TRUE(close_to(image.at(10, 20), float4(10 / 64.0f, 10 / 32.0f, 0, 1), 1e-3f)) << c.what;
    }
    EXPECT_EQ(observer->seen.size(), 2u);
}

TEST_F(effects, depth_of_field_mixes_in_the_blur_by_how_far_a_distance_lies_beyond_the_focus_range) {
    // Without a radius every tap reads the half-size frame at the pixel itself, so the blurred
    // colour does not depend on the amount: a frame fully out of focus shows it, and the share of
    // it in any other frame is the pixel's blur amount.
    project_t project;
    project.op("depth_of_field", "dof",
               "prg-dof-main = " + project.program("/assets/ops/op_depth_of_field/shaders.toml", "dof-main",
                                                   {{"cbMain:g_max_radius", "float", "Max Radius", "0.0"}}));
    auto graph = load(project);
    ASSERT_TRUE(graph) << graph.error();

    // A one-pixel checkerboard, whose half-size copy is mid grey; the distance is the column.
    frame_t frame;
    frame.input = paint(frame_width, frame_height, [](int x, int y) {
        return float4(static_cast<float>((x + y) % 2), 0, 0, static_cast<float>(x));
    });
    frame.ctx.dof_focus = 1000.0f;
    frame.ctx.dof_focus_range = 0.0f;
    frame.ctx.dof_fade_range = 1.0f;
    frame.run(**graph, "dof");
    const image_t blurred = frame.read();

    // Sharp from 22 to 38, fading in over 16 on either side, fully blurred below 6 and above 54.
    const float focus = 30.0f, range = 8.0f, fade = 16.0f;
    frame.ctx.dof_focus = focus;
    frame.ctx.dof_focus_range = range;
    frame.ctx.dof_fade_range = fade;
    frame.run(**graph, "dof");
    const image_t image = frame.read();
    for (int x = 0; x < frame_width; ++x) {
        const float expected = std::clamp((std::fabs(static_cast<float>(x) - focus) - range) / fade, 0.0f, 1.0f);
        for (int y : {3, 4}) {
            const float sharp = frame.input.at(x, y).x;
            ASSERT_GT(std::fabs(blurred.at(x, y).x - sharp), 0.25f) << x << ", " << y;
            const float amount = (image.at(x, y).x - sharp) / (blurred.at(x, y).x - sharp);
            EXPECT_NEAR(amount, expected, 0.01f) << "distance " << x << ", row " << y;
        }
    }
}

TEST_F(effects, depth_of_field_screenshot_blurs_the_far_half_of_an_edge_pattern) {
    project_t project;
    project.op("depth_of_field", "dof", dof_record(project));
    frame_t frame(shot_width, shot_height);
    // Stripes and a square over the whole frame: the left half at the focus distance, the right
    // half far behind it.
    frame.input = paint(shot_width, shot_height, [](int x, int y) {
        const float distance = x < shot_width / 2 ? 20.0f : 80.0f;
        const bool stripe = (x / 5) % 2 == 0;
        const bool square = y > shot_height / 3 && y < shot_height * 2 / 3 && (x % (shot_width / 2)) > 20 &&
                            (x % (shot_width / 2)) < 50;
        if (square) return float4(1.0f, 0.55f, 0.1f, distance);
        return stripe ? float4(0.9f, 0.9f, 0.9f, distance) : float4(0.05f, 0.1f, 0.3f, distance);
    });
    EXPECT_TRUE(matches_reference(shoot(project, "dof", frame), "depth_of_field"));
}

}  // namespace
}  // namespace effects_test
