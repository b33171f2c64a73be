/*
 * Compiles and runs the blur: deserialize reads the program record, post_init compiles it as an
 * effect group from the asset's shader.toml and keeps the group id, and execute draws each frame
 * from copies of the frame target.
 */
#include "ops/op_radial_blur/op_radial_blur.h"

#include "graphics/graphics.h"
#include "ops/op_effect_helpers.h"
#include "ops/op_factory.h"
#include "shader/shader_program.h"

op_radial_blur_t::op_radial_blur_t(const std::string& name_) : op_base_t(op_kind_radial_blur, name_) {}

op_radial_blur_t::~op_radial_blur_t() = default;

std::expected<void, std::string> op_radial_blur_t::deserialize(deserialize_context_t& ctx,
                                                               const serial::value_t& record) {
    if (auto base = op_base_t::deserialize(ctx, record); !base) return base;
    return load_effect_programs(ctx, record, programs());
}

std::expected<void, std::string> op_radial_blur_t::post_init() {
    if (auto base = op_base_t::post_init(); !base) return base;
    return compile_effect_group(*this, "Radial Blur",
                                path_utils::combine(get_asset_path(""), path_utils::path_t("shader.toml")), programs(),
                                group_id);
}

void op_radial_blur_t::execute(const op_frame_ctx_t& ctx) {
    op_base_t::execute(ctx);
    // The program's system variables are refreshed from this frame's context on every run, before
    // anything is drawn.
    program->update_system_vars(ctx);
    // The full-size copy is passed first and the half-size copy second. When the copies cannot be
    // made, the target is left as it was and the failure goes to warn_skipped_frame with
    // skip_reported_. The trigger output fires in both cases.
    if (auto copies = copy_frame_full_and_half(ctx)) {
        draw_effect_pass(*program, *ctx.target, {color_view(copies->full.get()), color_view(copies->half.get())});
    } else {
        warn_skipped_frame(skip_reported_, name, copies.error());
    }
    fire_trigger_output(ctx);
}
