/*
 * Runs a GPU particle system from four programs (init, sim, copy-counters and render) compiled
 * from the metadata file the record names. deserialize reads that path and the sim and render
 * records, post_init adds the settings, compiles the group and makes the argument and counter
 * buffers, and the compile callback on_programs_compiled records the particle stride. Each frame
 * run_particles grows the buffers when "Particle Count" exceeds the capacity, runs init after a
 * compile or a resize, then sim, an optional sort, copy-counters and finally draw. needs_init,
 * struct_size and capacity are the state these steps share, and every compute pass binds the same
 * buffers in the same order from slot 1.
 */
#include "ops/op_static_particle_system/op_static_particle_system.h"

#include "core/gpu_event.h"
#include "core/logger.h"
#include "graphics/graphics.h"
#include "ops/op_factory.h"
#include "shader/shader_manager.h"
#include "shader/shader_program.h"
#include "shader/shader_system_vars.h"

#include <span>

namespace {

// Word count passed to make_args_and_counters when post_init makes the draw-argument and counter
// buffers.
constexpr int static_args_words = 8;

}  // namespace

op_static_particle_system_t::op_static_particle_system_t(const std::string& name_)
    : op_base_t(op_kind_static_particle_system, name_) {}

op_static_particle_system_t::~op_static_particle_system_t() = default;

std::expected<void, std::string> op_static_particle_system_t::init() {
    // On failure the quad stays as it was and the error is returned.
    auto made = make_unit_quad();
    if (!made) return std::unexpected(made.error());
    quad = std::move(*made);
    return {};
}

std::expected<void, std::string> op_static_particle_system_t::deserialize(deserialize_context_t& ctx,
                                                                          const serial::value_t& record) {
    if (auto base = op_base_t::deserialize(ctx, record); !base) return base;
    record.read_path("particle-system-id", particle_system_path);
    // Without a "particle-system-id" no program record is read; post_init then compiles nothing,
    // and execute skips the particles unless the path is valid.
    if (particle_system_path.empty()) return {};
    // Only sim and render have records here; init and copy-counters come only from the metadata
    // compile.
    const effect_program_t records[] = {{"prg-sim", "sim", &sim}, {"prg-render", "render", &render}};
    return load_effect_programs(ctx, record, records);
}

std::expected<void, std::string> op_static_particle_system_t::post_init() {
    if (auto base = op_base_t::post_init(); !base) return base;
    sort_particles = add_var(var_desc_t<bool>("Sort Particles", false).with_input().stored().scripted());
    // Fixed from here on: sorting costs more per particle.
    capacity_limit = sort_particles->value ? static_particle_sorted_limit : static_particle_limit;
    // The upper bound is the limit just chosen, so a sorted system asks for at most 262144
    // particles and an unsorted one for at most 1048576.
    particle_count = add_var(
        var_desc_t<int32_t>("Particle Count", 100000).with_range(1, capacity_limit).with_input().stored().scripted());
    // With no valid path nothing is compiled, but the argument and counter buffers are still made
    // below.
    if (particle_system_path.valid()) {
        if (auto compiled = compile_particle_system(particle_system_path); !compiled) return compiled;
        // The group swallows its completion's error; without a particle size no buffer can be made.
        if (struct_size <= 0) return std::unexpected(std::string(particle_struct_size_error));
    }
    return make_args_and_counters(static_args_words, args, counters);
}

std::expected<void, std::string> op_static_particle_system_t::compile_particle_system(
    const path_utils::path_t& metafile) {
    const effect_program_t programs[] = {
        {"", "init", &init_program}, {"", "render", &render}, {"", "copy-counters", &copy_counters}, {"", "sim", &sim}};
    effect_group_options_t options;
    options.on_compiled = [this](int id, const std::vector<std::shared_ptr<shader_program_t>>& compiled) {
        return on_programs_compiled(id, compiled);
    };
    return compile_effect_group(*this, "Particles", metafile, programs, group_id, options);
}

