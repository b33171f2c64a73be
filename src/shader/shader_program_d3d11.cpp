/*
 * Implements the Direct3D 11 side of shader programs. set_shaders installs the built stages in
 * vertex, geometry, pixel, compute order and rebinds the program's vars. The set_ and clear_
 * methods place targets, views and samplers, and record which shader-resource ranges were set so
 * that they can be nulled later. draw_fullscreen, draw_indexed and dispatch each set their inputs,
 * call bind to attach every present stage and upload its constant buffers, issue the GPU command,
 * then unbind the shaders and release what they bound. Every device call goes through the context
 * taken from g_graphics.
 */
#include "shader/shader_program.h"

#include "core/logger.h"
#include "core/op_frame_ctx.h"
#include "core/op_vars.h"
#include "core/serializer_aux.h"
#include "graphics/graphics.h"
#include "graphics/graphics_common.h"

#include <fmt/format.h>

#include <algorithm>

// Callbacks that supply the random and FFT textures named by system resources;
// get_system_resources checks that each is set before calling it.
shader_system_texture_sources_t g_shader_system_textures;
// When set, it receives the program and its freshly read vars at the end of load_vars.
program_vars_sink_t g_program_vars_sink;

namespace {

constexpr int max_render_targets = D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT;
constexpr int max_viewports = D3D11_VIEWPORT_AND_SCISSORRECT_OBJECT_COUNT_PER_PIPELINE;
// UAVs a program binds at once: the unbind tables have this many entries.
constexpr int max_uavs = D3D11_PS_CS_UAV_REGISTER_COUNT;
// What a full-screen pass uses where its draw names no state, and the sampler a dispatch with
// shader resources binds where it names none.
constexpr int fullscreen_rasterizer = default_rasterizer_solid_cull_none;
constexpr int fullscreen_blend = default_blend_state_opaque;
constexpr int fullscreen_depth_stencil = default_depth_stencil_read_write;
constexpr int dispatch_default_sampler = predefined_sampler_index(sampler_filter_linear, sampler_address_clamp);

// Every device call in this file goes to this context, fetched anew on each call.
ID3D11DeviceContext1* context() {
    return g_graphics->get_context();
}

// Tables of nulls passed in place of views to unbind a run of slots; every use clamps its run to
// the table's length first, so they are never read past their end.
ID3D11ShaderResourceView* const null_views[shader_resource_slot_count] = {};
ID3D11UnorderedAccessView* const null_uavs[max_uavs] = {};

// Hidden counters are kept, except in the last slot.
const UINT draw_uav_initial_counts[max_uavs] = {~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, 0};

// Trims a span to the items that fit from slot start and logs the rest; a start outside the table
// yields an empty span.
template <typename T>
std::span<T* const> clamped(std::span<T* const> items, int start, int slots, const char* what) {
    return items.first(items_in_slots(start, items.size(), slots, what));
}

// The Direct3D state of a predefined state record; null for an index outside the predefined range.
template <typename record_t>
auto state_of(const std::shared_ptr<record_t>& record) -> decltype(record->state.Get()) {
    return record ? record->state.Get() : nullptr;
}

}  // namespace

// Delegates to move assignment, so both paths empty the source in the same way.
program_build_result_t::program_build_result_t(program_build_result_t&& other) noexcept {
    *this = std::move(other);
}

program_build_result_t& program_build_result_t::operator=(program_build_result_t&& other) noexcept {
    // std::exchange resets props and source_files outright, since a moved-from container is
    // otherwise left in an unspecified state; a moved-from shared_ptr is already null.
    props = std::exchange(other.props, {});
    vertex = std::move(other.vertex);
    geometry = std::move(other.geometry);
    pixel = std::move(other.pixel);
    compute = std::move(other.compute);
    source_files = std::exchange(other.source_files, {});
    return *this;
}

shader_program_t::shader_program_t(const path_utils::path_t& metafile_, const std::string& name_)
    : name(name_), metafile(metafile_) {}

std::string make_program_key(const shader_program_t& program) {
    return make_program_key(program.metafile, program.name);
}

// A missing key reads as false, the same as a stored false.
bool get_shader_prop_bool(const std::unordered_map<std::string, bool>& props, const std::string& key) {
    const auto it = props.find(key);
    return it != props.end() && it->second;
}

