#pragma once

// System variables: constant-buffer variables whose values the engine supplies (time, camera,
// matrices, sizes of the bound targets and views). Every stage keeps one slot per id; the engine
// writes the slot's op var, and the next draw uploads it like any other var.

#include "core/math_types.h"
#include "core/op_var_value.h"

#include <array>
#include <memory>
#include <string>
#include <vector>

struct op_frame_ctx_t;
class op_var_base_t;

enum shader_system_var_t : int {
    sysvar_none = 0,
    sysvar_time = 1,
    sysvar_rt0 = 2,        // rt0 .. rt7: 2 .. 9
    sysvar_srv0 = 10,      // srv0 .. srv7: 10 .. 17
    sysvar_srv0_rcp = 18,  // srv0_rcp .. srv7_rcp: 18 .. 25
    sysvar_cam_index = 26,
    sysvar_cam_pos = 27,
    sysvar_cam_dir = 28,
    sysvar_cam_target = 29,
    sysvar_cam_up = 30,
    sysvar_cam_fov = 31,
    sysvar_cam_focus = 32,
    sysvar_cam_near_plane = 33,
    sysvar_cam_far_plane = 34,
    sysvar_view = 35,
    sysvar_view_inv = 36,
    sysvar_view_proj = 37,
    sysvar_view_proj_inv = 38,
    sysvar_proj = 39,
    sysvar_proj_inv = 40,
};

inline constexpr int shader_system_var_count = 41;
// Render targets, UAVs and views that have size variables: indexes 0 to 7.
inline constexpr int shader_system_sized_slots = 8;

// A stage's slots, indexed by id; slot 0 stays empty.
using system_var_slots_t = std::array<std::shared_ptr<op_var_base_t>, shader_system_var_count>;

// The id a "sys" name selects; 0 for a name that selects none. rtN, srvN and srvN_rcp take N
// from 0 to 7 only, so that no name reaches into another variable's block.
int shader_system_var_id(const std::string& name);

// The var type an id requires (float4, float3, float or float4x4); none outside 1 to 40.
op_var_type_t shader_system_var_type(int id);

// Ids of the size variables of index n (0 to 7), or 0 for any other index.
int shader_rt_var_id(int n);
int shader_srv_var_id(int n);
int shader_srv_rcp_var_id(int n);

// (1 / width, 1 / height, 0, 0), 1 standing in for the reciprocal of a zero size.
float4 shader_reciprocal_size(const float4& size);

struct system_var_value_t {
    int id = 0;
    op_var_value_t value;
};

// The per-frame values, in the order they are written: time, camera index, camera placement
// and lens, then the view, projection and view-projection matrices with their inverses, all
// transposed for the shaders. A frame without a camera gives the time and camera index only.
std::vector<system_var_value_t> frame_system_var_values(const op_frame_ctx_t& ctx);

// Hands the value to the slot's var when `id` lies in the table and the slot is filled.
// Returns whether a var took it.
bool set_system_var_slot(const system_var_slots_t& slots, int id, const op_var_value_t& value);
bool has_system_var_slot(const system_var_slots_t& slots, int id);
