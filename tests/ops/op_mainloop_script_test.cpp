// The main loop's cameras from files: camera scripts (data/cameras) and scenes (data/scenes).

#include "graph_test_support.h"
#include "log_capture.h"
#include "ops/op_mainloop/op_mainloop.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using graph_test::data_files_t;

// A main loop read from a record with `key` = `path` and set up, in camera mode `mode`.
std::expected<std::shared_ptr<op_mainloop_t>, std::string> read_mainloop(const char* key, const std::string& path,
                                                                         int mode) {
    auto op = std::make_shared<op_mainloop_t>("mainloop");
    auto record = graph_test::parse("name = \"mainloop\"\n" + std::string(key) + " = \"" + path + "\"");
    deserialize_context_t ctx;
    if (auto read = op->deserialize(ctx, *record); !read) return std::unexpected(read.error());
    EXPECT_TRUE(op->post_init().has_value());
    op->camera_mode->set(mode);
    return op;
}

std::expected<std::shared_ptr<op_mainloop_t>, std::string> load_mainloop(const std::string& script) {
    return read_mainloop("camera-script", script, camera_mode_script);
}

op_frame_ctx_t frame_at(double engine, double local, double delta) {
    op_frame_ctx_t ctx;
    ctx.camera = std::make_shared<camera_context_t>();
    ctx.engine_time = static_cast<int64_t>(engine * 1e9);
    ctx.local_time = static_cast<int64_t>(local * 1e9);
    ctx.delta_time = static_cast<int64_t>(delta * 1e9);
    return ctx;
}

bool logged(log_capture_t& log, const std::string& level, const std::string& start, const std::string& part = {}) {
    for (const auto& line : log.lines()) {
        if (line.level_name == level && line.message.starts_with(start) &&
            line.message.find(part) != std::string::npos) {
            return true;
        }
    }
    return false;
}

}  // namespace

TEST(op_mainloop_script, scripts_load_or_give_their_error_or_warning) {
    struct case_t {
        const char* file;
        const char* error;               // the start of the load error; null when it loads
        const char* warning;             // the start of a WRN line; null for none
        const char* detail;              // more text the error or warning holds
        std::vector<std::string> names;  // in Script mode
    };
    const case_t cases[] = {
        {"/cameras/cam_ok.lua", nullptr, nullptr, "", {"Orbit", "Close", "Broken", "Wrong"}},
        {"/cameras/cam_init_fails.lua",
         nullptr,
         "Error calling camera script init: /cameras/cam_init_fails.lua, ",
         "init failed on purpose",
         {"A"}},
        {"/cameras/cam_no_cameras.lua",
         nullptr,
         "Unable to find cameras array in script: /cameras/cam_no_cameras.lua",
         "",
         {"Dummy"}},
        {"/cameras/cam_bad_cameras.lua",
         nullptr,
         "Unable to find cameras array in script: /cameras/cam_bad_cameras.lua",
         "",
         {"Dummy"}},
        {"/cameras/cam_hostile.lua",
         nullptr,
         "Unable to find cameras array in script: /cameras/cam_hostile.lua",
         "",
         {"Dummy"}},
        {"/cameras/cam_no_tick.lua",
         "Unable to find a tick function in the camera script: /cameras/cam_no_tick.lua",
         nullptr,
         "",
         {}},
        {"/cameras/cam_no_init.lua",
         "Unable to find a init function in the camera script: /cameras/cam_no_init.lua",
         nullptr,
         "",
         {}},
        {"/cameras/cam_syntax.lua", "Camera script loaded with error: ", nullptr, "cam_syntax.lua", {}},
        {"/Cameras/Missing.lua", "Error loading file: /cameras/missing.lua", nullptr, "", {}},
    };
    data_files_t files;
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.file);
        log_capture_t log;
        auto op = load_mainloop(c.file);
        if (c.error) {
            ASSERT_FALSE(op.has_value());
            EXPECT_TRUE(op.error().starts_with(c.error)) << op.error();
            EXPECT_NE(op.error().find(c.detail), std::string::npos) << op.error();
            continue;
        }
        ASSERT_TRUE(op.has_value()) << op.error();
        if (c.warning) {
            EXPECT_TRUE(logged(log, "WRN", c.warning, c.detail));
        } else {
            EXPECT_FALSE(logged(log, "WRN", ""));
        }
        EXPECT_EQ((*op)->get_camera_names(), c.names);
    }
}

