/*
 * Runs a container's chain under its own camera and depth-of-field values, with post-processing
 * behind it. deserialize loads the camera script, the scene and the camera keyframes from the
 * record. post_init loads programs, makes the camera variables and the output slots, then declares
 * the settings. The GPU side lives in g_mainloop_gpu_hooks: load_programs is used when set, and a
 * set render_frame takes over each frame in execute.
 */
#include "ops/op_mainloop/op_mainloop.h"

#include "core/serializer_aux.h"
#include "ops/op_factory.h"

#include <fmt/format.h>

// With these hooks left empty, the operator works without them: no programs are loaded and execute
// runs the chain itself.
mainloop_gpu_hooks_t g_mainloop_gpu_hooks;

op_mainloop_t::op_mainloop_t(const std::string& name_) : op_base_t(op_kind_mainloop, name_) {}

op_mainloop_t::~op_mainloop_t() = default;

std::expected<void, std::string> op_mainloop_t::deserialize(deserialize_context_t& ctx, const serial::value_t& record) {
    // Each step returns the first error it meets, so a failing scene leaves the camera script
    // already loaded.
    if (auto base = op_base_t::deserialize(ctx, record); !base) return base;

    camera_script_path = path_utils::path_t(record.get_string("camera-script", ""));
    // An absent or empty "camera-script" means no script is loaded.
    if (!camera_script_path.empty()) {
        if (auto loaded = load_camera_script(camera_script_path); !loaded) return loaded;
    }

    scene_path = path_utils::path_t(record.get_string("scene-path", ""));
    if (!scene_path.empty()) {
        meshlib2::scene_loader_cfg_t cfg;
        cfg.path = scene_path;
        auto loaded = scene_loader.load_scene(cfg);
        if (!loaded) return std::unexpected(loaded.error());
        scene = *loaded;
    }

    current_camera = record.get_string("curr-camera", "");
    // A missing index reads as 0.
    current_camera_index = record.get_int("curr-camera-index", 0);

    for (int list = 0; list < camera_keyframe_list_count; ++list) {
        auto& keyframes = camera_keyframes[static_cast<std::size_t>(list)];
        // Cleared first, so reading a record again replaces the keyframes instead of appending to
        // them.
        keyframes.clear();
        for (const serial::value_t* key : record.get_list(fmt::format("camera-keyframes-{}", list))) {
            keyframes.push_back(read_camera_keyframe(*key));
        }
    }
    return {};
}

std::expected<void, std::string> op_mainloop_t::post_init() {
    if (auto base = op_base_t::post_init(); !base) return base;
    // Programs and camera variables come before the settings; a failure in either stops post_init
    // before any slot or setting is added.
    if (auto programs = load_programs(); !programs) return programs;
    if (auto cameras = create_camera_vars(); !cameras) return cameras;
    width_output = add_value_output_slot(slot_desc_t("Width", op_var_type_int, true, true));
    height_output = add_value_output_slot(slot_desc_t("Height", op_var_type_int, true, true));
    declare_settings();
    return {};
}