// ---- stages and values --------------------------------------------------------------------------

void shader_program_t::set_shaders(program_build_result_t result, const group_var_map_t& group_vars) {
    // Clearing first keeps stages from holding raw pointers into shaders that the assignments
    // below may release.
    stages.clear();
    vertex = std::move(result.vertex);
    geometry = std::move(result.geometry);
    pixel = std::move(result.pixel);
    compute = std::move(result.compute);
    // stages lists only the stages that are present, in pipeline order; its raw pointers stay
    // valid while the shared_ptr members hold them.
    const std::initializer_list<shader_base_t*> in_order = {vertex.get(), geometry.get(), pixel.get(), compute.get()};
    for (shader_base_t* stage : in_order) {
        if (stage) stages.push_back(stage);
    }
    props = result.props;
    (void)bind_vars(group_vars);
    changed = true;
}

std::expected<void, std::string> shader_program_t::bind_vars(const group_var_map_t& group_vars) {
    // Rebuilds vars from the current stages, passing it the old map and the group's vars; stages
    // must already be filled, which is why set_shaders calls this last.
    vars = bind_program_stage_vars({stages.begin(), stages.end()}, vars, group_vars);
    return {};
}

std::vector<program_var_t> shader_program_t::get_vars() const {
    std::vector<program_var_t> out;
    // Copies the values only; the keys are dropped, and the order follows the hash map.
    for (const auto& [key, var] : vars) out.push_back(var);
    return out;
}

std::vector<bound_resource_t> shader_program_t::get_bound_resources() const {
    std::vector<bound_resource_t> out;
    for (const shader_base_t* stage : stages) {
        for (const auto& [slot, resource] : stage->resources) {
            // Keeps the valid resources of type 2 from every stage; a resource declared by several
            // stages appears once per stage.
            if (resource.valid && resource.type == 2) out.push_back(resource);
        }
    }
    return out;
}

std::vector<std::pair<int, ID3D11ShaderResourceView*>> shader_program_t::get_system_resources() const {
    // Each tag served by fft_view, paired with the index passed to it.
    static const std::pair<const char*, int> fft_tags[] = {
        {"fft-128", 0}, {"fft-512", 1}, {"fft-2048", 2}, {"fft-8192", 3}};
    std::vector<std::pair<int, ID3D11ShaderResourceView*>> out;
    for (const bound_resource_t& resource : get_bound_resources()) {
        // Only resources that carry a system tag are supplied here.
        if (resource.system.empty()) continue;
        ID3D11ShaderResourceView* view = nullptr;
        if (resource.system == "random") {
            if (g_shader_system_textures.random_view) view = g_shader_system_textures.random_view();
        } else {
            for (const auto& [tag, index] : fft_tags) {
                if (resource.system == tag && g_shader_system_textures.fft_view) {
                    view = g_shader_system_textures.fft_view(index);
                }
            }
        }
        // A null view, whether from an unknown tag, an unset callback or a callback returning
        // null, leaves the resource out; each pair holds its bind point and its view.
        if (view) out.emplace_back(resource.binding.bind_point, view);
    }
    return out;
}

bool shader_program_t::set_constant(const std::string& cbuffer, const std::string& variable,
                                    const op_var_value_t& value) {
    bool any = false;
    // Every stage is tried even after one accepts, because the call comes before `|| any`; the
    // result is true when any stage took the value.
    for (shader_base_t* stage : stages) any = stage->set_var(cbuffer, variable, value) || any;
    return any;
}

bool shader_program_t::set_cbuffer_data(const std::string& cbuffer, const std::string& variable, const void* data,
                                        int size) {
    bool any = false;
    for (shader_base_t* stage : stages) any = stage->set_cbuffer_data(cbuffer, variable, data, size) || any;
    return any;
}

void shader_program_t::set_system_var(int id, const op_var_value_t& value) {
    // Every stage receives the value; nothing here checks whether a stage uses that id.
    for (shader_base_t* stage : stages) set_system_var_slot(stage->system_vars, id, value);
}

