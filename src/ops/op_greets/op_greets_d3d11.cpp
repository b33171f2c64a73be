/*
 * The "greetz" program and the page image are made once in post_init; execute then works out a
 * fresh box order from each frame's eye, writes it into the program's "cbMain" buffer and draws a
 * single effect pass into the frame target. The image slots are filled in a fixed order: page,
 * then the shader manager's random, hemisphere and direction textures. A frame with no target
 * draws nothing, and the trigger output fires in both cases.
 */
#include "ops/op_greets/op_greets.h"

#include "graphics/graphics.h"
#include "ops/op_effect_helpers.h"
#include "ops/op_effect_plans.h"
#include "ops/op_factory.h"
#include "shader/shader_manager.h"
#include "shader/shader_program.h"

op_greets_t::op_greets_t(const std::string& name_) : op_base_t(op_kind_greets, name_) {}

op_greets_t::~op_greets_t() = default;

std::expected<void, std::string> op_greets_t::post_init() {
    // A failing base set-up returns before anything is loaded, leaving page and program empty.
    if (auto base = op_base_t::post_init(); !base) return base;
    auto loaded = g_graphics->load_texture({.path = get_asset_path("greets_page_big.png"), .flags = 1, .srgb = true});
    if (!loaded) return std::unexpected(loaded.error());
    page = *loaded;
    compile_shader_program_cfg_t request;
    request.metafile = get_asset_path("shader.toml");
    request.name = "greetz";
    auto compiled = compile_shader_program(request);
    if (!compiled) return std::unexpected(compiled.error());
    program = *compiled;
    return {};
}

namespace {

// An empty texture gives a null view, so its slot is still filled and the textures after it keep
// their places.
ID3D11ShaderResourceView* view_of(const std::shared_ptr<texture2d_t>& texture) {
    return texture ? texture->srv_.Get() : nullptr;
}

}  // namespace

void op_greets_t::execute(const op_frame_ctx_t& ctx) {
    op_base_t::execute(ctx);
    if (ctx.target) {
        // A frame without a camera sees the boxes from where a fresh camera stands.
        const float3 eye = ctx.camera ? ctx.camera->pos : camera_context_t().pos;
        const auto order = order_greets_boxes(eye);
        program->update_system_vars(ctx);
        program->set_cbuffer_data("cbMain", "g_sorted_boxes", order.data(), static_cast<int>(sizeof(order)));
        draw_effect_pass(
            *program, *ctx.target,
            {view_of(page), view_of(g_shader_manager->get_random_texture()),
             view_of(g_shader_manager->get_hemisphere_texture()), view_of(g_shader_manager->get_direction_texture())});
    } else {
        warn_skipped_frame(skip_reported_, name, "the frame has no target");
    }
    // This runs after both branches, so the trigger output fires whether the frame was drawn or
    // skipped.
    fire_trigger_output(ctx);
}
