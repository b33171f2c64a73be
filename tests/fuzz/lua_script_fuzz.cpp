// Fuzz entry point of script loading: any text is loaded as a parameter's script (in the scripts'
// environment, with the camera type of camera scripts too), its top level run, then up to three
// ticks with the frame's times written into its state table. Loading and running must end in a
// result or an error text, never a crash. A production's own scripts may loop or allocate for as
// long as they like; the fuzzer may not, so this harness caps memory, instructions and time, and
// keeps scripts from removing its hook.

#include "core/op_frame_ctx.h"
#include "ops/op_parameter/op_script.h"
#include "script/lua_camera.h"
#include "script/lua_utils.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

constexpr std::size_t memory_cap = std::size_t{64} << 20;
constexpr int hook_every = 1000;   // instructions
constexpr int budget_hooks = 200;  // hook calls before every further one raises

struct limits_t {
    std::size_t used = 0;
    int hooks = 0;
    // Library calls can do much work for one instruction (string.rep in a loop): time counts too.
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
};

limits_t* g_limits = nullptr;

void* capped_alloc(void* userdata, void* block, std::size_t old_size, std::size_t new_size) {
    auto* limits = static_cast<limits_t*>(userdata);
    if (new_size == 0) {
        std::free(block);
        limits->used -= old_size;
        return nullptr;
    }
    if (new_size > old_size && limits->used + (new_size - old_size) > memory_cap) return nullptr;
    void* grown = std::realloc(block, new_size);
    if (grown) limits->used = limits->used - old_size + new_size;
    return grown;
}

// Once the budget or the time is spent the hook runs, and raises, at every instruction of the
// thread, so a script that catches the error with pcall meets it again at once, outside it too.
void stop_long_runs(lua_State* L, lua_Debug*) {
    if (++g_limits->hooks <= budget_hooks && std::chrono::steady_clock::now() < g_limits->deadline) return;
    lua_sethook(L, &stop_long_runs, LUA_MASKCOUNT, 1);
    luaL_error(L, "instruction budget of the fuzz harness spent");
}

void remove_sethook(lua_State* L) {
    lua_getfield(L, LUA_GLOBALSINDEX, "debug");
    if (lua_istable(L, -1)) {
        lua_pushnil(L);
        lua_setfield(L, -2, "sethook");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    limits_t limits;
    g_limits = &limits;
    {
        op_parameter_t::op_script_t script(&capped_alloc, &limits);
        lua_State* L = script.lua_state.get();
        if (!L) return 0;
        (void)lua::protect(L, [](lua_State* L) {
            lua_camera::register_type(L);
            remove_sethook(L);
        });
        // Hooks are inherited by the coroutines a script makes.
        lua_sethook(L, &stop_long_runs, LUA_MASKCOUNT, hook_every);
        script.load_text(std::string(reinterpret_cast<const char*>(data), size), "=fuzz");
        op_frame_ctx_t ctx;
        for (int frame = 0; frame < 3 && script.enabled; ++frame) {
            ctx.engine_time = int64_t{frame} * 500000000;
            ctx.local_time = ctx.engine_time / 2;
            ctx.delta_time = 16666667;
            script.set_times(ctx);
            (void)script.tick(static_cast<float>(frame) * 0.5f);
        }
    }
    if (limits.used != 0) __builtin_trap();  // every block Lua took is given back at close
    g_limits = nullptr;
    return 0;
}
