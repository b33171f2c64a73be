/*
 * Tests the main loop operator: its settings and slots after reading a record, the fade durations
 * it gives a sequencer, and how apply_camera fills a frame's camera in each camera mode.
 * make_mainloop runs init, deserialize and post_init in that order. Most tests then set the camera
 * mode and call set_camera before apply_camera or execute. Freefly mode replaces the frame's
 * camera with the operator's own object, while the scene, index and keyframe modes write into the
 * frame's camera or leave it at its defaults. frame_probe_t keeps the frames that reach the chain
 * below.
 */
#include "ops/op_mainloop/op_mainloop.h"

#include "graph_test_support.h"
#include "ops/op_container.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// Keeps a copy of every frame it is run with (the main loop's frame lives on its stack).
class frame_probe_t : public graph_test::op_test_t {
public:
    using op_test_t::op_test_t;
    // Stores a full copy first, then runs the base probe, so the name trace stays the same as for
    // op_test_t.
    void execute(const op_frame_ctx_t& ctx) override {
        frames.push_back(ctx);
        op_test_t::execute(ctx);
    }
    std::vector<op_frame_ctx_t> frames;
};

// Expected fov values are built as degrees / 180 * pi_below, so EXPECT_EQ can compare the floats
// exactly.
constexpr float pi_below = 3.1415925f;  // what the camera settings convert degrees with

// By default the record only names the operator. Each step reports through EXPECT, so the helper
// still returns the operator for the test to inspect.
std::shared_ptr<op_mainloop_t> make_mainloop(const std::string& record_text = "name = \"mainloop\"") {
    auto op = std::make_shared<op_mainloop_t>("mainloop");
    auto record = graph_test::parse(record_text);
    deserialize_context_t ctx;
    EXPECT_TRUE(op->init().has_value());
    auto read = op->deserialize(ctx, *record);
    EXPECT_TRUE(read.has_value()) << read.error();
    EXPECT_TRUE(op->post_init().has_value());
    return op;
}

op_frame_ctx_t frame_with_camera() {
    op_frame_ctx_t ctx;
    ctx.camera = std::make_shared<camera_context_t>();
    return ctx;
}

// Compares each axis within a tolerance of 1e-5 by default; passing 0 makes the comparison exact.
void expect_float3(const float3& actual, const float3& expected, float tolerance = 1e-5f) {
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

// Compares against a freshly built camera_context_t: pos, target and fov all unchanged means
// apply_camera wrote nothing into this camera.
void expect_default_camera(const camera_context_t& camera) {
    const camera_context_t defaults;
    expect_float3(camera.pos, defaults.pos, 0.0f);
    expect_float3(camera.target, defaults.target, 0.0f);
    EXPECT_EQ(camera.fov, defaults.fov);
}

}  // namespace

TEST(op_mainloop, settings_defaults_and_stored_keys) {
    // Each entry sets one setting by its stored key; the camera-mode value 4 reads back below as
    // camera_mode_keyframe.
    auto op = make_mainloop(R"(
name = "mainloop"
auto-serializer = [{name = "tonemap-mode", type = 2, value = 5}, {name = "pre_tick-duration", type = 6, value = 2.5},
                   {name = "custom-camera-fade", type = 1, value = true}, {name = "camera-mode", type = 2, value = 4},
                   {name = "near-plane", type = 6, value = 0.5}, {name = "index-count", type = 2, value = 30}]
)");
    EXPECT_EQ(op->tonemap_mode->value, 5);
    EXPECT_EQ(op->pre_tick_duration->value, 2.5f);
    EXPECT_TRUE(op->custom_camera_fade());
    EXPECT_EQ(op->camera_mode->value, camera_mode_keyframe);
    EXPECT_EQ(op->camera_params.near_plane->value, 0.5f);
    EXPECT_EQ(op->index_count->value, 10);  // clamped to its range
    // Untouched settings keep their defaults.
    EXPECT_TRUE(op->use_fxaa->value);
    EXPECT_EQ(op->render_target_format->value, 10);
    EXPECT_EQ(op->dof_focus->value, 10.0f);
    EXPECT_EQ(op->dof_fade_range->value, 10.0f);
    EXPECT_EQ(op->camera_params.fov->value, 60.0f);
    EXPECT_EQ(op->camera_params.radius->value, 20.0f);
    EXPECT_FALSE(op->custom_container_fade_duration_var->value);
    // No script and no scene were named: neither is loaded.
    EXPECT_EQ(op->get_camera_script(), nullptr);
    EXPECT_EQ(op->get_scene(), nullptr);

    // The slots: "Trigger Out", "Post Processing", "Width" and "Height", and value inputs of the
    // camera settings and "DoF Focus" only.
    EXPECT_NE(op->trigger_output, nullptr);
    // A main loop has no trigger input, so nothing upstream fires it.
    EXPECT_EQ(op->trigger_input, nullptr);
    EXPECT_NE(op->post_processing, nullptr);
    EXPECT_NE(op->width_output, nullptr);
    std::vector<std::string> inputs;
    for (const auto& input : op->inputs) inputs.push_back(input->name);
    // The exact order is compared, so adding or moving a value input changes this list.
    EXPECT_EQ(inputs, (std::vector<std::string>{"Yaw", "Pitch", "Roll", "Radius", "Theta", "Phi", "Position", "Fov",
                                                "Near Plane", "Far Plane", "DoF Focus"}));
}