TEST(op_mainloop_script, tick_drives_the_camera) {
    data_files_t files;
    auto op = load_mainloop("/cameras/cam_ok.lua");
    ASSERT_TRUE(op.has_value()) << op.error();
    op_mainloop_t& mainloop = **op;

    mainloop.set_camera("Orbit");
    op_frame_ctx_t first = frame_at(1.5, 0.5, 0.25);
    auto frame_camera = first.camera;
    mainloop.apply_camera(first);
    EXPECT_EQ(first.camera, frame_camera);  // written into the frame's camera
    EXPECT_EQ(first.camera->pos, float3(1.5f, 0.5f, 0.25f));
    EXPECT_EQ(first.camera->target, float3(0.0f, 1.0f, 0.0f));
    EXPECT_EQ(first.camera->fov, camera_context_t().fov);
    EXPECT_EQ(first.camera->near_plane, 0.25f);
    EXPECT_EQ(first.camera->focus, 20.0f);

    // The state table lives on between frames; the camera name reaches the script.
    mainloop.set_camera("Close");
    op_frame_ctx_t second = frame_at(2.0, 1.0, 0.5);
    mainloop.apply_camera(second);
    EXPECT_EQ(second.camera->target, float3(0.0f, 2.0f, 0.0f));
    EXPECT_EQ(second.camera->fov, 0.5f);

    // A failing tick, or something else than a camera in state.camera, leaves the camera alone.
    for (const char* name : {"Broken", "Wrong"}) {
        log_capture_t log;
        mainloop.set_camera(name);
        op_frame_ctx_t frame = frame_at(3.0, 1.0, 0.5);
        mainloop.apply_camera(frame);
        EXPECT_EQ(frame.camera->pos, camera_context_t().pos) << name;
        EXPECT_TRUE(log.lines().empty()) << name;
    }
}

TEST(op_mainloop_script, script_without_cameras_never_ticks) {
    data_files_t files;
    log_capture_t log;
    auto op = load_mainloop("/cameras/cam_no_cameras.lua");
    ASSERT_TRUE(op.has_value()) << op.error();
    op_frame_ctx_t frame = frame_at(1.0, 1.0, 0.0);
    frame.camera->fov = 0.125f;
    (*op)->apply_camera(frame);
    EXPECT_EQ(frame.camera->fov, 0.125f);
}

// A camera with NaN in it is passed on, as the script made it, with one warning for the show.
TEST(op_mainloop_script, nan_camera_is_reported_once) {
    data_files_t files;
    auto op = load_mainloop("/cameras/cam_nan.lua");
    ASSERT_TRUE(op.has_value()) << op.error();
    log_capture_t log;
    const char* const names[] = {"Steady", "Divided", "Divided", "Steady", "Divided"};
    for (const char* name : names) {
        (*op)->set_camera(name);
        op_frame_ctx_t frame = frame_at(1.0, 0.0, 0.0);
        (*op)->apply_camera(frame);
        EXPECT_EQ(std::isnan(frame.camera->fov), std::string(name) == "Divided") << name;
    }
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].level_name, "WRN");
    EXPECT_EQ(log.lines()[0].message,
              "Camera script /cameras/cam_nan.lua gave a camera with NaN in it: the frame's "
              "camera takes it as it is");
}

// ---- scenes ------------------------------------------------------------------------------------

// rig.gltf: the camera "Camera_A" one unit up under the node "rig", moved by the animation "dolly"
// from the file's z -3 to -7 (our 3 to 7: the file is right-handed) over two seconds, and a
// second camera "Other".
TEST(op_mainloop_scene, cameras_of_the_scene_follow_its_nodes_and_animation_on_the_engine_clock) {
    data_files_t files;
    auto op = read_mainloop("scene-path", "/Scenes/Rig.gltf", camera_mode_scene);
    ASSERT_TRUE(op.has_value()) << op.error();
    op_mainloop_t& mainloop = **op;
    ASSERT_NE(mainloop.get_scene(), nullptr);
    EXPECT_EQ(mainloop.scene_path.full_path, "/scenes/rig.gltf");
    EXPECT_EQ(mainloop.get_camera_names(), (std::vector<std::string>{"Camera_A", "Other"}));

    mainloop.set_camera("Camera_A");
    const std::pair<double, float> cases[] = {{0.0, 3.0f}, {1.0, 5.0f}, {2.0, 7.0f}, {9.0, 7.0f}};
    for (const auto& [seconds, z] : cases) {
        SCOPED_TRACE(seconds);
        // The engine's time drives the scene; the block's own time does not.
        op_frame_ctx_t frame = frame_at(seconds, 0.0, 0.0);
        mainloop.apply_camera(frame);
        EXPECT_EQ(frame.camera->pos, float3(1.0f, 2.0f, z));
        EXPECT_EQ(frame.camera->target, float3(1.0f, 2.0f, z + 1.0f));
        EXPECT_EQ(frame.camera->fov, 0.75f);
    }
}

TEST(op_mainloop_scene, scene_that_does_not_load_fails_the_read) {
    const std::pair<const char*, const char*> cases[] = {
        {"/scenes/missing.gltf", "Unable to load scene file: /scenes/missing.gltf"},
        {"/cameras/cam_ok.lua", "Unsupported extension for scene: /cameras/cam_ok.lua"},
    };
    data_files_t files;
    for (const auto& [path, error] : cases) {
        auto op = read_mainloop("scene-path", path, camera_mode_scene);
        ASSERT_FALSE(op.has_value()) << path;
        EXPECT_EQ(op.error(), error);
    }
}
