/*
 * Draws the intro with the "intro" program. init loads the logo as an sRGB texture; post_init
 * compiles the program and then builds the cell texture. execute draws into the frame target from
 * a copy of the frame, the logo and the cells.
 */
#include "ops/op_intro/op_intro.h"

#include "graphics/graphics.h"
#include "ops/op_effect_helpers.h"
#include "ops/op_effect_plans.h"
#include "ops/op_factory.h"
#include "shader/shader_program.h"

op_intro_t::op_intro_t(const std::string& name_) : op_base_t(op_kind_intro, name_) {}

op_intro_t::~op_intro_t() = default;

std::expected<void, std::string> op_intro_t::init() {
    if (auto base = op_base_t::init(); !base) return base;
    auto loaded = g_graphics->load_texture({.path = get_asset_path("intro_single.png"), .flags = 0, .srgb = true});
    if (!loaded) return std::unexpected(loaded.error());
    logo = *loaded;
    return {};
}

std::expected<void, std::string> op_intro_t::post_init() {
    if (auto base = op_base_t::post_init(); !base) return base;
    compile_shader_program_cfg_t request;
    request.metafile = get_asset_path("intro_thing.toml");
    request.name = "intro";
    auto compiled = compile_shader_program(request);
    if (!compiled) return std::unexpected(compiled.error());
    program = *compiled;
    // Built after the program and only here, so the cells keep the resolution the engine had at
    // load.
    return build_cell_texture();
}

std::expected<void, std::string> op_intro_t::build_cell_texture() {
    const std::optional<int2_t<int>> resolution = engine_resolution();
    if (!resolution) return std::unexpected(std::string("The intro's cells need the engine resolution"));
    // A quarter in each direction, by integer division: 1920x1080 gives 480x270 texels.
    const int width = resolution->x / 4;
    const int height = resolution->y / 4;
    const std::vector<float2> texels = build_intro_cells(width, height);
    texture_cfg_t cfg;
    cfg.width = width;
    cfg.height = height;
    // Two 32-bit floats per texel, one float2 from texels each, so texels has to hold width ×
    // height entries.
    cfg.format = DXGI_FORMAT_R32G32_FLOAT;
    cfg.shader_resource_view = true;
    cfg.data = texels.data();
    auto made = g_graphics->create_texture(cfg);
    if (!made) return std::unexpected(made.error());
    cells = *made;
    return {};
}

void op_intro_t::execute(const op_frame_ctx_t& ctx) {
    op_base_t::execute(ctx);
    // The program reads the frame's picture while drawing into the frame target, so it reads a
    // copy; when no copy can be made, the frame is skipped.
    auto copy = copy_frame_target(ctx, 1);
    if (!copy) {
        warn_skipped_frame(skip_reported_, name, copy.error());
        return;
    }
    program->update_system_vars(ctx);
    draw_effect_pass(*program, *ctx.target, {color_view(copy->get()), logo->srv_.Get(), cells->srv_.Get()});
    // Nothing behind the intro runs: its trigger is not fired.
}
