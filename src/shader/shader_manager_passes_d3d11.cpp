// The shader manager's GPU passes: its built-in stages with the copies and blends that drive the
// immediate context directly, the loading screen and the GPU sort.

#include "core/logger.h"
#include "core/op_vars.h"
#include "core/utils.h"
#include "shader/shader_compile_task.h"
#include "shader/shader_manager.h"
#include "shader/shader_manager_common.h"

#include <fmt/format.h>

#include <chrono>
#include <cstring>

namespace {

// Every built-in stage is compiled from this one file; only the entry point differs.
constexpr const char* builtin_shader_file = "/assets/shaders/shader_manager.hlsl";
// Predefined sampler 7: linear filtering, clamped addressing.
constexpr int copy_sampler_index = 7;
// copy_aspect binds its sampler at pixel slot 3 directly, while copy_pass hands the same sampler
// to the stage at slot 0.
constexpr unsigned aspect_copy_sampler_slot = 3;

// Empty until set_loading_screen_resolution_source is called; draw_loading_screen then passes (-1,
// -1) as the resolution.
std::function<int2_t<int>()> g_loading_screen_resolution;

// The bytes of the built-in passes' constant buffer, in the shaders' cbMain layout.
struct cb_main_t {
    float4 g_blend;
    int32_t input_count;
};
// Keeps the struct free of padding, so the bytes written by write_cb_main match the buffer sized
// from sizeof(cb_main_t).
static_assert(sizeof(cb_main_t) == 20);

// The cast is unchecked: only stages compiled as shader_stage_vertex, such as vs_quad and
// vs_passthrough, may be passed.
ID3D11VertexShader* vertex_shader_of(const std::shared_ptr<shader_base_t>& stage) {
    return static_cast<vertex_shader_t*>(stage.get())->shader.Get();
}

ID3D11PixelShader* pixel_shader_of(const shader_base_t* stage) {
    return static_cast<const pixel_shader_t*>(stage)->shader.Get();
}

// A target without a colour texture (or none at all) reads as an empty view: black.
ID3D11ShaderResourceView* colour_view_of(const render_target_t* target) {
    return target && target->color ? target->color->srv_.Get() : nullptr;
}

// Each pass binds its target with the clear colour; copy_aspect relies on this when it returns
// early and leaves the cleared target as its result.
render_target_binding_t cleared_binding(render_target_t* target) {
    return {target, g_clear_color};
}

}  // namespace

void set_loading_screen_resolution_source(std::function<int2_t<int>()> source) {
    g_loading_screen_resolution = std::move(source);
}

// ---- the built-in stages ----

