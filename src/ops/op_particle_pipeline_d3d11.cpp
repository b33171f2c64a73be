/*
 * Runs the GPU side of a binned particle system: buffer sizing, creation of the particle,
 * bin-list, counter and indirect-argument buffers, and the compute and draw passes over them. A
 * compute pass binds its views with bind_compute_views, dispatches, and unbinds the views it
 * wrote. copy_particle_counters then turns the counters into indirect draw arguments.
 * draw_particle_bins draws the particles into each bin's render target from those arguments, and
 * binned_particles_t::draw_and_merge puts the frame target back and blends the bin textures onto
 * it. binned_particles_t holds the capacity, the particle size and the dirty flag that decide when
 * its buffers are rebuilt.
 */
#include "ops/op_particle_pipeline.h"

#include "core/gpu_event.h"
#include "core/op_frame_ctx.h"
#include "core/seams.h"
#include "graphics/graphics.h"
#include "shader/shader_manager.h"
#include "shader/shader_program.h"
#include "shader/shader_system_vars.h"

#include <algorithm>
#include <vector>

// ---- sizes and counts ------------------------------------------------------------------------

int grow_particle_capacity(int capacity, int request, int limit) {
    // Grows to half again the larger of the current capacity and the request: capacity 1000 with
    // request 500 gives 1500, and capacity 0 with request 500000 gives 750000.
    const float grown = static_cast<float>(std::max(capacity, request)) * 1.5f;
    // Compared as floats first: a product past the int range would not convert.
    if (grown >= static_cast<float>(limit)) return limit;
    return static_cast<int>(grown);
}

// Rounds up to whole thread groups, so a count one past a multiple of particle_group_threads takes
// one more group. Zero or negative counts dispatch nothing.
uint32_t particle_groups(int count) {
    if (count <= 0) return 0;
    // The sum is taken in 64 bits so that a count near INT_MAX does not overflow before the
    // division.
    return static_cast<uint32_t>((static_cast<int64_t>(count) + particle_group_threads - 1) / particle_group_threads);
}

// Returns 0 when the program, its compute stage or its "particle_buffer" entry is missing, and
// clamps a negative reported size to 0. Callers treat 0 as "no usable size".
int particle_struct_size(const shader_program_t* sim) {
    if (!sim || !sim->compute) return 0;
    const auto& sizes = sim->compute->struct_sizes;
    const auto found = sizes.find("particle_buffer");
    return found == sizes.end() ? 0 : std::max(found->second, 0);
}

// ---- buffers ---------------------------------------------------------------------------------

std::expected<std::unique_ptr<structured_buffer_t>, std::string> make_particle_buffer(int count, int stride,
                                                                                      bool counter, const void* data) {
    // Each particle buffer gets both an unordered-access and a shader-resource view, so compute
    // passes can write it and draws can read it.
    structured_buffer_cfg_t cfg;
    cfg.count = count;
    cfg.stride = stride;
    cfg.view_flags = buffer_view_uav | buffer_view_srv;
    cfg.data = data;
    cfg.counter = counter;
    return g_graphics->create_structured_buffer(cfg);
}

std::expected<std::unique_ptr<raw_buffer_t>, std::string> make_particle_counters() {
    // One element of particle_counter_bytes bytes, all zero, so every counter starts from nothing.
    const uint32_t zeros[particle_counter_bytes / 4] = {};
    return g_graphics->create_raw_buffer({.count = 1, .stride = particle_counter_bytes, .data = zeros});
}

std::expected<std::unique_ptr<indirect_args_buffer_t>, std::string> make_draw_args(int words) {
    return g_graphics->create_indirect_args_buffer(
        {indirect_args_draw_indexed_instanced, std::vector<uint32_t>(static_cast<std::size_t>(words), 0u)});
}

// The arguments are assigned before the counters are made, so a failure in the counters leaves
// `args` already replaced and `counters` unchanged.
std::expected<void, std::string> make_args_and_counters(int words, std::unique_ptr<indirect_args_buffer_t>& args,
                                                        std::unique_ptr<raw_buffer_t>& counters) {
    auto made_args = make_draw_args(words);
    if (!made_args) return std::unexpected(made_args.error());
    args = std::move(*made_args);
    auto made_counters = make_particle_counters();
    if (!made_counters) return std::unexpected(made_counters.error());
    counters = std::move(*made_counters);
    return {};
}

// Builds into a local value, so a failure part way returns an error and leaves whatever the caller
// still holds untouched. The particle buffer has `capacity` elements of `struct_size` bytes, and
// each bin's list has `capacity` uint indices.
std::expected<particle_lists_t, std::string> make_particle_lists(int capacity, int struct_size) {
    particle_lists_t lists;
    auto particles = make_particle_buffer(capacity, struct_size);
    if (!particles) return std::unexpected(particles.error());
    lists.particles = std::move(*particles);
    for (auto& bin : lists.bins) {
        auto list = make_particle_buffer(capacity, sizeof(uint32_t));
        if (!list) return std::unexpected(list.error());
        bin = std::move(*list);
    }
    return lists;
}

