#include "ops/op_parameter/op_parameter.h"

#include "ops/op_factory.h"
#include "core/serializer_aux.h"

#include <fmt/format.h>

op_parameter_t::op_parameter_t(const std::string& name_) : op_base_t(op_kind_parameter, name_) {}

std::expected<void, std::string> op_parameter_t::deserialize(deserialize_context_t& ctx, const serial::value_t& record) {
    if (auto base = op_base_t::deserialize(ctx, record); !base) return base;
    param_type = record.get_int_or_zero("param-type");
    return {};
}

namespace {

// The value setting of a parameter: zero of its type, fed by an input of the same name, stored
// and reachable from scripts.
template <typename T>
std::shared_ptr<op_var_base_t> declare_value(op_base_t& op) {
    return op.add_var(op_base_t::var_desc_t<T>(op.name, op_var_detail::zero_value<T>()).with_input().stored().scripted());
}

template <typename T>
op_base_t::var_desc_t<T> setting(const char* name, const T& default_value) {
    return op_base_t::var_desc_t<T>(name, default_value).stored().scripted();
}

}  // namespace

void op_parameter_t::declare_value_var() {
    switch (param_type) {
    case op_var_type_bool: value_var = declare_value<bool>(*this); break;
    case op_var_type_int: value_var = declare_value<int32_t>(*this); break;
    case op_var_type_int2: value_var = declare_value<int2_t<int>>(*this); break;
    case op_var_type_int3: value_var = declare_value<int3_t<int>>(*this); break;
    case op_var_type_int4: value_var = declare_value<int4_t<int>>(*this); break;
    case op_var_type_float: value_var = declare_value<float>(*this); break;
    case op_var_type_float2: value_var = declare_value<float2>(*this); break;
    case op_var_type_float3: value_var = declare_value<float3>(*this); break;
    case op_var_type_float4: value_var = declare_value<float4>(*this); break;
    case op_var_type_color: value_var = declare_value<color>(*this); break;
    default: break;  // no value setting for the matrices or an unknown type
    }
}

std::expected<void, std::string> op_parameter_t::post_init() {
    if (auto base = op_base_t::post_init(); !base) return base;
    out_slot = add_value_output_slot(slot_desc_t("out", param_type, true, true));
    declare_value_var();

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
    return {};
}

void op_parameter_t::execute(const op_frame_ctx_t& ctx) {
    op_base_t::execute(ctx);
    // "Value" mode: the stored value, or what arrived through the value input.
    if (value_var && out_slot && out_slot->is_connected()) out_slot->set_value(value_var->get_value());
}

void op_parameter_t::update_track_names() {
    if (!anim_path.empty() && !track_name.empty()) return;
    if (is_global()) {
        anim_path = fmt::format("Global/{}", name);
        track_name = fmt::format("Global:{}", name);
        return;
    }
    if (!out_slot) return;
    const auto consumers = out_slot->get_input_connections<op_slot_input_t>();
    if (consumers.empty() || !consumers.front()->owner) return;
    const std::string consumer = consumers.front()->owner->get_name();
    anim_path = fmt::format("{}/{}", consumer, name);
    track_name = fmt::format("{}:{}", consumer, name);
}

std::string op_parameter_t::get_anim_path() {
    update_track_names();
    return anim_path;
}
