/*
 * Checks camera_context_t: its default values, field-by-field assignment, exact projection
 * entries, and the aspect ratio taken from the global g_camera_aspect_provider. The
 * view-projection is checked as look-at times projection, and points at the near and far planes
 * are checked to map to depths 0 and 1. A fixture saves and restores the global provider around
 * each test, because some tests install their own.
 */
#include "core/camera.h"

#include <gtest/gtest.h>

#include <type_traits>

// Camera scripts and the shader system read the camera as thirteen packed floats.
static_assert(sizeof(camera_context_t) == 13 * sizeof(float));
// Lets the thirteen floats be copied as raw bytes.
static_assert(std::is_trivially_copyable_v<camera_context_t>);

namespace {

// Tests install their own aspect provider; this puts the previous one back afterwards.
class camera_context : public ::testing::Test {
protected:
    // Saved before each test so a lambda installed by one test cannot leak into the next.
    void SetUp() override { saved_ = g_camera_aspect_provider; }
    void TearDown() override { g_camera_aspect_provider = saved_; }

private:
    camera_aspect_provider_t saved_ = nullptr;
};

// transform_coord divides by w, so z is the post-projection depth.
float depth_of(const float3& p, const float4x4& view_proj) {
    return float3_transform_coord(p, view_proj).z;
}

}  // namespace

TEST_F(camera_context, defaults) {
    const camera_context_t cam;
    EXPECT_EQ(cam.pos, float3(0, 0, -10));
    EXPECT_EQ(cam.target, float3(0, 0, 0));
    EXPECT_EQ(cam.up, float3(0, 1, 0));
    EXPECT_FLOAT_EQ(cam.fov, 3.14159265f / 3.0f);
    EXPECT_EQ(cam.near_plane, 0.1f);
    EXPECT_EQ(cam.far_plane, 1000.0f);
    EXPECT_EQ(cam.focus, 20.0f);
}

TEST_F(camera_context, assignment_copies_every_field) {
    camera_context_t a;
    a.pos = float3(1, 2, 3);
    a.target = float3(4, 5, 6);
    a.up = float3(0, 0, 1);
    a.fov = 0.5f;
    a.near_plane = 2.0f;
    a.far_plane = 30.0f;
    a.focus = 7.0f;
    camera_context_t b;
    b = a;
    EXPECT_EQ(b.pos, a.pos);
    EXPECT_EQ(b.target, a.target);
    EXPECT_EQ(b.up, a.up);
    EXPECT_EQ(b.fov, 0.5f);
    EXPECT_EQ(b.near_plane, 2.0f);
    EXPECT_EQ(b.far_plane, 30.0f);
    EXPECT_EQ(b.focus, 7.0f);
}

TEST_F(camera_context, projection_of_the_default_camera_at_16_by_9) {
    // With fov pi/3, 1/tan(pi/6) = 1.732051 gives p(1,1), and p(0,0) = 1.732051 / (1920/1080) =
    // 0.974279. far/(far-near) = 1000/999.9 = 1.0001 gives p(2,2), and -near times that = -0.10001
    // gives p(3,2). p(2,3) = 1 copies view depth into w.
    const float4x4 p = camera_context_t().projection_matrix(1920.0f / 1080.0f);
    EXPECT_NEAR(p(0, 0), 0.974279f, 1e-6f);
    EXPECT_NEAR(p(1, 1), 1.732051f, 1e-6f);
    EXPECT_NEAR(p(2, 2), 1.0001f, 1e-6f);
    EXPECT_NEAR(p(3, 2), -0.10001f, 1e-6f);
    EXPECT_EQ(p(2, 3), 1.0f);
    EXPECT_EQ(p(3, 3), 0.0f);
    EXPECT_EQ(p(0, 1), 0.0f);
    EXPECT_EQ(p(3, 0), 0.0f);
}

TEST_F(camera_context, aspect_comes_from_the_installed_provider) {
    const camera_context_t cam;
    // With no provider installed the aspect ratio falls back to 1.
    g_camera_aspect_provider = nullptr;
    EXPECT_EQ(camera_aspect_ratio(), 1.0f);
    EXPECT_EQ(cam.projection_matrix(), cam.projection_matrix(1.0f));

    g_camera_aspect_provider = [] { return 2.5f; };
    EXPECT_EQ(camera_aspect_ratio(), 2.5f);
    EXPECT_EQ(cam.projection_matrix(), cam.projection_matrix(2.5f));
    EXPECT_EQ(cam.view_projection_matrix(), cam.view_projection_matrix(2.5f));
    // Only the horizontal scale depends on aspect: 1.732051 / 2.5 for the provider above.
    EXPECT_FLOAT_EQ(cam.projection_matrix()(0, 0), cam.projection_matrix()(1, 1) / 2.5f);
}

TEST_F(camera_context, view_projection_is_view_then_projection) {
    camera_context_t cam;
    cam.pos = float3(3, -2, 7);
    cam.target = float3(0, 1, 0);
    // Row-vector order: view is applied first, then projection.
    EXPECT_EQ(cam.view_projection_matrix(1.5f),
              float4x4_multiply(float4x4_look_at(cam.pos, cam.target, cam.up), cam.projection_matrix(1.5f)));
}

struct depth_case {
    const char* name;
    float3 pos, target;
    float near_plane, far_plane;
};

TEST_F(camera_context, near_plane_maps_to_depth_0_and_far_plane_to_1) {
    const depth_case cases[] = {
        {"default", {0, 0, -10}, {0, 0, 0}, 0.1f, 1000.0f},
        {"looking along x", {5, 1, 0}, {10, 1, 0}, 1.0f, 50.0f},
        {"oblique", {-3, 4, 2}, {2, -1, 8}, 0.5f, 200.0f},
    };
    for (const depth_case& c : cases) {
        SCOPED_TRACE(c.name);
        camera_context_t cam;
        cam.pos = c.pos;
        cam.target = c.target;
        cam.near_plane = c.near_plane;
        cam.far_plane = c.far_plane;
        const float4x4 vp = cam.view_projection_matrix(16.0f / 9.0f);
        const float3 ahead = normalize(c.target - c.pos);
        // Points exactly near_plane and far_plane units along the view direction must land at
        // depth 0 and 1.
        EXPECT_NEAR(depth_of(c.pos + c.near_plane * ahead, vp), 0.0f, 1e-4f);
        EXPECT_NEAR(depth_of(c.pos + c.far_plane * ahead, vp), 1.0f, 1e-4f);
        // A point halfway in distance between the planes must fall strictly inside the depth
        // range.
        const float mid = depth_of(c.pos + 0.5f * (c.near_plane + c.far_plane) * ahead, vp);
        EXPECT_GT(mid, 0.0f);
        EXPECT_LT(mid, 1.0f);
        // Straight ahead lands in the middle of the screen.
        const float3 centre = float3_transform_coord(c.target, vp);
        EXPECT_NEAR(centre.x, 0.0f, 1e-5f);
        EXPECT_NEAR(centre.y, 0.0f, 1e-5f);
    }
}
