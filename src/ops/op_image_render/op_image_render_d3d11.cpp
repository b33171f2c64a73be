/*
 * Draws one textured quad with the "render" program into the frame target, sized in engine pixels.
 * post_init declares the settings, compiles the program and builds a 4-vertex, 6-index quad.
 * execute takes the texture, the engine resolution and the target, then clears to grey, skips with
 * a warning, or calls draw. draw sets a view of one unit per engine pixel and asks
 * compute_transform for the quad's transform; that call rewrites the vertex buffer when the
 * texture's pixel size changes and derives the scale through image_scale.
 */
#include "ops/op_image_render/op_image_render.h"

#include "graphics/graphics.h"
#include "ops/op_effect_helpers.h"
#include "ops/op_factory.h"
#include "shader/shader_program.h"

#include <array>
#include <cstring>
#include <numbers>

namespace {

struct quad_vertex_t {
    float3 position;
    float2 texcoord;
};
// The vertex buffer's stride and the draw's strides both come from this size, which position3 and
// texcoord2 fill exactly: 12 + 8 bytes.
static_assert(sizeof(quad_vertex_t) == 20);

// Corners in the order of the index list {0, 1, 2, 0, 2, 3}: bottom left, top left, top right,
// bottom right, with the texture's top row at the top.
std::array<quad_vertex_t, 4> quad_of_size(const float2& size) {
    // Half extents centre the quad on the origin, so scale and rotation act about the picture's
    // centre: an 800x600 texture gives corners at ±400, ±300.
    const float x = size.x * 0.5f;
    const float y = size.y * 0.5f;
    return {{{{-x, -y, 0.5f}, {0.0f, 1.0f}},
             {{-x, y, 0.5f}, {0.0f, 0.0f}},
             {{x, y, 0.5f}, {1.0f, 0.0f}},
             {{x, -y, 0.5f}, {1.0f, 1.0f}}}};
}

// Two triangles sharing the diagonal from corner 0 to corner 2.
constexpr uint32_t quad_index_list[6] = {0, 1, 2, 0, 2, 3};
constexpr float pi = std::numbers::pi_v<float>;

}  // namespace

op_image_render_t::op_image_render_t(const std::string& name_) : op_base_t(op_kind_image_render, name_) {}

op_image_render_t::~op_image_render_t() = default;

std::expected<void, std::string> op_image_render_t::post_init() {
    if (auto base = op_base_t::post_init(); !base) return base;
    texture_input = add_input_slot<op_slot_input_texture_t>(slot_desc_t("Texture", 0, true, true));
    use_uniform_scale = add_var(var_desc_t<bool>("Use Uniform Scale", true).with_input().stored().scripted());
    image_position = add_var(var_desc_t<float2>("Image Position", float2()).with_input().stored().scripted());
    image_uniform_scale = add_var(
        var_desc_t<float>("Image Uniform Scale", 1.0f).with_range(0.1f, 10.0f).with_input().stored().scripted());
    image_scale_var = add_var(
        var_desc_t<float2>("Image Scale", float2(1.0f, 1.0f)).with_range(0.1f, 10.0f).with_input().stored().scripted());
    image_pivot =
        add_var(var_desc_t<float2>("Image Pivot", float2()).with_range(-1.0f, 1.0f).with_input().stored().scripted());
    image_rotation =
        add_var(var_desc_t<float>("Image Rotation", 0.0f).with_range(-pi, pi).with_input().stored().scripted());
    resize_to_engine = add_var(var_desc_t<bool>("Resize To Engine", true).with_input().stored().scripted());
    preserve_aspect = add_var(var_desc_t<bool>("Preserve aspect ratio", true).with_input().stored().scripted());
    border_color =
        add_var(var_desc_t<color>("Border Color", color(0.0f, 0.0f, 0.0f, 1.0f)).with_input().stored().scripted());

    compile_shader_program_cfg_t request;
    request.metafile = path_utils::combine(get_asset_path(""), path_utils::path_t("shaders.toml"));
    request.name = "render";
    auto compiled = compile_shader_program(request);
    if (!compiled) return std::unexpected(compiled.error());
    program = *compiled;
    // Making the quad needs the graphics device, so a failure here fails the operator's
    // initialisation just as a failed compile does.
    return make_quad();
}

std::expected<void, std::string> op_image_render_t::make_quad() {
    // Object units until the first texture gives the quad its pixel size.
    const auto initial = quad_of_size(float2(1.0f, 1.0f));
    auto vertices = g_graphics->create_vertex_buffer_from_data(4, sizeof(quad_vertex_t),
                                                               {vertex_attribute_position3, vertex_attribute_texcoord2},
                                                               initial.data(), true, "image render quad");
    if (!vertices) return std::unexpected(vertices.error());
    auto indices =
        g_graphics->create_index_buffer(6, DXGI_FORMAT_R32_UINT, quad_index_list, false, "image render quad");
    if (!indices) return std::unexpected(indices.error());
    // The members are set only once both buffers exist.
    quad_vertices = std::move(*vertices);
    quad_indices = std::move(*indices);
    return {};
}

