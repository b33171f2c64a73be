#pragma once

// The script type "camera", which camera scripts build their camera with: camera.new() gives the
// default camera; "pos", "target" and "up" are float3 values that belong to the camera (changing
// their components changes the camera; assigning one copies into it), "fov" (radians),
// "near_plane" and "far_plane" are numbers. The focus distance has no field: it stays the
// default's.
//
// A camera is a tagged userdata block with its numbers; its three float3 values are ordinary
// float3 values held in the block's environment table, so a float3 taken from a camera stays
// valid as long as a script holds it.

#include "core/camera.h"
#include "script/lua_binding.h"

#include <optional>

namespace lua_camera {

// Registers the global "camera" in a state prepared by lua_utils::init_state. Inside a protected
// call.
void register_type(lua_State* L);
// A new camera value with the placement and lens of `camera`. Inside a protected call.
void push(lua_State* L, const camera_context_t& camera);
// The camera at `index`, when the value there is one. Inside a protected call.
std::optional<camera_context_t> to_camera(lua_State* L, int index);

}  // namespace lua_camera