void shader_program_t::update_system_vars(const op_frame_ctx_t& ctx) {
    // Pushes each per-frame value derived from ctx into all stages.
    for (const auto& [id, value] : frame_system_var_values(ctx)) set_system_var(id, value);
}

bool shader_program_t::any_stage_has_system_var(int id) const {
    return std::any_of(stages.begin(), stages.end(),
                       [id](const shader_base_t* stage) { return has_system_var_slot(stage->system_vars, id); });
}

// ---- binding ---------------------------------------------------------------------------------------

void shader_program_t::set_render_targets(std::span<render_target_t* const> targets,
                                          ID3D11DepthStencilView* depth_stencil_view) {
    // Targets beyond the hardware limit are logged and dropped.
    targets = clamped(targets, 0, max_render_targets, "render targets");
    ID3D11RenderTargetView* views[max_render_targets] = {};
    // Viewports are sized by the render-target limit because each target brings exactly one
    // viewport.
    D3D11_VIEWPORT viewports[max_render_targets] = {};
    UINT count = 0;
    for (render_target_t* target : targets) {
        // A missing target leaves its place empty: its size cannot be taken.
        ID3D11RenderTargetView* view = target && target->color ? target->color->rtv_.Get() : nullptr;
        if (target) set_system_var(shader_rt_var_id(static_cast<int>(count)), g_graphics->get_resource_size(view));
        views[count] = view;
        // A null target still takes a slot, with an all-zero viewport, so the targets after it
        // keep their positions.
        viewports[count] = target ? target->viewport : D3D11_VIEWPORT{};
        ++count;
    }
    // Both calls use the same count, so target i draws through viewport i.
    context()->RSSetViewports(count, viewports);
    context()->OMSetRenderTargets(count, views, depth_stencil_view);
}

void shader_program_t::set_cs_uavs(int start, std::span<ID3D11UnorderedAccessView* const> views) {
    views = clamped(views, start, max_uavs, "unordered-access views");
    for (std::size_t i = 0; i < views.size(); ++i) {
        // The var id follows the view's position in the span, not its slot, so with start 2 the
        // first view still sets the var of target 0.
        const int id = shader_rt_var_id(static_cast<int>(i));
        // The size is queried only when some stage declares that var.
        if (views[i] && any_stage_has_system_var(id)) set_system_var(id, g_graphics->get_resource_size(views[i]));
    }
    if (!views.empty()) {
        context()->CSSetUnorderedAccessViews(static_cast<UINT>(start), static_cast<UINT>(views.size()), views.data(),
                                             nullptr);
    }
}

void shader_program_t::set_ps_resources(std::span<ID3D11ShaderResourceView* const> views) {
    // Without a pixel stage nothing is placed and the recorded range stays as it was.
    if (!pixel) return;
    pixel->set_resources(0, views);
    // The recorded range lets clear_ps_resources null exactly these slots afterwards.
    ps_srv_start = 0;
    ps_srv_count = static_cast<int>(views.size());
}

void shader_program_t::set_cs_resources(int start, std::span<ID3D11ShaderResourceView* const> views) {
    if (!compute) return;
    compute->set_resources(start, views);
    cs_srv_start = start;
    cs_srv_count = static_cast<int>(views.size());
}

void shader_program_t::clear_ps_resources() {
    // -1 means that no range is recorded, so a second clear does nothing because the range is
    // reset below.
    if (ps_srv_start == -1) return;
    // The recorded count is clamped again so that the null table is never overrun; a negative
    // count counts as zero.
    const std::size_t count = items_in_slots(ps_srv_start, static_cast<std::size_t>(std::max(ps_srv_count, 0)),
                                             shader_resource_slot_count, "shader resources");
    if (count > 0) context()->PSSetShaderResources(ps_srv_start, static_cast<UINT>(count), null_views);
    ps_srv_start = -1;
    ps_srv_count = -1;
}

void shader_program_t::clear_cs_resources() {
    // Same as clear_ps_resources, for the compute stage's recorded range.
    if (cs_srv_start == -1) return;
    const std::size_t count = items_in_slots(cs_srv_start, static_cast<std::size_t>(std::max(cs_srv_count, 0)),
                                             shader_resource_slot_count, "shader resources");
    if (count > 0) context()->CSSetShaderResources(cs_srv_start, static_cast<UINT>(count), null_views);
    cs_srv_start = -1;
    cs_srv_count = -1;
}

