// The depth of field: full- and half-size copies of the frame in slots 0 and 1 and the focus of
// the frame context in its constants; the frame's alpha is each pixel's distance.

#include "effects_harness.h"
#include "screenshot.h"

#include "ops/op_depth_of_field/op_depth_of_field.h"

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
        EXPECT_TRUE(std::any_of(op->inputs.begin(), op->inputs.end(),
                                [&](const auto& slot) { return slot->name == input; }))
            << input;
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
    frame.input = paint(frame_width, frame_height, [](int x, int y) { return float4(x / 64.0f, (y / 2) / 32.0f, 0, 1); });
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
