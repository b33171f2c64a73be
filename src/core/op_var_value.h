#pragma once

#include "core/math_types.h"

#include <cstddef>
#include <cstdint>
#include <variant>

// The var type numbers are stored in project files and shader metadata: never renumber them.
enum op_var_type_t : int32_t {
    op_var_type_none = 0,
    op_var_type_bool = 1,
    op_var_type_int = 2,
    op_var_type_int2 = 3,
    op_var_type_int3 = 4,
    op_var_type_int4 = 5,
    op_var_type_float = 6,
    op_var_type_float2 = 7,
    op_var_type_float3 = 8,
    op_var_type_float4 = 9,
    op_var_type_color = 10,
    op_var_type_float3x3 = 11,
    op_var_type_float4x4 = 12,
};

// One value of any var type with the number of its type. The alternatives' order is not the type
// order: float3x3 (alternative 10), float4x4 (11) and color (12) carry the types 11, 12 and 10.
// Readers check index() or `type` before they read an alternative.
struct op_var_value_t {
    using value_variant_t = std::variant<std::monostate, bool, int32_t, int2_t<int>, int3_t<int>, int4_t<int>, float,
                                         float2, float3, float4, float3x3, float4x4, color>;

    value_variant_t value;
    op_var_type_t type = op_var_type_none;

    op_var_value_t() = default;
    op_var_value_t(const bool& v) : value(std::in_place_index<1>, v), type(op_var_type_bool) {}
    op_var_value_t(const int32_t& v) : value(std::in_place_index<2>, v), type(op_var_type_int) {}
    op_var_value_t(const int2_t<int>& v) : value(v), type(op_var_type_int2) {}
    op_var_value_t(const int3_t<int>& v) : value(v), type(op_var_type_int3) {}
    op_var_value_t(const int4_t<int>& v) : value(v), type(op_var_type_int4) {}
    op_var_value_t(const float& v) : value(std::in_place_index<6>, v), type(op_var_type_float) {}
    op_var_value_t(const float2& v) : value(v), type(op_var_type_float2) {}
    op_var_value_t(const float3& v) : value(v), type(op_var_type_float3) {}
    op_var_value_t(const float4& v) : value(v), type(op_var_type_float4) {}
    op_var_value_t(const color& v) : value(v), type(op_var_type_color) {}
    op_var_value_t(const float4x4& v) : value(v), type(op_var_type_float4x4) {}

    // A pointer (a string literal above all) would otherwise quietly become a bool value.
    template <typename T>
    op_var_value_t(const T*) = delete;

    std::size_t index() const { return value.index(); }

    template <typename T>
    const T* get_if() const {
        return std::get_if<T>(&value);
    }

    // Only after checking index() or `type`: a wrong alternative is a programming error, and
    // std::get fails loudly there instead of reading the wrong bytes.
    template <typename T>
    const T& get() const {
        return std::get<T>(value);
    }
};
