/*
 * Binds camera values for scripts. A tagged userdata block holds fov, near, far and focus, and the
 * block's environment table holds pos, target and up as ordinary float3 blocks. register_type
 * stores the metatable in the registry under camera_tag's address and publishes the global
 * "camera" with its constructor. push builds a block together with its environment. to_camera
 * reads both back and fails when any vector slot no longer holds a float3. The index and newindex
 * metamethods choose between the vector path and the number path by looking the key up in two name
 * tables.
 */
#include "script/lua_camera.h"

#include "script/lua_utils.h"

#include <array>
#include <cstring>

namespace {

// The numbers of a camera; its float3 values live in the block's environment table.
struct camera_numbers_t {
    float fov;
    float near_plane;
    float far_plane;
    float focus;
};

// The tag of camera blocks; its address is the registry key of the type's metatable.
constexpr uint32_t camera_tag = 0x5a4c0101;

// The position in this list matches the vectors arrays in push and to_camera, which pair names and
// values by index.
constexpr std::array<const char*, 3> vector_fields = {"pos", "target", "up"};

struct number_field_t {
    const char* name;
    float camera_numbers_t::*member;
};
// focus has no entry, so scripts can neither read nor write it. push and to_camera carry it
// through the block unchanged.
constexpr std::array<number_field_t, 3> number_fields = {{
    {"fov", &camera_numbers_t::fov},
    {"near_plane", &camera_numbers_t::near_plane},
    {"far_plane", &camera_numbers_t::far_plane},
}};

camera_numbers_t* to_numbers(lua_State* L, int index) {
    return lua::to_block<camera_numbers_t>(L, index, camera_tag);
}

camera_numbers_t& check_camera(lua_State* L, int index) {
    if (camera_numbers_t* numbers = to_numbers(L, index)) return *numbers;
    luaL_typerror(L, index, "camera");
    std::abort();  // luaL_typerror raises
}

bool is_vector_field(const char* key) {
    for (const char* name : vector_fields) {
        if (std::strcmp(name, key) == 0) return true;
    }
    return false;
}

const number_field_t* find_number_field(const char* key) {
    for (const number_field_t& field : number_fields) {
        if (std::strcmp(field.name, key) == 0) return &field;
    }
    return nullptr;
}

// The float3 at `index`, read through the script types' own check.
std::optional<float3> to_float3(lua_State* L, int index) {
    const op_var_value_t value = lua_utils::to_var_value(L, index, op_var_type_float3);
    if (const float3* v = value.get_if<float3>()) return *v;
    return std::nullopt;
}

// Pushes the camera's float3 of that name. Read raw: a script may have given the camera another
// environment table (debug.setfenv), so whoever reads what arrives checks it.
void push_vector(lua_State* L, int camera, const char* name) {
    lua_getfenv(L, camera);
    lua_pushstring(L, name);
    lua_rawget(L, -2);
    lua_remove(L, -2);
}

// Non-string keys and unknown names return no values, which Lua reads as nil. A vector name
// returns the float3 block held in the environment itself, so changing its components changes the
// camera.
int camera_index(lua_State* L) {
    const camera_numbers_t& numbers = check_camera(L, 1);
    if (lua_type(L, 2) != LUA_TSTRING) return 0;
    const char* key = lua_tostring(L, 2);
    if (is_vector_field(key)) {
        push_vector(L, 1, key);
        return 1;
    }
    if (const number_field_t* field = find_number_field(key)) {
        lua_pushnumber(L, numbers.*(field->member));
        return 1;
    }
    return 0;
}

// The right-hand value is validated before anything else is touched. Numbers are narrowed to
// float. An unknown string key raises an error naming it.
int camera_newindex(lua_State* L) {
    camera_numbers_t& numbers = check_camera(L, 1);
    const char* key = luaL_checkstring(L, 2);
    if (is_vector_field(key)) {
        const std::optional<float3> value = to_float3(L, 3);
        if (!value) luaL_typerror(L, 3, "float3");
        // Copied into the camera's own float3, so float3 values taken from it before see it.
        push_vector(L, 1, key);
        // When the environment slot still holds a float3, the new value is written into that block
        // in place. When a script has swapped the environment, a fresh float3 is stored raw
        // instead.
        if (to_float3(L, -1)) {
            // to_float3 has just checked the block's size and tag, so this cast matches the
            // block's real layout.
            static_cast<lua::block_t<float3>*>(lua_touserdata(L, -1))->value = *value;
        } else {
            lua_getfenv(L, 1);
            lua_pushstring(L, key);
            lua_utils::push_value(L, op_var_value_t(*value));
            lua_rawset(L, -3);
        }
        return 0;
    }
    if (const number_field_t* field = find_number_field(key)) {
        numbers.*(field->member) = static_cast<float>(luaL_checknumber(L, 3));
        return 0;
    }
    return luaL_error(L, "camera has no field '%s'", key);
}

int camera_new(lua_State* L) {
    int count = lua_gettop(L);
    // The upvalue is the "camera" table itself (see register_type), so camera:new() passes it as
    // argument 1 and it is not counted. For example, camera:new(5) counts 1 and raises.
    if (count > 0 && lua_rawequal(L, 1, lua_upvalueindex(1))) --count;  // camera:new()
    if (count != 0) return luaL_error(L, "camera.new takes 0 arguments, not %d", count);
    lua_camera::push(L, camera_context_t());
    return 1;
}

}  // namespace

