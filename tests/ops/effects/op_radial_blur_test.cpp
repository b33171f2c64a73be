// The radial blur: full- and half-size copies of the frame in slots 0 and 1, its settings from
// the program record, and a blur along rays from the centre.

#include "ops/op_radial_blur/op_radial_blur.h"

#include "effects_harness.h"
#include "screenshot.h"

namespace effects_test {
namespace {

const std::string radial_meta = "/assets/ops/op_radial_blur/shader.toml";

// Red differs per pixel, green per 2 x 2 block (so that a half-size copy keeps it exactly).
image_t blocks(int width, int height) {
    // Red is (16x + y) / 1024 and green (x/2 + 8(y/2)) / 256, which is constant over each 2 × 2
    // block. Pixel (17, 9), for example, gives red 281/1024 and green 40/256.
    return paint(width, height, [](int x, int y) {
        return float4((16.0f * x + y) / 1024.0f, static_cast<float>(x / 2 + 8 * (y / 2)) / 256.0f, 0.0f, 1.0f);
    });
}

TEST_F(effects_probe, radial_blur_draws_from_a_full_and_a_half_size_copy_with_its_saved_settings) {
    // An even and an odd size, so the half-size copy is checked under both.
    for (const auto& [width, height] : {std::pair{64, 36}, std::pair{65, 37}}) {
        project_t project;
        project.op("radial_blur", "blur",
                   "prg = " + project.program(radial_meta, "volumetric",
                                              {{"cbMain:g_decay", "float", "Decay", "0.5"},
                                               {"cbMain:g_density", "float", "Density", "0.25"},
                                               {"cbMain:g_weight", "float", "Weight", "0.75"},
                                               {"cbMain:g_num_samples", "int", "Num Samples", "12"}}));
        auto graph = load(project);
        ASSERT_TRUE(graph) << graph.error();
        auto op = (*graph)->get<op_radial_blur_t>("blur");
        ASSERT_NE(op, nullptr);
        for (const char* setting : {"Decay", "Density", "Weight", "Num Samples"}) {
            EXPECT_TRUE(std::any_of(op->inputs.begin(), op->inputs.end(), [&](const auto& input) {
                return input->name == setting;
            })) << setting;
        }
        auto observer = observe(*op);

        frame_t frame(width, height);
        frame.input = blocks(width, height);
        frame.run(**graph, "blur");
        const image_t image = frame.read();
        const auto what = ::testing::Message() << width << " x " << height;
        // The probe writes both copy sizes to pixel (0, 0), compared exactly. The half size is the
        // integer half, so 65 × 37 expects 32 × 18.
        EXPECT_TRUE(close_to(image.at(0, 0), float4(width, height, width / 2, height / 2), 0.0f)) << what;
        // Pixel (3, 1) carries decay, density, weight and sample count as saved in the program
        // record.
        EXPECT_TRUE(close_to(image.at(3, 1), float4(0.5f, 0.25f, 0.75f, 12.0f), 1e-3f)) << what;
        EXPECT_EQ(observer->seen.size(), 1u) << what;
        if (width % 2) continue;  // the halves of an odd size blend their texels
        for (const auto& [x, y] : {std::pair{0, 2}, std::pair{17, 9}, std::pair{63, 35}}) {
            const float4 in = frame.input.at(x, y);
            // Elsewhere red comes from the full copy and green from the half copy. Green equals
            // the input only because it is constant over each 2 × 2 block.
            EXPECT_TRUE(close_to(image.at(x, y), float4(in.x, in.y, 0.0f, 1.0f), 1e-3f)) << x << ", " << y;
        }
    }
}

TEST_F(effects, radial_blur_screenshot_blurs_the_test_card_along_rays_from_the_centre) {
    project_t project;
    project.op("radial_blur", "blur",
               "prg = " + project.program(radial_meta, "volumetric",
                                          {{"cbMain:g_density", "float", "Density", "0.6"},
                                           {"cbMain:g_weight", "float", "Weight", "0.9"}}));
    frame_t frame(shot_width, shot_height);
    frame.input = test_card();
    EXPECT_TRUE(matches_reference(shoot(project, "blur", frame), "radial_blur"));
}

}  // namespace
}  // namespace effects_test
