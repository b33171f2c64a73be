// The intro: a copy of the frame, the logo and the cell texture in slots 0 to 2, the cells
// against the table computed on the CPU, and a trigger output that never fires.

#include "ops/op_intro/op_intro.h"

#include "effects_harness.h"
#include "ops/op_effect_plans.h"
#include "screenshot.h"

namespace effects_test {
namespace {

TEST_F(effects_probe, intro_draws_the_frame_the_logo_and_its_cells_and_nothing_behind_it_runs) {
    project_t project;
    project.op("intro", "intro");
    auto graph = load(project);
    ASSERT_TRUE(graph) << graph.error();
    auto op = (*graph)->get<op_intro_t>("intro");
    ASSERT_NE(op, nullptr);
    auto observer = observe(*op);

    frame_t frame;
    frame.input =
        paint(frame_width, frame_height, [](int x, int y) { return float4((x + 64.0f * y) / 4096.0f, 0, 0, 1); });
    frame.run(**graph, "intro", 3);
    EXPECT_TRUE(observer->seen.empty());

    const image_t image = frame.read();
    constexpr int cells_width = frame_width / 4;
    constexpr int cells_height = frame_height / 4;
    EXPECT_TRUE(close_to(image.at(0, 0), float4(frame_width, frame_height, 512, 128), 0.0f));
    EXPECT_TRUE(close_to(image.at(0, 1), float4(cells_width, cells_height, 0, 0), 0.0f));
    const std::vector<float2> cells = build_intro_cells(cells_width, cells_height);
    for (int y = 2; y < frame_height; y += 3) {
        for (int x = 0; x < frame_width; x += 5) {
            const float2 cell = cells[static_cast<std::size_t>(y / 4) * cells_width + x / 4];
            // The distance passes through the frame's 16-bit floats.
            EXPECT_TRUE(close_to(image.at(x, y), float4(cell.x, cell.y, frame.input.at(x, y).x, 1.0f),
                                 std::max(cell.x, 1.0f) * 2e-3f))
                << x << ", " << y;
        }
    }
}

TEST_F(effects, intro_screenshot_halfway_through_the_reveal) {
    // Large enough for cells of a few texels each (at the player's resolutions they are larger).
    constexpr int width = 640;
    constexpr int height = 360;
    set_test_resolution(int2_t<int>(width, height));
    project_t project;
    project.op("intro", "intro");
    frame_t frame(width, height);
    frame.input = test_card(width, height);
    EXPECT_TRUE(matches_reference(shoot(project, "intro", frame, 1'750'000'000), "intro"));
    set_test_resolution(int2_t<int>(frame_width, frame_height));
}

}  // namespace
}  // namespace effects_test
