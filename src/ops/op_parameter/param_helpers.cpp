/*
 * Builds, for each parameter type, a helper that works out that type's values for its owning
 * parameter. A `param_helper_impl_t<T>` keeps a pointer to the parameter that owns it and reads
 * that parameter's curve, script, track name, value variable, output slot and range settings on
 * every call. `make_param_helper` maps a type code to the matching instantiation. When a source
 * has nothing to give, the helper mostly returns `zero<T>()`. The Rocket and Script modes can
 * instead return the empty value: Rocket when there is no manager, Script when there is no script
 * or it has been disabled.
 */
#include "ops/op_parameter/param_helpers.h"

#include "anim/anim_curves.h"
#include "anim/rocket_manager.h"
#include "ops/op_parameter/op_script.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

namespace {

template <typename T>
inline constexpr bool is_int_like = op_settings_detail::is_int_setting<T>;
template <typename T>
inline constexpr bool is_float_like = op_settings_detail::is_float_setting<T>;

// The zero value of each type: colour alpha 0 and the all-zero matrix (not the defaults of vars).
template <typename T>
T zero() {
    if constexpr (std::is_same_v<T, float4x4>) {
        return float4x4::zero();
    } else {
        return T{};
    }
}

// A script's result as T: exactly the Lua form T accepts, anything else gives zero.
template <typename T>
T from_script(const lua_utils::result_t& result) {
    if constexpr (std::is_same_v<T, bool>) {
        return result.type == LUA_TBOOLEAN && result.boolean;
    } else if constexpr (std::is_same_v<T, int32_t>) {
        // A whole number is that integer; any other is narrowed to float first. Out of range
        // values saturate and NaN gives 0.
        if (result.type != LUA_TNUMBER) return 0;
        // A whole number converts directly: 3.0 gives 3. Any other number is narrowed to float and
        // then truncated: 2.7 gives 2, and -2.7 gives -2.
        if (std::trunc(result.number) == result.number) return trunc_to_i32_sat(result.number);
        return trunc_to_i32_sat(static_cast<float>(result.number));
    } else if constexpr (std::is_same_v<T, float>) {
        return result.type == LUA_TNUMBER ? static_cast<float>(result.number) : 0.0f;
    } else {
        // Vector, colour and matrix types come only from userdata that holds exactly T.
        const T* value = result.userdata.get_if<T>();
        return value ? *value : zero<T>();
    }
}

// The variable class of a ranged T, and the scalar of its bounds.
template <typename T>
using ranged_var_t = typename op_var_class<T>::type;

template <typename T>
class param_helper_impl_t final : public op_parameter_t::param_helper_base_t {
public:
    explicit param_helper_impl_t(op_parameter_t& owner_) : owner(&owner_) {}

    op_var_value_t anim_value(float t) override {
        // A matrix parameter has no curve path, so "Animated" always yields the all-zero matrix.
        if constexpr (std::is_same_v<T, float4x4>) {
            return op_var_value_t(zero<T>());
        } else {
            op_var_animation_t* anim = owner->anim.get();
            // Without a key the parameter gives its own zero value, not the curve's default (a
            // colour curve's has alpha 1, which only fills the channels beside a keyed one).
            if (!anim || !curve_has_keys(*anim)) return op_var_value_t(zero<T>());
            const op_var_value_t value = anim->evaluate(t);
            const T* typed = value.get_if<T>();
            return op_var_value_t(typed ? *typed : zero<T>());
        }
    }

    op_var_value_t rocket_value(float t) override {
        // The track name is built on first use, so the first Rocket evaluation also fixes it.
        owner->update_track_names();
        op_var_value_t value;
        // Without a rocket manager, the value stays the default-constructed empty value.
        if (g_rocket_manager) g_rocket_manager->get_var_value(value, owner->track_name, owner->param_type, t);
        return value;
    }

    op_var_value_t script_value(float t) override {
        op_parameter_t::op_script_t* script = owner->script.get();
        if (!script) return {};
        const auto result = script->tick(t);
        // The empty value, not `zero<T>()`, tells the caller the script gave nothing this time.
        if (!result) return {};
        return op_var_value_t(from_script<T>(*result));
    }

    op_var_value_t default_value() override { return op_var_value_t(zero<T>()); }

