#pragma once

// A layer masked into the picture: when "Layer Trigger", "Layer" and "Layer Mask" are all
// connected, the operator chain behind "Layer Trigger" is rendered into a cleared target of its
// own, and the program "layer_mask" draws the frame target from that rendered layer, the texture
// on "Layer" and the mask on "Layer Mask" (shown where the mask is bright, the "Layer" texture
// elsewhere). The frame target's previous picture is not one of its inputs.

#include "ops/op_base.h"

#include <memory>
#include <string>

class shader_program_t;

class op_layer_mask_t final : public op_base_t {
public:
    explicit op_layer_mask_t(const std::string& name);
    ~op_layer_mask_t() override;

    std::expected<void, std::string> post_init() override;
    std::string get_type_name() const override { return "op_layer_mask"; }
    void execute(const op_frame_ctx_t& ctx) override;

    std::shared_ptr<shader_program_t> program;
    std::shared_ptr<op_slot_output_trigger_t> layer_trigger;
    std::shared_ptr<op_slot_input_texture_t> layer;
    std::shared_ptr<op_slot_input_texture_t> layer_mask;

private:
    void draw(const op_frame_ctx_t& ctx);

    bool skip_reported_ = false;
};
