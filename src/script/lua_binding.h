#pragma once

// Our small binding over the Lua 5.1 C API: owning states, registry references, protected
// calls with an error text and traceback, and tagged userdata blocks for the script types.
//
// Lua is compiled as C++, so a Lua error is a C++ exception that unwinds through our frames.
// Still, an error raised outside every protected call reaches the panic function and ends the
// process, and almost anything can raise: an allocation can run the collector, which runs the
// finalizers scripts installed; a table access can run a script's metamethod. So every use of a
// state that can allocate or touch script-visible tables runs inside `protect` (or inside a C
// function that Lua itself calls). What may run anywhere is said at each function.
//
// Scripts can reach and change the registry, metatables, environments and upvalues through the
// debug library. Nothing here trusts them: userdata blocks carry a tag checked together with
// their size, and every value fetched from the registry is type-checked before use.

#include <lauxlib.h>
#include <lua.h>

#include <cstdint>
#include <exception>
#include <expected>
#include <new>
#include <string>
#include <type_traits>

namespace lua {

// Owns one Lua state; destroying it closes the state, which frees every value Lua holds (and runs
// the finalizers of the script's own userdata, protected by Lua itself).
class state_t {
public:
    // The plain allocator of the C library.
    state_t();
    // Another allocator, e.g. one with a cap.
    state_t(lua_Alloc alloc, void* userdata);
    ~state_t();
    state_t(const state_t&) = delete;
    state_t& operator=(const state_t&) = delete;

    // Null when the state could not be made (no memory).
    lua_State* get() const { return L_; }

private:
    lua_State* L_ = nullptr;
};

// One value kept in the registry, released when the reference dies: release references before
// their state closes.
class ref_t {
public:
    ref_t() = default;
    ~ref_t() { reset(); }
    ref_t(ref_t&& other) noexcept : L_(other.L_), ref_(other.ref_) { other.ref_ = LUA_NOREF; }
    ref_t& operator=(ref_t&& other) noexcept;
    ref_t(const ref_t&) = delete;
    ref_t& operator=(const ref_t&) = delete;

    // Pops the top value into the registry; nil gives an invalid reference. Raises on memory
    // errors: call it inside a protected call.
    static ref_t pop(lua_State* L);

    bool valid() const { return ref_ != LUA_NOREF && ref_ != LUA_REFNIL; }
    // Pushes the value (nil when invalid). Allocates nothing and runs no script code: safe
    // anywhere. A script may have replaced the registry slot: check what arrives.
    void push(lua_State* L) const { lua_rawgeti(L, LUA_REGISTRYINDEX, ref_); }
    void reset();

private:
    lua_State* L_ = nullptr;
    int ref_ = LUA_NOREF;
};

namespace detail {

// The error value on top of the stack of a failed call with that status, popped, as text. After
// a memory error it also collects the state's garbage (protected).
std::string take_error(lua_State* L, int status);
// Raises a Lua error with that text. Used where a C++ exception of our own code would otherwise
// reach Lua's handler, which cannot tell what it was.
[[noreturn]] void raise(lua_State* L, const char* text);

template <typename F>
int protect_trampoline(lua_State* L) {
    auto* body = static_cast<F*>(lua_touserdata(L, 1));
    lua_settop(L, 0);
    const char* failure = nullptr;
    try {
        (*body)(L);
        return 0;
    } catch (const std::bad_alloc&) {
        failure = "not enough memory";
    } catch (const std::exception&) {
        failure = "internal error in a script binding";
    }
    raise(L, failure);
}

template <lua_CFunction F>
int guarded_trampoline(lua_State* L) {
    const char* failure = nullptr;
    try {
        return F(L);
    } catch (const std::bad_alloc&) {
        failure = "not enough memory";
    } catch (const std::exception&) {
        failure = "internal error in a script binding";
    }
    raise(L, failure);
}

}  // namespace detail

// Runs body(L) on a fresh stack frame of its own under lua_cpcall: whatever it raises (a script's
// metamethod or finalizer, memory) comes back as the error's text; nothing it leaves on the
// stack survives. Safe anywhere.
template <typename F>
std::expected<void, std::string> protect(lua_State* L, F&& body) {
    using body_t = std::remove_reference_t<F>;
    const int status =
        lua_cpcall(L, &detail::protect_trampoline<body_t>, const_cast<void*>(static_cast<const void*>(&body)));
    if (status == 0) return {};
    return std::unexpected(detail::take_error(L, status));
}

// A C function for Lua whose C++ exceptions become Lua errors.
template <lua_CFunction F>
constexpr lua_CFunction guarded() {
    return &detail::guarded_trampoline<F>;
}

// The message handler that `call` uses: the error message followed by a stack traceback. For
// lua_pcall where the handler sits on the stack already.
int traceback(lua_State* L);

// Calls the function below its `nargs` arguments with the traceback handler. On success leaves
// `nresults` results (LUA_MULTRET: all); on failure returns the error text: the message (with
// the chunk name and line for an error with a position) and the stack traceback. Pushes the
// handler, so call it inside a protected call.
std::expected<void, std::string> call(lua_State* L, int nargs, int nresults);

// Loads a text chunk (a precompiled one is refused) under `chunk_name` and leaves it on the
// stack, or returns the syntax error. Call it inside a protected call.
std::expected<void, std::string> load_text(lua_State* L, const std::string& text, const std::string& chunk_name);

// The text of a value as print and error messages show it: a string as it is, a number as Lua
// writes numbers (fourteen significant digits), anything else empty. Converts a copy: call it
// inside a protected call.
std::string to_text(lua_State* L, int index);

// Userdata blocks of the script types: a tag, then the value. A block is recognised by its size
// and tag, never by its metatable, which scripts can swap with debug.setmetatable.
template <typename T>
struct block_t {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>,
                  "blocks have no finalizer: their values must need none");
    uint32_t tag;
    T value;
};

template <typename T>
T* to_block(lua_State* L, int index, uint32_t tag) {
    if (lua_type(L, index) != LUA_TUSERDATA || lua_objlen(L, index) != sizeof(block_t<T>)) return nullptr;
    auto* block = static_cast<block_t<T>*>(lua_touserdata(L, index));
    return block->tag == tag ? &block->value : nullptr;
}

// Pushes the metatable registered under `key` (a light userdata key of the registry) onto the
// value on top of the stack, when the registry still holds a table there.
void set_registered_metatable(lua_State* L, const void* key);

template <typename T>
void push_block(lua_State* L, const T& value, uint32_t tag, const void* metatable_key) {
    void* memory = lua_newuserdata(L, sizeof(block_t<T>));
    new (memory) block_t<T>{tag, value};
    if (metatable_key) set_registered_metatable(L, metatable_key);
}

}  // namespace lua
