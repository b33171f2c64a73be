/*
 * The GPU side of op_fluid_t: set-up of pickers, the fallback MatCap texture, shadow resources,
 * two program groups and tuning variables, then per frame a simulation, the mesh draw and the
 * trigger output. simulate runs compute passes over seven structured buffers of one float4 per
 * cell. After a pass writes a field's partner, the two swap, so the named buffer always holds the
 * latest values. The grid is rebuilt whenever the frame target's size changes, and a failure stops
 * simulation at that size. init has to run before deserialize, which uses the pickers, and
 * post_init before execute, which uses the programs.
 */
#include "ops/op_fluid/op_fluid.h"

#include "core/logger.h"
#include "graphics/graphics.h"
#include "ops/op_effect_helpers.h"
#include "ops/op_factory.h"
#include "shader/shader_program.h"

#include <cctype>
#include <initializer_list>
#include <utility>

namespace {

// Four 32-bit floats; resize_grid uses it as the element stride.
constexpr int fluid_cell_bytes = 16;  // one float4 a cell

// A pass over every cell of a grid of `size`: its outputs bound from `uav_start`, its inputs
// from t1 (the sampler that a dispatch with resources gets goes with them); unbound afterwards.
void run_grid_pass(shader_program_t& program, int2_t<int> size, int uav_start,
                   std::initializer_list<ID3D11UnorderedAccessView*> outputs,
                   std::initializer_list<ID3D11ShaderResourceView*> inputs = {}) {
    dispatch_desc_t desc;
    desc.x = static_cast<uint32_t>(size.x);
    desc.y = static_cast<uint32_t>(size.y);
    desc.uav_start = uav_start;
    desc.uavs = std::span<ID3D11UnorderedAccessView* const>(outputs.begin(), outputs.size());
    desc.srv_start = 1;
    desc.srvs = std::span<ID3D11ShaderResourceView* const>(inputs.begin(), inputs.size());
    desc.unbind_after = true;
    program.dispatch(desc);
}

// No null check: these are only reached after grid_ready succeeded, which guarantees all seven
// buffers exist.
ID3D11UnorderedAccessView* uav(const std::unique_ptr<structured_buffer_t>& buffer) {
    return buffer->uav.Get();
}
ID3D11ShaderResourceView* srv(const std::unique_ptr<structured_buffer_t>& buffer) {
    return buffer->srv.Get();
}

}  // namespace

op_fluid_t::op_fluid_t(const std::string& name_) : op_base_t(op_kind_fluid, name_) {}

op_fluid_t::~op_fluid_t() = default;

// Any failure returns at once; members made before it stay.
std::expected<void, std::string> op_fluid_t::init() {
    if (auto base = op_base_t::init(); !base) return base;
    auto picker = make_background_picker();
    if (!picker) return std::unexpected(picker.error());
    background = std::move(*picker);
    mesh_picker = std::make_unique<mesh_picker_t>();
    if (auto made = mesh_picker->init({get_asset_path(""), "mesh-id", false}); !made) return made;
    auto transparent = make_transparent_texture();
    if (!transparent) return std::unexpected(transparent.error());
    no_matcap = *transparent;
    return create_shadow_resources();
}

// Dereferences the pickers made in init.
std::expected<void, std::string> op_fluid_t::deserialize(deserialize_context_t& ctx, const serial::value_t& record) {
    if (auto base = op_base_t::deserialize(ctx, record); !base) return base;
    if (auto picked = background->deserialize(record); !picked) return picked;
    return mesh_picker->deserialize(record);
}