TEST(op_mainloop, fade_durations_for_the_sequencer) {
    auto op = make_mainloop();
    // While the custom flags are false the stored durations are ignored and the caller's fallback
    // comes back unchanged.
    op->container_fade_duration_var->set(2.0f);
    op->camera_fade_duration_var->set(3.0f);
    EXPECT_EQ(op->container_fade_duration(0.5f), 0.5f);
    EXPECT_EQ(op->camera_fade_duration(0.25f), 0.25f);
    // With both flags set the stored durations win. custom_camera_fade() stays false, so it is a
    // separate setting from custom_camera_fade_duration_var.
    op->custom_container_fade_duration_var->set(true);
    op->custom_camera_fade_duration_var->set(true);
    EXPECT_EQ(op->container_fade_duration(0.5f), 2.0f);
    EXPECT_EQ(op->camera_fade_duration(0.25f), 3.0f);
    EXPECT_FALSE(op->custom_camera_fade());
}

TEST(op_mainloop, freefly_camera_from_its_settings) {
    auto op = make_mainloop();
    op_frame_ctx_t ctx = frame_with_camera();
    auto incoming = ctx.camera;
    // Freefly is the mode with default settings: ctx.camera is replaced by camera_params.camera.
    op->apply_camera(ctx);
    ASSERT_NE(ctx.camera, incoming);  // the operator's own camera, not the frame's
    EXPECT_EQ(ctx.camera, op->camera_params.camera);
    // Defaults: position (0, 0, -20) looking at the origin, up +y, fov 60 degrees in radians, near
    // 0.1, far 1000, focus 20.
    expect_float3(ctx.camera->pos, {0.0f, 0.0f, -20.0f}, 0.0f);
    expect_float3(ctx.camera->target, {0.0f, 0.0f, 0.0f}, 0.0f);
    expect_float3(ctx.camera->up, {0.0f, 1.0f, 0.0f}, 0.0f);
    EXPECT_EQ(ctx.camera->fov, 60.0f / 180.0f * pi_below);
    EXPECT_EQ(ctx.camera->near_plane, 0.1f);
    EXPECT_EQ(ctx.camera->far_plane, 1000.0f);
    EXPECT_EQ(ctx.camera->focus, 20.0f);

    // Changing Position, Fov and Far Plane and applying again updates the same camera object.
    op->camera_params.position->set(float3(1.0f, 2.0f, 3.0f));
    op->camera_params.fov->set(90.0f);
    op->camera_params.far_plane->set(500.0f);
    op->apply_camera(ctx);
    expect_float3(ctx.camera->pos, {1.0f, 2.0f, 3.0f}, 0.0f);
    EXPECT_EQ(ctx.camera->fov, 90.0f / 180.0f * pi_below);
    EXPECT_EQ(ctx.camera->far_plane, 500.0f);
    // What the camera hands the shaders: the view of that placement.
    const float4x4 view = float4x4_look_at(ctx.camera->pos, ctx.camera->target, ctx.camera->up);
    expect_float3(float3_transform_coord({0.0f, 0.0f, 0.0f}, view), {0.0f, 0.0f, length(float3(1.0f, 2.0f, 3.0f))});
}