void shader_program_t::set_ps_samplers(std::span<const int> predefined) {
    std::vector<ID3D11SamplerState*> states;
    // An index outside the predefined range puts a null sampler in its slot; samplers fill slots 0
    // upward in the order given.
    for (int index : predefined) states.push_back(state_of(g_graphics->get_default_sampler_state(index)));
    if (pixel) pixel->set_samplers(0, states);
}

void shader_program_t::bind_cs_samplers() {
    if (compute) compute->bind_own_samplers();
}

// Binds and uploads each present stage and clears each absent one, so that a shader left by an
// earlier program cannot run alongside this one.
void shader_program_t::bind() {
    ID3D11DeviceContext1* ctx = context();
    if (vertex) {
        vertex->bind_shader(ctx);
        vertex->upload_cbuffers();
    } else {
        ctx->VSSetShader(nullptr, nullptr, 0);
        // With no vertex stage the input layout is cleared as well.
        ctx->IASetInputLayout(nullptr);
    }
    if (geometry) {
        geometry->bind_shader(ctx);
        geometry->upload_cbuffers();
    } else {
        ctx->GSSetShader(nullptr, nullptr, 0);
    }
    if (pixel) {
        pixel->bind_shader(ctx);
        pixel->upload_cbuffers();
    } else {
        ctx->PSSetShader(nullptr, nullptr, 0);
    }
    if (compute) {
        compute->bind_shader(ctx);
        compute->upload_cbuffers();
    } else {
        ctx->CSSetShader(nullptr, nullptr, 0);
    }
}

// Clears only the stages this program has; bind has already cleared the absent ones.
void shader_program_t::unbind() {
    ID3D11DeviceContext1* ctx = context();
    if (vertex) {
        ctx->VSSetShader(nullptr, nullptr, 0);
        ctx->IASetInputLayout(nullptr);
    }
    if (geometry) ctx->GSSetShader(nullptr, nullptr, 0);
    if (pixel) ctx->PSSetShader(nullptr, nullptr, 0);
    if (compute) ctx->CSSetShader(nullptr, nullptr, 0);
}

// ---- drawing ---------------------------------------------------------------------------------------

std::string shader_program_t::event_name() const {
    // Absent stages pass empty names, so the event name falls back from the program name to the
    // pixel stage and then to the compute stage.
    return shader_program_event_name(name, pixel ? pixel->get_display_name() : "",
                                     compute ? compute->get_display_name() : "");
}

void shader_program_t::draw_fullscreen(const draw_desc_t& desc) {
    // The event scope covers the whole pass and closes when the function returns.
    gpu_event_scope_t event(event_name());
    ID3D11DeviceContext1* ctx = context();
    D3D11_VIEWPORT saved_viewports[max_viewports] = {};
    UINT saved_count = max_viewports;
    // The caller's viewports are saved because set_render_targets replaces them; they are restored
    // at the end.
    ctx->RSGetViewports(&saved_count, saved_viewports);

    // With no render targets given, the bound targets and viewports stay as they are.
    if (!desc.render_targets.empty()) set_render_targets(desc.render_targets, desc.depth_stencil_view);
    if (!desc.ps_resources.empty() && pixel) set_ps_resources(desc.ps_resources);
    if (pixel) {
        if (!desc.samplers.empty()) {
            // Samplers passed in the descriptor go to slot 0 upward; otherwise the pixel stage
            // binds its own.
            pixel->set_samplers(0, desc.samplers);
        } else {
            pixel->bind_own_samplers();
        }
    }
    bind();

    // Every full-screen pass uses a zero blend factor and a full sample mask.
    static const float no_blend_factor[4] = {0, 0, 0, 0};
    ID3D11RasterizerState* rasterizer = desc.rasterizer_state;
    if (!rasterizer) rasterizer = state_of(g_graphics->get_default_rasterizer_state(fullscreen_rasterizer));
    ID3D11BlendState* blend = desc.blend_state;
    if (!blend) blend = state_of(g_graphics->get_default_blend_state(fullscreen_blend));
    ID3D11DepthStencilState* depth_stencil = desc.depth_stencil_state;
    UINT stencil_ref = desc.stencil_ref;
    // The caller's stencil_ref applies only together with the caller's depth-stencil state; the
    // predefined state gets 0.
    if (!depth_stencil) {
        depth_stencil = state_of(g_graphics->get_default_depth_stencil_state(fullscreen_depth_stencil));
        stencil_ref = 0;
    }
    ctx->RSSetState(rasterizer);
    ctx->OMSetBlendState(blend, no_blend_factor, 0xffffffff);
    ctx->OMSetDepthStencilState(depth_stencil, stencil_ref);
    ctx->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    // Draws one triangle of three vertices; no vertex buffer is set here.
    ctx->Draw(3, 0);
    unbind();

    if (!desc.ps_resources.empty()) {
        // The cleared pixel slots start at 0 and number as many as the given views, which matches
        // set_ps_resources, since it always binds from slot 0.
        g_graphics->clear_shader_resources(stage_pixel, 0, static_cast<unsigned>(desc.ps_resources.size()));
    }
    // Restores exactly the saved count, so the caller's viewports come back however many the pass
    // set.
    ctx->RSSetViewports(saved_count, saved_viewports);
}

