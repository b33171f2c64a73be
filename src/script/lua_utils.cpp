/*
 * Prepares script states and converts values between Lua and operator variables. Each script type
 * is a userdata block tagged by script_type, and the tag's address keys the type's metatable in
 * the registry. prepare opens a reduced standard library, replaces print and wraps os.date, and
 * registers float2, float3, float4 and color with fields, operators and methods. It also registers
 * two proxy types that read and write operator variables. to_var_value and push_value convert in
 * each direction by variable type, read_result captures a returned value, and has_nan inspects
 * values and results. init_state installs the panic handler and then runs prepare inside a
 * protected call.
 */
#include "script/lua_utils.h"

#include "core/logger.h"
#include "core/op_vars.h"

#include <lualib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace {

// The tag of each script type's blocks (checked with the block's size); the tag's address is
// also the registry key of the type's metatable.
template <typename T>
struct script_type;
// Blocks of equal size are told apart only by these tags, so each type needs a tag of its own.
template <>
struct script_type<float2> {
    static constexpr uint32_t tag = 0x5a4c0001;
    static constexpr const char* name = "float2";
};
template <>
struct script_type<float3> {
    static constexpr uint32_t tag = 0x5a4c0002;
    static constexpr const char* name = "float3";
};
template <>
struct script_type<float4> {
    static constexpr uint32_t tag = 0x5a4c0003;
    static constexpr const char* name = "float4";
};
template <>
struct script_type<color> {
    static constexpr uint32_t tag = 0x5a4c0004;
    static constexpr const char* name = "color";
};
template <>
struct script_type<int2_t<int>> {
    static constexpr uint32_t tag = 0x5a4c0005;
    static constexpr const char* name = "int2";
};
template <>
struct script_type<int3_t<int>> {
    static constexpr uint32_t tag = 0x5a4c0006;
    static constexpr const char* name = "int3";
};
template <>
struct script_type<int4_t<int>> {
    static constexpr uint32_t tag = 0x5a4c0007;
    static constexpr const char* name = "int4";
};
template <>
struct script_type<float4x4> {
    static constexpr uint32_t tag = 0x5a4c0008;
    static constexpr const char* name = "float4x4";
};
template <>
struct script_type<lua_var_value_t> {
    static constexpr uint32_t tag = 0x5a4c0009;
    static constexpr const char* name = "value";
};
template <>
struct script_type<lua_op_vars_proxy_t> {
    static constexpr uint32_t tag = 0x5a4c000a;
    static constexpr const char* name = "vars";
};

// Int vectors and matrices are opaque to scripts: no metatable, no fields.
template <typename T>
constexpr bool is_opaque = std::is_same_v<T, int2_t<int>> || std::is_same_v<T, int3_t<int>> ||
                           std::is_same_v<T, int4_t<int>> || std::is_same_v<T, float4x4>;

template <typename T>
T* to(lua_State* L, int index) {
    // Null unless the value is a userdata of exactly T's block size that carries T's tag.
    return lua::to_block<T>(L, index, script_type<T>::tag);
}

[[noreturn]] void type_error(lua_State* L, int index, const char* expected) {
    luaL_typerror(L, index, expected);
    std::abort();  // luaL_typerror raises
}

template <typename T>
T& check(lua_State* L, int index) {
    // The reference points into the userdata itself, so a write through it changes the script's
    // value.
    if (T* value = to<T>(L, index)) return *value;
    type_error(L, index, script_type<T>::name);
}

template <typename T>
void push(lua_State* L, const T& value) {
    // Opaque types are pushed with no metatable, so scripts see a bare userdata with no fields or
    // operators.
    lua::push_block(L, value, script_type<T>::tag, is_opaque<T> ? nullptr : &script_type<T>::tag);
}

// ---- the vector types and colour ---------------------------------------------------------

struct field_t {
    const char* name;
    // The byte offset of one float inside the type; component reads and writes through it.
    std::size_t offset;
};

