#include "ops/op_parameter/op_script.h"

#include "core/filesystem.h"
#include "core/logger.h"
#include "core/op_frame_ctx.h"

// Scripts are part of the parameter operator: their lines carry its source name.
#define LOG_SCRIPT(format, ...) \
    ::logger::log(::logger::INF, "op_parameter", __LINE__, format __VA_OPT__(, ) __VA_ARGS__)
#define LOG_SCRIPT_WARNING(format, ...) \
    ::logger::log(::logger::WRN, "op_parameter", __LINE__, format __VA_OPT__(, ) __VA_ARGS__)

namespace {

// The keys of the state table with the argument of write_times that each takes: local time 2,
// delta 3, engine time 4, system time 5.
constexpr std::pair<const char*, int> time_keys[] = {
    {"t", 2},          {"dt", 3},          {"engine_time", 4}, {"engine_delta", 3},
    {"local_time", 2}, {"system_time", 5}, {"system_delta", 3}};

// (state table, local, delta, engine, system): the seven time keys, as ordinary writes, so a
// script's metamethods on its state table apply. The key strings are the closure's upvalues: no
// string is looked up per write.
int write_times(lua_State* L) {
    int upvalue = 1;
    for (const auto& key : time_keys) {
        lua_pushvalue(L, lua_upvalueindex(upvalue++));
        lua_pushvalue(L, key.second);
        lua_settable(L, 1);
    }
    return 0;
}

void push_write_times(lua_State* L) {
    for (const auto& key : time_keys) lua_pushstring(L, key.first);
    lua_pushcclosure(L, &write_times, static_cast<int>(std::size(time_keys)));
}

lua::ref_t pop_global(lua_State* L, const char* name) {
    lua_getfield(L, LUA_GLOBALSINDEX, name);
    return lua::ref_t::pop(L);
}

}  // namespace

op_parameter_t::op_script_t::op_script_t() {
    lua_utils::init_state(lua_state.get());
}

op_parameter_t::op_script_t::op_script_t(lua_Alloc alloc, void* userdata) : lua_state(alloc, userdata) {
    lua_utils::init_state(lua_state.get());
}

void op_parameter_t::op_script_t::load(const path_utils::path_t& file) {
    path = file;
    std::string text;
    if (!g_filesystem || !g_filesystem->read_text_file_into(path, text)) {
        error_text = fmt::format("Script file not found: {}", path.str());
        return;
    }
    load_text(text, "@" + path.str());
}

void op_parameter_t::op_script_t::load_text(const std::string& text, const std::string& chunk_name) {
    // The name Lua's own messages give the chunk: without the "@" of a file or the "=" of a label.
    source_name_ = chunk_name.starts_with('@') || chunk_name.starts_with('=') ? chunk_name.substr(1) : chunk_name;
    lua_State* L = lua_state.get();
    if (!L) {
        error_text = "not enough memory";
        LOG_SCRIPT("Op script loaded with error: {}", error_text);
        return;
    }
    bool has_tick = false;
    std::string failure;
    auto loaded = lua::protect(L, [&](lua_State* L) {
        auto run = lua::load_text(L, text, chunk_name);
        if (run) run = lua::call(L, 0, 0);
        if (!run) {
            failure = run.error();
            return;
        }
        init_fn = pop_global(L, "init");
        tick_fn = pop_global(L, "tick");
        tick_ex_fn = pop_global(L, "tick_ex");
        has_tick = tick_fn.valid() || tick_ex_fn.valid();
        if (has_tick) {
            lua_newtable(L);
            state_table = lua::ref_t::pop(L);
            lua_pushcfunction(L, &lua::traceback);
            traceback_ = lua::ref_t::pop(L);
            push_write_times(L);
            write_times_ = lua::ref_t::pop(L);
        }
    });
    if (!loaded) failure = loaded.error();
    if (!failure.empty()) {
        error_text = failure;
        LOG_SCRIPT("Op script loaded with error: {}", error_text);
        return;
    }
    if (!has_tick) {
        LOG_SCRIPT("Unable to find a tick or tick_ex function in op script");
        return;
    }
    needs_init = init_fn.valid();
    enabled = true;
    error_text.clear();
    // The handler and the function that every tick calls stay at the bottom of the state's stack:
    // a tick then fetches nothing. (From the registry: no allocation, no script code.)
    lua_settop(L, 0);
    traceback_.push(L);
    (tick_fn.valid() ? tick_fn : tick_ex_fn).push(L);
}

void op_parameter_t::op_script_t::set_times(const op_frame_ctx_t& ctx) {
    const float4 t = ctx.get_time_vector();
    times_ = {t.x, t.y, t.z, t.w};
    times_pending_ = true;
}

std::optional<lua_utils::result_t> op_parameter_t::op_script_t::tick(float t) {
    if (!enabled) return std::nullopt;
    lua_State* L = lua_state.get();
    // Every step pushes values from the stack or the registry (no allocation, no script code) and
    // makes one protected call with the traceback handler: nothing here can raise outside a
    // protected call, and nothing allocates but the script itself.
    constexpr int handler = 1;
    constexpr int tick_function = 2;
    const char* failed_call = "tick";
    int status = 0;
    if (times_pending_) {
        times_pending_ = false;
        write_times_.push(L);
        state_table.push(L);
        for (const float value : {times_.local_time, times_.delta_time, times_.engine_time, times_.system_time}) {
            lua_pushnumber(L, value);
        }
        status = lua_pcall(L, 5, 0, handler);
    }
    if (status == 0 && needs_init) {
        failed_call = "init";
        init_fn.push(L);
        state_table.push(L);
        status = lua_pcall(L, 1, 0, handler);
        if (status == 0) needs_init = false;
    }
    if (status == 0) {
        failed_call = "tick";
        lua_pushvalue(L, tick_function);
        if (tick_fn.valid()) {
            lua_pushnumber(L, t);
        } else {
            state_table.push(L);
        }
        status = lua_pcall(L, 1, 1, handler);
    }
    if (status == 0) {
        std::optional<lua_utils::result_t> result(std::in_place);
        lua_utils::read_result(L, -1, *result);
        lua_settop(L, tick_function);
        report_nan(*result);
        return result;
    }

    error_text = lua::detail::take_error(L, status);
    lua_settop(L, tick_function);
    enabled = false;
    if (std::string_view(failed_call) == "init") {
        LOG_SCRIPT("Error calling op script init: {}", error_text);
    } else {
        LOG_SCRIPT("Error calling op script tick: {}", error_text);
    }
    return std::nullopt;
}

void op_parameter_t::op_script_t::report_nan(const lua_utils::result_t& result) {
    if (nan_reported_ || !lua_utils::has_nan(result)) return;
    nan_reported_ = true;
    LOG_SCRIPT_WARNING("Op script {} returned NaN", source_name_);
}

std::shared_ptr<op_parameter_t::op_script_t> op_parameter_t::load_script(const path_utils::path_t& file) {
    auto loaded = std::make_shared<op_script_t>();
    loaded->load(file);
    return loaded;
}
