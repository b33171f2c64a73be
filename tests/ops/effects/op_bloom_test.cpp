// Bloom: the chain of levels and its passes (counted by the probe programs), the additive
// composite over the frame as it was, and a bright dot that blooms.

#include "ops/op_bloom/op_bloom.h"

#include "effects_harness.h"
#include "ops/op_effect_plans.h"
#include "screenshot.h"

namespace effects_test {
namespace {

std::string bloom_records(project_t& project) {
    const std::string meta = "/assets/ops/op_bloom/shaders.toml";
    return "prg-prefilter = " + project.program(meta, "pre-filter") +
           "\nprg-emissive-texture = " + project.program(meta, "emissive-texture") +
           "\nprg-downsample = " + project.program(meta, "downsample") +
           "\nprg-upsample = " + project.program(meta, "upsample");
}

TEST_F(effects_probe, bloom_runs_its_chain_down_and_up_then_adds_the_result_to_the_frame) {
    // A uniform frame c. The probes: pre-filter (c.r / 2, 0, 0), each step down green + 1, each
    // step up (and the composite) blue + 1. With u levels in use there are u - 1 steps each way,
    // and the composite adds (c.r / 2, u - 1, u, 0) to c.
    const float4 c(0.5f, 0.25f, 0.125f, 0.75f);
    struct case_t {
        int width, height;
        int used;  // levels the passes use; 0: too small for any
    };
    const case_t cases[] = {{64, 36, 1}, {40, 40, 1}, {256, 144, 2}, {512, 288, 3}, {30, 100, 0}, {100, 31, 0}};
    for (const case_t& t : cases) {
        project_t project;
        project.op("bloom", "bloom", bloom_records(project));
        auto graph = load(project);
        ASSERT_TRUE(graph) << graph.error();
        auto op = (*graph)->get<op_bloom_t>("bloom");
        ASSERT_NE(op, nullptr);
        // The emissive program is built and its settings show, though no pass uses it.
        ASSERT_NE(op->emissive_texture, nullptr);
        EXPECT_TRUE(std::any_of(op->inputs.begin(), op->inputs.end(),
                                [](const auto& input) { return input->name == "Emissive Scale"; }));
        auto observer = observe(*op);

        frame_t frame(t.width, t.height);
        frame.input = image_t(t.width, t.height, c);
        frame.run(**graph, "bloom");
        const float4 expected = t.used == 0 ? c : float4(c.x * 1.5f, c.y + t.used - 1, c.z + t.used, c.w);
        const auto what = ::testing::Message() << t.width << " x " << t.height;
        const image_t image = frame.read();
        EXPECT_TRUE(close_to(image.at(0, 0), expected, 1e-3f)) << what;
        EXPECT_TRUE(close_to(image.at(t.width - 1, t.height - 1), expected, 1e-3f)) << what;
        // Also without a level the chain behind the bloom runs.
        EXPECT_EQ(observer->seen.size(), 1u) << what;
    }
}

TEST_F(effects, bloom_screenshot_the_test_card_s_dot_and_line_glow) {
    project_t project;
    project.op("bloom", "bloom", bloom_records(project));
    // Large enough for three levels in the passes: the glow spreads wide.
    frame_t frame(512, 288);
    frame.input = test_card(512, 288);
    EXPECT_TRUE(matches_reference(shoot(project, "bloom", frame), "bloom"));
}

}  // namespace
}  // namespace effects_test