// The number fields of each type; the first `components` are its components, in order (colour
// also answers "z" for blue).
template <typename T>
struct fields_of;
template <>
struct fields_of<float2> {
    static constexpr int components = 2;
    static constexpr field_t list[] = {{"x", offsetof(float2, x)}, {"y", offsetof(float2, y)}};
};
template <>
struct fields_of<float3> {
    static constexpr int components = 3;
    static constexpr field_t list[] = {
        {"x", offsetof(float3, x)}, {"y", offsetof(float3, y)}, {"z", offsetof(float3, z)}};
};
template <>
struct fields_of<float4> {
    static constexpr int components = 4;
    static constexpr field_t list[] = {
        {"x", offsetof(float4, x)}, {"y", offsetof(float4, y)}, {"z", offsetof(float4, z)}, {"w", offsetof(float4, w)}};
};
template <>
struct fields_of<color> {
    // The extra "z" entry sits past the four components. Arithmetic, equality and tostring loop
    // only over the first four and ignore it, but indexing still finds it as an alias for blue.
    static constexpr int components = 4;
    static constexpr field_t list[] = {{"r", offsetof(color, r)},
                                       {"g", offsetof(color, g)},
                                       {"b", offsetof(color, b)},
                                       {"a", offsetof(color, a)},
                                       {"z", offsetof(color, b)}};
};

template <typename T>
float& component(T& value, std::size_t offset) {
    // Reinterprets the bytes at offset as a float. Offsets come only from the fields_of tables, so
    // they always name a float member.
    return *reinterpret_cast<float*>(reinterpret_cast<char*>(&value) + offset);
}
template <typename T>
float component(const T& value, std::size_t offset) {
    return *reinterpret_cast<const float*>(reinterpret_cast<const char*>(&value) + offset);
}

template <typename T, typename Op>
T component_wise(const T& a, const T& b, Op op) {
    // Value-initialized, so any member outside the listed components stays zero.
    T result{};
    for (int i = 0; i < fields_of<T>::components; ++i) {
        const std::size_t offset = fields_of<T>::list[i].offset;
        component(result, offset) = op(component(a, offset), component(b, offset));
    }
    return result;
}

const field_t* find_field(const field_t* begin, const field_t* end, lua_State* L, int key) {
    // Non-string keys return null, so numeric indexes such as v[1] never reach a component.
    if (lua_type(L, key) != LUA_TSTRING) return nullptr;
    const char* name = lua_tostring(L, key);
    for (const field_t* f = begin; f != end; ++f) {
        if (std::strcmp(f->name, name) == 0) return f;
    }
    return nullptr;
}

template <typename T>
struct methods_of {
    // Types without methods get a list holding only the terminator. register_vector_type tests its
    // first name to decide whether to register functions at all.
    static constexpr luaL_Reg list[] = {{nullptr, nullptr}};
};

const luaL_Reg* find_method(const luaL_Reg* list, lua_State* L, int key) {
    if (lua_type(L, key) != LUA_TSTRING) return nullptr;
    const char* name = lua_tostring(L, key);
    for (const luaL_Reg* m = list; m->name; ++m) {
        if (std::strcmp(m->name, name) == 0) return m;
    }
    return nullptr;
}

template <typename T>
int vector_index(lua_State* L) {
    const T& self = check<T>(L, 1);
    const auto& fields = fields_of<T>::list;
    // Fields are checked before methods. A method is pushed as a plain C function, so v:dot(w)
    // passes v as argument 1. An unknown key gives nil instead of an error.
    if (const field_t* f = find_field(std::begin(fields), std::end(fields), L, 2)) {
        lua_pushnumber(L, component(self, f->offset));
    } else if (const luaL_Reg* m = find_method(methods_of<T>::list, L, 2)) {
        lua_pushcfunction(L, m->func);
    } else {
        lua_pushnil(L);
    }
    return 1;
}

template <typename T>
int vector_newindex(lua_State* L) {
    T& self = check<T>(L, 1);
    const auto& fields = fields_of<T>::list;
    const field_t* f = find_field(std::begin(fields), std::end(fields), L, 2);
    // An unknown key raises an error naming it when it is a string, and naming its type otherwise.
    // For example, v[1] = 0 reports a field of type number.
    if (!f) {
        if (lua_type(L, 2) == LUA_TSTRING)
            return luaL_error(L, "%s has no field '%s'", script_type<T>::name, lua_tostring(L, 2));
        return luaL_error(L, "%s has no field of type %s", script_type<T>::name, luaL_typename(L, 2));
    }
    // The Lua number is narrowed to float when stored.
    component(self, f->offset) = static_cast<float>(luaL_checknumber(L, 3));
    return 0;
}

