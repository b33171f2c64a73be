/*
 * Implements the volumetric cloud operator using the shared effect helpers. init makes the
 * background picker, deserialize fills the program slot and then that picker from a record,
 * post_init compiles the "Smokey" group into group_id, and execute draws one pass per frame.
 * deserialize dereferences the picker, so init must run before it.
 */
#include "ops/op_volumetric/op_volumetric.h"

#include "graphics/graphics.h"
#include "ops/op_effect_helpers.h"
#include "ops/op_factory.h"
#include "shader/shader_program.h"

op_volumetric_t::op_volumetric_t(const std::string& name_) : op_base_t(op_kind_volumetric, name_) {}

op_volumetric_t::~op_volumetric_t() = default;

std::expected<void, std::string> op_volumetric_t::init() {
    if (auto base = op_base_t::init(); !base) return base;
    background = std::make_unique<texture_picker_t>();
    return background->init({.directory = path_utils::path_t("/assets/images/"),
                             .default_image = path_utils::path_t("/assets/images/backgrounds/ferrule_vol_bg.jpg"),
                             .key = "bg-image-id"});
}

std::expected<void, std::string> op_volumetric_t::deserialize(deserialize_context_t& ctx,
                                                              const serial::value_t& record) {
    if (auto base = op_base_t::deserialize(ctx, record); !base) return base;
    if (auto loaded = load_effect_programs(ctx, record, programs()); !loaded) return loaded;
    return background->deserialize(record);
}

std::expected<void, std::string> op_volumetric_t::post_init() {
    if (auto base = op_base_t::post_init(); !base) return base;
    return compile_effect_group(*this, "Smokey", get_asset_path("shaders.toml"), programs(), group_id);
}

void op_volumetric_t::execute(const op_frame_ctx_t& ctx) {
    // The base step and the trigger output run on every frame, whether or not a target exists.
    op_base_t::execute(ctx);
    if (ctx.target) {
        // System variables are updated before the draw so the pass reads this frame's values.
        program->update_system_vars(ctx);
        draw_effect_pass(*program, *ctx.target, {background->get_srv()});
    } else {
        // skip_reported_ is passed by reference so the skip state carries over from one frame to
        // the next.
        warn_skipped_frame(skip_reported_, name, "the frame has no target");
    }
    fire_trigger_output(ctx);
}
