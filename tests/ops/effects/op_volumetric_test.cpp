// The volumetric operator: the background picker's image as the only texture of its pass, its
// settings from the program record, and a lit cloud over the background.

#include "ops/op_volumetric/op_volumetric.h"

#include "core/filesystem.h"
#include "effects_harness.h"
#include "screenshot.h"

#include <stb_image.h>

#include <cmath>

namespace effects_test {
namespace {

// Makes the record line that names the smokey program of the volumetric shaders, with the given
// vars stored under it.
std::string smokey_record(project_t& project, const std::vector<shader_var_t>& vars = {}) {
    return "prg-smokey = " + project.program("/assets/ops/op_volumetric/shaders.toml", "smokey", vars);
}

// The sRGB decoding curve: byte 128 gives 0.502, then ((0.502 + 0.055) / 1.055)^2.4 ≈ 0.216; byte
// 10 gives 0.0392, below 0.04045, so 0.0392 / 12.92 ≈ 0.0030.
float srgb_to_linear(uint8_t byte) {
    const float value = byte / 255.0f;
    return value <= 0.04045f ? value / 12.92f : std::pow((value + 0.055f) / 1.055f, 2.4f);
}

// The image as the shader reads it: decoded on the CPU, its sRGB bytes made linear.
image_t decoded(const std::string& path) {
    auto bytes = g_filesystem->read_file(path_utils::path_t(path));
    EXPECT_TRUE(bytes.has_value()) << path;
    image_t image;
    if (!bytes) return image;
    int width = 0, height = 0, channels = 0;
    stbi_uc* pixels =
        stbi_load_from_memory(bytes->data(), static_cast<int>(bytes->size()), &width, &height, &channels, 4);
    EXPECT_NE(pixels, nullptr) << path;
    // On failure the image stays empty; the width check in the test then stops that case.
    if (!pixels) return image;
    image = paint(width, height, [&](int x, int y) {
        const stbi_uc* p = pixels + (static_cast<std::size_t>(y) * width + x) * 4;
        // Alpha is not sRGB-encoded, so it is only scaled to 0..1.
        return float4(srgb_to_linear(p[0]), srgb_to_linear(p[1]), srgb_to_linear(p[2]), p[3] / 255.0f);
    });
    stbi_image_free(pixels);
    return image;
}

TEST_F(effects_probe, volumetric_draws_with_the_picked_background_and_its_saved_settings) {
    struct case_t {
        const char* what;
        std::string picked;  // "bg-image-id"
        std::string shown;
    };
    const case_t cases[] = {
        {"no image named", "", "/assets/images/backgrounds/ferrule_vol_bg.jpg"},
        {"another image named", "/assets/ops/op_greets/greets_page_big.png",
         "/assets/ops/op_greets/greets_page_big.png"},
    };
    for (const case_t& c : cases) {
        project_t project;
        std::string keys =
            smokey_record(project, {{"cbMain:g_absorption_cutoff", "float", "Absorption Cutoff", "0.125"},
                                    {"cbMain:g_max_steps", "int", "Volume Steps", "20"},
                                    {"cbMain:g_max_light_volume_steps", "int", "Light Volume Steps", "3"}});
        // With no picked image the key is left out entirely, and the operator's default background
        // is expected.
        if (!c.picked.empty()) keys += "\nbg-image-id = \"" + c.picked + "\"";
        project.op("volumetric", "cloud", keys);
        auto graph = load(project);
        ASSERT_TRUE(graph) << graph.error();
        auto op = (*graph)->get<op_volumetric_t>("cloud");
        ASSERT_NE(op, nullptr);
        EXPECT_TRUE(std::any_of(op->inputs.begin(), op->inputs.end(),
                                [](const auto& input) { return input->name == "bg_texture"; }));
        auto observer = observe(*op);

        frame_t frame;
        // Filled with 9s, a value no decoded byte can reach, so any pixel still showing the
        // frame's input fails the comparisons.
        frame.input = image_t(frame_width, frame_height, float4(9.0f, 9.0f, 9.0f, 9.0f));
        frame.run(**graph, "cloud");
        const image_t image = frame.read();
        const image_t expected = decoded(c.shown);
        ASSERT_GT(expected.width, 30) << c.what;
        // The test expects the pass to write the bound background's width and height into pixel
        // (0,0), compared with no tolerance, which shows which image was bound.
        EXPECT_TRUE(close_to(image.at(0, 0), float4(expected.width, expected.height, 0, 0), 0.0f)) << c.what;
        // x and w of pixel (1,1) match the stored Absorption Cutoff 0.125 and Volume Steps 20.
        EXPECT_TRUE(close_to(image.at(1, 1), float4(0.125f, 2.5f, 0.1f, 20.0f), 1e-3f)) << c.what;
        // x of pixel (1,2) matches the stored Light Volume Steps 3.
        EXPECT_TRUE(close_to(image.at(1, 2), float4(3.0f, 0.0f, 0.0f, 0.0f), 0.0f)) << c.what;
        // The frame's own picture (all 9) is gone: every other pixel is the background's.
        for (const auto& [x, y] : {std::pair{0, 3}, std::pair{30, 17}, std::pair{63, 35}}) {
            EXPECT_TRUE(close_to(image.at(x, y), expected.at(x, y), 2e-3f)) << c.what << " at " << x << ", " << y;
        }
        // The operator must run once for one frame.
        EXPECT_EQ(observer->seen.size(), 1u) << c.what;
    }
}

TEST_F(effects, volumetric_screenshot_of_the_cloud_over_its_default_background) {
    project_t project;
    project.op("volumetric", "cloud", smokey_record(project));
    frame_t frame(shot_width, shot_height);
    EXPECT_TRUE(matches_reference(shoot(project, "cloud", frame, 1'000'000'000), "volumetric"));
}

}  // namespace
}  // namespace effects_test
