#include "script/lua_binding.h"

#include <cstdlib>

namespace lua {

namespace {

void* plain_alloc(void*, void* block, size_t, size_t size) {
    if (size == 0) {
        std::free(block);
        return nullptr;
    }
    return std::realloc(block, size);
}

// A traceback in the form of Lua's own: the first 12 levels and the last 10.
constexpr int traceback_head = 12;
constexpr int traceback_tail = 10;

void push_frame(lua_State* L, lua_Debug& ar) {
    lua_getinfo(L, "Snl", &ar);
    lua_pushfstring(L, "\n\t%s:", ar.short_src);
    if (ar.currentline > 0) lua_pushfstring(L, "%d:", ar.currentline);
    if (*ar.namewhat != '\0') {
        lua_pushfstring(L, " in function '%s'", ar.name);
    } else if (*ar.what == 'm') {
        lua_pushliteral(L, " in main chunk");
    } else if (*ar.what == 'C' || *ar.what == 't') {
        lua_pushliteral(L, " ?");
    } else {
        lua_pushfstring(L, " in function <%s:%d>", ar.short_src, ar.linedefined);
    }
}

// The deepest level on the stack. Finding a level walks the stack from the top, so the levels are
// searched for, not counted one by one: a stack overflow leaves tens of thousands of them.
int last_level(lua_State* L) {
    lua_Debug ar;
    int known = 1, beyond = 1;
    while (lua_getstack(L, beyond, &ar)) {
        known = beyond;
        beyond *= 2;
    }
    while (known < beyond) {
        const int middle = known + (beyond - known) / 2;
        if (lua_getstack(L, middle, &ar)) {
            known = middle + 1;
        } else {
            beyond = middle;
        }
    }
    return beyond - 1;
}

}  // namespace

// The message, then where the error came from.
int traceback(lua_State* L) {
    if (lua_type(L, 1) != LUA_TSTRING && lua_type(L, 1) != LUA_TNUMBER) {
        lua_pushfstring(L, "(error object is a %s value)", luaL_typename(L, 1));
        lua_replace(L, 1);
    }
    lua_settop(L, 1);
    lua_pushliteral(L, "\nstack traceback:");
    const int last = last_level(L);
    lua_Debug ar;
    for (int level = 1; level <= last; ++level) {
        if (level == traceback_head + 1 && last > traceback_head + traceback_tail) {
            lua_pushliteral(L, "\n\t...");
            level = last - traceback_tail;
            continue;
        }
        if (!lua_getstack(L, level, &ar)) break;
        push_frame(L, ar);
        lua_concat(L, lua_gettop(L));
    }
    lua_concat(L, lua_gettop(L));
    return 1;
}

namespace {

int release_ref(lua_State* L) {
    luaL_unref(L, LUA_REGISTRYINDEX, *static_cast<const int*>(lua_touserdata(L, 1)));
    return 0;
}

int collect_garbage(lua_State* L) {
    lua_gc(L, LUA_GCCOLLECT, 0);
    return 0;
}

// A call that ran out of memory leaves what it built unreachable but uncollected, and the
// collector, paced by the memory in use, would not come back to it for the rest of the show.
// Protected: a full cycle runs the finalizers scripts installed. Should even this call find no
// memory, the state stays as it is.
void collect_after_memory_error(lua_State* L) {
    if (lua_cpcall(L, &collect_garbage, nullptr) != 0) lua_pop(L, 1);
}

}  // namespace

state_t::state_t() : state_t(&plain_alloc, nullptr) {}

state_t::state_t(lua_Alloc alloc, void* userdata) : L_(lua_newstate(alloc, userdata)) {}

state_t::~state_t() {
    if (L_) lua_close(L_);
}

ref_t& ref_t::operator=(ref_t&& other) noexcept {
    if (this != &other) {
        reset();
        L_ = other.L_;
        ref_ = other.ref_;
        other.ref_ = LUA_NOREF;
    }
    return *this;
}

ref_t ref_t::pop(lua_State* L) {
    ref_t ref;
    ref.L_ = L;
    ref.ref_ = luaL_ref(L, LUA_REGISTRYINDEX);
    return ref;
}

void ref_t::reset() {
    if (L_ && valid()) {
        // Protected: even this small call may allocate, and so run the collector.
        if (lua_cpcall(L_, &release_ref, &ref_) != 0) lua_pop(L_, 1);
    }
    ref_ = LUA_NOREF;
}

namespace detail {

std::string take_error(lua_State* L, int status) {
    std::string text;
    if (status == LUA_ERRRUN || status == LUA_ERRSYNTAX || status == LUA_ERRMEM || status == LUA_ERRERR) {
        if (lua_type(L, -1) == LUA_TSTRING) {
            size_t length = 0;
            const char* message = lua_tolstring(L, -1, &length);
            text.assign(message, length);
        } else {
            text = std::string("(error object is a ") + luaL_typename(L, -1) + " value)";
        }
    } else {
        text = "unknown error";
    }
    lua_pop(L, 1);
    if (status == LUA_ERRMEM) collect_after_memory_error(L);
    return text;
}

void raise(lua_State* L, const char* text) {
    lua_pushstring(L, text);
    lua_error(L);
    std::abort();  // lua_error does not return
}

}  // namespace detail

std::expected<void, std::string> call(lua_State* L, int nargs, int nresults) {
    const int function = lua_gettop(L) - nargs;
    lua_pushcfunction(L, &traceback);
    lua_insert(L, function);
    const int status = lua_pcall(L, nargs, nresults, function);
    if (status != 0) {
        auto error = detail::take_error(L, status);
        lua_remove(L, function);
        return std::unexpected(std::move(error));
    }
    lua_remove(L, function);
    return {};
}

std::expected<void, std::string> load_text(lua_State* L, const std::string& text, const std::string& chunk_name) {
    const int status = luaL_loadbuffer(L, text.data(), text.size(), chunk_name.c_str());
    if (status != 0) return std::unexpected(detail::take_error(L, status));
    return {};
}

std::string to_text(lua_State* L, int index) {
    const int type = lua_type(L, index);
    if (type != LUA_TSTRING && type != LUA_TNUMBER) return {};
    lua_pushvalue(L, index);
    size_t length = 0;
    const char* text = lua_tolstring(L, -1, &length);
    std::string result(text, length);
    lua_pop(L, 1);
    return result;
}

void set_registered_metatable(lua_State* L, const void* key) {
    lua_pushlightuserdata(L, const_cast<void*>(key));
    lua_rawget(L, LUA_REGISTRYINDEX);
    if (lua_type(L, -1) == LUA_TTABLE) {
        lua_setmetatable(L, -2);
    } else {
        lua_pop(L, 1);
    }
}

}  // namespace lua