TEST(op_mainloop, scene_camera_from_the_node_world) {
    auto op = make_mainloop();
    op->camera_mode->set(camera_mode_scene);
    auto scene = std::make_shared<meshlib2::scene_t>();
    auto other = std::make_shared<meshlib2::camera_t>();
    other->name = "Other";
    auto camera = std::make_shared<meshlib2::camera_t>();
    camera->name = "Camera_A";
    camera->fov = 0.75f;
    // Turned a quarter turn about y (its +z looks along +x), then moved to (1, 2, 3).
    camera->local = float4x4_multiply(float4x4_rotation_normal({0.0f, 1.0f, 0.0f}, pi_below / 2.0f),
                                      float4x4_translation({1.0f, 2.0f, 3.0f}));
    // The local matrix applies the rotation and then the translation, so from (1, 2, 3) the point
    // one unit ahead is (2, 2, 3), which is the expected target.
    scene->nodes = {other, camera};
    scene->cameras = {other, camera};
    op->scene = scene;
    EXPECT_EQ(op->get_camera_names(), (std::vector<std::string>{"Other", "Camera_A"}));

    op->set_camera("Camera_A");
    op_frame_ctx_t ctx = frame_with_camera();
    auto incoming = ctx.camera;
    op->apply_camera(ctx);
    // Scene mode writes into the frame's own camera, unlike freefly.
    EXPECT_EQ(ctx.camera, incoming);  // written into the frame's camera
    expect_float3(ctx.camera->pos, {1.0f, 2.0f, 3.0f});
    expect_float3(ctx.camera->up, {0.0f, 1.0f, 0.0f});
    expect_float3(ctx.camera->target, {2.0f, 2.0f, 3.0f});
    // fov comes from the scene camera, while the near plane keeps the operator's default of 0.1.
    EXPECT_EQ(ctx.camera->fov, 0.75f);
    EXPECT_EQ(ctx.camera->near_plane, 0.1f);

    // A name that matches no scene camera leaves the frame's camera at its defaults.
    op->set_camera("Missing");
    op_frame_ctx_t untouched = frame_with_camera();
    op->apply_camera(untouched);
    expect_default_camera(*untouched.camera);
}

TEST(op_mainloop, index_mode_hands_the_index_on) {
    auto op = make_mainloop();
    op->camera_mode->set(camera_mode_index);
    op->index_count->set(3);
    // Names count from 1 while ctx.camera_index counts from 0: Camera_3 gives 2. The camera itself
    // is not touched.
    EXPECT_EQ(op->get_camera_names(), (std::vector<std::string>{"Camera_1", "Camera_2", "Camera_3"}));
    op->set_camera("Camera_3");
    op_frame_ctx_t ctx = frame_with_camera();
    op->apply_camera(ctx);
    EXPECT_EQ(ctx.camera_index, 2);
    expect_default_camera(*ctx.camera);
}

TEST(op_mainloop, set_camera_picks_the_index) {
    struct case_t {
        int mode;
        const char* name;
        int index;  // from 7
    };
    // Only keyframe and index modes parse "Camera_<n>". They store n - 1, with 0 and negative
    // numbers giving 0, and they accept a leading space, trailing text and a plus sign. A name
    // without digits, a number too large for an int, and Camera_-2147483648 all keep the old
    // index, and so do freefly and script modes.
    const case_t cases[] = {
        {camera_mode_keyframe, "Camera_3", 2},
        {camera_mode_keyframe, "Camera_0", 0},
        {camera_mode_keyframe, "Camera_-5", 0},
        {camera_mode_keyframe, "Camera_12", 11},
        {camera_mode_keyframe, "Camera_ 4 rest", 3},
        {camera_mode_index, "Camera_+2", 1},
        {camera_mode_keyframe, "Freefly", 7},
        {camera_mode_keyframe, "Camera_", 7},
        {camera_mode_keyframe, "Camera_x", 7},
        {camera_mode_keyframe, "Camera_99999999999", 7},
        {camera_mode_keyframe, "Camera_-2147483648", 7},
        {camera_mode_freefly, "Camera_3", 7},
        {camera_mode_script, "Camera_3", 7},
    };
    for (const case_t& c : cases) {
        auto op = make_mainloop();
        op->camera_mode->set(c.mode);
        // The preset 7 makes an ignored name show up as an unchanged index.
        op->current_camera_index = 7;
        op->set_camera(c.name);
        // The name itself is stored as given in every case, even when the index is left alone.
        EXPECT_EQ(op->current_camera, c.name);
        EXPECT_EQ(op->current_camera_index, c.index) << c.name << " in mode " << c.mode;
    }
}

