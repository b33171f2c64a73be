// The fluid's meshes: every mesh of the picked scene, drawn over the fluid with a shadow from
// one fixed directional light. The depth from the light goes into a 2048 x 2048 shadow map
// first; then the meshes are drawn into the frame target reading it through a comparison
// sampler, beside two MatCap images from the operator's texture inputs.

#include "core/logger.h"
#include "graphics/graphics.h"
#include "ops/op_effect_helpers.h"
#include "ops/op_fluid/op_fluid.h"
#include "shader/shader_program.h"

#include <cfloat>

namespace {

constexpr int32_t mesh_attributes = 7;  // position, normal, texture coordinate
constexpr float light_radius = 5.0f;

// Clip space to shadow-map texture coordinates: x and y from [-1, 1] to [0, 1] (y down), depth
// kept.
constexpr float4x4 clip_to_texture(0.5f, 0.0f, 0.0f, 0.0f, 0.0f, -0.5f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.5f, 0.5f,
                                   0.0f, 1.0f);

}  // namespace

fluid_light_t fluid_light_matrices() {
    const float3 centre(0.0f, 0.0f, 0.0f);
    const float3 direction = normalize(float3(-0.5f, -0.2f, 0.6f));
    const float3 eye = (light_radius * -2.0f) * direction;
    const float4x4 view = float4x4_look_to(eye, centre - eye, float3(0.0f, 1.0f, 0.0f));
    const float3 c = float3_transform_coord(centre, view);
    const float4x4 projection =
        float4x4_orthographic_off_center(c.x - light_radius, c.x + light_radius, c.y - light_radius, c.y + light_radius,
                                         c.z - light_radius, c.z + light_radius);
    fluid_light_t light;
    light.view_proj = float4x4_multiply(view, projection);
    light.shadow = float4x4_multiply(light.view_proj, clip_to_texture);
    return light;
}

std::expected<void, std::string> op_fluid_t::create_shadow_resources() {
    render_target_cfg_t cfg;
    cfg.width = fluid_shadow_map_size;
    cfg.height = fluid_shadow_map_size;
    cfg.depth_format = DXGI_FORMAT_R32_TYPELESS;
    cfg.depth_flags = texture_flag_srv;
    auto made = g_graphics->create_render_target(cfg);
    if (!made) return std::unexpected(made.error());
    shadow_target = *made;

    D3D11_SAMPLER_DESC desc{};
    desc.Filter = D3D11_FILTER_COMPARISON_MIN_MAG_LINEAR_MIP_POINT;
    desc.AddressU = D3D11_TEXTURE_ADDRESS_BORDER;
    desc.AddressV = D3D11_TEXTURE_ADDRESS_BORDER;
    desc.AddressW = D3D11_TEXTURE_ADDRESS_BORDER;
    desc.MipLODBias = 0.0f;
    desc.MaxAnisotropy = 1;
    desc.ComparisonFunc = D3D11_COMPARISON_LESS;
    desc.MinLOD = -FLT_MAX;
    desc.MaxLOD = FLT_MAX;
    const HRESULT result = g_graphics->get_device()->CreateSamplerState(&desc, shadow_sampler.ReleaseAndGetAddressOf());
    // Without it the meshes are drawn with the device's default sampler in its place.
    if (FAILED(result)) LOG_WRN("Fluid {} has no shadow sampler (HR {:x})", name, static_cast<int32_t>(result));
    return {};
}

void op_fluid_t::create_shadow_rasterizer() {
    D3D11_RASTERIZER_DESC desc{};
    desc.FillMode = D3D11_FILL_SOLID;
    desc.CullMode = D3D11_CULL_BACK;
    desc.FrontCounterClockwise = FALSE;
    desc.DepthBias = depth_bias ? depth_bias->value : 0;
    desc.DepthBiasClamp = depth_bias_clamp ? depth_bias_clamp->value : 0.0f;
    desc.SlopeScaledDepthBias = slope_scaled_depth_bias ? slope_scaled_depth_bias->value : 0.0f;
    desc.DepthClipEnable = TRUE;
    const HRESULT result =
        g_graphics->get_device()->CreateRasterizerState(&desc, shadow_rasterizer.ReleaseAndGetAddressOf());
    // Without it the shadow pass runs with the device's default rasterizer state.
    if (FAILED(result))
        LOG_WRN("Fluid {} has no shadow rasterizer state (HR {:x})", name, static_cast<int32_t>(result));
}