std::expected<void, std::string> shader_manager_impl_t::load_builtin_shaders() {
    // Dynamic because write_cb_main rewrites it before every copy_aspect, blend and blend_many
    // draw.
    constant_buffer_cfg_t cb_cfg;
    cb_cfg.size = sizeof(cb_main_t);
    cb_cfg.dynamic = true;
    auto cb = g_graphics->create_constant_buffer(cb_cfg);
    if (!cb) return std::unexpected(cb.error());
    cb_main = std::move(*cb);

    const auto start = std::chrono::steady_clock::now();
    // The member pointer lets one loop store each compiled stage in its own field.
    struct builtin_t {
        const char* entry;
        int kind;
        std::shared_ptr<shader_base_t> shader_manager_impl_t::*member;
    };
    // Also the order of builtin_stages.
    const builtin_t builtins[] = {
        {"VsQuad", shader_stage_vertex, &shader_manager_impl_t::vs_quad},
        {"VsPassthrough", shader_stage_vertex, &shader_manager_impl_t::vs_passthrough},
        {"PsLerp", shader_stage_pixel, &shader_manager_impl_t::ps_lerp},
        {"PsBlend", shader_stage_pixel, &shader_manager_impl_t::ps_blend},
        {"PsCopy", shader_stage_pixel, &shader_manager_impl_t::ps_copy},
        {"PsCopyNoAlpha", shader_stage_pixel, &shader_manager_impl_t::ps_copy_no_alpha},
        {"PsAdd", shader_stage_pixel, &shader_manager_impl_t::ps_add},
        {"PsMegaBlend", shader_stage_pixel, &shader_manager_impl_t::ps_mega_blend},
        {"PsMask", shader_stage_pixel, &shader_manager_impl_t::ps_mask},
        {"PsMultiply", shader_stage_pixel, &shader_manager_impl_t::ps_multiply},
        {"PsScreen", shader_stage_pixel, &shader_manager_impl_t::ps_screen},
        {"PsDarken", shader_stage_pixel, &shader_manager_impl_t::ps_darken},
        {"PsLighten", shader_stage_pixel, &shader_manager_impl_t::ps_lighten},
        {"PsDifference", shader_stage_pixel, &shader_manager_impl_t::ps_difference},
        {"PsNegation", shader_stage_pixel, &shader_manager_impl_t::ps_negation},
    };
    // The scheduler holds raw pointers to the tasks, so they live in unique_ptrs whose addresses
    // stay put while the vector grows.
    std::vector<std::unique_ptr<shader_compile_task_t>> tasks;
    // Every task is queued before the first wait, so the stages can compile side by side; each
    // first looks up its cache entry by key and file time.
    for (const builtin_t& builtin : builtins) {
        auto task = std::make_unique<shader_compile_task_t>();
        task->stage = make_shader_stage(builtin.kind, path_utils::path_t(builtin_shader_file), builtin.entry);
        task->profile = default_shader_profile(builtin.kind);
        task->cache_entry = find_cache_entry(*task);
        g_task_scheduler->AddTaskSetToPipe(task.get());
        tasks.push_back(std::move(task));
    }
    // Waits in table order, so a failure reports the first failing entry in the table, not the
    // first one to finish.
    for (size_t i = 0; i < tasks.size(); ++i) {
        shader_compile_task_t& task = *tasks[i];
        g_task_scheduler->WaitforTask(&task);
        if (!task.warnings.empty()) LOG_INF("Warning while compiling {}\n{}", builtins[i].entry, task.warnings);
        if (!task.errors.empty()) {
            // The tasks still queued refer to themselves: they must be done before they go.
            for (size_t later = i + 1; later < tasks.size(); ++later) g_task_scheduler->WaitforTask(tasks[later].get());
            return std::unexpected(task.errors);
        }
        task.stage->bind_vars({}, {});
        // A stage is stored in its field and in builtin_stages only after a compile without
        // errors; on an error, fields filled earlier stay set and the rest stay empty.
        this->*builtins[i].member = task.stage;
        builtin_stages.push_back(task.stage);
    }
    LOG_INF("Built-in shaders load time: {}ms",
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    // The quad comes last because its input layout is checked against vs_passthrough's bytecode,
    // which exists only once the loop above has stored that stage.
    return create_quad();
}

std::expected<void, std::string> shader_manager_impl_t::create_quad() {
    // 32-bit indices, matching DXGI_FORMAT_R32_UINT below; copy_aspect draws six of them.
    const std::vector<int> indices = make_quad_indices();
    index_buffer_cfg_t index_cfg;
    index_cfg.count = static_cast<int>(indices.size());
    index_cfg.data = indices.data();
    index_cfg.format = DXGI_FORMAT_R32_UINT;
    auto index_buffer = g_graphics->create_index_buffer_cfg(index_cfg);
    if (!index_buffer) return std::unexpected(index_buffer.error());
    quad_index_buffer = std::move(*index_buffer);

    // Position, then texture coordinate, in the same order as the fields of quad_vertex_t.
    const std::vector<int> layout = {vertex_attribute_sv_position, vertex_attribute_texcoord2};
    // Starts as the full-target quad of a default aspect_quad_t; dynamic so that copy_aspect can
    // overwrite the four vertices on every call.
    const std::vector<quad_vertex_t> vertices = aspect_quad_vertices({});
    vertex_buffer_cfg_t vertex_cfg;
    vertex_cfg.count = static_cast<int>(vertices.size());
    vertex_cfg.stride = sizeof(quad_vertex_t);
    vertex_cfg.layout = layout;
    vertex_cfg.data = vertices.data();
    vertex_cfg.dynamic = true;
    auto vertex_buffer = g_graphics->create_vertex_buffer(vertex_cfg);
    if (!vertex_buffer) return std::unexpected(vertex_buffer.error());
    quad_vertex_buffer = std::move(*vertex_buffer);

    // Without the layout every aspect copy, and so every presented frame, would stay black.
    const std::vector<D3D11_INPUT_ELEMENT_DESC> elements = build_input_element_descs(layout);
    // Depends on the compile having left vs_passthrough a cache entry holding its bytecode.
    const std::vector<uint8_t>& bytecode = vs_passthrough->cache_entry->bytecode;
    const HRESULT result = g_graphics->get_device()->CreateInputLayout(
        elements.data(), static_cast<UINT>(elements.size()), bytecode.data(), bytecode.size(),
        quad_input_layout.ReleaseAndGetAddressOf());
    if (FAILED(result)) return std::unexpected(LOG_FAILED_CALL("CreateInputLayout of the aspect copy's quad", result));
    return {};
}

// ---- passes ----

void shader_manager_impl_t::set_pass_states(ID3D11DeviceContext* context, ID3D11BlendState* blend_state) {
    // Every pass sets depth off, no culling and triangle lists itself, so it inherits none of
    // these from whatever drew before it.
    static constexpr float blend_factor[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    context->OMSetDepthStencilState(default_depth_off(), 0);
    context->RSSetState(default_rasterizer_cull_none());
    context->OMSetBlendState(blend_state, blend_factor, 0xffffffff);
    context->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
}

// A null pointer keeps the value last written, so blend_many can change the input count while
// g_blend stays as the previous blend or copy_aspect left it, and the other way round; the buffer
// is rebound at pixel slot 0 on every call.
void shader_manager_impl_t::write_cb_main(const float4* blend, const int* input_count) {
    if (blend) cb_main_blend = *blend;
    if (input_count) cb_main_input_count = *input_count;
    const cb_main_t contents{cb_main_blend, cb_main_input_count};
    cb_main->update(&contents);
    ID3D11Buffer* buffer = cb_main->buffer.Get();
    g_graphics->get_context()->PSSetConstantBuffers(0, 1, &buffer);
}

void shader_manager_impl_t::copy_pass(texture2d_t* source, render_target_t* target, shader_base_t* pixel_stage,
                                      float alpha) {
    render_target_scope_t scope(cleared_binding(target));
    ID3D11DeviceContext* context = g_graphics->get_context();
    // Draw(3, 0) below runs with no input layout and no vertex buffer, so vs_quad must make its
    // positions from the vertex index alone.
    context->IASetInputLayout(nullptr);
    context->VSSetShader(vertex_shader_of(vs_quad), nullptr, 0);
    // Clears any geometry stage left by an earlier draw, which would otherwise sit between vs_quad
    // and the pixel stage.
    context->GSSetShader(nullptr, nullptr, 0);
    // The stage's own cbMain, not cb_main: the value goes up with the stage's constant buffers.
    pixel_stage->set_var("cbMain", "g_blend", op_var_value_t(float4(alpha, 1.0f, 1.0f, 1.0f)));
    // Unlike in copy_aspect, the source is dereferenced here and must not be null.
    ID3D11ShaderResourceView* views[] = {source->srv_.Get()};
    pixel_stage->set_resources(0, views);
    ID3D11SamplerState* samplers[] = {g_graphics->get_default_sampler_state(copy_sampler_index)->state.Get()};
    pixel_stage->set_samplers(0, samplers);
    // Runs after set_var, so the alpha just set reaches the GPU with this draw.
    pixel_stage->upload_cbuffers();
    context->PSSetShader(pixel_shader_of(pixel_stage), nullptr, 0);
    set_pass_states(context, default_blend_opaque());
    context->Draw(3, 0);
    // Unbinds the source from the stage, so the texture is no longer bound for reading when a
    // later pass renders into it.
    ID3D11ShaderResourceView* no_views[] = {nullptr};
    pixel_stage->set_resources(0, no_views);
}

void shader_manager_impl_t::copy(texture2d_t* source, render_target_t* target, float alpha) {
    gpu_event_scope_t event("shader_copy");
    copy_pass(source, target, ps_copy.get(), alpha);
}

void shader_manager_impl_t::copy_unit_alpha(texture2d_t* source, render_target_t* target) {
    gpu_event_scope_t event("shader_copy");
    // Example: copy with alpha 0.5 sends g_blend (0.5, 1, 1, 1); copy_unit_alpha is the same pass
    // with alpha fixed at 1.
    copy_pass(source, target, ps_copy.get(), 1.0f);
}

// The third parameter is ignored; the placement comes only from the two viewports.
void shader_manager_impl_t::copy_aspect(render_target_t* source, render_target_t* target, const float4*) {
    gpu_event_scope_t event("shader_copy_aspect");
    render_target_scope_t scope(cleared_binding(target));
    const std::optional<aspect_quad_t> quad = fit_aspect_quad(source->viewport.Width, source->viewport.Height,
                                                              target->viewport.Width, target->viewport.Height);
    // An empty source or target has no picture to place: the cleared target is the result.
    if (!quad) return;
    const std::vector<quad_vertex_t> vertices = aspect_quad_vertices(*quad);
    // Rewrites all four vertices, so each call's quad replaces the one from the previous call or
    // the full-target quad from create_quad.
    if (void* mapped = g_graphics->map_buffer(*quad_vertex_buffer)) {
        std::memcpy(mapped, vertices.data(), vertices.size() * sizeof(quad_vertex_t));
        g_graphics->unmap_buffer(*quad_vertex_buffer);
    }
    g_graphics->set_sampler(stage_pixel, aspect_copy_sampler_slot,
                            g_graphics->get_default_sampler_state(copy_sampler_index).get());
    ID3D11DeviceContext* context = g_graphics->get_context();
    context->IASetInputLayout(nullptr);
    context->VSSetShader(vertex_shader_of(vs_passthrough), nullptr, 0);
    const float4 unit(1.0f, 1.0f, 1.0f, 1.0f);
    // g_blend is all ones; the input count keeps the value that blend_many last wrote.
    write_cb_main(&unit, nullptr);
    context->PSSetShader(pixel_shader_of(ps_copy.get()), nullptr, 0);
    set_pass_states(context, default_blend_opaque());
    // A source without a colour texture binds a null view, giving a black picture between the
    // bars.
    g_graphics->set_shader_resource(stage_pixel, 0, colour_view_of(source));
    ID3D11Buffer* vertex_buffer = quad_vertex_buffer->buffer.Get();
    const UINT stride = sizeof(quad_vertex_t);
    const UINT offset = 0;
    context->IASetVertexBuffers(0, 1, &vertex_buffer, &stride, &offset);
    context->IASetIndexBuffer(quad_index_buffer->buffer.Get(), DXGI_FORMAT_R32_UINT, 0);
    context->IASetInputLayout(quad_input_layout.Get());
    // Six indices: the quad's two triangles.
    context->DrawIndexed(6, 0, 0);
    g_graphics->clear_shader_resources(stage_pixel, 0, 1);
}

shader_base_t* shader_manager_impl_t::blend_pass_stage(blend_pass_t pass) const {
    switch (pass) {
        case blend_pass_t::mask:
            return ps_mask.get();
        case blend_pass_t::blend:
            return ps_blend.get();
        case blend_pass_t::multiply:
            return ps_multiply.get();
        case blend_pass_t::screen:
            return ps_screen.get();
        case blend_pass_t::darken:
            return ps_darken.get();
        case blend_pass_t::lighten:
            return ps_lighten.get();
        case blend_pass_t::difference:
            return ps_difference.get();
        case blend_pass_t::negation:
            return ps_negation.get();
        case blend_pass_t::lerp:
            return ps_lerp.get();
        case blend_pass_t::add:
            break;
    }
    // Add, and any value the switch does not list, use ps_add.
    return ps_add.get();
}

void shader_manager_impl_t::blend(ID3D11ShaderResourceView* a, ID3D11ShaderResourceView* b, render_target_t* target,
                                  int mode, const float2* params) {
    gpu_event_scope_t event("shader_blend");
    render_target_scope_t scope(cleared_binding(target));
    ID3D11DeviceContext* context = g_graphics->get_context();
    context->IASetInputLayout(nullptr);
    context->VSSetShader(vertex_shader_of(vs_quad), nullptr, 0);
    context->GSSetShader(nullptr, nullptr, 0);
    // Without factors the base and the layer count in full.
    const blend_setup_t setup = blend_setup_for_mode(mode, params ? *params : float2(1.0f, 1.0f));
    write_cb_main(&setup.g_blend, nullptr);
    // Example: mode 0 with null params picks ps_add with g_blend (0, 1, 1, 1); mode 3 with params
    // (0.25, 0.5) picks ps_blend with (0.25, 0.5, 1, 1).
    context->PSSetShader(pixel_shader_of(blend_pass_stage(setup.pass)), nullptr, 0);
    // a goes to pixel slot 0 and b to slot 1; a null view reads as zeros.
    g_graphics->set_shader_resources(stage_pixel, 0, {a, b});
    set_pass_states(context, default_blend_opaque());
    context->Draw(3, 0);
    g_graphics->clear_shader_resources(stage_pixel, 0, 2);
}

void shader_manager_impl_t::blend_targets(render_target_t* a, render_target_t* b, render_target_t* target, int mode,
                                          const float2* params) {
    // Targets without a colour texture, and null targets, reach blend as null views.
    shader_manager_impl_t::blend(colour_view_of(a), colour_view_of(b), target, mode, params);
}

// inputs is taken by value, so trimming it below leaves the caller's vector alone.
void shader_manager_impl_t::blend_many(std::vector<ID3D11ShaderResourceView*> inputs, render_target_t* target) {
    gpu_event_scope_t event("shader_blend");
    if (inputs.size() > max_blend_inputs) {
        LOG_WRN("Blending {} inputs: only the first {} are used", inputs.size(), max_blend_inputs);
        // Excess inputs are dropped from the end, and the count written to cbMain below is the
        // trimmed one.
        inputs.resize(max_blend_inputs);
    }
    render_target_scope_t scope(cleared_binding(target));
    ID3D11DeviceContext* context = g_graphics->get_context();
    context->IASetInputLayout(nullptr);
    context->VSSetShader(vertex_shader_of(vs_quad), nullptr, 0);
    context->GSSetShader(nullptr, nullptr, 0);
    context->PSSetShader(pixel_shader_of(ps_mega_blend.get()), nullptr, 0);
    const int count = static_cast<int>(inputs.size());
    write_cb_main(nullptr, &count);
    // The only pass here that uses the additive blend state rather than the opaque one.
    set_pass_states(context, default_blend_additive());
    g_graphics->set_shader_resources(stage_pixel, 0, inputs);
    context->Draw(3, 0);
    g_graphics->clear_shader_resources(stage_pixel, 0, static_cast<unsigned>(inputs.size()));
}

// ---- the loading screen ----

void shader_manager_impl_t::draw_loading_screen(int current, int total) {
    // Sets the step counters on every stage of the loading program.
    const std::vector<shader_base_t*> stages = loading_program->get_shaders();
    for (shader_base_t* stage : stages) stage->set_var("cbMain", "g_curr_step", op_var_value_t(int32_t{current}));
    for (shader_base_t* stage : stages) stage->set_var("cbMain", "g_num_steps", op_var_value_t(int32_t{total}));
    const int2_t<int> resolution = g_loading_screen_resolution ? g_loading_screen_resolution() : int2_t<int>(-1, -1);
    // The resolution goes in x and y with zero in z and w; without a source it is (-1, -1, 0, 0).
    const float4 rt0(static_cast<float>(resolution.x), static_cast<float>(resolution.y), 0.0f, 0.0f);
    for (shader_base_t* stage : stages) {
        // Only stages that have the rt0 system variable receive it; the others are skipped.
        if (const auto& var = stage->system_vars[sysvar_rt0]) var->set_value(op_var_value_t(rt0));
    }
    loading_program->draw_fullscreen(draw_desc_t{});
}

// ---- the GPU sort ----

void shader_manager_impl_t::dispatch_sort_pass(shader_program_t& program, uint32_t count, uint64_t x,
                                               const int4_t<int>* job_params, ID3D11UnorderedAccessView* buffer) {
    // Only step passes set job_params; the others leave SortConstants untouched.
    if (job_params) program.set_constant("SortConstants", "job_params", op_var_value_t(*job_params));
    // Every pass gets the full element count, not its padded width x.
    program.set_constant("NumElementsCB", "g_NumElements",
                         op_var_value_t(int4_t<int>(static_cast<int>(count), 0, 0, 0)));
    program.bind();
    ID3D11UnorderedAccessView* uavs[] = {buffer};
    dispatch_desc_t desc{};
    // x is the pass's element count, not a group count; sort has checked it against the dispatch
    // limit before any pass runs.
    desc.x = static_cast<uint32_t>(x);
    desc.y = 1;
    desc.z = 1;
    desc.uav_start = 0;
    desc.uavs = uavs;
    // The buffer sits at UAV slot 0, and shader resources start at slot 1.
    desc.srv_start = 1;
    desc.unbind_after = true;
    program.dispatch(desc);
}

void shader_manager_impl_t::sort(uint32_t count, ID3D11UnorderedAccessView* buffer) {
    gpu_event_scope_t event(fmt::format("sort-uav: {} elems", count));
    const std::vector<sort_pass_t> passes = plan_gpu_sort(count);
    auto program_of = [this](sort_program_kind_t kind) -> shader_program_t& {
        switch (kind) {
            case sort_program_kind_t::step:
                return *sort_step_program;
            case sort_program_kind_t::inner:
                return *sort_inner_program;
            case sort_program_kind_t::sort:
                break;
        }
        return *sort_program;
    };
    // Checks every pass before dispatching any, so the buffer is either fully sorted or left as it
    // was.
    for (const sort_pass_t& pass : passes) {
        const compute_shader_t* compute = program_of(pass.program).compute.get();
        // A zero group width is refused here, before the division below could use it.
        if (!compute || compute->thread_group_size.x == 0) {
            LOG_WRN("Unable to sort {} elements: the sort programs have no compute stage", count);
            return;
        }
        // A pass too wide for one dispatch would sort part of the buffer: refuse the whole sort.
        const uint64_t group_width = compute->thread_group_size.x;
        // Rounds up. With a group width of 512 and a limit of 65535 groups, the widest pass is
        // 33,553,920 elements, so any count above 2^24 needs width 2^25, that is 65536 groups, and
        // is refused.
        if ((pass.x + group_width - 1) / group_width > D3D11_CS_DISPATCH_MAX_THREAD_GROUPS_PER_DIMENSION) {
            LOG_WRN("Unable to sort {} elements: more thread groups than one dispatch takes", count);
            return;
        }
    }
    // Dispatches in plan order, since each merge stage needs the runs left sorted by the one
    // before it.
    for (const sort_pass_t& pass : passes) {
        shader_program_t& program = program_of(pass.program);
        const bool has_job = pass.program == sort_program_kind_t::step;
        dispatch_sort_pass(program, count, pass.x, has_job ? &pass.job_params : nullptr, buffer);
    }
}
