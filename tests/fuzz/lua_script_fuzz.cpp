// Fuzz entry point of script loading: any text is loaded as a chunk in the scripts' environment
// and run there, with the script types and print at hand. Loading and running must end in a
// result or an error text, never a crash. A production's own scripts may loop or allocate for
// as long as they like; the fuzzer may not, so this harness caps memory, instructions and time,
// and keeps scripts from removing its hook.

#include "engine/lua_utils.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

constexpr std::size_t memory_cap = std::size_t{64} << 20;
constexpr int hook_every = 1000;     // instructions
constexpr int budget_hooks = 200;    // hook calls before every further one raises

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    limits_t limits;
    g_limits = &limits;
    {
        lua::state_t state(&capped_alloc, &limits);
        lua_State* L = state.get();
        if (!L) return 0;
        lua_utils::init_state(L);
        const std::string text(reinterpret_cast<const char*>(data), size);
        (void)lua::protect(L, [&](lua_State* L) {
            lua_getfield(L, LUA_GLOBALSINDEX, "debug");
            if (lua_istable(L, -1)) {
                lua_pushnil(L);
                lua_setfield(L, -2, "sethook");
            }
            lua_pop(L, 1);
            lua_sethook(L, &stop_long_runs, LUA_MASKCOUNT, hook_every);
            if (!lua::load_text(L, text, "=fuzz")) return;
            if (!lua::call(L, 0, 1)) return;
            (void)lua_utils::read_result(L, -1);
        });
    }
    if (limits.used != 0) __builtin_trap();  // every block Lua took is given back at close
    g_limits = nullptr;
    return 0;
}
