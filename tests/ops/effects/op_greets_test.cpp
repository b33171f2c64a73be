// The greetings: the page and the shader manager's three textures in slots 0 to 3 (the hemisphere
// and direction textures told apart by their texels), the boxes in order of their distance from
// the frame's camera, and the scene itself.

#include "ops/op_greets/op_greets.h"

#include "effects_harness.h"
#include "ops/op_effect_plans.h"
#include "screenshot.h"
#include "shader/shader_manager.h"

namespace effects_test {
namespace {

// Each test builds a one-operator project, loads it and then either reads fixed texels back from
// the rendered frame or compares a whole screenshot with a stored reference. The probe test
// gathers its expected values before any frame runs: texture sizes through size_of and the level-0
// texels of the hemisphere and direction textures. It then renders one frame per camera case and
// checks pixel (0, 0) and (0, 1) for sizes, rows 6 and 7 for texels, and column 7 of rows 2 to 5
// for the box order from order_greets_boxes. size_of gives a zero float2 for a null texture, so a
// missing texture reads as size 0 instead of failing.
float2 size_of(const std::shared_ptr<texture2d_t>& texture) {
    return texture ? texture->size_f() : float2();
}

TEST_F(effects_probe, greets_hands_its_program_the_boxes_nearest_first_and_its_four_textures_in_order) {
    project_t project;
    project.op("greets", "greets");
    auto graph = load(project);
    ASSERT_TRUE(graph) << graph.error();
    auto op = (*graph)->get<op_greets_t>("greets");
    ASSERT_NE(op, nullptr);
    // The observer records each execution of the operator; the three cases below mean three
    // frames, which the final count checks.
    auto observer = observe(*op);

    const float2 page = size_of(op->page);
    const float2 random = size_of(g_shader_manager->get_random_texture());
    const float2 hemisphere = size_of(g_shader_manager->get_hemisphere_texture());
    const float2 direction = size_of(g_shader_manager->get_direction_texture());
    EXPECT_EQ(page, float2(512.0f, 1024.0f));
    const image_t hemisphere_texels =
        read_texture_level(g_shader_manager->get_hemisphere_texture()->texture_.Get(), 0, 0);
    const image_t direction_texels =
        read_texture_level(g_shader_manager->get_direction_texture()->texture_.Get(), 0, 0);

    struct case_t {
        const char* what;
        std::shared_ptr<camera_context_t> camera;
        float3 eye;
    };
    // Builds a camera at the given position and leaves every other camera field at its default.
    auto at = [](const float3& position) {
        auto camera = std::make_shared<camera_context_t>();
        camera->pos = position;
        return camera;
    };
    // Each case carries its eye separately because the last case has no camera; its eye is a
    // default camera's position, so the operator is expected to sort the boxes from there when the
    // frame has none.
    const case_t cases[] = {
        {"at box 5", at(greets_box_centre(5)), greets_box_centre(5)},
        {"between boxes 11 and 12", at(float3(-16.0f, 10.0f, 768.0f + 70.0f * 11.5f)),
         float3(-16.0f, 10.0f, 768.0f + 70.0f * 11.5f)},
        {"no camera in the frame", nullptr, camera_context_t().pos},
    };
    for (const case_t& c : cases) {
        frame_t frame;
        frame.ctx.camera = c.camera;
        frame.run(**graph, "greets");
        const image_t image = frame.read();
        // A tolerance of 0: the sizes are whole numbers that must come through unchanged.
        EXPECT_TRUE(close_to(image.at(0, 0), float4(page.x, page.y, random.x, random.y), 0.0f)) << c.what;
        EXPECT_TRUE(close_to(image.at(0, 1), float4(hemisphere.x, hemisphere.y, direction.x, direction.y), 0.0f))
            << c.what;
        // The frame holds half floats.
        for (int x : {0, 5, 63}) {
            // Row 3 of each manager texture is sampled at three columns up to 63 and compared with
            // rows 6 and 7 of the frame.
            EXPECT_TRUE(close_to(image.at(x, 6), hemisphere_texels.at(x, 3), 1e-3f)) << c.what << ", hemisphere " << x;
            EXPECT_TRUE(close_to(image.at(x, 7), direction_texels.at(x, 3), 1e-3f)) << c.what << ", direction " << x;
        }
        const auto order = order_greets_boxes(c.eye);
        for (int row = 0; row < 4; ++row) {
            // Four box indices per pixel: row r of column 7 holds order entries 4r to 4r+3, so row
            // 1 holds entries 4 to 7 and the four rows cover sixteen boxes.
            const float4 expected(order[row * 4], order[row * 4 + 1], order[row * 4 + 2], order[row * 4 + 3]);
            EXPECT_TRUE(close_to(image.at(7, 2 + row), expected, 0.0f)) << c.what << ", boxes " << row * 4 << " on";
        }
    }
    EXPECT_EQ(observer->seen.size(), 3u);
}

TEST_F(effects, greets_screenshot_of_the_boxes_seen_from_the_side) {
    project_t project;
    project.op("greets", "greets");
    frame_t frame(shot_width, shot_height);
    // Eye and target are both set explicitly so the reference image has a fixed viewpoint.
    frame.ctx.camera->pos = float3(24.0f, 16.0f, 730.0f);
    frame.ctx.camera->target = float3(-16.0f, 10.0f, 840.0f);
    EXPECT_TRUE(matches_reference(shoot(project, "greets", frame), "greets"));
}

}  // namespace
}  // namespace effects_test
