/*
 * Renders a layer chain into a cleared temporary and masks it into the frame target with the
 * "layer_mask" program. execute draws only when the layer trigger and both texture inputs are
 * connected, and fires its own trigger either way. draw runs the chain behind "Layer Trigger" with
 * the temporary as its target, then passes the temporary, "Layer" and "Layer Mask" to the program.
 */
#include "ops/op_layer_mask/op_layer_mask.h"

#include "graphics/graphics.h"
#include "ops/op_effect_helpers.h"
#include "ops/op_factory.h"
#include "shader/shader_program.h"

namespace {

ID3D11ShaderResourceView* view_of(const op_slot_input_texture_t& input) {
    // A connected slot may still carry no texture; that input then reaches the program as a null
    // view.
    return input.texture ? input.texture->srv_.Get() : nullptr;
}

}  // namespace

op_layer_mask_t::op_layer_mask_t(const std::string& name_) : op_base_t(op_kind_layer_mask, name_) {}

op_layer_mask_t::~op_layer_mask_t() = default;

std::expected<void, std::string> op_layer_mask_t::post_init() {
    if (auto base = op_base_t::post_init(); !base) return base;
    compile_shader_program_cfg_t request;
    request.metafile = get_asset_path("layer_mask.toml");
    request.name = "layer_mask";
    auto compiled = compile_shader_program(request);
    if (!compiled) return std::unexpected(compiled.error());
    program = *compiled;
    layer_trigger = add_output_slot<op_slot_output_trigger_t>(slot_desc_t("Layer Trigger", 0, true, true));
    layer = add_input_slot<op_slot_input_texture_t>(slot_desc_t("Layer", 0, true, true));
    layer_mask = add_input_slot<op_slot_input_texture_t>(slot_desc_t("Layer Mask", 0, true, true));
    return {};
}

void op_layer_mask_t::execute(const op_frame_ctx_t& ctx) {
    op_base_t::execute(ctx);
    if (layer->is_connected() && layer_mask->is_connected() && layer_trigger->is_connected()) draw(ctx);
    fire_trigger_output(ctx);
}

void op_layer_mask_t::draw(const op_frame_ctx_t& ctx) {
    auto rendered = cleared_frame_target(ctx, 1);
    if (!rendered) {
        warn_skipped_frame(skip_reported_, name, rendered.error());
        return;
    }
    // The chain sees the temporary as its target while everything else about the frame stays the
    // same.
    op_frame_ctx_t layer_ctx = ctx;
    layer_ctx.target = rendered->get();
    {
        // Binds the temporary, cleared to g_clear_color, and binds the previous targets again when
        // the scope ends, before the program draws into the frame target.
        render_target_scope_t bound({rendered->get(), g_clear_color});
        execute_first_linked(*layer_trigger, layer_ctx);
    }
    program->update_system_vars(ctx);
    draw_effect_pass(*program, *ctx.target, {color_view(rendered->get()), view_of(*layer), view_of(*layer_mask)});
}
