#pragma once

// A selector: executing it fires "Trigger Out", then the one of "Trigger 1".."Trigger 16" that its
// setting "Current" (0..15) names. It also offers its "Blend Factor" on a value output.

#include "ops/op_base.h"

#include <memory>
#include <string>
#include <vector>

class op_timedsequence_t final : public op_base_t {
public:
    explicit op_timedsequence_t(const std::string& name);

    std::expected<void, std::string> post_init() override;
    std::string get_type_name() const override { return "op_timedsequence"; }
    void execute(const op_frame_ctx_t& ctx) override;

    std::shared_ptr<op_var_int_t> current;
    std::shared_ptr<op_slot_input_value_t> current_input;
    std::shared_ptr<op_var_float_t> blend_factor;
    std::shared_ptr<op_var_float_t> blend_time;
    std::shared_ptr<op_slot_output_value_t> blend_factor_output;
    std::vector<std::shared_ptr<op_slot_output_t>> triggers;  // index i holds "Trigger {i+1}"
    // A dip of the blend factor (down to 0 and back over "Blend Time"). Nothing starts one yet.
    bool dip_active = false;
    float dip_start = 0.0f;  // seconds
    int32_t last_index = -1;

private:
    void update_dip(const op_frame_ctx_t& ctx);
};