template <typename T>
int vector_add(lua_State* L) {
    // Both operands must be blocks of the same T. Adding a number or a float2 to a float3 raises a
    // type error on that argument.
    push(L, component_wise(check<T>(L, 1), check<T>(L, 2), [](float a, float b) { return a + b; }));
    return 1;
}

template <typename T>
int vector_sub(lua_State* L) {
    push(L, component_wise(check<T>(L, 1), check<T>(L, 2), [](float a, float b) { return a - b; }));
    return 1;
}

// The number comes first: s * v.
template <typename T>
int vector_mul(lua_State* L) {
    const float s = static_cast<float>(luaL_checknumber(L, 1));
    const T& v = check<T>(L, 2);
    // Only number-times-vector works: v * 2 puts the vector at argument 1 and fails
    // luaL_checknumber. The lambda ignores its second operand, so v is passed twice. For example,
    // 2 * float3(1, 2, 3) gives 2, 4, 6.
    push(L, component_wise(v, v, [s](float a, float) { return s * a; }));
    return 1;
}

template <typename T>
int vector_eq(lua_State* L) {
    const T* a = to<T>(L, 1);
    const T* b = to<T>(L, 2);
    // Operands of different types, or values that are not blocks, compare unequal instead of
    // raising. The same block compares equal without reading it. A NaN component makes two
    // distinct blocks unequal.
    bool equal = a && b;
    if (equal && a != b) {
        for (int i = 0; i < fields_of<T>::components; ++i) {
            const std::size_t offset = fields_of<T>::list[i].offset;
            equal = equal && component(*a, offset) == component(*b, offset);
        }
    }
    lua_pushboolean(L, equal);
    return 1;
}

// "x: 1 y: 2": each component as a single-precision float in general notation.
template <typename T>
int vector_tostring(lua_State* L) {
    const T& self = check<T>(L, 1);
    std::string text;
    // Only the first components are printed, so a colour prints r, g, b and a but not its z alias.
    // For example, float2(1, 2.5) prints "x: 1 y: 2.5".
    for (int i = 0; i < fields_of<T>::components; ++i) {
        char number[32];
        std::snprintf(number, sizeof(number), "%g", static_cast<double>(component(self, fields_of<T>::list[i].offset)));
        if (i > 0) text += ' ';
        text += fields_of<T>::list[i].name;
        text += ": ";
        text += number;
    }
    lua_pushlstring(L, text.data(), text.size());
    return 1;
}

int float2_dot(lua_State* L) {
    const float2& a = check<float2>(L, 1);
    const float2& b = check<float2>(L, 2);
    // The products are computed in float and widened to a Lua number only when pushed.
    lua_pushnumber(L, a.x * b.x + a.y * b.y);
    return 1;
}

int float3_dot(lua_State* L) {
    lua_pushnumber(L, dot(check<float3>(L, 1), check<float3>(L, 2)));
    return 1;
}

int float3_cross(lua_State* L) {
    // Each call pushes a new float3 block; the operands are not changed.
    push(L, cross(check<float3>(L, 1), check<float3>(L, 2)));
    return 1;
}

int float3_normalize(lua_State* L) {
    push(L, normalize(check<float3>(L, 1)));
    return 1;
}

int float3_length(lua_State* L) {
    lua_pushnumber(L, length(check<float3>(L, 1)));
    return 1;
}

template <>
struct methods_of<float2> {
    // Methods are wrapped with guarded, so a C++ exception from the maths becomes a Lua error and
    // does not unwind through Lua unseen.
    static constexpr luaL_Reg list[] = {{"dot", lua::guarded<float2_dot>()}, {nullptr, nullptr}};
};
template <>
struct methods_of<float3> {
    static constexpr luaL_Reg list[] = {{"dot", lua::guarded<float3_dot>()},
                                        {"cross", lua::guarded<float3_cross>()},
                                        {"normalize", lua::guarded<float3_normalize>()},
                                        {"length", lua::guarded<float3_length>()},
                                        {nullptr, nullptr}};
};