std::expected<void, std::string> op_fluid_t::compile_mesh_programs() {
    mesh_group_id = begin_shader_program_group({"Mesh", {}});
    for (auto [program, member] : {std::pair{"mesh", &mesh}, std::pair{"shadow", &shadow}}) {
        compile_shader_program_cfg_t request;
        request.metafile = get_asset_path("mesh_shader.toml");
        request.name = program;
        auto compiled = compile_shader_program(request);
        if (!compiled) return std::unexpected(compiled.error());
        *member = *compiled;
    }
    return end_shader_program_group(false, {});
}

// One entry a mesh, in the scene's order, so that a mesh's id is its place in the scene even
// when a mesh before it cannot be drawn.
void op_fluid_t::build_mesh_buffers() {
    mesh_buffers.clear();
    for (const auto& scene_mesh : mesh_picker->scene->meshes) {
        auto made = meshlib2::create_mesh_buffers(*scene_mesh, mesh_attributes, false);
        if (!made) {
            if (!mesh_reported_) {
                mesh_reported_ = true;
                LOG_WRN("Fluid {} leaves out mesh {}: {}", name, scene_mesh->name, made.error());
            }
            mesh_buffers.emplace_back();
            continue;
        }
        mesh_buffers.push_back(std::move(*made));
    }
}

void op_fluid_t::render_mesh(const op_frame_ctx_t& ctx) {
    if (!mesh_picker || !mesh_picker->scene || !ctx.target) return;
    if (meshes_dirty) {
        build_mesh_buffers();
        meshes_dirty = false;
    }
    if (depth_bias->changed || depth_bias_clamp->changed || slope_scaled_depth_bias->changed)
        create_shadow_rasterizer();
    render_shadow_map(ctx);
    render_meshes(ctx);
}

void op_fluid_t::update_light_matrices() {
    const fluid_light_t light = fluid_light_matrices();
    light_view_proj = light.view_proj;
    shadow_matrix = light.shadow;
}

namespace {

ID3D11InputLayout* layout_of(const shader_program_t* program) {
    return program && program->vertex ? program->vertex->input_layout.Get() : nullptr;
}

}  // namespace

void op_fluid_t::render_shadow_map(const op_frame_ctx_t& ctx) {
    update_light_matrices();
    g_graphics->set_render_target(shadow_target.get(), nullptr, true);
    shadow->update_system_vars(ctx);
    shadow->set_constant("cbMain", "g_light_view_proj", op_var_value_t(float4x4_transpose(light_view_proj)));
    shadow->set_constant("cbMain", "g_mesh_speed", op_var_value_t(mesh_speed->value));
    // The shadow program's vertex stage reads what it declares: its own layout, the mesh
    // program's only where it has none.
    ID3D11InputLayout* layout = layout_of(shadow.get());
    if (!layout) layout = layout_of(mesh.get());
    for (const auto& buffers : mesh_buffers) {
        if (!buffers) continue;
        draw_indexed_desc_t desc;
        desc.rasterizer_state = shadow_rasterizer.Get();
        desc.input_layout = layout;
        draw_mesh_buffers(*shadow, *buffers, desc);
    }
}

void op_fluid_t::render_meshes(const op_frame_ctx_t& ctx) {
    g_graphics->set_render_target(ctx.target, nullptr, false);
    mesh->update_system_vars(ctx);
    mesh->set_constant("cbMain", "g_objWorld", op_var_value_t(float4x4::identity()));
    mesh->set_constant("cbMain", "g_shadow_mtx", op_var_value_t(float4x4_transpose(shadow_matrix)));
    mesh->set_constant("cbMain", "g_mesh_speed", op_var_value_t(mesh_speed->value));
    ID3D11ShaderResourceView* views[] = {shadow_target->depth->srv_.Get(),
                                         view_or(get_input_texture("MatCap0"), no_matcap),
                                         view_or(get_input_texture("MatCap1"), no_matcap)};
    ID3D11SamplerState* samplers[] = {shadow_sampler.Get(), default_sampler_linear_clamp()};
    for (std::size_t i = 0; i < mesh_buffers.size(); ++i) {
        if (!mesh_buffers[i]) continue;
        mesh->set_constant("cbMain", "g_mesh_id", op_var_value_t(static_cast<int32_t>(i)));
        draw_indexed_desc_t desc;
        desc.rasterizer_state = default_rasterizer_cull_back();
        desc.ps_resources = views;
        desc.samplers = samplers;
        desc.input_layout = layout_of(mesh.get());
        draw_mesh_buffers(*mesh, *mesh_buffers[i], desc);
    }
}