TEST(op_mainloop, camera_names_by_mode) {
    struct case_t {
        int mode;
        std::vector<std::string> names;
    };
    // Scene and script modes with nothing loaded give the single placeholder "Dummy"; index and
    // keyframe modes with default settings list Camera_1 to Camera_5.
    const case_t cases[] = {
        {camera_mode_freefly, {"Freefly"}},
        {camera_mode_scene, {"Dummy"}},   // no scene
        {camera_mode_script, {"Dummy"}},  // no script
        {camera_mode_index, {"Camera_1", "Camera_2", "Camera_3", "Camera_4", "Camera_5"}},
        {camera_mode_keyframe, {"Camera_1", "Camera_2", "Camera_3", "Camera_4", "Camera_5"}},
    };
    for (const case_t& c : cases) {
        auto op = make_mainloop();
        op->camera_mode->set(c.mode);
        EXPECT_EQ(op->get_camera_names(), c.names) << c.mode;
    }
    // A mode outside the list (it cannot be stored) names only the placeholder.
    auto op = make_mainloop();
    // Writes value directly rather than calling set, to reach a mode outside the list;
    // apply_camera then leaves the camera as it came.
    op->camera_mode->value = 9;
    EXPECT_EQ(op->get_camera_names(), std::vector<std::string>{"Dummy"});
    op_frame_ctx_t ctx = frame_with_camera();
    op->apply_camera(ctx);
    expect_default_camera(*ctx.camera);
}

TEST(op_mainloop, keyframe_spline_interpolates_and_clamps_to_its_keys) {
    // Two keys: x is 0 at time 0 and 10 at time 1.
    camera_keyframe_t keys[2];
    keys[0].time = 0.0f;
    keys[0].pos = {0.0f, 0.0f, 0.0f};
    keys[1].time = 1.0f;
    keys[1].pos = {10.0f, 0.0f, 0.0f};
    struct case_t {
        float t;
        float x;
    };
    // Halfway gives 5; times outside the keys clamp to the end keys, and NaN gives the first key's
    // 0. With zero keys the result is 0.
    const case_t cases[] = {{0.5f, 5.0f}, {-1.0f, 0.0f}, {2.0f, 10.0f},
                            {0.0f, 0.0f}, {1.0f, 10.0f}, {std::numeric_limits<float>::quiet_NaN(), 0.0f}};
    for (const case_t& c : cases) {
        EXPECT_NEAR(camera_keyframes_interpolate(keys, 2, &camera_keyframe_t::pos, c.t).x, c.x, 1e-5f) << c.t;
    }
    EXPECT_EQ(camera_keyframes_interpolate(keys, 0, &camera_keyframe_t::pos, 0.5f).x, 0.0f);

    // Uniform keys on t^2: the spline reproduces the parabola between the inner keys.
    camera_keyframe_t squares[4];
    for (int i = 0; i < 4; ++i) {
        squares[i].time = static_cast<float>(i);
        squares[i].focus = static_cast<float>(i * i);
    }
    // With keys 0, 1, 4, 9 at times 0 to 3, t = 1.5 gives 1.5 squared = 2.25, and t = 2 lands
    // exactly on the key 4.
    EXPECT_NEAR(camera_spline_evaluate(squares, 4, &camera_keyframe_t::focus, 1.5f), 2.25f, 1e-5f);
    EXPECT_NEAR(camera_spline_evaluate(squares, 4, &camera_keyframe_t::focus, 2.0f), 4.0f, 1e-5f);
}

