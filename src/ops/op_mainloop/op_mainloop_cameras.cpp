// The main loop's camera sources: free-fly settings, scene cameras, camera indices and keyframe
// splines, and the camera names the sequencer's camera spans refer to. Camera scripts live in
// op_mainloop_script.cpp.

#include "core/serializer_aux.h"
#include "ops/op_mainloop/op_mainloop.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

namespace {

// Camera names are "Camera_" plus a one-based number: the Index and Keyframe modes list "Camera_1"
// to "Camera_<count>", and set_camera turns "Camera_3" back into index 2.
constexpr const char* camera_name_prefix = "Camera_";

// Evaluates one field of the keyframes at time t. It finds the span [i - 1, i] that holds t and
// takes f, the fraction of that span already passed. It then blends the four keyframes i - 2 to i
// + 1 with cubic weights in f. Example: times 0, 1, 2 and t = 0.5 give i = 1 and f = 0.5. The
// keyframe indices -1, 0, 1, 2 clamp to 0, 0, 1, 2, and the halved weights are -0.0625, 0.5625,
// 0.5625, -0.0625.
template <typename T>
T catmull_rom(const camera_keyframe_t* keyframes, std::size_t count, T camera_keyframe_t::*field, float t) {
    // No keyframes gives the value-initialised T: a zero vector or 0.
    if (count == 0) return T{};
    const auto& first = keyframes[0];
    const auto& last = keyframes[count - 1];
    // A NaN time would pass every comparison below: it is held at the start like an early one.
    if (!(t > first.time)) return first.*field;
    // At or after the last time the field is held at the last keyframe's value, so the span search
    // below always ends before count.
    if (t >= last.time) return last.*field;

    // The search starts at 1 because t is already past keyframe 0. It stops at the first keyframe
    // not earlier than t, which exists because the last keyframe's time exceeds t.
    std::size_t i = 1;
    while (i < count && keyframes[i].time < t) ++i;
    // Every keyframe before i is earlier than t and i is not: the span has a positive length.
    const float f = (t - keyframes[i - 1].time) / (keyframes[i].time - keyframes[i - 1].time);

    // Row k holds the cubic coefficients of control point k, evaluated by Horner's rule below. At
    // f = 0 the weights are 0, 2, 0, 0 and at f = 1 they are 0, 0, 2, 0, so after halving the
    // curve passes exactly through each keyframe.
    static constexpr std::array<std::array<float, 4>, 4> rows = {{
        {-1.0f, 2.0f, -1.0f, 0.0f},
        {3.0f, -5.0f, 0.0f, 2.0f},
        {-3.0f, 4.0f, 1.0f, 0.0f},
        {1.0f, -1.0f, 0.0f, 0.0f},
    }};
    const auto last_index = static_cast<std::ptrdiff_t>(count) - 1;
    T sum{};
    for (std::size_t k = 0; k < 4; ++k) {
        // Clamping repeats the end keyframes as the missing neighbours. In the first span index -1
        // becomes 0, and in the last span index count becomes count - 1.
        const std::ptrdiff_t index = std::clamp(static_cast<std::ptrdiff_t>(i) - 2 + static_cast<std::ptrdiff_t>(k),
                                                std::ptrdiff_t{0}, last_index);
        const auto& row = rows[k];
        const float weight = ((row[0] * f + row[1]) * f + row[2]) * f + row[3];
        sum = sum + weight * (keyframes[index].*field);
    }
    // The four raw weights always sum to 2, so halving makes them an affine blend.
    return 0.5f * sum;
}

// The six characters the C locale counts as white space.
bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

// Both entry points share the one template, for the float3 fields and the float fields.
float3 camera_keyframes_interpolate(const camera_keyframe_t* keyframes, std::size_t count,
                                    float3 camera_keyframe_t::*field, float t) {
    return catmull_rom(keyframes, count, field, t);
}

float camera_spline_evaluate(const camera_keyframe_t* keyframes, std::size_t count, float camera_keyframe_t::*field,
                             float t) {
    return catmull_rom(keyframes, count, field, t);
}

// Starts each field from a default keyframe, so a record with none of these keys gives time 0 and
// fov 60 degrees in radians. The stored fov is taken as is, without the degree conversion that
// make_camera_context applies.
camera_keyframe_t read_camera_keyframe(const serial::value_t& record) {
    const camera_keyframe_t defaults;
    camera_keyframe_t key;
    key.time = record.get_float("time", defaults.time);
    key.pos = record.get_float3("pos", defaults.pos);
    key.target = record.get_float3("target", defaults.target);
    key.up = record.get_float3("up", defaults.up);
    key.fov = record.get_float("fov", defaults.fov);
    key.focus = record.get_float("focus", defaults.focus);
    key.focus_range = record.get_float("focus-range", defaults.focus_range);
    key.fade_range = record.get_float("fade-range", defaults.fade_range);
    return key;
}

// Example: "Camera_ +12x" gives 12 and "Camera_-3" gives -3. "Camera_", "Camera_+" and
// "Camera_abc" give nothing. A name shorter than the prefix fails the comparison.
std::optional<int> parse_camera_number(const std::string& name) {
    const std::string_view prefix(camera_name_prefix);
    if (name.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
    // As a "%d" conversion reads it: blanks, an optional sign, digits; what follows is ignored.
    const char* at = name.data() + prefix.size();
    const char* end = name.data() + name.size();
    while (at != end && is_space(*at)) ++at;
    // std::from_chars takes a minus sign but not a plus, so a leading plus is stepped over here.
    if (at != end && *at == '+') ++at;
    int number = 0;
    const auto [stop, error] = std::from_chars(at, end, number);
    // A number too large for int comes back as result_out_of_range and is refused like a
    // non-number.
    if (error != std::errc() || stop == at) return std::nullopt;
    return number;
}

// The free-fly camera object is made on first use and then overwritten in place on each call, so
// every frame in free-fly mode shares it. A missing setting leaves its field as it was. The angle,
// radius, speed and sensitivity settings are not read here; target and up come from the struct's
// own fields.
std::shared_ptr<camera_context_t> camera_params_t::make_camera_context() {
    if (!camera) camera = std::make_shared<camera_context_t>();
    if (position) camera->pos = position->value;
    camera->target = target;
    camera->up = up;
    if (fov) camera->fov = deg_to_rad(fov->value);
    if (near_plane) camera->near_plane = near_plane->value;
    if (far_plane) camera->far_plane = far_plane->value;
    return camera;
}

// Each call gives the free-fly camera a fresh object. The angle settings range over -720 to 720
// degrees. Every setting is stored, and all except Speed and Sensitivity can be fed by an input.
// This step never reports an error.
std::expected<void, std::string> op_mainloop_t::create_camera_vars() {
    camera_params_t& p = camera_params;
    p.camera = std::make_shared<camera_context_t>();
    auto angle = [this](const char* name, const char* description) {
        auto desc = var_desc_t<float>(name, 0.0f).with_range(-720.0f, 720.0f).with_input().stored();
        desc.description = description;
        return add_var(desc);
    };
    p.yaw = angle("Yaw", "Rotation around Y");
    p.pitch = angle("Pitch", "Rotation around X");
    p.roll = angle("Roll", "Rotation around Z");
    p.radius = add_var(var_desc_t<float>("Radius", 20.0f).with_range(0.1f, 200.0f).with_input().stored());
    p.theta = add_var(var_desc_t<float>("Theta", 0.0f).with_input().stored());
    p.phi = add_var(var_desc_t<float>("Phi", 0.0f).with_input().stored());
    p.position = add_var(var_desc_t<float3>("Position", float3(0.0f, 0.0f, -20.0f)).with_input().stored());
    p.fov = add_var(var_desc_t<float>("Fov", 60.0f).with_range(10.0f, 120.0f).with_input().stored());
    p.near_plane = add_var(var_desc_t<float>("Near Plane", 0.1f).with_range(0.1f, 10.0f).with_input().stored());
    p.far_plane = add_var(var_desc_t<float>("Far Plane", 1000.0f).with_range(50.0f, 1000.0f).with_input().stored());
    p.speed = add_var(var_desc_t<int32_t>("Speed", 3).with_range(1, 10).stored());
    p.sensitivity = add_var(var_desc_t<int32_t>("Sensitivity", 5).with_range(1, 10).stored());
    return {};
}

// The name is always kept, since the Scene and Script modes look cameras up by it. Only the Index
// and Keyframe modes also derive an index from it.
void op_mainloop_t::set_camera(const std::string& name) {
    current_camera = name;
    const int mode = camera_mode ? camera_mode->value : camera_mode_freefly;
    if (mode != camera_mode_index && mode != camera_mode_keyframe) return;
    // INT_MIN would overflow below; like any number out of range it leaves the index alone.
    if (auto number = parse_camera_number(name); number && *number != std::numeric_limits<int>::min()) {
        // "Camera_0" or a negative number selects index 0. In Keyframe mode apply_keyframe_camera
        // also ignores indices past the ten lists.
        current_camera_index = std::max(*number - 1, 0);
    }
}

std::vector<std::string> op_mainloop_t::get_camera_names() const {
    std::vector<std::string> names;
    switch (camera_mode ? camera_mode->value : camera_mode_freefly) {
        case camera_mode_freefly:
            names.emplace_back("Freefly");
            break;
        case camera_mode_scene:
            if (scene) {
                for (const auto& camera : scene->cameras) names.push_back(camera->name);
            }
            break;
        case camera_mode_script:
            names = script_camera_names();
            break;
        case camera_mode_index:
        case camera_mode_keyframe: {
            const int count = index_count ? index_count->value : 0;
            // The count comes from the "index_count" setting, not from how many keyframe lists
            // hold keys.
            for (int n = 1; n <= count; ++n) names.push_back(fmt::format("{}{}", camera_name_prefix, n));
            break;
        }
        default:
            break;
    }
    // Modes with nothing to offer get a single "Dummy" name: a Scene mode without a scene, an
    // unenabled script, an index count of 0 or an unknown mode.
    if (names.empty()) names.emplace_back("Dummy");
    return names;
}

// Free-fly mode replaces the frame's camera pointer with the shared free-fly camera. The Scene,
// Script and Keyframe modes write into the camera the frame already has, and an unknown mode
// leaves the frame unchanged.
void op_mainloop_t::apply_camera(op_frame_ctx_t& ctx) {
    switch (camera_mode ? camera_mode->value : camera_mode_freefly) {
        case camera_mode_freefly:
            ctx.camera = camera_params.make_camera_context();
            break;
        case camera_mode_scene:
            apply_scene_camera(ctx);
            break;
        case camera_mode_script:
            apply_script_camera(ctx);
            break;
        case camera_mode_index:
            // Index mode only hands the index on and leaves the camera itself alone.
            ctx.camera_index = current_camera_index;
            break;
        case camera_mode_keyframe:
            apply_keyframe_camera(ctx);
            break;
        default:
            break;
    }
}

void op_mainloop_t::apply_scene_camera(op_frame_ctx_t& ctx) {
    if (!scene || !ctx.camera) return;
    // The scene is animated to the engine time (divided by 1e9 into seconds) before the camera
    // node's transform is read.
    scene->animate(static_cast<float>(static_cast<double>(ctx.engine_time) / 1e9));
    // The first camera whose name equals the name given to set_camera wins. With no match, the
    // frame keeps its incoming camera.
    auto found = std::find_if(scene->cameras.begin(), scene->cameras.end(),
                              [this](const auto& camera) { return camera && camera->name == current_camera; });
    if (found == scene->cameras.end()) return;
    const meshlib2::camera_t& node = **found;
    camera_context_t& camera = *ctx.camera;
    camera.pos = float3_transform_coord(float3(0.0f, 0.0f, 0.0f), node.world);
    camera.up = float3_transform_normal(float3(0.0f, 1.0f, 0.0f), node.world);
    // The node looks along its +z axis: the target is one unit ahead of it.
    const float3 forward = float3_transform_normal(float3(0.0f, 0.0f, 1.0f), node.world);
    // A zero forward vector keeps the previous target, since it cannot be normalised.
    if (length(forward) > 0.0f) camera.target = camera.pos + normalize(forward);
    camera.fov = node.fov;
}

void op_mainloop_t::apply_keyframe_camera(op_frame_ctx_t& ctx) {
    // An index outside the ten lists or an empty list leaves the frame's camera untouched, and the
    // depth-of-field settings keep their last values.
    if (current_camera_index < 0 || current_camera_index >= camera_keyframe_list_count || !ctx.camera) return;
    const auto& list = camera_keyframes[static_cast<std::size_t>(current_camera_index)];
    if (list.empty()) return;
    // Keyframe times are matched against the container's local time, not the engine time the Scene
    // mode uses.
    const float t = static_cast<float>(static_cast<double>(ctx.local_time) / 1e9);
    const camera_keyframe_t* keys = list.data();
    const std::size_t n = list.size();
    camera_context_t& camera = *ctx.camera;
    camera.pos = camera_keyframes_interpolate(keys, n, &camera_keyframe_t::pos, t);
    camera.target = camera_keyframes_interpolate(keys, n, &camera_keyframe_t::target, t);
    camera.up = camera_keyframes_interpolate(keys, n, &camera_keyframe_t::up, t);
    camera.fov = camera_spline_evaluate(keys, n, &camera_keyframe_t::fov, t);
    // The depth of field follows the keyframes too: execute hands these settings on this frame.
    if (dof_focus) dof_focus->set(camera_spline_evaluate(keys, n, &camera_keyframe_t::focus, t));
    if (dof_focus_range) dof_focus_range->set(camera_spline_evaluate(keys, n, &camera_keyframe_t::focus_range, t));
    if (dof_fade_range) dof_fade_range->set(camera_spline_evaluate(keys, n, &camera_keyframe_t::fade_range, t));
}