    void update_range() override {
        if constexpr (is_int_like<T> || is_float_like<T>) {
            // The cast is null when there is no value variable (types 0, 11 and 12) or it is not
            // of T's ranged class; either way the range is left as it is.
            auto* var = dynamic_cast<ranged_var_t<T>*>(owner->value_var.get());
            if (!var) return;
            // The bounds are rebuilt from nothing on each call, so a consumer that was
            // disconnected stops narrowing them. The value is passed back through `set` after
            // every change to the bounds.
            var->min.reset();
            var->max.reset();
            var->set(var->value);
            if (owner->out_slot) {
                for (const auto& input : owner->out_slot->get_input_connections<op_slot_input_value_t>()) {
                    const auto* consumer = dynamic_cast<const ranged_var_t<T>*>(input->var.get());
                    // Each consumer that has both bounds narrows the range: with consumers at [0,
                    // 10] and [5, 20], the range becomes [5, 10]. A consumer with only one bound
                    // is skipped.
                    if (consumer && consumer->min && consumer->max) narrow(*var, *consumer->min, *consumer->max);
                }
            }
            // The local range comes last and intersects whatever the consumers left. The int or
            // float pair is chosen at compile time by T.
            if (owner->use_local_range_var && owner->use_local_range_var->value) {
                if constexpr (is_int_like<T>) {
                    if (owner->int_range_var)
                        narrow(*var, owner->int_range_var->value.x, owner->int_range_var->value.y);
                } else if (owner->float_range_var) {
                    narrow(*var, owner->float_range_var->value.x, owner->float_range_var->value.y);
                }
            }
        }
    }

    bool get_range(op_var_value_t& minimum, op_var_value_t& maximum) override {
        if constexpr (is_int_like<T> || is_float_like<T>) {
            const auto* var = dynamic_cast<const ranged_var_t<T>*>(owner->value_var.get());
            if (!var || !var->min || !var->max) return false;
            minimum = op_var_value_t(*var->min);
            maximum = op_var_value_t(*var->max);
            return true;
        } else {
            return false;
        }
    }

    op_var_value_t accept(const op_var_value_t& value) override {
        const std::optional<T> taken = op_var_detail::accept<T>(value);
        return taken ? op_var_value_t(*taken) : op_var_value_t();
    }

    op_parameter_t* owner;  // owns this helper

private:
    template <typename Var, typename L>
    static void narrow(Var& var, L lo, L hi) {
        // Each bound only ever tightens: with min 5 and max 10, `narrow(0, 8)` gives min 5 and max
        // 8. An unset bound simply takes the new limit.
        var.min = var.min ? std::max(*var.min, lo) : lo;
        var.max = var.max ? std::min(*var.max, hi) : hi;
        var.set(var.value);
    }
};

template <typename T>
std::unique_ptr<op_parameter_t::param_helper_base_t> make(op_parameter_t& owner) {
    return std::make_unique<param_helper_impl_t<T>>(owner);
}

}  // namespace

bool curve_has_keys(const op_var_animation_t& anim) {
    // At most four channels are checked, even when `channel_count` is larger.
    for (int c = 0; c < anim.channel_count && c < 4; ++c) {
        if (!anim.channels[c].keys.empty()) return true;
    }
    return false;
}

std::unique_ptr<op_parameter_t::param_helper_base_t> make_param_helper(op_parameter_t& owner, int param_type) {
    // Types 0, 11 and any unknown code give null; the caller then keeps its current helper.
    switch (param_type) {
        case op_var_type_bool:
            return make<bool>(owner);
        case op_var_type_int:
            return make<int32_t>(owner);
        case op_var_type_int2:
            return make<int2_t<int>>(owner);
        case op_var_type_int3:
            return make<int3_t<int>>(owner);
        case op_var_type_int4:
            return make<int4_t<int>>(owner);
        case op_var_type_float:
            return make<float>(owner);
        case op_var_type_float2:
            return make<float2>(owner);
        case op_var_type_float3:
            return make<float3>(owner);
        case op_var_type_float4:
            return make<float4>(owner);
        case op_var_type_color:
            return make<color>(owner);
        case op_var_type_float4x4:
            return make<float4x4>(owner);
        default:
            return nullptr;
    }
}
