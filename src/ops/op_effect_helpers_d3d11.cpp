/*
 * Shared helpers for the Direct3D 11 effect operators: they load or compile lists of shader
 * programs into the members the lists point at, make frame-shaped and pooled HDR render targets, a
 * background picker and a 1x1 transparent fallback texture, and issue full-screen, indexed-mesh
 * and compute draws. The helpers that can fail return std::expected and stop at the first failure,
 * passing its error up unchanged. The compute pass binds its views, dispatches and then nulls the
 * same slots, so its resources can be bound in another role by the next pass.
 */
#include "ops/op_effect_helpers.h"

#include "core/gpu_event.h"
#include "core/logger.h"
#include "core/serializer_aux.h"
#include "graphics/graphics.h"
#include "mesh/helpers/texture_picker.h"
#include "mesh/meshlib2_gpu.h"
#include "ops/deserialize_context.h"
#include "shader/shader_program.h"
#include "shader/shader_program_loader.h"

#include <algorithm>
#include <vector>

// Each entry reads the object under its key in `record` and stores the loaded program through its
// member pointer. The first failure returns at once, so earlier entries stay loaded and later ones
// keep their old programs.
std::expected<void, std::string> load_effect_programs(deserialize_context_t& ctx, const serial::value_t& record,
                                                      std::span<const effect_program_t> programs) {
    for (const effect_program_t& program : programs) {
        auto loaded = serial::load_shader_program(ctx, *record.get_object(program.key), true);
        if (!loaded) return std::unexpected(loaded.error());
        *program.member = *loaded;
    }
    return {};
}

// `group_id` is written before any compile, so it is set even when a compile fails. Every program
// comes from the one metafile, chosen by its name. The closing call is told whether a callback was
// given, and it receives that callback.
std::expected<void, std::string> compile_effect_group(op_base_t& op, const std::string& group_name,
                                                      const path_utils::path_t& metafile,
                                                      std::span<const effect_program_t> programs, int& group_id,
                                                      const effect_group_options_t& options) {
    group_id = op.begin_shader_program_group({.name = group_name, .vars = options.vars});
    for (const effect_program_t& program : programs) {
        compile_shader_program_cfg_t request;
        request.metafile = metafile;
        request.name = program.name;
        auto compiled = op.compile_shader_program(request);
        if (!compiled) return std::unexpected(compiled.error());
        *program.member = *compiled;
    }
    return op.end_shader_program_group(static_cast<bool>(options.on_compiled), options.on_compiled);
}

// Differs from cleared_frame_target only in the third argument to create_render_target_like: true
// here, false there. copy_frame_full_and_half passes size indices 1 and 2.
std::expected<std::shared_ptr<render_target_t>, std::string> copy_frame_target(const op_frame_ctx_t& ctx,
                                                                               int size_index) {
    if (!ctx.target) return std::unexpected(std::string("the frame has no target"));
    return g_graphics->create_render_target_like(*ctx.target, true, true, size_index);
}

std::expected<std::shared_ptr<render_target_t>, std::string> cleared_frame_target(const op_frame_ctx_t& ctx,
                                                                                  int size_index) {
    if (!ctx.target) return std::unexpected(std::string("the frame has no target"));
    return g_graphics->create_render_target_like(*ctx.target, true, false, size_index);
}

// A pooled target in the non-`true` variant of the HDR format, flagged only for shader reads.
std::expected<std::shared_ptr<render_target_t>, std::string> create_level_target(int2_t<int> size) {
    render_target_cfg_t cfg;
    cfg.width = size.x;
    cfg.height = size.y;
    cfg.color_format = g_graphics->get_hdr_format(false);
    cfg.color_flags = texture_flag_srv;
    cfg.poolable = true;
    return g_graphics->create_render_target(cfg);
}

// If the second copy fails, the first is released when `full` goes out of scope, so the caller
// gets either both targets or neither.
std::expected<frame_copies_t, std::string> copy_frame_full_and_half(const op_frame_ctx_t& ctx) {
    auto full = copy_frame_target(ctx, 1);
    if (!full) return std::unexpected(full.error());
    auto half = copy_frame_target(ctx, 2);
    if (!half) return std::unexpected(half.error());
    return frame_copies_t{*full, *half};
}

// The picker is handed out only after its init succeeds. "bg-image-id" is the key it reads in
// deserialize, and the default image is an empty path.
std::expected<std::unique_ptr<texture_picker_t>, std::string> make_background_picker() {
    auto picker = std::make_unique<texture_picker_t>();
    auto made = picker->init({.directory = path_utils::path_t("/assets/images/"),
                              .default_image = path_utils::path_t(),
                              .key = "bg-image-id"});
    if (!made) return std::unexpected(made.error());
    return picker;
}

// One RGBA8 texel of zeros, transparent black, with a shader resource view. op_fluid_t keeps it as
// no_matcap.
std::expected<std::shared_ptr<texture2d_t>, std::string> make_transparent_texture() {
    const uint8_t transparent[4] = {0, 0, 0, 0};
    texture_cfg_t cfg;
    cfg.width = 1;
    cfg.height = 1;
    cfg.format = DXGI_FORMAT_R8G8B8A8_UNORM;
    cfg.shader_resource_view = true;
    cfg.data = transparent;
    return g_graphics->create_texture(cfg);
}

