#pragma once

// The parameter operator: produces one typed value and hands it to the value inputs its output
// "out" feeds. It takes no part in triggering: a consumer pulls it, or the engine runs it once per
// frame when its "Global Parameter" is set.
//
// This build has the operator's record, settings, slot and the "Value" evaluation (the stored or
// connected value); the other evaluation modes come with the playback engine.

#include "ops/op_base.h"

#include <memory>
#include <string>

class op_parameter_t final : public op_base_t {
public:
    // The items of "Evaluation Mode".
    enum evaluation_mode_t : int32_t {
        evaluation_value = 0,
        evaluation_animated = 1,
        evaluation_rocket = 2,
        evaluation_script = 3,
        evaluation_reference = 4,
    };

    explicit op_parameter_t(const std::string& name);

    // The base keys, then "param-type".
    std::expected<void, std::string> deserialize(deserialize_context_t& ctx, const serial::value_t& record) override;
    std::expected<void, std::string> post_init() override;
    std::string get_type_name() const override { return "op_parameter"; }
    void execute(const op_frame_ctx_t& ctx) override;
    bool uses_triggers() const override { return false; }

    int get_param_type() const { return param_type; }
    int get_evaluation_mode() const { return evaluation_mode_var ? evaluation_mode_var->value : evaluation_value; }
    bool is_global() const { return global_parameter_var && global_parameter_var->value; }
    // "Global/{name}" for a global parameter, else "{first consumer}/{name}"; empty while a
    // non-global parameter feeds nothing. Built once, when first asked and possible.
    std::string get_anim_path();
    void update_track_names();

    int param_type = 0;
    std::shared_ptr<op_slot_output_value_t> out_slot;
    std::shared_ptr<op_var_base_t> value_var;  // named after the operator; none for types 0, 11 and 12
    std::string anim_path;
    std::string track_name;
    std::shared_ptr<op_var_bool_t> global_parameter_var;
    std::shared_ptr<op_var_bool_t> use_local_time_var;
    std::shared_ptr<op_var_bool_t> use_local_range_var;
    std::shared_ptr<op_var_int2_t> int_range_var;
    std::shared_ptr<op_var_float2_t> float_range_var;
    std::shared_ptr<op_var_int_t> evaluation_mode_var;

private:
    void declare_value_var();
};
