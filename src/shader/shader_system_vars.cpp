/*
 * Maps shader variable names to system variable ids, gives each id its var type, and produces the
 * per-frame values for those ids from the frame context. Names resolve either through the fixed
 * table or as a prefix plus an index for render targets and shader resource views, whose ids are a
 * base plus that index. Stages hold one slot per id, and set_system_var_slot writes a value only
 * into slots that exist.
 */
#include "shader/shader_system_vars.h"

#include "core/op_frame_ctx.h"
#include "core/op_vars.h"

#include <cctype>
#include <cmath>
#include <optional>
#include <string_view>

namespace {

struct fixed_name_t {
    const char* name;
    int id;
};

// Exact, case-sensitive names, checked after time and the indexed prefixes; a name not listed
// resolves to sysvar_none.
constexpr fixed_name_t fixed_names[] = {
    {"cam-index", sysvar_cam_index},
    {"cam-pos", sysvar_cam_pos},
    {"cam-dir", sysvar_cam_dir},
    {"cam-target", sysvar_cam_target},
    {"cam-up", sysvar_cam_up},
    {"cam-fov", sysvar_cam_fov},
    {"cam-focus", sysvar_cam_focus},
    {"cam-near-plane", sysvar_cam_near_plane},
    {"cam-far-plane", sysvar_cam_far_plane},
    {"view", sysvar_view},
    {"view-inv", sysvar_view_inv},
    {"view-proj", sysvar_view_proj},
    {"view-proj-inv", sysvar_view_proj_inv},
    {"proj", sysvar_proj},
    {"proj-inv", sysvar_proj_inv},
};

// The number after `prefix`, read the way "%d" reads it: white space, an optional sign, decimal
// digits, anything after them ignored. Empty when there are no digits or the number is too long
// to be an index.
std::optional<int> number_after(std::string_view name, std::string_view prefix) {
    if (!name.starts_with(prefix)) return std::nullopt;
    std::size_t at = prefix.size();
    while (at < name.size() && std::isspace(static_cast<unsigned char>(name[at]))) ++at;
    bool negative = false;
    if (at < name.size() && (name[at] == '+' || name[at] == '-')) negative = name[at++] == '-';
    long long number = 0;
    std::size_t digits = 0;
    for (; at < name.size() && std::isdigit(static_cast<unsigned char>(name[at])); ++at, ++digits) {
        // Accumulation stops once the value reaches a million, so a long digit run stays at a few
        // million at most, fits an int, and is then rejected by sized_index.
        if (number < 1000000) number = number * 10 + (name[at] - '0');
    }
    if (digits == 0) return std::nullopt;
    return static_cast<int>(negative ? -number : number);
}

bool sized_index(int n) {
    return n >= 0 && n < shader_system_sized_slots;
}

// Every matrix is stored transposed.
void add_matrix(std::vector<system_var_value_t>& out, int id, const float4x4& m) {
    out.push_back({id, op_var_value_t(float4x4_transpose(m))});
}

}  // namespace

int shader_system_var_id(const std::string& name) {
    if (name == "time") return sysvar_time;
    // Example: srv3_rcp reads 3 after srv and ends with _rcp, so it yields the reciprocal id for
    // view 3; srv3 yields the size id; rt-1 parses to -1 and yields sysvar_none.
    if (auto n = number_after(name, "rt")) return shader_rt_var_id(*n);
    if (auto n = number_after(name, "srv")) {
        return name.ends_with("_rcp") ? shader_srv_rcp_var_id(*n) : shader_srv_var_id(*n);
    }
    for (const auto& fixed : fixed_names) {
        if (name == fixed.name) return fixed.id;
    }
    return sysvar_none;
}

