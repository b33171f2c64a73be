#pragma once

// A compositor of eight layers. Each layer is the operator chain behind one of the trigger
// outputs "Trigger 1" to "Trigger 8"; layer by layer, in that order, the chain is rendered into a
// cleared target of its own and combined with the running composite by the layer's compose mode
// and blend amount (the shader manager's blend passes), or, in "pass-through" mode, it draws
// straight over the composite. The composite starts as a copy of the frame target and is copied
// back into it at the end. Unconnected layers are skipped.

#include "ops/op_base.h"

#include <memory>
#include <string>
#include <vector>

struct render_target_t;

// The stored values of the compose modes: 0 to 9 are the shader manager's blend passes.
enum compose_mode_t : int32_t {
    compose_mode_opaque = 0,
    compose_mode_mask = 1,
    compose_mode_add = 2,
    compose_mode_blend = 3,
    compose_mode_multiply = 4,
    compose_mode_screen = 5,
    compose_mode_darken = 6,
    compose_mode_lighten = 7,
    compose_mode_difference = 8,
    compose_mode_negation = 9,
    compose_mode_pass_through = 11,
};

class op_image_compose_t final : public op_base_t {
public:
    static constexpr int layer_count = 8;

    explicit op_image_compose_t(const std::string& name);
    ~op_image_compose_t() override;

    std::expected<void, std::string> post_init() override;
    std::string get_type_name() const override { return "op_image_compose"; }
    void execute(const op_frame_ctx_t& ctx) override;

    std::vector<std::shared_ptr<op_var_float_t>> blend_vars;
    std::vector<std::shared_ptr<op_var_int_t>> mode_vars;
    std::vector<std::shared_ptr<op_slot_output_trigger_t>> layer_triggers;
    // Declared for the graph's links; nothing is ever placed in it.
    std::shared_ptr<op_slot_output_texture_t> final_texture;

private:
    struct targets_t {
        std::shared_ptr<render_target_t> scratch;
        std::shared_ptr<render_target_t> composite;
        std::shared_ptr<render_target_t> spare;
    };
    // False when a temporary could not be made: the frame is left as it was.
    bool compose(const op_frame_ctx_t& ctx);
    void render_layer(int layer, const op_frame_ctx_t& ctx, targets_t& targets);

    bool skip_reported_ = false;
};
