#pragma once

// What a parameter does with a value of its own type: the values of the "Animated", "Rocket" and
// "Script" modes, the zero value that stands in when a mode has nothing to give, and the range
// of the parameter's value variable. One helper per parameter, chosen by its type.

#include "ops/op_parameter/op_parameter.h"

#include <memory>

class op_parameter_t::param_helper_base_t {
public:
    virtual ~param_helper_base_t() = default;
    // The curve's value at t; the zero value without a curve or without any key.
    virtual op_var_value_t anim_value(float t) = 0;
    // The sync track "{consumer}:{name}" (one per component) at t.
    virtual op_var_value_t rocket_value(float t) = 0;
    // One tick of the script; the empty value when the script is or has just become disabled,
    // the zero value when it returned something of another type.
    virtual op_var_value_t script_value(float t) = 0;
    virtual op_var_value_t default_value() = 0;
    // The bounds of the value variable: the intersection of the ranges of the consumers' variables
    // that have both bounds and, with "Use Local Range", of the local range.
    virtual void update_range() = 0;
    // The bounds of the value variable, when it has both; false for types without a range.
    virtual bool get_range(op_var_value_t& minimum, op_var_value_t& maximum) = 0;
    // `value` as a variable of this type takes it: a value of the type itself, a colour for a
    // float3 or float4, a float3 or float4 for a colour; the empty value for anything else.
    virtual op_var_value_t accept(const op_var_value_t& value) = 0;
};

// Whether any channel of the curve holds a key.
bool curve_has_keys(const op_var_animation_t& anim);

// The helper for param_type: bool 1 ... color 10, float4x4 12; null for 0, 11 and any other.
std::unique_ptr<op_parameter_t::param_helper_base_t> make_param_helper(op_parameter_t& owner, int param_type);