op_var_type_t shader_system_var_type(int id) {
    // Ids are tested in contiguous ranges, so this mapping depends on the order of the sysvar
    // constants; an id outside all four ranges has type none.
    if (id >= sysvar_time && id <= sysvar_cam_index) return op_var_type_float4;
    if (id >= sysvar_cam_pos && id <= sysvar_cam_up) return op_var_type_float3;
    if (id >= sysvar_cam_fov && id <= sysvar_cam_far_plane) return op_var_type_float;
    if (id >= sysvar_view && id <= sysvar_proj_inv) return op_var_type_float4x4;
    return op_var_type_none;
}

int shader_rt_var_id(int n) {
    return sized_index(n) ? sysvar_rt0 + n : sysvar_none;
}
int shader_srv_var_id(int n) {
    return sized_index(n) ? sysvar_srv0 + n : sysvar_none;
}
int shader_srv_rcp_var_id(int n) {
    return sized_index(n) ? sysvar_srv0_rcp + n : sysvar_none;
}

float4 shader_reciprocal_size(const float4& size) {
    // A zero dimension gives 1 instead of a division by zero; for example, {1920, 1080} gives
    // {1/1920, 1/1080, 0, 0}.
    return {size.x == 0.0f ? 1.0f : 1.0f / size.x, size.y == 0.0f ? 1.0f : 1.0f / size.y, 0.0f, 0.0f};
}

std::vector<system_var_value_t> frame_system_var_values(const op_frame_ctx_t& ctx) {
    std::vector<system_var_value_t> out;
    out.push_back({sysvar_time, op_var_value_t(ctx.get_time_vector())});
    const float4 camera_index(static_cast<float>(ctx.camera_index), ctx.camera_fade, 0, 0);
    out.push_back({sysvar_cam_index, op_var_value_t(camera_index)});
    // Without a camera only time and camera index are produced; with one, 16 values are produced
    // in all.
    if (!ctx.camera) return out;

    const camera_context_t& camera = *ctx.camera;
    const float3 d = camera.target - camera.pos;
    // No zero test: a camera looking at its own position gives non-finite components.
    const float inv_length = 1.0f / std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    out.push_back({sysvar_cam_pos, op_var_value_t(camera.pos)});
    out.push_back({sysvar_cam_dir, op_var_value_t(float3(d.x * inv_length, d.y * inv_length, d.z * inv_length))});
    out.push_back({sysvar_cam_target, op_var_value_t(camera.target)});
    out.push_back({sysvar_cam_up, op_var_value_t(camera.up)});
    out.push_back({sysvar_cam_fov, op_var_value_t(camera.fov)});
    out.push_back({sysvar_cam_focus, op_var_value_t(camera.focus)});
    out.push_back({sysvar_cam_near_plane, op_var_value_t(camera.near_plane)});
    out.push_back({sysvar_cam_far_plane, op_var_value_t(camera.far_plane)});

    // The view matrix is built here from position, target and up, while the projection and
    // view-projection matrices come from the camera itself.
    const float4x4 view = float4x4_look_at(camera.pos, camera.target, camera.up);
    add_matrix(out, sysvar_view, view);
    add_matrix(out, sysvar_view_inv, float4x4_inverse(view));
    const float4x4 proj = camera.projection_matrix();
    add_matrix(out, sysvar_proj, proj);
    add_matrix(out, sysvar_proj_inv, float4x4_inverse(proj));
    const float4x4 view_proj = camera.view_projection_matrix();
    add_matrix(out, sysvar_view_proj, view_proj);
    add_matrix(out, sysvar_view_proj_inv, float4x4_inverse(view_proj));
    return out;
}

bool has_system_var_slot(const system_var_slots_t& slots, int id) {
    // Id 0 and ids at or past the slot count are rejected before indexing; an empty slot also
    // counts as absent.
    return id > 0 && id < shader_system_var_count && slots[static_cast<std::size_t>(id)];
}

bool set_system_var_slot(const system_var_slots_t& slots, int id, const op_var_value_t& value) {
    if (!has_system_var_slot(slots, id)) return false;
    // The slot array is const, but the value is set through the pointer it holds.
    slots[static_cast<std::size_t>(id)]->set_value(value);
    return true;
}
