#pragma once

// The environment every script of the production runs in: the libraries it may use, print, the
// panic handler and the script types (float2, float3, float4, color, and the "value" and "vars"
// proxies to operator variables).
//
// Libraries: base (with coroutine), string, math, table, debug and os; not io or package.
// Scripts read no files, start no programs and end no process: dofile, loadfile, os.execute,
// os.exit, os.remove, os.rename, os.tmpname and os.setlocale (which would change number parsing
// for the whole process) are removed, and os.date accepts only the portable conversions. Chunks
// are loaded as text only, everywhere (load and loadstring included).
//
// Values made by scripts are copies owned by Lua. The proxies hold raw pointers: the variable or
// operator must outlive the state.

#include "core/op_var_value.h"
#include "script/lua_binding.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

class op_var_base_t;

// An operator's variables by their script names (op_base_t::script_names).
using script_var_names_t = std::unordered_map<std::string, std::shared_ptr<op_var_base_t>>;

namespace lua_utils {

// Prepares a new state, once, before any script text is loaded. Nothing can fail but memory,
// which is logged.
void init_state(lua_State* L);
// What the global "print" logs: its first argument as text, at INF.
void lua_print(const std::string& text);
// The panic function: logs "Lua panic: {}" at WRN. Lua ends the process after it. Every use of
// a state here is protected, so it runs only if that ever fails.
int lua_panic(lua_State* L);

// The first value a script call returned, read out of the state so that it outlives the stack.
struct result_t {
    int type = LUA_TNONE;  // the Lua type; LUA_TNONE when nothing was returned
    double number = 0.0;
    bool boolean = false;
    // A value of a script type (float2, float3, float4, color) or an opaque int2, int3, int4 or
    // float4x4 copy; empty for any other userdata.
    op_var_value_t userdata;
};
// Reads the value at `index`. Allocates nothing: safe anywhere.
result_t read_result(lua_State* L, int index);
void read_result(lua_State* L, int index, result_t& out);
// Whether a number, or a float component of a value, is NaN: what a script's 0/0 leaves behind.
bool has_nan(const op_var_value_t& value);
bool has_nan(const result_t& result);

// The value at `index` in exactly the form a variable of `type` takes (a boolean for bool, a
// whole number within int32 for int, a number for float, a value of exactly the script type for
// the vectors, colours and int vectors), else the empty value. Allocates nothing.
op_var_value_t to_var_value(lua_State* L, int index, int type);
// The variable's current value as scripts see it: bool and numbers, copies of vectors and
// colours, opaque copies of int vectors; nil for the matrices.
void push_var(lua_State* L, const op_var_base_t& var);
// A copy of a value as scripts see it (nil for the empty value and the matrices).
void push_value(lua_State* L, const op_var_value_t& value);

// The proxies. Nothing in the player hands them to scripts yet; these put one on the stack.
// Inside a protected call.
void push_var_value(lua_State* L, op_var_base_t* var);
void push_op_vars(lua_State* L, const script_var_names_t* names);

}  // namespace lua_utils

// "value": one operator variable, read and written through the key "value".
struct lua_var_value_t {
    op_var_base_t* var = nullptr;

    static int get(lua_State* L);
    static int set(lua_State* L);
};

// "vars": the variables of one operator, by their script names.
struct lua_op_vars_proxy_t {
    const script_var_names_t* names = nullptr;

    static int get(lua_State* L);
    static int set(lua_State* L);
};
