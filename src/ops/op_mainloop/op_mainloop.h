#pragma once

// The root render operator of a container: executing the container executes it. Each frame it
// chooses the camera, optionally redirects the frame into a target of another colour format, fires
// its "Trigger Out" (the container's effect chain), tonemaps the result into the frame's output
// target (with FXAA when asked), runs the operator connected to "Post Processing" and copies a
// redirected frame back. The sequencer names the camera of each time span (set_camera), asks for
// the camera names and reads the fade settings.

#include "core/camera.h"
#include "core/path_utils.h"
#include "mesh/meshlib2.h"
#include "ops/op_base.h"

#include <array>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class shader_program_t;

enum camera_mode_t : int32_t {
    camera_mode_freefly = 0,
    camera_mode_scene = 1,
    camera_mode_script = 2,
    camera_mode_index = 3,
    camera_mode_keyframe = 4,
};

// The free-fly camera: its settings and the camera object they are written into.
struct camera_params_t {
    std::shared_ptr<op_var_float_t> yaw;
    std::shared_ptr<op_var_float_t> pitch;
    std::shared_ptr<op_var_float_t> roll;
    std::shared_ptr<op_var_float_t> radius;
    std::shared_ptr<op_var_float_t> phi;
    std::shared_ptr<op_var_float_t> theta;
    std::shared_ptr<op_var_float3_t> position;
    std::shared_ptr<op_var_float_t> fov;  // degrees
    std::shared_ptr<op_var_float_t> near_plane;
    std::shared_ptr<op_var_float_t> far_plane;
    std::shared_ptr<op_var_int_t> speed;
    std::shared_ptr<op_var_int_t> sensitivity;
    float3 target{0.0f, 0.0f, 0.0f};
    float3 up{0.0f, 1.0f, 0.0f};
    std::shared_ptr<camera_context_t> camera;

    // The free-fly camera with the settings written into it.
    std::shared_ptr<camera_context_t> make_camera_context();
};

struct camera_keyframe_t {
    float time = 0.0f;  // seconds
    float3 pos{0.0f, 0.0f, -20.0f};
    float3 target{0.0f, 0.0f, 0.0f};
    float3 up{0.0f, 1.0f, 0.0f};
    float fov = deg_to_rad(60.0f);
    float focus = 10.0f;
    float focus_range = 10.0f;
    float fade_range = 10.0f;
};

inline constexpr int camera_keyframe_list_count = 10;

// A uniform Catmull-Rom spline through a field of the keyframes at time t (seconds), held at the
// first and last keyframes; zero without keyframes. The keyframes are taken in ascending time.
float3 camera_keyframes_interpolate(const camera_keyframe_t* keyframes, std::size_t count,
                                    float3 camera_keyframe_t::*field, float t);
float camera_spline_evaluate(const camera_keyframe_t* keyframes, std::size_t count, float camera_keyframe_t::*field,
                             float t);

// Reads one keyframe table of a project record; missing keys take the keyframe defaults.
camera_keyframe_t read_camera_keyframe(const serial::value_t& record);

// The number of a camera name "Camera_<n>", as the index modes count them; nothing for any other
// name or a number out of the int range.
std::optional<int> parse_camera_number(const std::string& name);

class op_mainloop_t final : public op_base_t {
public:
    struct camera_script_t;

    explicit op_mainloop_t(const std::string& name);
    ~op_mainloop_t() override;

    // The base keys, then "camera-script", "scene-path", "curr-camera", "curr-camera-index" and
    // the keyframe lists "camera-keyframes-0" to "-9". A script or scene that does not load ends
    // the read with its error.
    std::expected<void, std::string> deserialize(deserialize_context_t& ctx, const serial::value_t& record) override;
    // "Trigger Out", the programs, the camera settings, "Width" and "Height", the settings and
    // "Post Processing". The first error ends it.
    std::expected<void, std::string> post_init() override;
    std::string get_type_name() const override { return "op_mainloop"; }
    void execute(const op_frame_ctx_t& ctx) override;
    bool has_trigger_input() const override { return false; }
    bool flag_slot_12() const override { return false; }
    bool flag_slot_13() const override { return false; }