// Targets are replaced one at a time, so a failure at bin i leaves bins 0 to i-1 already replaced.
// Each bin gets its own size index, 1 to particle_bin_count.
std::expected<void, std::string> make_bin_targets(particle_bin_targets_t& targets) {
    for (int i = 0; i < particle_bin_count; ++i) {
        render_target_cfg_t cfg;
        cfg.size_index = i + 1;
        cfg.width = -1;
        cfg.height = -1;
        cfg.color_format = DXGI_FORMAT_R16G16B16A16_FLOAT;
        cfg.color_flags = texture_flag_srv;
        auto made = g_graphics->create_render_target(cfg);
        if (!made) return std::unexpected(made.error());
        targets[static_cast<std::size_t>(i)] = *made;
    }
    return {};
}

// ---- passes ----------------------------------------------------------------------------------

ID3D11UnorderedAccessView* uav_of(const structured_buffer_t* buffer) {
    return buffer ? buffer->uav.Get() : nullptr;
}
ID3D11UnorderedAccessView* uav_of(const raw_buffer_t* buffer) {
    return buffer ? buffer->uav.Get() : nullptr;
}
ID3D11UnorderedAccessView* uav_of(const indirect_args_buffer_t* buffer) {
    return buffer ? buffer->uav.Get() : nullptr;
}

namespace {

// Passed as the initial count for every view, -1 tells Direct3D 11 to keep each buffer's hidden
// append/consume counter as it is.
constexpr UINT keep_counter = static_cast<UINT>(-1);
constexpr int max_particle_views = D3D11_1_UAV_SLOT_COUNT;

}  // namespace

// An empty span makes no call. Otherwise the views fill consecutive slots from `start`.
void bind_compute_views(int start, std::span<ID3D11UnorderedAccessView* const> views) {
    if (views.empty()) return;
    const std::vector<UINT> keep(views.size(), keep_counter);
    g_graphics->get_context()->CSSetUnorderedAccessViews(static_cast<UINT>(start), static_cast<UINT>(views.size()),
                                                         views.data(), keep.data());
}

// Binds nulls over `count` slots to release them. A negative count becomes zero and does nothing.
void unbind_compute_views(int start, int count) {
    const std::vector<ID3D11UnorderedAccessView*> none(static_cast<std::size_t>(std::max(count, 0)), nullptr);
    bind_compute_views(start, none);
}

// The event scope spans the bind and the dispatch, so both appear under the program's name in a
// GPU capture.
void dispatch_particles(shader_program_t& program, int count) {
    gpu_event_scope_t event(program.name);
    program.bind();
    g_graphics->get_context()->Dispatch(particle_groups(count), 1, 1);
}

// Uses slots 1 to 3 for the particles, counters and arguments. System vars are updated before the
// bind so the bound constants are current. A single thread group runs, and the three slots are
// released afterwards so the indirect draw can use the argument buffer.
void copy_particle_counters(shader_program_t& program, const op_frame_ctx_t& ctx, ID3D11UnorderedAccessView* particles,
                            ID3D11UnorderedAccessView* counters, ID3D11UnorderedAccessView* args) {
    ID3D11UnorderedAccessView* views[] = {particles, counters, args};
    bind_compute_views(1, views);
    program.update_system_vars(ctx);
    gpu_event_scope_t event(program.name);
    program.bind();
    g_graphics->get_context()->Dispatch(1, 1, 1);
    unbind_compute_views(1, 3);
}

// Sets up the input stage for a unit quad drawn with 32-bit indices from offset 0. A program
// without a vertex stage gets no input layout. The blend factor is zero and the sample mask is all
// ones.
void bind_particle_quad(const unit_quad_t& quad, const shader_program_t& program,
                        const particle_draw_states_t& states) {
    ID3D11DeviceContext1* context = g_graphics->get_context();
    context->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    ID3D11Buffer* vertices = quad.vertex_buffer->buffer.Get();
    const UINT stride = static_cast<UINT>(quad.vertex_buffer->stride);
    const UINT offset = 0;
    context->IASetVertexBuffers(0, 1, &vertices, &stride, &offset);
    context->IASetIndexBuffer(quad.index_buffer->buffer.Get(), DXGI_FORMAT_R32_UINT, 0);
    context->IASetInputLayout(program.vertex ? program.vertex->input_layout.Get() : nullptr);
    context->OMSetDepthStencilState(states.depth, 0);
    context->RSSetState(states.rasterizer);
    const float no_factor[4] = {};
    context->OMSetBlendState(states.blend, no_factor, 0xffffffff);
}

// UAVs start at slot 1, because slot 0 is taken by the single render target. The count is capped
// at one less than the slot total so the last slot stays in range.
void bind_particle_output(ID3D11RenderTargetView* target, ID3D11DepthStencilView* depth,
                          std::span<ID3D11UnorderedAccessView* const> views, const D3D11_VIEWPORT& viewport) {
    ID3D11DeviceContext1* context = g_graphics->get_context();
    const std::vector<UINT> keep(views.size(), keep_counter);
    const UINT count = static_cast<UINT>(std::min<std::size_t>(views.size(), max_particle_views - 1));
    context->OMSetRenderTargetsAndUnorderedAccessViews(target ? 1 : 0, target ? &target : nullptr, depth, 1, count,
                                                       views.data(), keep.data());
    context->RSSetViewports(1, &viewport);
}