void shader_program_t::draw_indexed(const draw_indexed_desc_t& desc) {
    // No viewport is saved, no render target is changed and no GPU event is opened here.
    ID3D11DeviceContext1* ctx = context();
    bind();
    ctx->OMSetDepthStencilState(desc.depth_stencil_state, desc.stencil_ref);
    ctx->RSSetState(desc.rasterizer_state);
    ctx->OMSetBlendState(desc.blend_state, desc.blend_factor, desc.sample_mask);

    // Views past slot 127 are dropped; the same clamped span is reused after the draw, so exactly
    // the bound slots are nulled.
    const auto views =
        clamped(desc.ps_resources, desc.ps_resource_start, shader_resource_slot_count, "shader resources");
    if (!views.empty()) {
        ctx->PSSetShaderResources(desc.ps_resource_start, static_cast<UINT>(views.size()), views.data());
        // Samplers are set only when views are, so a draw that has samplers but no views leaves
        // the samplers untouched.
        if (!desc.samplers.empty()) {
            const auto samplers = clamped(desc.samplers, 0, shader_sampler_slot_count, "samplers");
            ctx->PSSetSamplers(0, static_cast<UINT>(samplers.size()), samplers.data());
        } else if (pixel) {
            pixel->bind_own_samplers();
        }
    }
    const auto uavs = clamped(desc.uavs, desc.uav_start, max_uavs, "unordered-access views");
    if (!uavs.empty()) {
        // D3D11_KEEP_RENDER_TARGETS_AND_DEPTH_STENCIL leaves the bound targets in place and
        // changes only the UAV slots.
        ctx->OMSetRenderTargetsAndUnorderedAccessViews(D3D11_KEEP_RENDER_TARGETS_AND_DEPTH_STENCIL, nullptr, nullptr,
                                                       desc.uav_start, static_cast<UINT>(uavs.size()), uavs.data(),
                                                       draw_uav_initial_counts);
    }
    ctx->IASetPrimitiveTopology(static_cast<D3D11_PRIMITIVE_TOPOLOGY>(desc.topology));
    if (!desc.vertex_buffers.empty()) {
        ctx->IASetVertexBuffers(desc.vertex_buffer_start, static_cast<UINT>(desc.vertex_buffers.size()),
                                desc.vertex_buffers.data(), desc.strides, desc.offsets);
    }
    // The index buffer and input layout are set even when null, which clears whatever was bound
    // before.
    ctx->IASetIndexBuffer(desc.index_buffer, static_cast<DXGI_FORMAT>(desc.index_format), desc.index_offset);
    ctx->IASetInputLayout(desc.input_layout);
    ctx->DrawIndexed(desc.index_count, desc.start_index, desc.base_vertex);
    unbind();

    if (!views.empty()) {
        // Nulls go to the same slots that were bound, so the views do not stay attached for later
        // passes.
        ctx->PSSetShaderResources(desc.ps_resource_start, static_cast<UINT>(views.size()), null_views);
    }
    if (!uavs.empty()) {
        // The UAVs are nulled the same way, again keeping the render targets.
        ctx->OMSetRenderTargetsAndUnorderedAccessViews(D3D11_KEEP_RENDER_TARGETS_AND_DEPTH_STENCIL, nullptr, nullptr,
                                                       desc.uav_start, static_cast<UINT>(uavs.size()), null_uavs,
                                                       draw_uav_initial_counts);
    }
}

