/*
 * A typed parameter value operator. deserialize reads its type, optional script, animation curve
 * and reference to another parameter; post_init declares the "out" slot, a value setting of the
 * parameter's type and the evaluation settings. On each execute, evaluate picks a value by the
 * "Evaluation Mode" setting (the stored value, the curve, a Rocket track, the script or another
 * parameter) through the type's helper, caches it per time, writes it into the value setting and
 * hands it to the output when connected. evaluating_ breaks reference cycles, and the animation
 * path and track name follow the global flag or the first consumer.
 */
#include "ops/op_parameter/op_parameter.h"

#include "anim/anim_curves.h"
#include "core/logger.h"
#include "core/serializer_aux.h"
#include "core/utils.h"
#include "ops/deserialize_context.h"
#include "ops/op_factory.h"
#include "ops/op_parameter/op_script.h"
#include "ops/op_parameter/param_helpers.h"

#include <fmt/format.h>

op_parameter_t::op_parameter_t(const std::string& name_) : op_base_t(op_kind_parameter, name_) {}

op_parameter_t::~op_parameter_t() = default;

std::expected<void, std::string> op_parameter_t::deserialize(deserialize_context_t& ctx,
                                                             const serial::value_t& record) {
    if (auto base = op_base_t::deserialize(ctx, record); !base) return base;
    param_type = record.get_int_or_zero("param-type");

    record.read_path("curr-script", script_path);
    if (!script_path.empty()) {
        // A loaded script replaces the current one only when it came up enabled; otherwise the
        // parameter stays without one until post_init.
        auto loaded = load_script(script_path);
        if (loaded->enabled) script = std::move(loaded);
    }
    // Type 0 reads no curve and no reference, and post_init does not make a curve for it.
    if (param_type == 0) return {};

    anim = std::make_shared<op_var_animation_t>(name, param_type, make_default_var_value(param_type));
    if (auto read = anim->deserialize(*record.get_object("anim")); !read) return read;

    if (record.has_key("ref")) {
        auto referenced = ctx.read_op(*record.get_object("ref"));
        if (!referenced) return std::unexpected(referenced.error());
        auto parameter = std::dynamic_pointer_cast<op_parameter_t>(*referenced);
        // `ref` is only locked when used, so the reference does not keep the other parameter
        // alive. A null result is stored without a warning.
        ref = parameter;
        if (!parameter && *referenced) {
            LOG_WRN("Parameter {} refers to operator {}, which is not a parameter: the reference is ignored", name,
                    (*referenced)->get_name());
        }
    }
    return {};
}

namespace {

// The value setting of a parameter: zero of its type, fed by an input of the same name, stored
// and reachable from scripts.
template <typename T>
std::shared_ptr<op_var_base_t> declare_value(op_base_t& op) {
    // The value setting carries the operator's own name, so an input of that name feeds it.
    return op.add_var(
        op_base_t::var_desc_t<T>(op.name, op_var_detail::zero_value<T>()).with_input().stored().scripted());
}

template <typename T>
op_base_t::var_desc_t<T> setting(const char* name, const T& default_value) {
    return op_base_t::var_desc_t<T>(name, default_value).stored().scripted();
}

}  // namespace

// Only the ten value types get a setting. With any other type value_var stays null and execute
// returns at once.
void op_parameter_t::declare_value_var() {
    switch (param_type) {
        case op_var_type_bool:
            value_var = declare_value<bool>(*this);
            break;
        case op_var_type_int:
            value_var = declare_value<int32_t>(*this);
            break;
        case op_var_type_int2:
            value_var = declare_value<int2_t<int>>(*this);
            break;
        case op_var_type_int3:
            value_var = declare_value<int3_t<int>>(*this);
            break;
        case op_var_type_int4:
            value_var = declare_value<int4_t<int>>(*this);
            break;
        case op_var_type_float:
            value_var = declare_value<float>(*this);
            break;
        case op_var_type_float2:
            value_var = declare_value<float2>(*this);
            break;
        case op_var_type_float3:
            value_var = declare_value<float3>(*this);
            break;
        case op_var_type_float4:
            value_var = declare_value<float4>(*this);
            break;
        case op_var_type_color:
            value_var = declare_value<color>(*this);
            break;
        default:
            break;  // no value setting for the matrices or an unknown type
    }
}

void op_parameter_t::select_helper() {
    // A type the factory has no helper for keeps the previous helper, which is null unless one was
    // already chosen.
    if (auto helper = make_param_helper(*this, param_type)) param_helper = std::move(helper);
}

void op_parameter_t::warn_about_unplayable_setup() const {
    // The range check relies on the type constants running without gaps from none to float4x4.
    const bool known_type = param_type >= op_var_type_none && param_type <= op_var_type_float4x4;
    if (!known_type) {
        LOG_WRN("Parameter {} has the unknown type {}: it hands on no value", name, param_type);
    } else if (param_type == op_var_type_float4x4 && anim && curve_has_keys(*anim)) {
        LOG_WRN("Parameter {} is a float4x4, which cannot be animated: its curve is ignored", name);
    }
}