std::expected<void, std::string> op_static_particle_system_t::on_programs_compiled(
    int, const std::vector<std::shared_ptr<shader_program_t>>&) {
    // The stride is taken from the sim program; zero means it could not be found, and the previous
    // struct_size is kept.
    const int stride = particle_struct_size(sim.get());
    if (stride == 0) return std::unexpected(std::string(particle_struct_size_error));
    struct_size = stride;
    // New programs need fresh particles even when the buffers keep their size, so the next frame
    // runs init.
    needs_init = true;
    return {};
}

std::expected<bool, std::string> op_static_particle_system_t::resize_particle_buffers(int requested) {
    // Both new buffers are made before any member is replaced, so a failure of either leaves the
    // old pair and capacity in place.
    const int grown = grow_particle_capacity(capacity, requested, capacity_limit);
    LOG_DBG("Resizing particle buffer to: {}", grown);
    auto particles = make_particle_buffer(grown, struct_size);
    if (!particles) return std::unexpected(particles.error());
    // Pairs of (key, particle index) that the sort orders.
    auto sorted = make_particle_buffer(grown, 2 * sizeof(uint32_t));
    if (!sorted) return std::unexpected(sorted.error());
    particle_buffer = std::move(*particles);
    sort_buffer = std::move(*sorted);
    capacity = grown;
    // run_particles stores this in needs_init, so fresh buffers always get an init pass.
    return true;
}

bool op_static_particle_system_t::programs_ready() const {
    // sim and render may already be set by deserialize, so all four are checked before any pass
    // runs.
    return init_program && render && copy_counters && sim;
}

void op_static_particle_system_t::execute(const op_frame_ctx_t& ctx) {
    op_base_t::execute(ctx);
    // The trigger below fires even when no particles run.
    if (particle_system_path.valid() && ctx.target) run_particles(ctx);
    fire_trigger_output(ctx);
}

void op_static_particle_system_t::run_pass(shader_program_t& program, const op_frame_ctx_t& ctx, int count,
                                           bool with_random) {
    // Only the init pass takes the random buffer.
    const auto random = with_random ? g_shader_manager->get_random_buffer() : nullptr;
    // The order fixes the slots: particles at 1, sort buffer at 2, counters at 3, arguments at 4,
    // random at 5.
    ID3D11UnorderedAccessView* views[] = {uav_of(particle_buffer.get()), uav_of(sort_buffer.get()),
                                          uav_of(counters.get()), uav_of(args.get()), uav_of(random.get())};
    // With a length of 4 the random slot is left out entirely.
    const std::span<ID3D11UnorderedAccessView* const> bound(views, with_random ? 5 : 4);
    bind_compute_views(1, bound);
    program.update_system_vars(ctx);
    dispatch_particles(program, count);
    // Unbinds exactly the slots bound above.
    unbind_compute_views(1, static_cast<int>(bound.size()));
}

void op_static_particle_system_t::run_particles(const op_frame_ctx_t& ctx) {
    if (!programs_ready() || struct_size <= 0) {
        warn_skipped_frame(skip_reported_, name, "its particle programs have no particle size");
        return;
    }
    const int n = particle_count->value;
    // Buffers only grow: a lower count keeps the larger buffers and the current capacity.
    if (capacity < n) {
        auto resized = resize_particle_buffers(n);
        if (!resized) {
            warn_skipped_frame(skip_reported_, name, resized.error());
            return;
        }
        needs_init = *resized;
    }
    const op_var_value_t count(n);
    // At most once per compile or resize, and always before sim in the same frame.
    if (needs_init) {
        needs_init = false;
        init_program->set_constant("cbMain", "g_particle_count", count);
        run_pass(*init_program, ctx, n, true);
    }
    sim->set_constant("cbMain", "g_particle_count", count);
    run_pass(*sim, ctx, n, false);
    // The sort covers the first n entries of the sort buffer, which sim has just run over.
    if (sort_particles->value) g_shader_manager->sort(static_cast<uint32_t>(n), uav_of(sort_buffer.get()));
    // One thread group.
    run_pass(*copy_counters, ctx, 1, false);
    // draw reads the arguments that copy-counters has just written.
    draw(ctx);
}