// The arguments of T.new, also when called as T:new(...): the first argument is then the type's
// table (the constructor's upvalue). Returns the index of the first component; raises on any
// other number of arguments.
int constructor_arguments(lua_State* L, const char* type, int at_least, int at_most) {
    int count = lua_gettop(L);
    int first = 1;
    // Example: float3:new(1, 2, 3) has 4 values on the stack and argument 1 is the type table, so
    // first becomes 2 and count becomes 3.
    if (count > 0 && lua_rawequal(L, 1, lua_upvalueindex(1))) {
        ++first;
        --count;
    }
    if (count < at_least || count > at_most) {
        // The count in the message excludes the type table, so colon calls and dot calls report
        // the same number.
        if (at_least == at_most) return luaL_error(L, "%s.new takes %d arguments, not %d", type, at_least, count);
        return luaL_error(L, "%s.new takes %d or %d arguments, not %d", type, at_least, at_most, count);
    }
    return first;
}

float number_argument(lua_State* L, int index) {
    return static_cast<float>(luaL_checknumber(L, index));
}

int float2_new(lua_State* L) {
    const int i = constructor_arguments(L, "float2", 2, 2);
    push(L, float2(number_argument(L, i), number_argument(L, i + 1)));
    return 1;
}

int float3_new(lua_State* L) {
    const int i = constructor_arguments(L, "float3", 3, 3);
    push(L, float3(number_argument(L, i), number_argument(L, i + 1), number_argument(L, i + 2)));
    return 1;
}

int float4_new(lua_State* L) {
    const int i = constructor_arguments(L, "float4", 4, 4);
    push(L, float4(number_argument(L, i), number_argument(L, i + 1), number_argument(L, i + 2),
                   number_argument(L, i + 3)));
    return 1;
}

int color_new(lua_State* L) {
    const int i = constructor_arguments(L, "color", 3, 4);
    // Alpha defaults to 1 when only three components are given. For example, color:new(1, 0, 0)
    // has a top of 4 and i of 2, so 4 >= 5 fails and alpha is 1.
    const float a = lua_gettop(L) >= i + 3 ? number_argument(L, i + 3) : 1.0f;
    push(L, color(number_argument(L, i), number_argument(L, i + 1), number_argument(L, i + 2), a));
    return 1;
}

// The metatable of T in the registry, and the global table of T with its constructor (when it
// has one) and functions.
template <typename T>
void register_type(lua_State* L, const luaL_Reg* metamethods, lua_CFunction constructor, const luaL_Reg* functions) {
    // The registry slot is keyed by the tag's address, which push and set_registered_metatable
    // look up later.
    lua_pushlightuserdata(L, const_cast<uint32_t*>(&script_type<T>::tag));
    lua_newtable(L);
    luaL_register(L, nullptr, metamethods);
    lua_rawset(L, LUA_REGISTRYINDEX);

    lua_newtable(L);
    if (constructor) {
        // The global table is duplicated so the copy becomes the constructor's upvalue, which
        // constructor_arguments compares against to spot colon calls. A type with no constructor
        // and no functions still gets an empty global table.
        lua_pushvalue(L, -1);
        lua_pushcclosure(L, constructor, 1);
        lua_setfield(L, -2, "new");
    }
    if (functions) luaL_register(L, nullptr, functions);
    lua_setfield(L, LUA_GLOBALSINDEX, script_type<T>::name);
}