void op_image_render_t::write_quad(const float2& size) {
    const auto corners = quad_of_size(size);
    void* mapped = g_graphics->map_buffer(*quad_vertices);
    // When the buffer cannot be mapped, the quad keeps its old corners and quad_writes is not
    // counted.
    if (!mapped) return;
    // Overwrites all four vertices: sizeof(corners) is 4 × 20 = 80 bytes, the whole buffer made in
    // make_quad.
    std::memcpy(mapped, corners.data(), sizeof(corners));
    g_graphics->unmap_buffer(*quad_vertices);
    ++quad_writes;
}

float4x4 op_image_render_t::compute_transform(const texture2d_t& texture, const float2& engine) {
    const float2 size = texture.size_f();
    // Exact comparison with the last size; the starting (-1, -1) matches no texture size, so the
    // first call always writes the quad.
    if (size.x != last_texture_size.x || size.y != last_texture_size.y) {
        write_quad(size);
        last_texture_size = size;
    }
    image_placement_t placement;
    placement.resize_to_engine = resize_to_engine->value;
    placement.preserve_aspect = preserve_aspect->value;
    placement.uniform = use_uniform_scale->value;
    placement.uniform_scale = image_uniform_scale->value;
    placement.scale = image_scale_var->value;
    // Kept in applied_scale so the scale last used can be read back after the draw.
    applied_scale = image_scale(placement, size, engine);
    return image_transform(applied_scale, image_rotation->value, image_position->value);
}

void op_image_render_t::execute(const op_frame_ctx_t& ctx) {
    op_base_t::execute(ctx);
    const std::shared_ptr<texture2d_t> texture =
        texture_input && texture_input->is_connected() ? texture_input->texture : nullptr;
    const std::optional<int2_t<int>> resolution = engine_resolution();
    // The checks run in this order, so a missing texture clears to grey even when the engine has
    // no resolution, and only a missing target or resolution counts as a skipped frame. The
    // trigger fires in every case.
    if (!ctx.target) {
        warn_skipped_frame(skip_reported_, name, "the frame has no target");
    } else if (!texture) {
        const float grey[4] = {0.3f, 0.3f, 0.3f, 1.0f};
        g_graphics->clear_render_target(*ctx.target, grey);
    } else if (!resolution) {
        warn_skipped_frame(skip_reported_, name, "the engine has no resolution");
    } else {
        draw(ctx, *texture, float2(static_cast<float>(resolution->x), static_cast<float>(resolution->y)));
    }
    fire_trigger_output(ctx);
}

void op_image_render_t::draw(const op_frame_ctx_t& ctx, const texture2d_t& texture, const float2& engine) {
    // The frame target and its viewport for the draw; the caller's are bound again afterwards.
    render_target_scope_t bound({ctx.target, std::nullopt});
    program->update_system_vars(ctx);
    // The camera sits 20 units in front of the origin looking at it, and the orthographic volume
    // is engine.x by engine.y units, so one unit is one engine pixel and the quad's z of 0.5 lies
    // well inside the 0.1 to 1000 depth range.
    const float4x4 view = float4x4_look_at(float3(0.0f, 0.0f, -20.0f), float3(), float3(0.0f, 1.0f, 0.0f));
    const float4x4 view_projection = float4x4_multiply(view, float4x4_orthographic(engine.x, engine.y, 0.1f, 1000.0f));
    const float4x4 xform = compute_transform(texture, engine);
    program->set_constant("cbMain", "g_view_proj", op_var_value_t(float4x4_transpose(view_projection)));
    program->set_constant("cbMain", "g_xform", op_var_value_t(float4x4_transpose(xform)));

    ID3D11ShaderResourceView* views[] = {texture.srv_.Get()};
    ID3D11SamplerState* samplers[] = {default_sampler_linear_clamp()};
    ID3D11Buffer* vertex_buffers[] = {quad_vertices->buffer.Get()};
    const uint32_t strides[] = {sizeof(quad_vertex_t)};
    const uint32_t offsets[] = {0};
    const float no_blend_factor[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    draw_indexed_desc_t desc;
    // With no culling, mirrored or rotated quads still draw whichever way their triangles wind;
    // opaque blending and no depth test make the picture simply replace what lies under it.
    desc.rasterizer_state = default_rasterizer_cull_none();
    desc.blend_state = default_blend_opaque();
    desc.blend_factor = no_blend_factor;
    desc.depth_stencil_state = default_depth_off();
    desc.ps_resources = views;
    desc.samplers = samplers;
    desc.vertex_buffers = vertex_buffers;
    desc.strides = strides;
    desc.offsets = offsets;
    desc.index_buffer = quad_indices->buffer.Get();
    // A program without a vertex stage gets no input layout.
    desc.input_layout = program->vertex ? program->vertex->input_layout.Get() : nullptr;
    desc.index_count = 6;
    program->draw_indexed(desc);
}
