// Where the image render operator puts a picture: the fitted size, the scale by the settings, and
// the quad's transform (scale, then turn, then move).

#include "ops/op_image_render/image_placement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace {

// Each case keeps one side of the size and shortens the other to match the aspect (width over
// height). 1920 x 1080 is wider than 16:9 but narrower than 2, so at 2 the width stays and the
// height becomes 1920 / 2 = 960, while at 1 the height stays and the width becomes 1080.
TEST(image_placement, fit_size_to_aspect_takes_the_largest_rectangle_of_the_aspect) {
    struct case_t {
        float2 size;
        float aspect;
        float2 fitted;
    };
    const case_t cases[] = {
        {{1920.0f, 1080.0f}, 2.0f, {1920.0f, 960.0f}},        {{1920.0f, 1080.0f}, 1.0f, {1080.0f, 1080.0f}},
        {{1000.0f, 1000.0f}, 2.0f, {1000.0f, 500.0f}},        {{1000.0f, 1000.0f}, 0.5f, {500.0f, 1000.0f}},
        {{1280.0f, 720.0f}, 16.0f / 9.0f, {1280.0f, 720.0f}}, {{800.0f, 600.0f}, 16.0f / 9.0f, {800.0f, 450.0f}},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size.x << " x " << c.size.y << ", " << c.aspect);
        const float2 fitted = fit_size_to_aspect(c.size, c.aspect);
        EXPECT_FLOAT_EQ(fitted.x, c.fitted.x);
        EXPECT_FLOAT_EQ(fitted.y, c.fitted.y);
    }
}

TEST(image_placement, the_scale_follows_the_settings_in_their_order_of_precedence) {
    const float2 texture(512.0f, 256.0f);
    const float2 engine(1920.0f, 1080.0f);
    struct case_t {
        const char* what;
        image_placement_t placement;
        float2 scale;
    };
    // The texture is 512 x 256 in a 1920 x 1080 engine frame, and the two resized cases ignore the
    // scalar 7 and the pair 3, 3. Over the frame each axis gets engine over texture, 1920 / 512 =
    // 3.75 and 1080 / 256 = 4.21875, while keeping the aspect gives 3.75 on both axes. The last
    // two cases take the scalar or the pair as given.
    const case_t cases[] = {
        {"resized, aspect kept", {true, true, true, 7.0f, {3.0f, 3.0f}}, {3.75f, 3.75f}},
        {"resized over the frame", {true, false, true, 7.0f, {3.0f, 3.0f}}, {3.75f, 4.21875f}},
        {"uniform", {false, true, true, 0.5f, {3.0f, 2.0f}}, {0.5f, 0.5f}},
        {"per axis", {false, true, false, 0.5f, {3.0f, 2.0f}}, {3.0f, 2.0f}},
    };
    for (const case_t& c : cases) EXPECT_EQ(image_scale(c.placement, texture, engine), c.scale) << c.what;
}

TEST(image_placement, the_transform_scales_then_turns_about_the_centre_then_moves) {
    const float4x4 m = image_transform({2.0f, 3.0f}, std::numbers::pi_v<float> / 2.0f, {10.0f, -5.0f});
    // The corner (1, 1): scaled to (2, 3), turned a quarter counter-clockwise to (-3, 2), moved.
    const float x = 1.0f * m.m[0][0] + 1.0f * m.m[1][0] + m.m[3][0];
    const float y = 1.0f * m.m[0][1] + 1.0f * m.m[1][1] + m.m[3][1];
    // The translation sits in the fourth row, so the turned corner (-3, 2) moves to (-3 + 10, 2 -
    // 5) = (7, -3).
    EXPECT_NEAR(x, 7.0f, 1e-5f);
    EXPECT_NEAR(y, -3.0f, 1e-5f);
    // Depth and w are left unscaled by a flat quad transform.
    EXPECT_EQ(m.m[2][2], 1.0f);
    EXPECT_EQ(m.m[3][3], 1.0f);
}

}  // namespace
