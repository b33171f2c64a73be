// Camera scripts of the main loop: a Lua chunk that defines init(state) and
// tick(engine_time, local_time, delta_time, state, camera_name). init puts the script's camera
// names into state.cameras; each frame tick puts a "camera" value into state.camera, which becomes
// the frame's camera. The same state table goes to every call, so the script keeps its data there.
//
// Every use of the script's state runs inside a protected call: whatever the script does (its
// own metatables on the state table included) comes back as an error text.

#include "core/filesystem.h"
#include "core/logger.h"
#include "ops/op_mainloop/op_mainloop.h"
#include "script/lua_binding.h"
#include "script/lua_camera.h"
#include "script/lua_utils.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

struct op_mainloop_t::camera_script_t {
    lua::state_t lua_state;  // first: the references below are released before it closes
    lua::ref_t init;
    lua::ref_t tick;
    lua::ref_t state_table;
    std::vector<std::string> camera_names;
    bool enabled = false;
    bool nan_reported = false;
};

namespace {

lua::ref_t pop_global(lua_State* L, const char* name) {
    lua_getfield(L, LUA_GLOBALSINDEX, name);
    return lua::ref_t::pop(L);
}

// The value on top as a list of strings: a table whose items 1..n are all strings.
std::optional<std::vector<std::string>> to_string_list(lua_State* L) {
    if (lua_type(L, -1) != LUA_TTABLE) return std::nullopt;
    std::vector<std::string> list;
    const auto count = static_cast<int>(lua_objlen(L, -1));
    for (int i = 1; i <= count; ++i) {
        lua_rawgeti(L, -1, i);
        if (lua_type(L, -1) != LUA_TSTRING) return std::nullopt;
        std::size_t length = 0;
        const char* text = lua_tolstring(L, -1, &length);
        list.emplace_back(text, length);
        lua_pop(L, 1);
    }
    return list;
}

// Whether a number of the camera is NaN; the focus distance is not the script's to set.
bool has_nan(const camera_context_t& camera) {
    const float numbers[] = {camera.fov, camera.near_plane, camera.far_plane};
    return lua_utils::has_nan(op_var_value_t(camera.pos)) || lua_utils::has_nan(op_var_value_t(camera.target)) ||
           lua_utils::has_nan(op_var_value_t(camera.up)) ||
           std::any_of(std::begin(numbers), std::end(numbers), [](float v) { return std::isnan(v); });
}

// Runs the chunk and takes its "init" and "tick"; the error is the script's.
std::expected<void, std::string> run_chunk(op_mainloop_t::camera_script_t& script, const std::string& text,
                                           const std::string& chunk_name) {
    std::expected<void, std::string> run;
    auto ran = lua::protect(script.lua_state.get(), [&](lua_State* L) {
        lua_camera::register_type(L);
        run = lua::load_text(L, text, chunk_name);
        if (run) run = lua::call(L, 0, 0);
        if (!run) return;
        script.tick = pop_global(L, "tick");
        script.init = pop_global(L, "init");
    });
    if (!ran) return ran;
    return run;
}

void call_init(op_mainloop_t::camera_script_t& script, const path_utils::path_t& path) {
    std::expected<void, std::string> called;
    auto ran = lua::protect(script.lua_state.get(), [&](lua_State* L) {
        lua_newtable(L);
        script.state_table = lua::ref_t::pop(L);
        script.init.push(L);
        script.state_table.push(L);
        called = lua::call(L, 1, 0);
    });
    if (!ran) called = ran;
    if (!called) LOG_WRN("Error calling camera script init: {}, {}", path.str(), called.error());
}

void read_camera_names(op_mainloop_t::camera_script_t& script, const path_utils::path_t& path) {
    std::optional<std::vector<std::string>> names;
    (void)lua::protect(script.lua_state.get(), [&](lua_State* L) {
        script.state_table.push(L);
        if (lua_type(L, -1) != LUA_TTABLE) return;
        lua_getfield(L, -1, "cameras");
        names = to_string_list(L);
    });
    if (!names) {
        LOG_WRN("Unable to find cameras array in script: {}", path.str());
        return;
    }
    script.camera_names = std::move(*names);
    script.enabled = true;
}

}  // namespace

std::expected<void, std::string> op_mainloop_t::load_camera_script(const path_utils::path_t& path) {
    if (!g_filesystem) return std::unexpected(fmt::format("Error loading file: {}", path.full_path));
    auto text = g_filesystem->read_text_file(path);
    if (!text) return std::unexpected(text.error());

    auto script = std::make_shared<camera_script_t>();
    if (!script->lua_state.get()) {
        return std::unexpected(std::string("Camera script loaded with error: not enough memory"));
    }
    lua_utils::init_state(script->lua_state.get());
    if (auto ran = run_chunk(*script, *text, "@" + path.str()); !ran) {
        return std::unexpected(fmt::format("Camera script loaded with error: {}", ran.error()));
    }
    if (!script->tick.valid()) {
        return std::unexpected(fmt::format("Unable to find a tick function in the camera script: {}", path.str()));
    }
    if (!script->init.valid()) {
        return std::unexpected(fmt::format("Unable to find a init function in the camera script: {}", path.str()));
    }
    call_init(*script, path);
    read_camera_names(*script, path);
    camera_script = std::move(script);
    return {};
}

void op_mainloop_t::apply_script_camera(op_frame_ctx_t& ctx) {
    if (!camera_script || !camera_script->enabled || !ctx.camera) return;
    camera_script_t& script = *camera_script;
    std::optional<camera_context_t> camera;
    // A failed tick, or no camera in state.camera, leaves the frame's camera as it came.
    (void)lua::protect(script.lua_state.get(), [&](lua_State* L) {
        script.tick.push(L);
        lua_pushnumber(L, op_frame_ctx_t::seconds(ctx.engine_time));
        lua_pushnumber(L, op_frame_ctx_t::seconds(ctx.local_time));
        lua_pushnumber(L, op_frame_ctx_t::seconds(ctx.delta_time));
        script.state_table.push(L);
        lua_pushlstring(L, current_camera.data(), current_camera.size());
        if (!lua::call(L, 5, 0)) return;
        script.state_table.push(L);
        if (lua_type(L, -1) != LUA_TTABLE) return;
        lua_getfield(L, -1, "camera");
        camera = lua_camera::to_camera(L, -1);
    });
    if (!camera) return;
    if (!script.nan_reported && has_nan(*camera)) {
        script.nan_reported = true;
        LOG_WRN("Camera script {} gave a camera with NaN in it: the frame's camera takes it as it is",
                camera_script_path.str());
    }
    *ctx.camera = *camera;
}

std::vector<std::string> op_mainloop_t::script_camera_names() const {
    return camera_script ? camera_script->camera_names : std::vector<std::string>{};
}