template <typename T>
void register_vector_type(lua_State* L, lua_CFunction constructor, bool arithmetic, bool subtraction) {
    const luaL_Reg all[] = {{"__index", lua::guarded<vector_index<T>>()},
                            {"__newindex", lua::guarded<vector_newindex<T>>()},
                            {"__eq", lua::guarded<vector_eq<T>>()},
                            {"__tostring", lua::guarded<vector_tostring<T>>()},
                            {"__add", arithmetic ? lua::guarded<vector_add<T>>() : nullptr},
                            {"__mul", arithmetic ? lua::guarded<vector_mul<T>>() : nullptr},
                            {"__sub", subtraction ? lua::guarded<vector_sub<T>>() : nullptr},
                            {nullptr, nullptr}};
    // The optional entries sit last: cut the list at the first missing one.
    luaL_Reg metamethods[std::size(all)];
    std::size_t count = 0;
    // The order add, mul, sub decides what survives the cut. float4, with subtraction off, keeps
    // add and mul. color, with arithmetic off, stops at add and keeps only the four fixed entries.
    // Arithmetic off with subtraction on would drop sub as well.
    while (all[count].name && all[count].func) {
        metamethods[count] = all[count];
        ++count;
    }
    metamethods[count] = {nullptr, nullptr};
    // A null first name marks a type without methods, and nullptr then skips registering functions
    // into the global table.
    register_type<T>(L, metamethods, constructor, methods_of<T>::list[0].name ? methods_of<T>::list : nullptr);
}

// ---- variables ---------------------------------------------------------------------------

bool is_key(lua_State* L, int index, const char* expected) {
    if (lua_type(L, index) != LUA_TSTRING) return false;
    size_t length = 0;
    const char* key = lua_tolstring(L, index, &length);
    // Comparing lengths first means a key with an embedded zero byte, such as "value" followed by
    // more bytes, does not match.
    return length == std::strlen(expected) && std::memcmp(key, expected, length) == 0;
}

void write_var(lua_State* L, op_var_base_t& var, int index) {
    const op_var_value_t value = lua_utils::to_var_value(L, index, var.type);
    // A value that does not convert to the variable's type comes back with type none and is
    // dropped silently. The variable keeps its old value and the script gets no error.
    if (value.type != op_var_type_none) var.set_value(value);
}

// The operator's variable under the script name at `key` (a string, or a number as its text).
op_var_base_t* find_script_var(lua_State* L, const script_var_names_t& names, int key) {
    const int type = lua_type(L, key);
    // Numeric keys are looked up by their text, so vars[1] finds a variable named "1". to_text
    // converts a copy, so the key on the stack stays a number.
    if (type != LUA_TSTRING && type != LUA_TNUMBER) return nullptr;
    const auto found = names.find(lua::to_text(L, key));
    return found == names.end() ? nullptr : found->second.get();
}

// ---- print, os.date ------------------------------------------------------------------------

int print_function(lua_State* L) {
    // Only the first argument is printed. A value that is neither a string nor a number prints as
    // an empty line.
    lua_utils::lua_print(lua::to_text(L, 1));
    return 0;
}

// The conversions every C library's strftime knows; any other can end the process on Windows.
bool is_portable_date_format(const char* format) {
    // The "!" prefix is skipped before checking. A "*t" format returns a table and never reaches
    // strftime.
    if (*format == '!') ++format;
    if (std::strncmp(format, "*t", 2) == 0) return true;
    for (const char* s = format; *s; ++s) {
        // A lone "%" at the end is skipped rather than refused. For example, "%Y-%m-%d" passes,
        // while "%e" fails the list and is refused.
        if (*s != '%' || s[1] == '\0') continue;
        ++s;
        if (!std::strchr("aAbBcdHIjmMpSUwWxXyYZ%", *s)) return false;
    }
    return true;
}

int checked_os_date(lua_State* L) {
    // Formats that are not strings, and absent formats, go straight to the original os.date.
    if (lua_type(L, 1) == LUA_TSTRING && !is_portable_date_format(lua_tostring(L, 1))) {
        return luaL_argerror(L, 1, "unsupported conversion in the date format");
    }
    // Upvalue 1 is the original os.date. It is inserted below the arguments and called
    // unprotected, so its errors propagate to the caller, and all its results are returned.
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, lua_gettop(L) - 1, LUA_MULTRET);
    return lua_gettop(L);
}