    // The seven tonemap programs and FXAA, each a program group of its own (through
    // g_mainloop_gpu_hooks: without the Direct3D side there is nothing to build).
    std::expected<void, std::string> load_programs();
    // Tonemaps the frame's target into its output, through FXAA when "Use FXAA" is set.
    // Windows build only.
    void apply_tonemap(const op_frame_ctx_t& ctx);

    // Names the camera of the coming frames; in the Index and Keyframe modes "Camera_<n>" also
    // picks camera index n - 1.
    void set_camera(const std::string& name);
    // The names of the cameras of the current camera mode; never empty.
    std::vector<std::string> get_camera_names() const;
    std::expected<void, std::string> load_camera_script(const path_utils::path_t& path);

    // Writes the camera of the current mode into `ctx` (the main loop's copy of the frame).
    void apply_camera(op_frame_ctx_t& ctx);

    // The fade lengths in seconds the sequencer uses for this container: the operator's own when
    // its "Custom ... Duration" is set, else `project_default`.
    float container_fade_duration(float project_default) const;
    float camera_fade_duration(float project_default) const;
    // No dip to black at this operator's camera cuts: the container fades by itself.
    bool custom_camera_fade() const;

    const std::shared_ptr<shader_program_t>& tonemap_program(int mode) const;
    const std::shared_ptr<camera_script_t>& get_camera_script() const { return camera_script; }
    const std::shared_ptr<meshlib2::scene_t>& get_scene() const { return scene; }

    std::shared_ptr<op_slot_output_value_t> width_output;
    std::shared_ptr<op_slot_output_value_t> height_output;
    camera_params_t camera_params;

    std::shared_ptr<op_var_float_t> pre_tick_duration;
    std::shared_ptr<op_var_bool_t> custom_camera_fade_var;
    std::shared_ptr<op_var_bool_t> custom_container_fade_var;
    std::shared_ptr<op_var_bool_t> custom_camera_fade_duration_var;
    std::shared_ptr<op_var_bool_t> custom_container_fade_duration_var;
    std::shared_ptr<op_var_float_t> camera_fade_duration_var;
    std::shared_ptr<op_var_float_t> container_fade_duration_var;
    std::shared_ptr<op_var_int_t> camera_mode;
    std::shared_ptr<op_var_bool_t> camera_advanced;

    std::array<std::vector<camera_keyframe_t>, camera_keyframe_list_count> camera_keyframes;
    std::string current_camera;
    int current_camera_index = 0;

    std::shared_ptr<op_var_int_t> index_count;
    std::shared_ptr<op_var_float_t> dof_focus;
    std::shared_ptr<op_var_float_t> dof_focus_range;
    std::shared_ptr<op_var_float_t> dof_fade_range;

    path_utils::path_t camera_script_path;
    path_utils::path_t scene_path;
    meshlib2::scene_loader_t scene_loader;
    std::shared_ptr<meshlib2::scene_t> scene;
    std::shared_ptr<camera_script_t> camera_script;

    // By tonemap mode: linear, reinhard, reinhard-luma, reinhard-white, rom-bin, aces, uncharted.
    std::array<std::shared_ptr<shader_program_t>, 7> tonemap_programs;
    std::shared_ptr<op_var_int_t> tonemap_mode;
    std::shared_ptr<op_var_bool_t> use_fxaa;
    std::shared_ptr<shader_program_t> fxaa_program;
    std::shared_ptr<op_slot_output_trigger_t> post_processing;
    std::shared_ptr<op_var_int_t> render_target_format;

private:
    std::expected<void, std::string> create_camera_vars();
    void declare_settings();
    void apply_scene_camera(op_frame_ctx_t& ctx);
    void apply_script_camera(op_frame_ctx_t& ctx);
    std::vector<std::string> script_camera_names() const;
    void apply_keyframe_camera(op_frame_ctx_t& ctx);

public:
    // The steps of a frame after the camera, for the Direct3D side too.
    void set_frame_depth_of_field(op_frame_ctx_t& frame) const;
    // Only the first operator linked to "Post Processing" runs.
    void run_post_processing(const op_frame_ctx_t& frame);
};

// Installs the main loop's Direct3D side into g_mainloop_gpu_hooks; with `installed` false empties
// them again. Windows build only.
void install_mainloop_gpu_hooks(bool installed);
