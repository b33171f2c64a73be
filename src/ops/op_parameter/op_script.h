#pragma once

// The Lua script of a parameter in "Script" mode: a text file of the data archive that defines
// the global functions "tick" (called with the parameter's time) or "tick_ex" (called with the
// state table), and optionally "init" (called once with the state table, before the first tick).
// The script keeps its state table from frame to frame; before each call the parameter writes
// the frame's times into it.
//
// Any failed call disables the script for good: its error is logged once and the parameter then
// yields the zero value of its type. A NaN result is handed on as the script made it, with one
// warning for the script's life. A script that never returns is the production's own fault:
// nothing limits how long a call may run.

#include "core/path_utils.h"
#include "ops/op_parameter/op_parameter.h"
#include "script/lua_binding.h"
#include "script/lua_utils.h"

#include <optional>
#include <string>

struct op_frame_ctx_t;

class op_parameter_t::op_script_t {
public:
    // A prepared state of its own, nothing loaded: the empty script of a parameter without one.
    op_script_t();
    // The same with the state's memory from `alloc` (a harness's cap).
    op_script_t(lua_Alloc alloc, void* userdata);
    op_script_t(const op_script_t&) = delete;
    op_script_t& operator=(const op_script_t&) = delete;

    // Reads, loads and runs the file; `enabled` tells whether it came out usable.
    void load(const path_utils::path_t& file);
    // Loads and runs a script's text under that chunk name ("@" and the path for a file).
    void load_text(const std::string& text, const std::string& chunk_name);

    // The times of the frame that the next tick writes into the state table before its calls.
    void set_times(const op_frame_ctx_t& ctx);
    // One run: "init" when it has not run yet, then "tick" (t) or "tick_ex" (state table). The
    // first value returned, or nothing when the script is, or has just become, disabled.
    std::optional<lua_utils::result_t> tick(float t);

    // Declared first: the references below are released before the state closes.
    lua::state_t lua_state;
    lua::ref_t state_table;
    lua::ref_t init_fn;
    lua::ref_t tick_fn;
    lua::ref_t tick_ex_fn;
    path_utils::path_t path;
    bool enabled = false;
    bool needs_init = false;
    std::string error_text;

private:
    struct times_t {
        float local_time = 0.0f;
        float delta_time = 0.0f;
        float engine_time = 0.0f;
        float system_time = 0.0f;
    };
    // One warning for the first NaN a tick returns: a script that divides by zero once will
    // usually go on doing so every frame.
    void report_nan(const lua_utils::result_t& result);

    times_t times_;
    bool times_pending_ = false;
    bool nan_reported_ = false;
    std::string source_name_;
    // The message handler of the calls and the function that writes the times, kept in the
    // registry so that a tick allocates nothing of its own.
    lua::ref_t traceback_;
    lua::ref_t write_times_;
};