// Both groups compile before any variable is added, so a compile failure leaves depth_bias and the
// other variables null. The shadow rasterizer is made last, after the bias variables exist.
std::expected<void, std::string> op_fluid_t::post_init() {
    if (auto base = op_base_t::post_init(); !base) return base;
    if (auto compiled = compile_fluid_programs(); !compiled) return compiled;
    if (auto compiled = compile_mesh_programs(); !compiled) return compiled;
    depth_bias =
        add_var(var_desc_t<int32_t>("Depth Bias", 100000).with_range(0, 500000).with_input().stored().scripted());
    depth_bias_clamp =
        add_var(var_desc_t<float>("Depth Bias Clamp", 0.0f).with_range(0.0f, 1.0f).with_input().stored().scripted());
    slope_scaled_depth_bias = add_var(
        var_desc_t<float>("Slope Scaled Depth Bias", 0.0f).with_range(0.0f, 1.0f).with_input().stored().scripted());
    mesh_speed =
        add_var(var_desc_t<float>("Mesh Speed", 5000.0f).with_range(10.0f, 100000.0f).with_input().stored().scripted());
    create_shadow_rasterizer();
    return {};
}

std::expected<void, std::string> op_fluid_t::compile_fluid_programs() {
    const std::pair<const char*, std::shared_ptr<shader_program_t>*> passes[] = {
        {"advect", &programs.advect},
        {"divergence", &programs.divergence},
        {"subtract-gradient", &programs.subtract_gradient},
        {"jacobi", &programs.jacobi},
        {"clear", &programs.clear},
        {"update", &programs.update},
        {"init", &programs.init},
        {"render", &programs.render},
    };
    // The group holds all eight passes, and closes without a callback.
    group_id = begin_shader_program_group({"fluid", {}});
    for (const auto& [pass, member] : passes) {
        // "subtract-gradient" is built with SHADER_SUBTRACT_GRADIENT.
        std::string define = std::string("SHADER_") + pass;
        for (char& c : define) c = c == '-' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        compile_shader_program_cfg_t request;
        request.metafile = get_asset_path("fluid_shader.toml");
        request.name = pass;
        request.defines = {{define, "1"}};
        auto compiled = compile_shader_program(request);
        if (!compiled) return std::unexpected(compiled.error());
        *member = *compiled;
    }
    return end_shader_program_group(false, {});
}

// render_mesh runs even when simulate returned early because the grid is missing.
void op_fluid_t::execute(const op_frame_ctx_t& ctx) {
    op_base_t::execute(ctx);
    simulate(ctx);
    render_mesh(ctx);
    fire_trigger_output(ctx);
}

// For 1920x1080, count is 2,073,600 cells, which is 33,177,600 bytes per buffer and about 232 MB
// across the seven. Each assignment releases the buffer it replaces.
std::expected<void, std::string> op_fluid_t::resize_grid(int2_t<int> size) {
    structured_buffer_cfg_t cfg;
    cfg.count = size.x * size.y;
    cfg.stride = fluid_cell_bytes;
    cfg.view_flags = buffer_view_uav | buffer_view_srv;
    cfg.counter = true;
    // The passes' size variables then report the grid, not the element count.
    cfg.size = float4(static_cast<float>(size.x), static_cast<float>(size.y), 0.0f, 0.0f);
    cfg.use_size = true;
    for (auto* buffer : {&velocity, &velocity_partner, &dye, &dye_partner, &pressure, &pressure_partner, &divergence}) {
        auto made = g_graphics->create_structured_buffer(cfg);
        if (!made) return std::unexpected(made.error());
        *buffer = std::move(*made);
    }
    return {};
}

// Clear writes through UAV slot 1 and reads nothing.
void op_fluid_t::clear_buffer(int2_t<int> size, ID3D11UnorderedAccessView* view) {
    run_grid_pass(*programs.clear, size, 1, {view});
}