void open_library(lua_State* L, lua_CFunction open, const char* name) {
    // The opener is called through Lua with the library name as its argument, as Lua 5.1 openers
    // expect.
    lua_pushcfunction(L, open);
    lua_pushstring(L, name);
    lua_call(L, 1, 0);
}

void remove_unsafe_functions(lua_State* L) {
    // dofile and loadfile read files from disk, and are removed as globals.
    for (const char* name : {"dofile", "loadfile"}) {
        lua_pushnil(L);
        lua_setfield(L, LUA_GLOBALSINDEX, name);
    }
    lua_getfield(L, LUA_GLOBALSINDEX, LUA_OSLIBNAME);
    // A missing or replaced os table leaves the os entries as they are.
    if (lua_type(L, -1) != LUA_TTABLE) return;
    for (const char* name : {"execute", "exit", "remove", "rename", "tmpname", "setlocale"}) {
        lua_pushnil(L);
        lua_setfield(L, -2, name);
    }
    // The original os.date is fetched before the field is overwritten, so it can become the
    // wrapper's upvalue.
    lua_getfield(L, -1, "date");
    lua_pushcclosure(L, lua::guarded<checked_os_date>(), 1);
    lua_setfield(L, -2, "date");
    lua_pop(L, 1);
}

void prepare(lua_State* L) {
    // Only these six libraries are opened. The base library takes an empty name so its functions
    // land in the globals.
    open_library(L, luaopen_base, "");
    open_library(L, luaopen_string, LUA_STRLIBNAME);
    open_library(L, luaopen_math, LUA_MATHLIBNAME);
    open_library(L, luaopen_table, LUA_TABLIBNAME);
    open_library(L, luaopen_debug, LUA_DBLIBNAME);
    open_library(L, luaopen_os, LUA_OSLIBNAME);
    remove_unsafe_functions(L);
    // print is replaced after the base library is opened, since opening it sets its own print.
    lua_pushcfunction(L, lua::guarded<print_function>());
    lua_setfield(L, LUA_GLOBALSINDEX, "print");

    register_vector_type<float2>(L, lua::guarded<float2_new>(), true, true);
    register_vector_type<float3>(L, lua::guarded<float3_new>(), true, true);
    register_vector_type<float4>(L, lua::guarded<float4_new>(), true, false);
    register_vector_type<color>(L, lua::guarded<color_new>(), false, false);
    // The value and vars types get only index and newindex, and empty global tables with no
    // constructor. Scripts receive them only from push_var_value and push_op_vars.
    const luaL_Reg value_metamethods[] = {{"__index", lua::guarded<lua_var_value_t::get>()},
                                          {"__newindex", lua::guarded<lua_var_value_t::set>()},
                                          {nullptr, nullptr}};
    register_type<lua_var_value_t>(L, value_metamethods, nullptr, nullptr);
    const luaL_Reg vars_metamethods[] = {{"__index", lua::guarded<lua_op_vars_proxy_t::get>()},
                                         {"__newindex", lua::guarded<lua_op_vars_proxy_t::set>()},
                                         {nullptr, nullptr}};
    register_type<lua_op_vars_proxy_t>(L, vars_metamethods, nullptr, nullptr);
}

}  // namespace