// The fallback is used only when `view` is null and a fallback exists. With both null, the result
// is null.
ID3D11ShaderResourceView* view_or(ID3D11ShaderResourceView* view, const std::shared_ptr<texture2d_t>& missing) {
    if (view || !missing) return view;
    return missing->srv_.Get();
}

// The caller owns the flag, so each operator warns once for its lifetime. Nothing here ever clears
// the flag again.
void warn_skipped_frame(bool& warned, const std::string& op_name, const std::string& reason) {
    if (warned) return;
    warned = true;
    LOG_WRN("Operator {} draws nothing while {}", op_name, reason);
}

// Null when either the target or its colour texture is missing.
ID3D11ShaderResourceView* color_view(const render_target_t* target) {
    return target && target->color ? target->color->srv_.Get() : nullptr;
}

// Draws into exactly one target. `views` go to the pixel shader in their order, starting at its
// first slot. The local `targets` array only has to live for the draw call.
void draw_effect_pass(shader_program_t& program, render_target_t& target,
                      std::span<ID3D11ShaderResourceView* const> views, ID3D11BlendState* blend) {
    render_target_t* targets[] = {&target};
    draw_desc_t desc;
    desc.render_targets = targets;
    desc.ps_resources = views;
    desc.blend_state = blend;
    program.draw_fullscreen(desc);
}

// Lets callers write the views as a brace list. The list's storage lives until the end of the full
// expression, so the span stays valid through the call.
void draw_effect_pass(shader_program_t& program, render_target_t& target,
                      std::initializer_list<ID3D11ShaderResourceView*> views, ID3D11BlendState* blend) {
    draw_effect_pass(program, target, std::span<ID3D11ShaderResourceView* const>(views.begin(), views.size()), blend);
}

// `desc` is taken by value: the caller's shader resources and other fields pass through, but its
// blend, blend factor and depth-stencil states are overwritten. The result is one vertex stream at
// offset 0 drawn as a triangle list over `index_count` indices. The arrays pointed into are locals
// that only need to outlive draw_indexed.
void draw_mesh_buffers(shader_program_t& program, const meshlib2::mesh_buffers_t& buffers, draw_indexed_desc_t desc) {
    static const float no_blend_factor[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    ID3D11Buffer* vertex_buffers[] = {buffers.vertex_buffer->buffer.Get()};
    const uint32_t strides[] = {static_cast<uint32_t>(buffers.stride)};
    const uint32_t offsets[] = {0};
    desc.blend_state = default_blend_opaque();
    desc.blend_factor = no_blend_factor;
    desc.depth_stencil_state = default_depth_read_write();
    desc.vertex_buffers = vertex_buffers;
    desc.strides = strides;
    desc.offsets = offsets;
    desc.index_buffer = buffers.index_buffer->buffer.Get();
    desc.index_format = buffers.index_buffer->format;
    desc.topology = D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST;
    desc.index_count = static_cast<uint32_t>(buffers.index_count);
    program.draw_indexed(desc);
}

void run_compute_pass(shader_program_t& program, const compute_pass_t& pass) {
    gpu_event_scope_t event(program.name);
    ID3D11DeviceContext1* context = g_graphics->get_context();
    // -1 keeps every hidden counter as the last pass left it.
    const std::vector<UINT> keep_counters(pass.uavs.size(), static_cast<UINT>(-1));
    if (!pass.uavs.empty()) {
        context->CSSetUnorderedAccessViews(static_cast<UINT>(pass.uav_start), static_cast<UINT>(pass.uavs.size()),
                                           pass.uavs.data(), keep_counters.data());
    }
    if (!pass.srvs.empty()) {
        context->CSSetShaderResources(static_cast<UINT>(pass.srv_start), static_cast<UINT>(pass.srvs.size()),
                                      pass.srvs.data());
    }
    program.bind_cs_samplers();
    program.bind();
    // With an indirect-arguments buffer the group counts in `pass` are ignored.
    if (pass.indirect_args) {
        context->DispatchIndirect(pass.indirect_args, pass.indirect_offset);
    } else {
        context->Dispatch(pass.groups_x, pass.groups_y, pass.groups_z);
    }
    program.unbind();

    // Unbinding uses the same start slots and counts as the binding. Without it, a buffer still
    // bound as a UAV here could not be bound as a shader resource by a later pass.
    const std::vector<ID3D11UnorderedAccessView*> no_uavs(pass.uavs.size(), nullptr);
    if (!pass.uavs.empty()) {
        context->CSSetUnorderedAccessViews(static_cast<UINT>(pass.uav_start), static_cast<UINT>(no_uavs.size()),
                                           no_uavs.data(), nullptr);
    }
    const std::vector<ID3D11ShaderResourceView*> no_srvs(pass.srvs.size(), nullptr);
    if (!pass.srvs.empty()) {
        context->CSSetShaderResources(static_cast<UINT>(pass.srv_start), static_cast<UINT>(no_srvs.size()),
                                      no_srvs.data());
    }
}

// Only the first connected operator runs. With nothing connected, nothing happens.
void execute_first_linked(const op_slot_output_t& output, const op_frame_ctx_t& ctx) {
    if (op_base_t* first = output.first_connected_op()) first->execute_triggered(ctx);
}