void op_mainloop_t::declare_settings() {
    // The stored value is the item's number; the default 3 selects "White Preserving Reinhard".
    tonemap_mode = add_enum_var(var_desc_t<int32_t>("Tonemap Mode", 3)
                                    .with_items({{"Linear", 0},
                                                 {"Simplified Reinhard", 1},
                                                 {"Luma Based Reinhard", 2},
                                                 {"White Preserving Reinhard", 3},
                                                 {"RomBinDaHouse", 4},
                                                 {"ACES Fitted", 5},
                                                 {"Uncharted 2", 6}})
                                    .stored());
    use_fxaa = add_var(var_desc_t<bool>("Use FXAA", true).stored());
    // The stored value is the number beside each name, not the item's position: the default 10 is
    // "RGBA 16".
    render_target_format = add_enum_var(var_desc_t<int32_t>("Render Target Format", 10)
                                            .with_items({{"R11G11B10", 26}, {"RGBA 16", 10}, {"RGBA 32", 2}})
                                            .stored());
    post_processing = add_output_slot<op_slot_output_trigger_t>(slot_desc_t("Post Processing", 0, true, true));
    pre_tick_duration = add_var(var_desc_t<float>("Pre-tick Duration", 0.0f).with_range(0.0f, 10.0f).stored());
    index_count = add_var(var_desc_t<int32_t>("Index Count", 5).with_range(1, 10).stored());
    camera_fade_duration_var =
        add_var(var_desc_t<float>("Camera Fade Duration", 0.5f).with_soft_range(0.0f, 5.0f).stored());
    camera_advanced = add_var(var_desc_t<bool>("Camera Advanced", false).stored());
    // DoF Focus is the only setting here that can also be fed by an input.
    dof_focus = add_var(var_desc_t<float>("DoF Focus", 10.0f).with_soft_range(0.0f, 1000.0f).with_input().stored());
    dof_focus_range = add_var(var_desc_t<float>("DoF Focus Range", 10.0f).with_soft_range(0.0f, 100.0f).stored());
    dof_fade_range = add_var(var_desc_t<float>("DoF Fade Range", 10.0f).with_soft_range(0.0f, 100.0f).stored());
    container_fade_duration_var =
        add_var(var_desc_t<float>("Container Fade Duration", 0.5f).with_soft_range(0.0f, 5.0f).stored());
    camera_mode = add_enum_var(var_desc_t<int32_t>("Camera Mode", camera_mode_freefly)
                                   .with_items({{"Scene", camera_mode_scene},
                                                {"Script", camera_mode_script},
                                                {"Freefly", camera_mode_freefly},
                                                {"Index", camera_mode_index},
                                                {"Keyframe", camera_mode_keyframe}})
                                   .stored());
    custom_camera_fade_var = add_var(var_desc_t<bool>("Custom Camera Fade", false).stored());
    custom_container_fade_var = add_var(var_desc_t<bool>("Custom Container Fade", false).stored());
    custom_camera_fade_duration_var = add_var(var_desc_t<bool>("Custom Camera Fade Duration", false).stored());
    custom_container_fade_duration_var = add_var(var_desc_t<bool>("Custom Container Fade Duration", false).stored());
}

void op_mainloop_t::execute(const op_frame_ctx_t& ctx) {
    op_base_t::execute(ctx);
    // The chain runs on the main loop's own copy of the frame: the camera and depth-of-field
    // values it hands on belong to this container alone. The copy shares the frame's camera.
    op_frame_ctx_t frame = ctx;
    // The camera is applied to the copy before anything else, so both the hook and the chain see
    // it.
    apply_camera(frame);
    if (g_mainloop_gpu_hooks.render_frame) {
        // The hook gets both the caller's frame and the container's copy and does the whole frame
        // itself; the depth of field, trigger and post-processing below are skipped.
        g_mainloop_gpu_hooks.render_frame(*this, ctx, frame);
        return;
    }
    set_frame_depth_of_field(frame);
    // The chain runs first, then post-processing, both with the copy carrying this container's
    // depth-of-field values.
    fire_trigger_output(frame);
    run_post_processing(frame);
}

std::expected<void, std::string> op_mainloop_t::load_programs() {
    if (!g_mainloop_gpu_hooks.load_programs) return {};
    return g_mainloop_gpu_hooks.load_programs(*this);
}

void op_mainloop_t::set_frame_depth_of_field(op_frame_ctx_t& frame) const {
    // Each value is set only when its variable exists; otherwise the caller's value passes through
    // unchanged.
    if (dof_focus) frame.dof_focus = dof_focus->value;
    if (dof_focus_range) frame.dof_focus_range = dof_focus_range->value;
    if (dof_fade_range) frame.dof_fade_range = dof_fade_range->value;
}

void op_mainloop_t::run_post_processing(const op_frame_ctx_t& frame) {
    if (!post_processing) return;
    // Only the first operator connected to "Post Processing" runs.
    if (op_base_t* op = post_processing->first_connected_op()) op->execute_triggered(frame);
}

float op_mainloop_t::container_fade_duration(float project_default) const {
    // The container's own duration is used only when its custom-duration flag is on; with the flag
    // off, a 2.0 set here is ignored and project_default is returned.
    if (custom_container_fade_duration_var && custom_container_fade_duration_var->value &&
        container_fade_duration_var) {
        return container_fade_duration_var->value;
    }
    return project_default;
}

float op_mainloop_t::camera_fade_duration(float project_default) const {
    if (custom_camera_fade_duration_var && custom_camera_fade_duration_var->value && camera_fade_duration_var) {
        return camera_fade_duration_var->value;
    }
    return project_default;
}

bool op_mainloop_t::custom_camera_fade() const {
    return custom_camera_fade_var && custom_camera_fade_var->value;
}

const std::shared_ptr<shader_program_t>& op_mainloop_t::tonemap_program(int mode) const {
    // Any mode outside the loaded programs falls back to the first: with 7 programs, mode 9 or -1
    // uses program 0.
    const bool known = mode >= 0 && mode < static_cast<int>(tonemap_programs.size());
    return tonemap_programs[known ? static_cast<std::size_t>(mode) : 0];
}
