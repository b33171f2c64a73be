// The main loop's Direct3D side: its programs, the colour-format redirect, tonemapping with FXAA
// and the copy back. Windows build only; the platform-free operator reaches it through
// g_mainloop_gpu_hooks.

#include "core/logger.h"
#include "graphics/graphics.h"
#include "ops/op_mainloop/op_mainloop.h"
#include "shader/shader_manager.h"
#include "shader/shader_program.h"

#include <array>

namespace {

// Index i of this table is tonemap mode i: mode i is built from the program of that name in
// tonemapping.toml and stored in tonemap_programs[i].
constexpr std::array<const char*, 7> tonemap_program_names = {
    "linear", "reinhard", "reinhard-luma", "reinhard-white", "rom-bin", "aces", "uncharted",
};

// Only these three float formats can be chosen for the redirect; any other value means the effects
// draw straight into the frame's target.
bool is_redirect_format(int format) {
    return format == DXGI_FORMAT_R11G11B10_FLOAT || format == DXGI_FORMAT_R16G16B16A16_FLOAT ||
           format == DXGI_FORMAT_R32G32B32A32_FLOAT;
}

ID3D11ShaderResourceView* color_view(const render_target_t& target) {
    return target.color ? target.color->srv_.Get() : nullptr;
}

// One fullscreen draw of `program` that reads `source` and writes `into`. The system values are
// refreshed from the frame first.
void draw_pass(shader_program_t& program, const op_frame_ctx_t& ctx, render_target_t* into,
               ID3D11ShaderResourceView* source) {
    program.update_system_vars(ctx);
    render_target_t* const targets[] = {into};
    ID3D11ShaderResourceView* const resources[] = {source};
    draw_desc_t desc;
    desc.render_targets = targets;
    desc.ps_resources = resources;
    program.draw_fullscreen(desc);
}

// A build that fails returns its error at once. The programs built before it stay assigned to the
// operator.
std::expected<void, std::string> load_programs(op_mainloop_t& op) {
    auto build = [&op](const char* file, const char* program) {
        compile_shader_program_cfg_t cfg;
        cfg.metafile = op.get_asset_path(file);
        cfg.name = program;
        return op.compile_shader_program(cfg, "");
    };
    for (std::size_t mode = 0; mode < tonemap_program_names.size(); ++mode) {
        auto program = build("tonemapping.toml", tonemap_program_names[mode]);
        if (!program) return std::unexpected(program.error());
        op.tonemap_programs[mode] = *program;
    }
    auto fxaa = build("fxaa.toml", "fxaa");
    if (!fxaa) return std::unexpected(fxaa.error());
    op.fxaa_program = *fxaa;
    return {};
}

// A pooled target like the frame's, in the chosen colour format, when that differs from the
// frame's own; else (or when none can be had) the effects draw into the frame's target.
std::shared_ptr<render_target_t> make_redirect_target(const op_mainloop_t& op, const render_target_t& target) {
    // Without the format setting, RGBA16F is assumed.
    const int format =
        op.render_target_format ? op.render_target_format->value : static_cast<int>(DXGI_FORMAT_R16G16B16A16_FLOAT);
    // Asking for the format the frame already has also means no redirect.
    if (!is_redirect_format(format) || format == static_cast<int>(target.color_format())) return nullptr;
    render_target_cfg_t cfg;
    const int2_t<int> size = target.size();
    cfg.width = size.x;
    cfg.height = size.y;
    cfg.color_format = static_cast<DXGI_FORMAT>(format);
    cfg.depth_format = target.depth_format();
    cfg.color_flags = target.color_flags;
    cfg.depth_flags = target.depth_flags;
    cfg.poolable = true;
    auto made = g_graphics->create_render_target(cfg);
    if (made) return *made;
    LOG_WRN("The effects of {} draw in the frame's own colour format: {}", op.get_name(), made.error());
    return nullptr;
}

// `frame` is the main loop's copy of the frame, so only its target is swapped. `ctx.target` still
// names the real target that receives the copy back. `redirect` keeps the pooled target alive
// until that copy.
void render_frame(op_mainloop_t& op, const op_frame_ctx_t& ctx, op_frame_ctx_t& frame) {
    std::shared_ptr<render_target_t> redirect;
    if (ctx.target && g_graphics) redirect = make_redirect_target(op, *ctx.target);
    if (redirect) frame.target = redirect.get();

    op.set_frame_depth_of_field(frame);
    op.fire_trigger_output(frame);
    op.apply_tonemap(frame);
    op.run_post_processing(frame);

    // The copy uses a factor of 1.0 and runs only when a redirect target was made.
    if (redirect && g_shader_manager) g_shader_manager->copy(redirect->color.get(), ctx.target, 1.0f);
}

}  // namespace

// Draws nothing without a program for the mode or without a source or output target. With FXAA,
// tonemapping first goes into a temporary target shaped like the output, and FXAA then reads that
// into the output.
void op_mainloop_t::apply_tonemap(const op_frame_ctx_t& ctx) {
    shader_program_t* program = tonemap_program(tonemap_mode ? tonemap_mode->value : 0).get();
    if (!program || !ctx.target || !ctx.output) return;
    ID3D11ShaderResourceView* frame_view = color_view(*ctx.target);

    std::shared_ptr<render_target_t> smoothed;
    if (use_fxaa && use_fxaa->value && fxaa_program && g_graphics) {
        if (auto made = g_graphics->create_render_target_like(*ctx.output, true, false, 1)) {
            smoothed = *made;
        } else {
            // A temporary target that cannot be made logs this warning on each such frame and
            // falls back to one direct tonemap pass.
            LOG_WRN("{} tonemaps without FXAA: {}", name, made.error());
        }
    }
    if (!smoothed) {
        draw_pass(*program, ctx, ctx.output, frame_view);
        return;
    }
    draw_pass(*program, ctx, smoothed.get(), frame_view);
    draw_pass(*fxaa_program, ctx, ctx.output, color_view(*smoothed));
}

void install_mainloop_gpu_hooks(bool installed) {
    // An empty hook set is what the platform-free operator finds when nothing is installed.
    g_mainloop_gpu_hooks = installed ? mainloop_gpu_hooks_t{&load_programs, &render_frame} : mainloop_gpu_hooks_t{};
}