void shader_program_t::dispatch(const dispatch_desc_t& desc) {
    // Without a compute stage nothing is bound; the dispatch is only logged.
    if (!compute) {
        LOG_WRN("Dispatch of {} skipped: the program has no compute stage", event_name());
        return;
    }
    // Example: x = 1000 with a group size of 256 along x gives 4 groups; y and z left at 1 give 1
    // group each for any nonzero group size.
    const auto groups = dispatch_group_counts({desc.x, desc.y, desc.z}, compute->thread_group_size);
    if (!groups) {
        LOG_WRN("Dispatch of {} skipped: its thread-group size has a zero", event_name());
        return;
    }
    gpu_event_scope_t event(event_name());
    ID3D11DeviceContext1* ctx = context();
    // UAVs go straight to the context through set_cs_uavs, which also feeds their sizes to system
    // vars; views go through the stage and record their range for clear_cs_resources.
    if (!desc.uavs.empty()) set_cs_uavs(desc.uav_start, desc.uavs);
    if (!desc.srvs.empty()) set_cs_resources(desc.srv_start, desc.srvs);
    if (!desc.samplers.empty()) {
        compute->set_samplers(0, desc.samplers);
    } else {
        // With no samplers given, slot 0 gets the predefined sampler built from linear filtering
        // and clamp addressing, even when the dispatch has no views.
        ID3D11SamplerState* fallback[] = {state_of(g_graphics->get_default_sampler_state(dispatch_default_sampler))};
        compute->set_samplers(0, fallback);
    }
    bind();
    ctx->Dispatch(groups->x, groups->y, groups->z);

    // Only with unbind_after are the UAVs and views released; otherwise they stay bound, and
    // unbind clears just the shaders.
    if (desc.unbind_after) {
        // Clamped the same way as in set_cs_uavs, so the nulls cover exactly the bound slots.
        const auto uavs = clamped(desc.uavs, desc.uav_start, max_uavs, "unordered-access views");
        if (!uavs.empty()) {
            ctx->CSSetUnorderedAccessViews(desc.uav_start, static_cast<UINT>(uavs.size()), null_uavs, nullptr);
        }
        // clear_cs_resources nulls the recorded range and resets it to -1.
        if (!desc.srvs.empty() && cs_srv_start != -1) clear_cs_resources();
    }
    unbind();
}

// ---- persisted values ------------------------------------------------------------------------------

std::expected<void, std::string> shader_program_t::load_vars(op_var_reader_t& ctx, const serial::value_t& table) {
    // name and metafile must both read as strings; if either is missing the load ends before vars
    // is touched.
    auto read_name = table.get_optional_string("name");
    if (!read_name) return std::unexpected("Error reading name field");
    name = *read_name;
    auto read_metafile = table.get_optional_string("metafile");
    if (!read_metafile) return std::unexpected("Error reading metafile field");
    metafile = path_utils::path_t(*read_metafile);

    // Old vars are dropped first, so an error part way through leaves only the vars read up to
    // that point.
    vars.clear();
    for (const serial::value_t* element : table.get_list("shader-vars")) {
        auto var = ctx.read_var(*element);
        if (!var) return std::unexpected(var.error());
        // A record that names no var (id 0) has nothing to restore.
        if (!*var) continue;
        // A missing key reads as the empty string, and a later element with the same key replaces
        // an earlier one.
        const std::string key = element->get_string("key", "");
        if (auto read = (*var)->deserialize(ctx, *element); !read) return std::unexpected(read.error());
        vars[key] = program_var_t{*var, nullptr};
    }
    // The sink receives the map only after every element has been read; nothing is sent on error.
    if (g_program_vars_sink) g_program_vars_sink(*this, vars);
    return {};
}
