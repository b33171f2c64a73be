#pragma once

// Fans one trigger out into sixteen ordered trigger outputs: "Trigger Out", then "trigger 1" to
// "trigger 15". Executing it executes the operators on each output, one output after the other.

#include "ops/op_base.h"

#include <memory>
#include <string>
#include <vector>

class op_sequence_t final : public op_base_t {
public:
    explicit op_sequence_t(const std::string& name);

    std::expected<void, std::string> post_init() override;
    std::string get_type_name() const override { return "op_sequence"; }
    void execute(const op_frame_ctx_t& ctx) override;

    std::vector<std::shared_ptr<op_slot_output_t>> outputs;  // the sixteen trigger outputs in firing order
};