// A new frame size makes a new grid. A grid that cannot be made leaves no buffers behind and is
// tried again only when the size changes: every frame at this size would fail the same way.
bool op_fluid_t::grid_ready(const op_frame_ctx_t& ctx) {
    if (!ctx.target) {
        warn_skipped_frame(skip_reported_, name, "the frame has no target");
        return false;
    }
    const int2_t<int> size = ctx.target->size();
    if (size != grid_size) {
        grid_size = size;
        initialise_next = true;
        // A new size clears the failure flag, so each size gets one attempt.
        grid_failed_ = false;
        // The partial set from resize_grid is reset to nulls, leaving no mix of old and new sizes.
        if (auto made = resize_grid(size); !made) {
            grid_failed_ = true;
            for (auto* buffer :
                 {&velocity, &velocity_partner, &dye, &dye_partner, &pressure, &pressure_partner, &divergence}) {
                buffer->reset();
            }
            LOG_WRN("Fluid {} cannot make its grid of {} x {} cells ({}); it is not simulated at this size", name,
                    size.x, size.y, made.error());
        }
    }
    return !grid_failed_;
}

// Only the velocity and dye pairs are cleared; pressure is cleared at the start of every solve
// anyway. init then writes the starting velocity alone.
void op_fluid_t::reinitialise(const op_frame_ctx_t& ctx) {
    for (const auto* buffer : {&velocity, &velocity_partner, &dye, &dye_partner}) clear_buffer(grid_size, uav(*buffer));
    programs.init->update_system_vars(ctx);
    run_grid_pass(*programs.init, grid_size, 1, {uav(velocity)});
    initialise_next = false;
}

// Pressure restarts from zero each frame. Each step reads divergence and pressure, writes the
// partner, and swaps, so pressure names the latest estimate after every step.
void op_fluid_t::solve_pressure(const op_frame_ctx_t& ctx) {
    clear_buffer(grid_size, uav(pressure));
    programs.jacobi->update_system_vars(ctx);
    for (int i = 0; i < fluid_jacobi_iterations; ++i) {
        run_grid_pass(*programs.jacobi, grid_size, 4, {uav(pressure_partner)}, {srv(divergence), srv(pressure)});
        std::swap(pressure, pressure_partner);
    }
}

void op_fluid_t::simulate(const op_frame_ctx_t& ctx) {
    if (!grid_ready(ctx)) return;
    // Reinitialises on a new grid, when engine time runs backwards (as after seeking back), or
    // when the render program's changed flag is set.
    if (initialise_next || ctx.engine_time < ctx.prev_engine_time || programs.render->changed) reinitialise(ctx);

    programs.update->update_system_vars(ctx);
    // Forces and dye are written in place into velocity and dye, with the background image bound
    // at t1.
    run_grid_pass(*programs.update, grid_size, 3, {uav(velocity), uav(dye)}, {background->get_srv()});

    programs.advect->update_system_vars(ctx);
    // Velocity carries itself, so both inputs are the same buffer.
    run_grid_pass(*programs.advect, grid_size, 4, {uav(velocity_partner)}, {srv(velocity), srv(velocity)});
    std::swap(velocity, velocity_partner);

    programs.divergence->update_system_vars(ctx);
    run_grid_pass(*programs.divergence, grid_size, 3, {uav(divergence)}, {srv(velocity)});

    // Runs after divergence, so the Jacobi steps read this frame's divergence.
    solve_pressure(ctx);

    programs.subtract_gradient->update_system_vars(ctx);
    run_grid_pass(*programs.subtract_gradient, grid_size, 4, {uav(velocity_partner)}, {srv(velocity), srv(pressure)});
    std::swap(velocity, velocity_partner);

    programs.advect->update_system_vars(ctx);
    // Dye is carried by the velocity just corrected by subtract-gradient.
    run_grid_pass(*programs.advect, grid_size, 4, {uav(dye_partner)}, {srv(velocity), srv(dye)});
    std::swap(dye, dye_partner);

    programs.render->update_system_vars(ctx);
    // Draws into the frame target from the freshly advected dye, the final velocity and the
    // background.
    draw_effect_pass(*programs.render, *ctx.target, {srv(dye), srv(velocity), background->get_srv()});
}