TEST(op_mainloop, keyframe_camera_follows_the_local_time) {
    // curr-camera-index 1 selects list 1, which holds two keys; list 3 holds one key with no
    // fields.
    auto op = make_mainloop(R"(
name = "mainloop"
curr-camera-index = 1
camera-keyframes-1 = [
  {time = 0.0, pos = {x = 0.0, y = 0.0, z = 0.0}, fov = 1.0, focus = 4.0, focus-range = 2.0, fade-range = 6.0},
  {time = 1.0, pos = {x = 10.0, y = 0.0, z = 0.0}, target = {x = 0.0, y = 0.0, z = 5.0}, fov = 2.0, focus = 8.0,
   focus-range = 4.0, fade-range = 12.0},
]
camera-keyframes-3 = [{}]
)");
    op->camera_mode->set(camera_mode_keyframe);
    ASSERT_EQ(op->camera_keyframes[1].size(), 2u);
    // Missing keys take the keyframe defaults.
    const camera_keyframe_t& bare = op->camera_keyframes[3][0];
    expect_float3(bare.pos, {0.0f, 0.0f, -20.0f}, 0.0f);
    expect_float3(bare.up, {0.0f, 1.0f, 0.0f}, 0.0f);
    EXPECT_EQ(bare.fov, 60.0f / 180.0f * pi_below);
    EXPECT_EQ(bare.focus, 10.0f);

    // Executed, the chain below sees the keyframed camera and the keyframed depth of field.
    auto probe = std::make_shared<frame_probe_t>("probe");
    ASSERT_TRUE(probe->post_init().has_value());
    graph_test::connect(op->trigger_output, probe->trigger_input);
    op_frame_ctx_t ctx = frame_with_camera();
    // 500000000 ns is 0.5 s, halfway between the keys, so each keyed value is their mean: pos x 5,
    // target z 2.5, fov 1.5, focus 6, focus range 3, fade range 9.
    ctx.local_time = 500000000;
    op->execute(ctx);
    ASSERT_EQ(probe->frames.size(), 1u);
    const op_frame_ctx_t& seen = probe->frames[0];
    expect_float3(seen.camera->pos, {5.0f, 0.0f, 0.0f});
    expect_float3(seen.camera->target, {0.0f, 0.0f, 2.5f});
    EXPECT_NEAR(seen.camera->fov, 1.5f, 1e-5f);
    EXPECT_EQ(seen.camera->near_plane, 0.1f);
    EXPECT_NEAR(seen.dof_focus, 6.0f, 1e-5f);
    EXPECT_NEAR(seen.dof_focus_range, 3.0f, 1e-5f);
    EXPECT_NEAR(seen.dof_fade_range, 9.0f, 1e-5f);
    // The interpolated focus is also written back into the DoF Focus setting.
    EXPECT_NEAR(op->dof_focus->value, 6.0f, 1e-5f);

    // An index without keyframes, or beyond the ten lists, leaves the camera as it came.
    for (const char* name : {"Camera_1", "Camera_12"}) {
        // Camera_1 selects list 0, which has no keys; Camera_12 selects index 11.
        op->set_camera(name);
        op_frame_ctx_t other = frame_with_camera();
        op->apply_camera(other);
        expect_default_camera(*other.camera);
    }
}

TEST(op_mainloop, execute_runs_the_chain_then_only_the_first_post_processing) {
    // Index mode with Camera_2 gives camera index 1, which the chain below should receive along
    // with the DoF focus of 42.
    auto op = make_mainloop();
    op->camera_mode->set(camera_mode_index);
    op->set_camera("Camera_2");
    op->dof_focus->set(42.0f);
    auto effect = std::make_shared<frame_probe_t>("effect");
    auto first = std::make_shared<frame_probe_t>("first");
    auto second = std::make_shared<frame_probe_t>("second");
    for (const auto& probe : {effect, first, second}) ASSERT_TRUE(probe->post_init().has_value());
    graph_test::connect(op->trigger_output, effect->trigger_input);
    // Two probes share Post Processing; only the first one linked is run.
    graph_test::connect(op->post_processing, first->trigger_input);
    graph_test::connect(op->post_processing, second->trigger_input);

    op_frame_ctx_t ctx = frame_with_camera();
    op->execute(ctx);
    ASSERT_EQ(effect->frames.size(), 1u);
    ASSERT_EQ(first->frames.size(), 1u);
    EXPECT_TRUE(second->frames.empty());
    // Both see the main loop's copy of the frame; the frame itself is left as it came.
    for (const auto& probe : {effect, first}) {
        EXPECT_EQ(probe->frames[0].camera_index, 1);
        EXPECT_EQ(probe->frames[0].dof_focus, 42.0f);
        // Index mode keeps the frame's camera pointer instead of replacing it.
        EXPECT_EQ(probe->frames[0].camera, ctx.camera);
    }
    // The caller's ctx keeps camera_index 0 and its default dof_focus of 20, so only the main
    // loop's copy was changed.
    EXPECT_EQ(ctx.camera_index, 0);
    EXPECT_EQ(ctx.dof_focus, 20.0f);
}