ID3D11DepthStencilView* op_static_particle_system_t::read_only_depth(const render_target_t& target) {
    const texture2d_t* depth = target.depth.get();
    if (!depth || !depth->texture_ || !depth->dsv_) return nullptr;
    // The view is cached per depth texture; a different texture gets a new view.
    if (read_only_depth_texture_.Get() == depth->texture_.Get()) return read_only_depth_view_.Get();
    // Copying the frame's own view description keeps the format and dimension the same.
    D3D11_DEPTH_STENCIL_VIEW_DESC desc = depth->dsv_desc_;
    desc.Flags = D3D11_DSV_READ_ONLY_DEPTH;
    // The read-only stencil flag is added only for the two formats that carry stencil.
    if (desc.Format == DXGI_FORMAT_D24_UNORM_S8_UINT || desc.Format == DXGI_FORMAT_D32_FLOAT_S8X24_UINT) {
        desc.Flags |= D3D11_DSV_READ_ONLY_STENCIL;
    }
    Microsoft::WRL::ComPtr<ID3D11DepthStencilView> view;
    const HRESULT result = g_graphics->get_device()->CreateDepthStencilView(depth->texture_.Get(), &desc, &view);
    if (FAILED(result)) {
        warn_skipped_frame(skip_reported_, name, "a read-only view of the frame's depth cannot be made");
        return nullptr;
    }
    // The cache changes only on success, so a failed creation is retried the next frame.
    read_only_depth_texture_ = depth->texture_;
    read_only_depth_view_ = view;
    return view.Get();
}

void op_static_particle_system_t::draw(const op_frame_ctx_t& ctx) {
    render_target_t& frame = *ctx.target;
    render->set_constant("cbMain", "g_particle_count", op_var_value_t(particle_count->value));
    // rt0 carries the size of the frame's colour target.
    render->set_system_var(sysvar_rt0, op_var_value_t(g_graphics->get_resource_size(frame.color->rtv_.Get())));
    render->update_system_vars(ctx);
    render->bind();
    const bool sorted = sort_particles->value;
    // Sorted particles are alpha-blended in order; unsorted ones are added, so their order does
    // not matter.
    bind_particle_quad(quad, *render,
                       {default_depth_read(), default_rasterizer_cull_none(),
                        sorted ? default_blend_alpha() : default_blend_additive()});
    // The depth is both tested and read (t0): the test goes through a view that only reads it.
    ID3D11DepthStencilView* depth = read_only_depth(frame);
    // Depth is bound at t0 only when the read-only view exists, so it is never read while bound
    // for writing.
    ID3D11ShaderResourceView* depth_texture = depth && frame.depth ? frame.depth->srv_.Get() : nullptr;
    ID3D11UnorderedAccessView* views[] = {uav_of(particle_buffer.get()), uav_of(sort_buffer.get())};
    bind_particle_output(frame.color->rtv_.Get(), depth, views, frame.viewport);
    ID3D11DeviceContext1* context = g_graphics->get_context();
    context->PSSetShaderResources(0, 1, &depth_texture);
    {
        gpu_event_scope_t event(render->name);
        // The indirect arguments start at offset 0 of the argument buffer.
        context->DrawIndexedInstancedIndirect(args->buffer.Get(), 0);
    }
    ID3D11ShaderResourceView* none = nullptr;
    // Clears t0 so the depth is no longer bound as a shader input once the draw is done.
    context->PSSetShaderResources(0, 1, &none);
    render->unbind();
    // The particle views go; the frame target stays bound.
    rebind_frame_target(frame, true);
}