std::expected<void, std::string> op_parameter_t::post_init() {
    if (auto base = op_base_t::post_init(); !base) return base;
    // The helper is picked before the slot and the value setting, and the curve made here for a
    // new operator uses the type's default value.
    select_helper();
    out_slot = add_value_output_slot(slot_desc_t("out", param_type, true, true));
    declare_value_var();
    if (param_type != 0 && !anim) {
        anim = std::make_shared<op_var_animation_t>(name, param_type, make_default_var_value(param_type));
        // Boolean curves are made with step interpolation, so they never blend between true and
        // false.
        if (param_type == op_var_type_bool) anim->interpolation = anim_interpolation_step;
    }

    evaluation_mode_var = add_enum_var(setting<int32_t>("Evaluation Mode", evaluation_value)
                                           .with_items({{"Value", evaluation_value},
                                                        {"Animated", evaluation_animated},
                                                        {"Rocket", evaluation_rocket},
                                                        {"Script", evaluation_script},
                                                        {"Reference", evaluation_reference}}));
    global_parameter_var = add_var(setting<bool>("Global Parameter", false));
    use_local_time_var = add_var(setting<bool>("Use Local Time", false));
    use_local_range_var = add_var(setting<bool>("Use Local Range", false));
    int_range_var = add_var(setting<int2_t<int>>("Int Range", {-100, 100}).hidden());
    float_range_var = add_var(setting<float2>("Float Range", {-100.0f, 100.0f}).hidden());
    // Without a loaded script an empty one is put in place, so later code always finds one.
    if (!script) script = std::make_shared<op_script_t>();
    warn_about_unplayable_setup();
    return {};
}

void op_parameter_t::execute(const op_frame_ctx_t& ctx) {
    op_base_t::execute(ctx);
    // Only types 1 to 10 have a value setting; the others have nothing to hand on.
    if (!value_var) return;
    // The helper's range is refreshed before the value is evaluated.
    if (param_helper) param_helper->update_range();
    // The empty value (a failed script call, a colour from a sync track) leaves the setting as it is.
    value_var->set_value(evaluate(ctx));
    // The slot is only written when something is connected to it.
    if (out_slot && out_slot->is_connected()) out_slot->set_value(value_var->get_value());
}

// The cache is keyed only on the time in seconds, so a second call in the same frame (for example
// from a parameter that refers to this one) reuses the value. If A refers to B and B to A, A is
// evaluating when B calls back into it, so that inner call gets A's default value. A failed
// evaluation is cached like any other value.
op_var_value_t op_parameter_t::evaluate(const op_frame_ctx_t& ctx) {
    const bool local = use_local_time_var && use_local_time_var->value;
    const float t = op_frame_ctx_t::seconds(local ? ctx.local_time : ctx.engine_time);
    if (cache_valid && cached_time == t) return cached_value;
    if (!param_helper) return {};
    if (evaluating_) {
        // A reference cycle: the parameter that closes it gives its zero value.
        if (!cycle_reported_) {
            cycle_reported_ = true;
            LOG_WRN("Parameter {} is reached again through its own references: it gives the zero value there", name);
        }
        return param_helper->default_value();
    }

    evaluating_ = true;
    op_var_value_t value = evaluate_mode(ctx, t);
    evaluating_ = false;
    cached_time = t;
    cached_value = value;
    cache_valid = true;
    return value;
}

op_var_value_t op_parameter_t::evaluate_mode(const op_frame_ctx_t& ctx, float t) {
    switch (get_evaluation_mode()) {
        case evaluation_value:
            // Value mode returns the value setting as it stands, which also holds what an input
            // last fed it.
            return value_var ? value_var->get_value() : param_helper->default_value();
        case evaluation_animated:
            return param_helper->anim_value(t);
        case evaluation_rocket:
            return param_helper->rocket_value(t);
        case evaluation_script:
            // A script that is missing or disabled gives the type's default value.
            if (!script || !script->enabled) return param_helper->default_value();
            script->set_times(ctx);
            return param_helper->script_value(t);
        case evaluation_reference:
            return referenced_value(ctx);
        default:
            return param_helper->default_value();
    }
}

// The referenced parameter evaluates at its own time setting, and accept converts that value to
// this parameter's type. A type mismatch is reported once; after that it gives the default value
// without a warning.
op_var_value_t op_parameter_t::referenced_value(const op_frame_ctx_t& ctx) {
    const auto referenced = ref.lock();
    if (!referenced) return param_helper->default_value();
    const op_var_value_t value = referenced->evaluate(ctx);
    // Nothing (a type without a helper, a script call that failed): the value stays as it is, as
    // it does for the referenced parameter itself.
    if (value.type == op_var_type_none) return value;
    op_var_value_t taken = param_helper->accept(value);
    if (taken.type != op_var_type_none) return taken;
    if (!type_mismatch_reported_) {
        type_mismatch_reported_ = true;
        LOG_WRN("Parameter {} ({}) refers to parameter {} ({}), whose values it cannot take: it gives the zero value",
                name, var_type_name(param_type), referenced->get_name(), var_type_name(referenced->param_type));
    }
    return param_helper->default_value();
}

void op_parameter_t::update_track_names() {
    // Once both names are set they are kept, even if the global flag or the connections change
    // later.
    if (!anim_path.empty() && !track_name.empty()) return;
    if (is_global()) {
        anim_path = fmt::format("Global/{}", name);
        track_name = fmt::format("Global:{}", name);
        return;
    }
    if (!out_slot) return;
    const auto consumers = out_slot->get_input_connections<op_slot_input_t>();
    // Without a consumer the names stay empty, so the next call tries again.
    if (consumers.empty() || !consumers.front()->owner) return;
    const std::string consumer = consumers.front()->owner->get_name();
    anim_path = fmt::format("{}/{}", consumer, name);
    track_name = fmt::format("{}:{}", consumer, name);
}

std::string op_parameter_t::get_anim_path() {
    update_track_names();
    return anim_path;
}