namespace lua_utils {

void init_state(lua_State* L) {
    // A null state, left by a failed creation, is ignored.
    if (!L) return;
    // The panic handler is set before anything can raise. A failed prepare is only logged and
    // leaves the state partly prepared.
    lua_atpanic(L, &lua_panic);
    if (auto prepared = lua::protect(L, &prepare); !prepared) {
        LOG_WRN("Unable to prepare a script state: {}", prepared.error());
    }
}

void lua_print(const std::string& text) {
    LOG_INF("{}", text);
}

int lua_panic(lua_State* L) {
    // Nothing here may allocate in the state: an error now would panic again.
    std::string text;
    if (lua_type(L, -1) == LUA_TSTRING) {
        size_t length = 0;
        const char* message = lua_tolstring(L, -1, &length);
        text.assign(message, length);
    } else if (lua_type(L, -1) == LUA_TNUMBER) {
        // A number is formatted into a stack buffer with Lua's own format because lua_tolstring
        // would convert it in place and allocate.
        char number[LUAI_MAXNUMBER2STR];
        std::snprintf(number, sizeof(number), LUA_NUMBER_FMT, lua_tonumber(L, -1));
        text = number;
    }
    LOG_WRN("Lua panic: {}", text);
    // Returns 0 after logging, so the message stays on the stack.
    return 0;
}

result_t read_result(lua_State* L, int index) {
    // Convenience form that starts from a default result_t.
    result_t result;
    read_result(L, index, result);
    return result;
}

void read_result(lua_State* L, int index, result_t& result) {
    // The Lua type is always recorded. Strings, tables, functions and nil keep only the type.
    result.type = lua_type(L, index);
    switch (result.type) {
        case LUA_TNUMBER:
            result.number = lua_tonumber(L, index);
            break;
        case LUA_TBOOLEAN:
            result.boolean = lua_toboolean(L, index) != 0;
            break;
        case LUA_TUSERDATA:
            // Each block type is tried in turn. Cameras, variable proxies and other userdata match
            // none of them and leave result.userdata as it was.
            if (auto* v = to<float2>(L, index))
                result.userdata = *v;
            else if (auto* v = to<float3>(L, index))
                result.userdata = *v;
            else if (auto* v = to<float4>(L, index))
                result.userdata = *v;
            else if (auto* v = to<color>(L, index))
                result.userdata = *v;
            else if (auto* v = to<int2_t<int>>(L, index))
                result.userdata = *v;
            else if (auto* v = to<int3_t<int>>(L, index))
                result.userdata = *v;
            else if (auto* v = to<int4_t<int>>(L, index))
                result.userdata = *v;
            else if (auto* v = to<float4x4>(L, index))
                result.userdata = *v;
            break;
        default:
            break;
    }
}

namespace {

template <std::size_t N>
bool any_nan(const float (&values)[N]) {
    // Only NaN is checked; infinities pass.
    return std::any_of(std::begin(values), std::end(values), [](float v) { return std::isnan(v); });
}

}  // namespace

bool has_nan(const op_var_value_t& value) {
    // bool and int types, and anything without a case, report false. A matrix is checked row by
    // row.
    switch (value.type) {
        case op_var_type_float:
            return std::isnan(value.get<float>());
        case op_var_type_float2: {
            const float2& v = value.get<float2>();
            return any_nan({v.x, v.y});
        }
        case op_var_type_float3: {
            const float3& v = value.get<float3>();
            return any_nan({v.x, v.y, v.z});
        }
        case op_var_type_float4: {
            const float4& v = value.get<float4>();
            return any_nan({v.x, v.y, v.z, v.w});
        }
        case op_var_type_color: {
            const color& c = value.get<color>();
            return any_nan({c.r, c.g, c.b, c.a});
        }
        case op_var_type_float4x4: {
            const auto& rows = value.get<float4x4>().m;
            return std::any_of(std::begin(rows), std::end(rows), [](const auto& row) { return any_nan(row); });
        }
        default:
            return false;
    }
}

bool has_nan(const result_t& result) {
    // Only a number result checks its own number. Every other result type falls to the userdata
    // check.
    return result.type == LUA_TNUMBER ? std::isnan(result.number) : has_nan(result.userdata);
}

op_var_value_t to_var_value(lua_State* L, int index, int type) {
    // Wraps the block's value, or returns type none when the block does not match.
    const auto copy = [](const auto* value) { return value ? op_var_value_t(*value) : op_var_value_t(); };
    switch (type) {
        case op_var_type_bool:
            // No coercion happens. lua_type is checked, so the string "1" does not convert to a
            // number, and a number does not convert to a bool.
            return lua_type(L, index) == LUA_TBOOLEAN ? op_var_value_t(lua_toboolean(L, index) != 0) : op_var_value_t();
        case op_var_type_int: {
            if (lua_type(L, index) != LUA_TNUMBER) return {};
            const double number = lua_tonumber(L, index);
            // The value must be integral and within int32. 3.0 gives 3, while 3.5 and 2147483648
            // give none. NaN fails the trunc comparison, and infinity fails the range check.
            if (std::trunc(number) != number || number < -2147483648.0 || number > 2147483647.0) return {};
            return op_var_value_t(static_cast<int32_t>(number));
        }
        case op_var_type_int2:
            return copy(to<int2_t<int>>(L, index));
        case op_var_type_int3:
            return copy(to<int3_t<int>>(L, index));
        case op_var_type_int4:
            return copy(to<int4_t<int>>(L, index));
        case op_var_type_float:
            return lua_type(L, index) == LUA_TNUMBER ? op_var_value_t(static_cast<float>(lua_tonumber(L, index)))
                                                     : op_var_value_t();
        case op_var_type_float2:
            return copy(to<float2>(L, index));
        case op_var_type_float3:
            return copy(to<float3>(L, index));
        case op_var_type_float4:
            return copy(to<float4>(L, index));
        case op_var_type_color:
            return copy(to<color>(L, index));
        default:
            return {};
    }
}

void push_value(lua_State* L, const op_var_value_t& value) {
    switch (value.type) {
        case op_var_type_bool:
            lua_pushboolean(L, value.get<bool>());
            return;
        case op_var_type_int:
            // Every int32 fits exactly in a Lua number.
            lua_pushnumber(L, value.get<int32_t>());
            return;
        case op_var_type_int2:
            push(L, value.get<int2_t<int>>());
            return;
        case op_var_type_int3:
            push(L, value.get<int3_t<int>>());
            return;
        case op_var_type_int4:
            push(L, value.get<int4_t<int>>());
            return;
        case op_var_type_float:
            lua_pushnumber(L, value.get<float>());
            return;
        case op_var_type_float2:
            push(L, value.get<float2>());
            return;
        case op_var_type_float3:
            push(L, value.get<float3>());
            return;
        case op_var_type_float4:
            push(L, value.get<float4>());
            return;
        case op_var_type_color:
            push(L, value.get<color>());
            return;
        default:
            // Types without a case, such as float4x4, push nil.
            lua_pushnil(L);
            return;
    }
}

void push_var(lua_State* L, const op_var_base_t& var) {
    const op_var_value_t value = var.get_value();
    // A variable whose stored value disagrees with its declared type reads as nil.
    if (value.type == var.type) {
        push_value(L, value);
    } else {
        lua_pushnil(L);
    }
}

void push_var_value(lua_State* L, op_var_base_t* var) {
    // The block holds the pointer, not a copy, so later reads see the variable's current value.
    push(L, lua_var_value_t{var});
}

void push_op_vars(lua_State* L, const script_var_names_t* names) {
    push(L, lua_op_vars_proxy_t{names});
}

}  // namespace lua_utils

