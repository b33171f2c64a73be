/*
 * Tests the scene model without any files. It covers sampling of float3 and quaternion animation
 * tracks, world transforms built from local ones, scene_t::animate, and the mesh accessors that
 * resolve vertex records. Track cases set keys, interpolation, wrap and duration directly and
 * sample at a single time; judging by the case names, interpolation 0 is linear, 1 is step and 2
 * is cubic. Hierarchies are built by hand by setting parent and children pointers, and scene.nodes
 * owns the nodes.
 */
#include "mesh/meshlib2.h"
#include "mesh_test_fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace meshlib2;
using mesh_test::nearly_equal;

namespace {

// Used both as a sample time and as a key time.
constexpr float nan_value = std::numeric_limits<float>::quiet_NaN();

// Varies only x, so each case compares one number; in and out set the x of the key's tangents.
animation_sampler_float3_t::key_t key3(float time, float x, float in = 0.0f, float out = 0.0f) {
    return {time, float3(x, 0.0f, 0.0f), float3(in, 0.0f, 0.0f), float3(out, 0.0f, 0.0f)};
}

struct float3_case_t {
    const char* what;
    std::vector<animation_sampler_float3_t::key_t> keys;
    int interpolation;
    int wrap;
    float duration;
    float t;
    float expected_x;
};

TEST(scene_model, float3_track_sampling) {
    // Worked values: halfway between (1, 2) and (3, 6), at t = 2, is 4. Between (1, 1) and (2, 3),
    // at t = 1.5, is 2. Wrapping t = 3 over a duration of 2 samples at 1. In the NaN key case the
    // result is key 0's value 1, held rather than blended toward the key at 2, which would give 2.
    const float3_case_t cases[] = {
        {"one key before it", {key3(1.0f, 7.0f)}, 0, 0, 0.0f, 0.0f, 7.0f},
        {"one key after it", {key3(1.0f, 7.0f)}, 0, 0, 0.0f, 9.0f, 7.0f},
        {"before the first key", {key3(1.0f, 2.0f), key3(3.0f, 6.0f)}, 0, 0, 0.0f, -1.0f, 2.0f},
        {"after the last key", {key3(1.0f, 2.0f), key3(3.0f, 6.0f)}, 0, 0, 0.0f, 8.0f, 6.0f},
        {"linear halfway", {key3(1.0f, 2.0f), key3(3.0f, 6.0f)}, 0, 0, 0.0f, 2.0f, 4.0f},
        {"linear in the second pair", {key3(0.0f, 0.0f), key3(1.0f, 1.0f), key3(2.0f, 3.0f)}, 0, 0, 0.0f, 1.5f, 2.0f},
        {"step holds the earlier key", {key3(1.0f, 2.0f), key3(3.0f, 6.0f)}, 1, 0, 0.0f, 2.9f, 2.0f},
        // Delta 0.5 scales both tangents: 0.125*0.5*2 + 0.5*1 - 0.125*0.5*4.
        {"cubic with keys 0.5 s apart",
         {key3(0.0f, 0.0f, 0.0f, 2.0f), key3(0.5f, 1.0f, 4.0f, 0.0f)},
         2,
         0,
         0.0f,
         0.25f,
         0.375f},
        {"wrap repeats the period", {key3(0.0f, 0.0f), key3(2.0f, 2.0f)}, 0, 1, 2.0f, 3.0f, 1.0f},
        {"no wrap clamps", {key3(0.0f, 0.0f), key3(2.0f, 2.0f)}, 0, 0, 2.0f, 3.0f, 2.0f},
        {"NaN time gives the first key", {key3(0.0f, 1.0f), key3(2.0f, 3.0f)}, 0, 0, 0.0f, nan_value, 1.0f},
        {"a NaN key time: the last key at or before t",
         {key3(0.0f, 1.0f), key3(nan_value, 5.0f), key3(2.0f, 3.0f)},
         0,
         0,
         0.0f,
         1.0f,
         1.0f},
    };
    // A fresh track per case, so no setting leaks from one case to the next.
    for (const auto& c : cases) {
        animation_sampler_float3_t track;
        track.keys = c.keys;
        track.interpolation = c.interpolation;
        track.wrap = c.wrap;
        track.duration = c.duration;
        EXPECT_FLOAT_EQ(track.sample(c.t).x, c.expected_x) << c.what;
    }
}

TEST(scene_model, empty_tracks_sample_to_zero) {
    // An empty quaternion track gives the zero quaternion, not the identity.
    EXPECT_EQ(animation_sampler_float3_t().sample(1.0f), float3());
    EXPECT_EQ(animation_sampler_quat_t().sample(1.0f), float4());
}

animation_sampler_quat_t two_quat_keys(const float4& a, const float4& b, int interpolation = 0) {
    animation_sampler_quat_t track;
    track.interpolation = interpolation;
    // Keys at 0 and 1 with empty tangents, so the sample time is also the blend fraction.
    track.keys = {{0.0f, a, {}, {}}, {1.0f, b, {}, {}}};
    return track;
}

TEST(scene_model, quaternion_slerp_takes_the_shorter_arc) {
    const float h = std::sqrt(0.5f);
    // 90 degrees about y, stored with the opposite sign: the dot with the identity is negative.
    const auto track = two_quat_keys({0.0f, 0.0f, 0.0f, 1.0f}, {0.0f, -h, 0.0f, -h});
    // The expected halfway value is 45 degrees about y, a half-angle of 0.3926991 radians. That is
    // reached only if b is used with its sign flipped.
    const float4 q = track.sample(0.5f);
    EXPECT_TRUE(nearly_equal(q, {0.0f, std::sin(0.3926991f), 0.0f, std::cos(0.3926991f)}))
        << ::testing::PrintToString(q);
}

// Slerp weights below a dot of 0.99999, the plain weights 1 - u and u from there on; the result is
// not normalised. Each case's two candidate results differ by far more than the tolerance, so
// the side of the cutoff a case lands on shows.
TEST(scene_model, quaternions_slerp_up_to_the_cutoff_and_blend_linearly_beyond_it) {
    // The dots straddle the cutoff: 0.999985 still slerps and 0.999992 blends linearly. b is a
    // rotation about y whose w is its dot with the identity a.
    const struct {
        double dot;
        bool slerp;
    } cases[] = {{0.5, true}, {0.99997, true}, {0.999985, true}, {0.999992, false}, {0.999995, false}};
    const double u = 0.25;
    for (const auto& c : cases) {
        const double sine = std::sqrt(1.0 - c.dot * c.dot);
        const float4 a(0.0f, 0.0f, 0.0f, 1.0f);
        const float4 b(0.0f, static_cast<float>(sine), 0.0f, static_cast<float>(c.dot));
        // Converting the dot to float moves it, so the expected weights use the value b actually
        // holds.
        const double d = static_cast<double>(b.w);  // the dot as the floats hold it
        const double theta = std::atan2(std::sqrt(1.0 - d * d), d);
        const double slerp_w0 = std::sin((1.0 - u) * theta) / std::sin(theta);
        const double slerp_w1 = std::sin(u * theta) / std::sin(theta);
        const double w0 = c.slerp ? slerp_w0 : 1.0 - u;
        const double w1 = c.slerp ? slerp_w1 : u;
        // What the other branch would give; the linear weights here are 1 - u = 0.75 and u = 0.25.
        const double other_w = c.slerp ? 0.75 + 0.25 * d : slerp_w0 + slerp_w1 * d;
        const double expected_w = w0 + w1 * d;
        // Checks the test itself: the two branches must differ by more than 4e-7, above the 1.5e-7
        // tolerance, or a case could pass on the wrong side.
        ASSERT_GT(std::abs(expected_w - other_w), 4e-7) << c.dot;

        const float4 q = two_quat_keys(a, b).sample(static_cast<float>(u));
        EXPECT_NEAR(q.w, expected_w, 1.5e-7) << c.dot;
        // a.y is 0, so only b's y contributes, scaled by its weight.
        EXPECT_NEAR(q.y, w1 * b.y, 1.5e-7) << c.dot;
        EXPECT_EQ(q.x, 0.0f);
    }
}

TEST(scene_model, cubic_quaternions_are_normalised_and_zero_stays_zero) {
    // Equal keys of length 2 blend to length 2 and come out at unit length; all-zero keys stay
    // zero instead of being divided by a zero length.
    EXPECT_TRUE(nearly_equal(two_quat_keys({0, 0, 0, 2}, {0, 0, 0, 2}, 2).sample(0.5f), {0, 0, 0, 1}));
    EXPECT_EQ(two_quat_keys({}, {}, 2).sample(0.5f), float4());
}

TEST(scene_model, world_is_local_times_the_parents_world) {
    scene_t scene;
    auto root = std::make_shared<node_t>();
    auto child = std::make_shared<node_t>();
    // Scale 2, no rotation, move (1, 0, 0). The child's origin goes to (0, 1, 0), is doubled to
    // (0, 2, 0), then moved to (1, 2, 0).
    root->local = float4x4_affine({2, 2, 2}, {0, 0, 0, 1}, {1, 0, 0});
    child->local = float4x4_translation({0, 1, 0});
    child->parent = root.get();
    root->children.push_back(child.get());
    scene.nodes = {child, root};  // order does not matter: only roots start a walk
    scene.update_world_transforms();
    EXPECT_EQ(root->world, root->local);
    EXPECT_TRUE(nearly_equal(float3_transform_coord({0, 0, 0}, child->world), {1, 2, 0}));
}

TEST(scene_model, animate_without_animations_recomputes_worlds) {
    scene_t scene;
    auto node = std::make_shared<node_t>();
    node->local = float4x4_translation({3, 0, 0});
    // Zeroing world first shows that animate wrote it, even with no tracks.
    node->world = float4x4::zero();
    scene.nodes = {node};
    scene.animate(1.0f);
    EXPECT_EQ(node->world, node->local);
}

TEST(scene_model, animate_sets_local_from_the_tracks) {
    scene_t scene;
    auto root = std::make_shared<node_t>();
    auto child = std::make_shared<node_t>();
    child->parent = root.get();
    root->children.push_back(child.get());
    scene.nodes = {root, child};
    auto animation = std::make_shared<animation_t>();
    animation->target = root.get();
    // At t = 1, halfway between the keys at 0 s and 2 s, the translation is (2, 0, 0); the single
    // rotation and scale keys hold identity values.
    animation->translation.keys = {{0.0f, {0, 0, 0}, {}, {}}, {2.0f, {4, 0, 0}, {}, {}}};
    animation->rotation.keys = {{0.0f, {0, 0, 0, 1}, {}, {}}};
    animation->scale.keys = {{0.0f, {1, 1, 1}, {}, {}}};
    scene.animations = {animation};
    child->local = float4x4_translation({0, 1, 0});
    scene.animate(1.0f);
    EXPECT_TRUE(nearly_equal(root->local, float4x4_translation({2, 0, 0})));
    // The child's origin is its own (0, 1, 0) plus the root's animated (2, 0, 0).
    EXPECT_TRUE(nearly_equal(float3_transform_coord({0, 0, 0}, child->world), {2, 1, 0}));
}

// Scale, then rotation about the origin, then translation, each track sampled at t: the keys
// interpolate to a scale of (2, 1, 1), 90 degrees about y and a move of (1, 0, 0) at t = 1.
TEST(scene_model, animate_scales_then_rotates_then_moves) {
    scene_t scene;
    auto node = std::make_shared<node_t>();
    scene.nodes = {node};
    auto animation = std::make_shared<animation_t>();
    animation->target = node.get();
    animation->translation.keys = {{0.0f, {0, 0, 0}, {}, {}}, {2.0f, {2, 0, 0}, {}, {}}};
    // The second rotation key is 180 degrees about y, so halfway is the 90 degrees the checks
    // expect.
    animation->rotation.keys = {{0.0f, {0, 0, 0, 1}, {}, {}}, {2.0f, {0, 1, 0, 0}, {}, {}}};
    animation->scale.keys = {{0.0f, {1, 1, 1}, {}, {}}, {2.0f, {3, 1, 1}, {}, {}}};
    scene.animations = {animation};
    scene.animate(1.0f);
    // x is stretched to 2, then turned onto -z; z is turned onto x unstretched.
    EXPECT_TRUE(nearly_equal(float3_transform_coord({1, 0, 0}, node->local), {1, 0, -2}));
    EXPECT_TRUE(nearly_equal(float3_transform_coord({0, 0, 1}, node->local), {2, 0, 0}));
    // A point on y is left alone by this scale and rotation and only moved; with no parent, world
    // equals local.
    EXPECT_TRUE(nearly_equal(float3_transform_coord({0, 1, 0}, node->world), {1, 1, 0}));
}

// A file may nest nodes far deeper than a recursive walk could follow.
TEST(scene_model, deep_hierarchies_update_without_recursion) {
    scene_t scene;
    // 200000 levels, each moving x by 1. Every partial sum is an integer below 2^24, so the float
    // total is exact.
    constexpr int depth = 200000;
    for (int i = 0; i < depth; ++i) {
        auto node = std::make_shared<node_t>();
        node->local = float4x4_translation({1, 0, 0});
        if (i > 0) {
            node->parent = scene.nodes.back().get();
            scene.nodes.back()->children.push_back(node.get());
        }
        scene.nodes.push_back(node);
    }
    scene.update_world_transforms();
    EXPECT_FLOAT_EQ(scene.nodes.back()->world.m[3][0], static_cast<float>(depth));
}

TEST(scene_model, mesh_accessors_follow_the_vertex_record) {
    mesh_t mesh;
    mesh.positions = {{1, 2, 3}, {4, 5, 6}};
    mesh.normals = {{0, 1, 0}};
    // The first record field picks the position and the second the normal; -1 means the record has
    // none.
    mesh.vertices = {{1, 0, -1, -1}, {1, -1, -1, -1}, {7, 9, -1, -1}};
    EXPECT_EQ(mesh.get_position(0), float3(4, 5, 6));
    EXPECT_EQ(mesh.get_position(1), float3(4, 5, 6));  // records may share a position
    EXPECT_EQ(mesh.get_normal(0), float3(0, 1, 0));
    EXPECT_EQ(mesh.get_normal(1), float3());    // the record has none
    // Record 2 names position 7 and normal 9, both past their arrays, and gets zero rather than an
    // out-of-range read.
    EXPECT_EQ(mesh.get_position(2), float3());  // the record points past the array
    // Record indices outside the three records, such as -1 and 3, also give zero.
    EXPECT_EQ(mesh.get_position(-1), float3());
    EXPECT_EQ(mesh.get_position(3), float3());
}

}  // namespace