namespace lua_camera {

void register_type(lua_State* L) {
    // The tag's address is the registry key that push_block later uses to look up this metatable.
    lua_pushlightuserdata(L, const_cast<uint32_t*>(&camera_tag));
    lua_newtable(L);
    const luaL_Reg metamethods[] = {
        {"__index", lua::guarded<camera_index>()}, {"__newindex", lua::guarded<camera_newindex>()}, {nullptr, nullptr}};
    luaL_register(L, nullptr, metamethods);
    lua_rawset(L, LUA_REGISTRYINDEX);

    lua_newtable(L);
    // The global table is duplicated so the copy becomes the upvalue of new, which camera_new
    // compares against.
    lua_pushvalue(L, -1);
    lua_pushcclosure(L, lua::guarded<camera_new>(), 1);
    lua_setfield(L, -2, "new");
    lua_setfield(L, LUA_GLOBALSINDEX, "camera");
}

// The block is pushed first. Then a table with room for three keys is filled with fresh float3
// blocks and set as the block's environment. Only the block is left on the stack.
void push(lua_State* L, const camera_context_t& camera) {
    lua::push_block(L, camera_numbers_t{camera.fov, camera.near_plane, camera.far_plane, camera.focus}, camera_tag,
                    &camera_tag);
    lua_createtable(L, 0, static_cast<int>(vector_fields.size()));
    const float3 vectors[] = {camera.pos, camera.target, camera.up};
    for (std::size_t i = 0; i < vector_fields.size(); ++i) {
        lua_utils::push_value(L, op_var_value_t(vectors[i]));
        lua_setfield(L, -2, vector_fields[i]);
    }
    lua_setfenv(L, -2);
}

std::optional<camera_context_t> to_camera(lua_State* L, int index) {
    const camera_numbers_t* numbers = to_numbers(L, index);
    if (!numbers) return std::nullopt;
    camera_context_t result;
    float3* vectors[] = {&result.pos, &result.target, &result.up};
    // A negative index is made absolute because push_vector pushes values, which would shift what
    // it points to. For example, index -1 with 4 values on the stack becomes 4.
    const int absolute = index < 0 ? lua_gettop(L) + index + 1 : index;
    for (std::size_t i = 0; i < vector_fields.size(); ++i) {
        push_vector(L, absolute, vector_fields[i]);
        const std::optional<float3> value = to_float3(L, -1);
        lua_pop(L, 1);
        // One bad vector slot fails the whole read instead of returning a partly filled camera.
        if (!value) return std::nullopt;
        *vectors[i] = *value;
    }
    result.fov = numbers->fov;
    result.near_plane = numbers->near_plane;
    result.far_plane = numbers->far_plane;
    result.focus = numbers->focus;
    return result;
}

}  // namespace lua_camera
