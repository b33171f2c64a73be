#pragma once

// The parameter operator: produces one typed value each time it runs and hands it to the value
// inputs its output "out" feeds. "Evaluation Mode" chooses where the value comes from: the stored
// or connected value ("Value"), an animation curve ("Animated"), a sync track ("Rocket"), a Lua
// script ("Script") or another parameter ("Reference").
//
// It takes no part in triggering: a consumer pulls it, or the engine runs it once per frame, before
// the timeline, when its "Global Parameter" is set. One evaluation per distinct time: while the
// time stays the same (a paused clock, the warm-up frames) it hands on the cached value.

#include "core/path_utils.h"
#include "ops/op_base.h"

#include <memory>
#include <string>

class op_var_animation_t;

class op_parameter_t final : public op_base_t {
public:
    class op_script_t;          // ops/op_parameter/op_script.h
    class param_helper_base_t;  // ops/op_parameter/param_helpers.h

    // The items of "Evaluation Mode".
    enum evaluation_mode_t : int32_t {
        evaluation_value = 0,
        evaluation_animated = 1,
        evaluation_rocket = 2,
        evaluation_script = 3,
        evaluation_reference = 4,
    };

    explicit op_parameter_t(const std::string& name);
    ~op_parameter_t() override;

    // The base keys, then "param-type", "curr-script" (loaded and run now), "anim" and "ref".
    std::expected<void, std::string> deserialize(deserialize_context_t& ctx, const serial::value_t& record) override;
    std::expected<void, std::string> post_init() override;
    std::string get_type_name() const override { return "op_parameter"; }
    // Evaluates at the frame's time and hands the value on through "out".
    void execute(const op_frame_ctx_t& ctx) override;
    bool uses_triggers() const override { return false; }

    // The value at the context's time (local or engine, by "Use Local Time"). Changes nothing but
    // the caches and the script's state. The empty value for a type without a helper.
    op_var_value_t evaluate(const op_frame_ctx_t& ctx);

    int get_param_type() const { return param_type; }
    int get_evaluation_mode() const { return evaluation_mode_var ? evaluation_mode_var->value : evaluation_value; }
    bool is_global() const { return global_parameter_var && global_parameter_var->value; }
    // "Global/{name}" for a global parameter, else "{first consumer}/{name}"; empty while a
    // non-global parameter feeds nothing. Built once, when first asked and possible.
    std::string get_anim_path();
    // Builds anim_path and track_name ("Global:{name}", "{first consumer}:{name}") once.
    void update_track_names();
    // The helper for param_type; types without one (0, float3x3, unknown) keep the current one.
    void select_helper();
    // Always a new script object; enabled only when the file loaded and defines a tick function.
    std::shared_ptr<op_script_t> load_script(const path_utils::path_t& path);

    int param_type = 0;
    std::shared_ptr<op_slot_output_value_t> out_slot;
    std::shared_ptr<op_var_base_t> value_var;  // named after the operator; none for types 0, 11 and 12
    std::shared_ptr<op_var_animation_t> anim;
    std::string anim_path;
    std::string track_name;
    std::shared_ptr<op_var_bool_t> global_parameter_var;
    std::shared_ptr<op_var_bool_t> use_local_time_var;
    std::shared_ptr<op_var_bool_t> use_local_range_var;
    std::shared_ptr<op_var_int2_t> int_range_var;
    std::shared_ptr<op_var_float2_t> float_range_var;
    std::shared_ptr<op_var_int_t> evaluation_mode_var;
    std::unique_ptr<param_helper_base_t> param_helper;
    // Held weakly: the datamodel owns every operator, and references may form cycles.
    std::weak_ptr<op_parameter_t> ref;
    float cached_time = 0.0f;
    op_var_value_t cached_value;
    bool cache_valid = false;
    path_utils::path_t script_path;
    std::shared_ptr<op_script_t> script;

private:
    void declare_value_var();
    // Types that load but can never hand on what the project gives them: one line at load.
    void warn_about_unplayable_setup() const;
    op_var_value_t evaluate_mode(const op_frame_ctx_t& ctx, float t);
    // "Reference" mode: the referenced parameter's value as this type takes it; the zero value
    // when it names none or its values are of a type this one cannot take.
    op_var_value_t referenced_value(const op_frame_ctx_t& ctx);

    // Set while this parameter evaluates: reached again through references, it is on a cycle.
    bool evaluating_ = false;
    bool cycle_reported_ = false;
    bool type_mismatch_reported_ = false;
};