// Each bin binds its own target, with the particle buffer in UAV slot 1 and the bin's index list
// in slot 4 (slots 2 and 3 are null). The target is cleared to zero, then drawn with the argument
// record at i × particle_args_record_bytes, so bin 2 reads the third record.
void draw_particle_bins(const particle_bin_targets_t& targets, int bins, const particle_lists_t& lists,
                        ID3D11Buffer* args) {
    ID3D11DeviceContext1* context = g_graphics->get_context();
    const float clear[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    bins = std::clamp(bins, 0, particle_bin_count);
    for (int i = 0; i < bins; ++i) {
        const render_target_t& bin = *targets[static_cast<std::size_t>(i)];
        ID3D11UnorderedAccessView* views[] = {uav_of(lists.particles.get()), nullptr, nullptr,
                                              uav_of(lists.bins[static_cast<std::size_t>(i)].get())};
        ID3D11RenderTargetView* target = bin.color->rtv_.Get();
        bind_particle_output(target, nullptr, views, bin.viewport);
        context->ClearRenderTargetView(target, clear);
        context->DrawIndexedInstancedIndirect(args, static_cast<UINT>(i * particle_args_record_bytes));
    }
}

// Seven null views release the UAV slots 1 to 7 left bound by the bin draws. It then restores the
// frame's colour target, its depth only when asked for and present, and its viewport.
void rebind_frame_target(const render_target_t& target, bool with_depth) {
    ID3D11UnorderedAccessView* none[7] = {};
    ID3D11DepthStencilView* depth = with_depth && target.depth ? target.depth->dsv_.Get() : nullptr;
    bind_particle_output(target.color ? target.color->rtv_.Get() : nullptr, depth, none, target.viewport);
}

// ---- a particle system in bins -----------------------------------------------------------------

std::expected<void, std::string> binned_particles_t::take_struct_size(const shader_program_t* sim) {
    // On failure nothing changes. On success the old size moves to previous_struct_size, so a
    // changed size shows up as a mismatch in the next resize.
    const int size = particle_struct_size(sim);
    if (size == 0) return std::unexpected(std::string(particle_struct_size_error));
    previous_struct_size = struct_size;
    struct_size = size;
    return {};
}

// Members change only after every list is made. Setting previous_struct_size to the current size
// clears the size mismatch that triggered the rebuild.
std::expected<void, std::string> binned_particles_t::rebuild(int new_capacity) {
    auto made = make_particle_lists(new_capacity, struct_size);
    if (!made) return std::unexpected(made.error());
    lists = std::move(*made);
    capacity = new_capacity;
    previous_struct_size = struct_size;
    return {};
}

std::expected<void, std::string> binned_particles_t::make_quad() {
    auto made = make_unit_quad();
    if (!made) return std::unexpected(made.error());
    quad = std::move(*made);
    return {};
}

std::expected<void, std::string> binned_particles_t::make_draw_resources() {
    if (auto made = make_bin_targets(bin_targets); !made) return made;
    return make_args_and_counters(particle_args_words, args, counters);
}

// A capacity below `count` is not ready, so the caller must not dispatch over more particles than
// the buffers hold.
bool binned_particles_t::ready(int count) const {
    return struct_size > 0 && lists.particles && capacity >= count && counters && args;
}

// The particle program sees the frame's colour size as its rt0 system var. After the draws the
// frame target is rebound before the merge, and the bins' textures follow `first_views` in the
// blend list. A bin without a colour texture contributes a null view.
void binned_particles_t::draw_and_merge(shader_program_t& particle, const op_frame_ctx_t& ctx, int bins,
                                        std::vector<ID3D11ShaderResourceView*> first_views) {
    render_target_t& frame = *ctx.target;
    particle.set_system_var(sysvar_rt0, op_var_value_t(g_graphics->get_resource_size(frame.color->rtv_.Get())));
    particle.update_system_vars(ctx);
    particle.bind();
    bind_particle_quad(quad, particle, {default_depth_off(), default_rasterizer_cull_none(), default_blend_additive()});
    bins = std::clamp(bins, 0, particle_bin_count);
    draw_particle_bins(bin_targets, bins, lists, args->buffer.Get());
    particle.unbind();
    rebind_frame_target(frame);

    std::vector<ID3D11ShaderResourceView*> views = std::move(first_views);
    for (int i = 0; i < bins; ++i) {
        const render_target_t* bin = bin_targets[static_cast<std::size_t>(i)].get();
        views.push_back(bin && bin->color ? bin->color->srv_.Get() : nullptr);
    }
    g_shader_manager->blend_many(views, &frame);
}

// Null when no spectrum-texture hook is installed.
ID3D11ShaderResourceView* fft_texture_view(int index) {
    return g_shader_system_textures.fft_view ? g_shader_system_textures.fft_view(index) : nullptr;
}
