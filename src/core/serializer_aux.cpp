/*
 * Implements the lookups of value_t and the reading of typed op var records from a parsed tree.
 * Most keyed getters go through find, and the float-based ones look children up directly, so a
 * missing or wrongly-kinded member ends as the shared null node or an empty optional, and the
 * getter returns the caller's default. Composite getters collect their components with read_ints
 * or read_floats, and the try_ variants expose the failure as nullopt. load_var_value dispatches
 * on a record's "type" to one of these getters.
 */
#include "core/serializer_aux.h"

#include "core/logger.h"

#include <array>

namespace serial {

namespace {

// All components or nothing: one missing or ill-kinded member fails the whole read.
template <std::size_t N>
std::optional<std::array<int, N>> read_ints(const value_t& object, const std::array<const char*, N>& keys) {
    std::array<int, N> out{};
    for (std::size_t i = 0; i < N; ++i) {
        // The kind must be exactly integer, so a float component such as 1.5 fails the whole read
        // instead of being truncated.
        const value_t* member = object.find(keys[i], value_kind_t::integer);
        // find never returns null: a miss gives &null_value, whose valid is false, so this
        // dereference is always on a real node.
        if (!member->valid) return std::nullopt;
        out[i] = member->scalar.i;
    }
    return out;
}

template <std::size_t N>
std::optional<std::array<float, N>> read_floats(const value_t& object, const std::array<const char*, N>& keys) {
    std::array<float, N> out{};
    for (std::size_t i = 0; i < N; ++i) {
        // Looked up directly rather than through find, because find demands a single kind while a
        // float component may be an int or a float; as_float then rejects every other kind.
        const auto it = object.children.find(keys[i]);
        if (it == object.children.end()) return std::nullopt;
        const std::optional<float> component = it->second->as_float();
        if (!component) return std::nullopt;
        out[i] = *component;
    }
    return out;
}

}  // namespace

const value_t* value_t::find(const std::string& key, value_kind_t wanted) const {
    const auto it = children.find(key);
    // A missing key and a present key of another kind both give the null node, so callers cannot
    // tell the two apart.
    if (it == children.end() || it->second->kind != wanted) return &null_value;
    return it->second.get();
}

list_view_t value_t::get_list(const std::string& key) const {
    // A miss wraps the null node, whose items vector is empty, so iterating the view yields
    // nothing.
    return list_view_t(*find(key, value_kind_t::list));
}

std::optional<float> value_t::as_float() const {
    if (kind == value_kind_t::floating) return scalar.f;
    // Ints become the nearest float, so magnitudes above 2^24 can lose low bits: 16777217 reads as
    // 16777216.
    if (kind == value_kind_t::integer) return static_cast<float>(scalar.i);
    return std::nullopt;
}

bool value_t::get_bool(const std::string& key, bool default_value) const {
    const value_t* member = find(key, value_kind_t::boolean);
    // Booleans are stored in scalar.i; any non-zero value counts as true.
    return member->valid ? member->scalar.i != 0 : default_value;
}

int value_t::get_int(const std::string& key, int default_value) const {
    const value_t* member = find(key, value_kind_t::integer);
    return member->valid ? member->scalar.i : default_value;
}

float value_t::get_float(const std::string& key, float default_value) const {
    // Direct lookup for the same reason as read_floats: an int member converts, while a string or
    // bool member gives the default.
    const auto it = children.find(key);
    if (it == children.end()) return default_value;
    return it->second->as_float().value_or(default_value);
}

std::string value_t::get_string(const std::string& key, const std::string& default_value) const {
    const value_t* member = find(key, value_kind_t::string);
    return member->valid ? member->str : default_value;
}

std::optional<std::string> value_t::get_optional_string(const std::string& key) const {
    const value_t* member = find(key, value_kind_t::string);
    if (!member->valid) return std::nullopt;
    return member->str;
}

int2_t<int> value_t::get_int2(const std::string& key, const int2_t<int>& default_value) const {
    // For a missing key, get_object gives the null node, which has no children, so read_ints fails
    // and the default comes back. With {x = 3} and no y, the result is the default, not (3, 0).
    const auto v = read_ints<2>(*get_object(key), {"x", "y"});
    return v ? int2_t<int>((*v)[0], (*v)[1]) : default_value;
}

int3_t<int> value_t::get_int3(const std::string& key, const int3_t<int>& default_value) const {
    const auto v = read_ints<3>(*get_object(key), {"x", "y", "z"});
    return v ? int3_t<int>((*v)[0], (*v)[1], (*v)[2]) : default_value;
}

std::optional<int4_t<int>> value_t::try_get_int4(const std::string& key) const {
    const auto v = read_ints<4>(*get_object(key), {"x", "y", "z", "w"});
    if (!v) return std::nullopt;
    return int4_t<int>((*v)[0], (*v)[1], (*v)[2], (*v)[3]);
}

int4_t<int> value_t::get_int4(const std::string& key, const int4_t<int>& default_value) const {
    // The try_ variant does the reading; this only supplies the default when it gives nullopt.
    return try_get_int4(key).value_or(default_value);
}

float2 value_t::get_float2(const std::string& key, const float2& default_value) const {
    const auto v = read_floats<2>(*get_object(key), {"x", "y"});
    return v ? float2((*v)[0], (*v)[1]) : default_value;
}

std::optional<float3> value_t::try_get_float3(const std::string& key) const {
    const auto v = read_floats<3>(*get_object(key), {"x", "y", "z"});
    if (!v) return std::nullopt;
    return float3((*v)[0], (*v)[1], (*v)[2]);
}

float3 value_t::get_float3(const std::string& key, const float3& default_value) const {
    return try_get_float3(key).value_or(default_value);
}

std::optional<float4> value_t::try_get_float4(const std::string& key) const {
    const auto v = read_floats<4>(*get_object(key), {"x", "y", "z", "w"});
    if (!v) return std::nullopt;
    return float4((*v)[0], (*v)[1], (*v)[2], (*v)[3]);
}

float4 value_t::get_float4(const std::string& key, const float4& default_value) const {
    return try_get_float4(key).value_or(default_value);
}

std::optional<color> value_t::try_get_color(const std::string& key) const {
    const value_t* object = get_object(key);
    // The color fails when any of r, g or b is absent or not numeric.
    const auto rgb = read_floats<3>(*object, {"r", "g", "b"});
    if (!rgb) return std::nullopt;
    float alpha = 1.0f;
    // An "a" that is present but not a number fails the whole color instead of falling back to 1.
    if (object->has_key("a")) {
        const auto a = read_floats<1>(*object, {"a"});
        if (!a) return std::nullopt;
        alpha = (*a)[0];
    }
    return color((*rgb)[0], (*rgb)[1], (*rgb)[2], alpha);
}

color value_t::get_color(const std::string& key, const color& default_value) const {
    return try_get_color(key).value_or(default_value);
}

void value_t::read_path(const std::string& key, path_utils::path_t& path) const {
    // The path is built from the empty string when the member is missing or not a string.
    path = path_utils::path_t(get_string(key, std::string()));
}

std::optional<path_utils::path_t> value_t::get_path(const std::string& key) const {
    // Always returns a value, the empty path on a miss, never nullopt.
    return path_utils::path_t(get_string(key, std::string()));
}

bool load_var_value(const value_t& record, op_var_value_t& out) {
    // A missing or non-int "type" gives 0, which falls through to the default branch.
    const int type = record.get_int("type", 0);
    switch (type) {
        case op_var_type_bool:
            out = op_var_value_t(record.get_bool("value", false));
            return true;
        case op_var_type_int:
            out = op_var_value_t(record.get_int("value", 0));
            return true;
        case op_var_type_int2:
            out = op_var_value_t(record.get_int2("value", {}));
            return true;
        case op_var_type_int3:
            out = op_var_value_t(record.get_int3("value", {}));
            return true;
        case op_var_type_int4:
            out = op_var_value_t(record.get_int4("value", {}));
            return true;
        case op_var_type_float:
            out = op_var_value_t(record.get_float("value", 0.0f));
            return true;
        case op_var_type_float2:
            out = op_var_value_t(record.get_float2("value", {}));
            return true;
        case op_var_type_float3:
            out = op_var_value_t(record.get_float3("value", {}));
            return true;
        case op_var_type_float4:
            out = op_var_value_t(record.get_float4("value", {}));
            return true;
        case op_var_type_color:
            // This default has alpha 0, unlike the alpha of 1 used when r, g and b are present but
            // a is not. A missing value reads as (0, 0, 0, 0), while {r = 1, g = 0, b = 0} reads
            // as (1, 0, 0, 1).
            out = op_var_value_t(record.get_color("value", color(0.0f, 0.0f, 0.0f, 0.0f)));
            return true;
        default:
            // out is left untouched on this path.
            LOG_WRN("attempting to load unsupported type: {}", type);
            return false;
    }
}

}  // namespace serial
