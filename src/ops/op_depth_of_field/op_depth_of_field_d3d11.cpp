/*
 * Compiles "dof-main" as a one-program group in post_init and runs it once per frame over the
 * frame target. deserialize and post_init both use the list from programs(), so the record key,
 * the program name and the member stay matched. Each frame it takes full- and half-size copies of
 * the target, sets the three focus constants from the frame context and draws the blurred result
 * back into the target. A frame without copies is skipped, with one warning per operator.
 */
#include "ops/op_depth_of_field/op_depth_of_field.h"

#include "graphics/graphics.h"
#include "ops/op_effect_helpers.h"
#include "ops/op_factory.h"
#include "shader/shader_program.h"

op_depth_of_field_t::op_depth_of_field_t(const std::string& name_) : op_base_t(op_kind_depth_of_field, name_) {}

op_depth_of_field_t::~op_depth_of_field_t() = default;

std::expected<void, std::string> op_depth_of_field_t::deserialize(deserialize_context_t& ctx,
                                                                  const serial::value_t& record) {
    if (auto base = op_base_t::deserialize(ctx, record); !base) return base;
    return load_effect_programs(ctx, record, programs());
}

std::expected<void, std::string> op_depth_of_field_t::post_init() {
    if (auto base = op_base_t::post_init(); !base) return base;
    return compile_effect_group(*this, "Depth Of Field", get_asset_path("shaders.toml"), programs(), group_id);
}

void op_depth_of_field_t::execute(const op_frame_ctx_t& ctx) {
    op_base_t::execute(ctx);
    // The pass reads copies because it writes into the target it blurs. Making the copies fails
    // when the frame has no target, so ctx.target is used only after they succeed.
    if (auto copies = copy_frame_full_and_half(ctx)) {
        program->update_system_vars(ctx);
        program->set_constant("cbMain", "g_focus", op_var_value_t(ctx.dof_focus));
        program->set_constant("cbMain", "g_focus_range", op_var_value_t(ctx.dof_focus_range));
        program->set_constant("cbMain", "g_focus_fade", op_var_value_t(ctx.dof_fade_range));
        draw_effect_pass(*program, *ctx.target, {color_view(copies->full.get()), color_view(copies->half.get())});
    } else {
        warn_skipped_frame(skip_reported_, name, copies.error());
    }
    // The trigger fires whether or not the pass ran, so the chain continues.
    fire_trigger_output(ctx);
}