int lua_var_value_t::get(lua_State* L) {
    const lua_var_value_t& self = check<lua_var_value_t>(L, 1);
    // Only the key "value" answers. A null pointer, or any other key, reads nil.
    if (self.var && is_key(L, 2, "value")) {
        lua_utils::push_var(L, *self.var);
    } else {
        lua_pushnil(L);
    }
    return 1;
}

int lua_var_value_t::set(lua_State* L) {
    const lua_var_value_t& self = check<lua_var_value_t>(L, 1);
    // Other keys and a null pointer are ignored silently.
    if (self.var && is_key(L, 2, "value")) write_var(L, *self.var, 3);
    return 0;
}

int lua_op_vars_proxy_t::get(lua_State* L) {
    const lua_op_vars_proxy_t& self = check<lua_op_vars_proxy_t>(L, 1);
    // A null name table or an unknown name reads nil.
    op_var_base_t* var = self.names ? find_script_var(L, *self.names, 2) : nullptr;
    if (var) {
        lua_utils::push_var(L, *var);
    } else {
        lua_pushnil(L);
    }
    return 1;
}

int lua_op_vars_proxy_t::set(lua_State* L) {
    const lua_op_vars_proxy_t& self = check<lua_op_vars_proxy_t>(L, 1);
    // Unknown names are ignored silently, so assigning to a misspelt name writes nothing.
    if (op_var_base_t* var = self.names ? find_script_var(L, *self.names, 2) : nullptr) write_var(L, *var, 3);
    return 0;
}
