// Streaks: the chain along one axis (counted by the probe programs), "horizontal" reaching the
// pre-filter and the steps down, the combine over the frame, a bright block that streaks along
// either axis, and a bright dot that streaks.

#include "ops/op_streaks/op_streaks.h"

#include "effects_harness.h"
#include "ops/op_effect_plans.h"
#include "screenshot.h"

#include <cmath>

namespace effects_test {
namespace {

std::string streak_records(project_t& project) {
    const std::string meta = "/assets/ops/op_streaks/shaders.toml";
    return "prg-prefilter = " + project.program(meta, "pre-filter") +
           "\nprg-downsample = " + project.program(meta, "downsample") +
           "\nprg-upsample = " + project.program(meta, "upsample") +
           "\nprg-combine = " + project.program(meta, "combine");
}

// What the probes give for a uniform frame c at engine time 10 ms: red c.r * 1.5; green
// horizontal x (1 + steps down) + 1 (the combine's time); blue the steps down, plus at every step
// up the count of the level it mixes in.
float4 probe_result(const float4& c, int width, int height, bool horizontal) {
    const streak_plan_t plan = plan_streaks(width, height, horizontal);
    const int down = static_cast<int>(plan.down.size());
    float blue = static_cast<float>(down);
    for (int i = 0; i < static_cast<int>(plan.up.size()); ++i) blue += static_cast<float>(down - 1 - i);
    return float4(c.x * 1.5f, (horizontal ? 1.0f + down : 0.0f) + 1.0f, blue, c.w);
}

TEST_F(effects_probe, streaks_run_their_chain_along_the_streak_axis_and_combine_it_with_the_frame) {
    const float4 c(0.5f, 0.0f, 0.0f, 0.75f);
    struct case_t {
        int width, height;
        bool horizontal;
    };
    const case_t cases[] = {{256, 144, true}, {256, 144, false}, {68, 68, true}, {64, 33, true}, {33, 64, false}};
    for (const case_t& t : cases) {
        project_t project;
        project.op("streaks", "streaks",
                   streak_records(project) + "\nauto-serializer = [{name = \"horizontal\", type = 1, value = " +
                       (t.horizontal ? "true" : "false") + "}]");
        auto graph = load(project);
        ASSERT_TRUE(graph) << graph.error();
        auto op = (*graph)->get<op_streaks_t>("streaks");
        ASSERT_NE(op, nullptr);
        ASSERT_NE(op->horizontal, nullptr);
        EXPECT_EQ(op->horizontal->value, t.horizontal);
        auto observer = observe(*op);

        frame_t frame(t.width, t.height);
        frame.input = image_t(t.width, t.height, c);
        frame.run(**graph, "streaks", 1, 10'000'000);
        const auto what = ::testing::Message() << t.width << " x " << t.height << (t.horizontal ? " across" : " down");
        EXPECT_TRUE(close_to(frame.read().at(t.width / 2, t.height / 2),
                             probe_result(c, t.width, t.height, t.horizontal), 1e-3f))
            << what;
        EXPECT_EQ(observer->seen.size(), 1u) << what;
    }
}

TEST_F(effects_probe, streaks_change_axis_with_horizontal_and_a_frame_too_small_for_a_target_still_fires) {
    project_t project;
    project.op("streaks", "streaks", streak_records(project));
    auto graph = load(project);
    ASSERT_TRUE(graph) << graph.error();
    auto op = (*graph)->get<op_streaks_t>("streaks");
    ASSERT_NE(op, nullptr);
    EXPECT_TRUE(op->horizontal->value);  // the default
    EXPECT_TRUE(std::any_of(op->inputs.begin(), op->inputs.end(),
                            [](const auto& input) { return input->name == "horizontal"; }));
    auto observer = observe(*op);

    const float4 c(0.5f, 0.0f, 0.0f, 0.75f);
    frame_t frame(256, 144);
    frame.input = image_t(256, 144, c);
    frame.run(**graph, "streaks", 1, 10'000'000);
    EXPECT_TRUE(close_to(frame.read().at(5, 5), probe_result(c, 256, 144, true), 1e-3f));
    op->horizontal->set_value(op_var_value_t(false));
    frame.run(**graph, "streaks", 1, 10'000'000);
    EXPECT_TRUE(close_to(frame.read().at(5, 5), probe_result(c, 256, 144, false), 1e-3f));

    // One pixel across: the first target would be empty, so nothing is drawn.
    frame_t thin(1, 40);
    thin.input = image_t(1, 40, c);
    thin.run(**graph, "streaks");
    EXPECT_TRUE(close_to(thin.read().at(0, 20), c, 1e-3f));
    EXPECT_EQ(observer->seen.size(), 3u);
}

TEST_F(effects, streaks_of_a_bright_block_reach_far_along_their_axis_and_not_at_all_across_it) {
    // A white block eight times over on black, 8 x 8 pixels round the centre of a square frame:
    // large enough that every level of the chain reads it, however it divides the frame.
    constexpr int size = 256;
    constexpr int centre = size / 2;
    image_t streaked[2];
    for (const bool horizontal : {true, false}) {
        project_t project;
        project.op("streaks", "streaks",
                   streak_records(project) + "\nauto-serializer = [{name = \"horizontal\", type = 1, value = " +
                       (horizontal ? "true" : "false") + "}]");
        frame_t frame(size, size);
        frame.input = paint(size, size, [](int x, int y) {
            const bool block = std::abs(x - centre + 0.5f) < 4.0f && std::abs(y - centre + 0.5f) < 4.0f;
            return block ? float4(8.0f, 8.0f, 8.0f, 1.0f) : float4(0.0f, 0.0f, 0.0f, 1.0f);
        });
        const image_t& image = streaked[horizontal ? 0 : 1] = shoot(project, "streaks", frame);
        ASSERT_EQ(image.width, size);
        const int2_t<int> along = horizontal ? int2_t<int>(1, 0) : int2_t<int>(0, 1);
        const int2_t<int> across(along.y, along.x);
        // Three and six times the block's half size from its centre.
        for (const int distance : {12, 24}) {
            for (const int side : {-1, 1}) {
                const int d = side * distance;
                const auto what = ::testing::Message() << (horizontal ? "across" : "down") << ", " << d << " pixels";
                EXPECT_GT(image.at(centre + along.x * d, centre + along.y * d).z, 0.02f) << what << " along the axis";
                EXPECT_TRUE(close_to(image.at(centre + across.x * d, centre + across.y * d), float4(0, 0, 0, 1), 1e-3f))
                    << what << " across the axis";
            }
        }
    }
    // The chain of either axis is the other's turned by a quarter, and so are the streaks.
    int differing = 0;
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            if (close_to(streaked[1].at(x, y), streaked[0].at(y, x), 2e-3f)) continue;
            if (++differing <= 3)
                ADD_FAILURE() << "down at " << x << ", " << y << " is not across at " << y << ", " << x;
        }
    }
    EXPECT_EQ(differing, 0);
}

TEST_F(effects, streaks_screenshot_the_test_card_s_dot_streaks_across) {
    project_t project;
    project.op("streaks", "streaks", streak_records(project));
    frame_t frame(shot_width, shot_height);
    frame.input = test_card();
    EXPECT_TRUE(matches_reference(shoot(project, "streaks", frame), "streaks"));
}

}  // namespace
}  // namespace effects_test
