#include "ops/ibl_maps.h"

#include "graphics/graphics.h"
#include "shader/shader_manager.h"
#include "shader/shader_program.h"

#include <algorithm>
#include <array>

namespace {

// The unfiltered environment and the specular cube: RGBA16F cubes with every mip level, written
// by the compute programs.
constexpr unsigned cube_with_mips_flags = texture_flag_uav | texture_flag_srv | texture_flag_mips | texture_flag_cube;
constexpr unsigned cube_flags = texture_flag_uav | texture_flag_srv | texture_flag_cube;
constexpr unsigned plain_flags = texture_flag_uav | texture_flag_srv;
constexpr int cube_faces = 6;

std::expected<std::shared_ptr<render_target_t>, std::string> make_map_target(int size, DXGI_FORMAT format,
                                                                             unsigned flags) {
    render_target_cfg_t cfg;
    cfg.width = size;
    cfg.height = size;
    cfg.color_format = format;
    cfg.color_flags = flags;
    return g_graphics->create_render_target(cfg);
}

// A dispatch of `threads` over one output view, reading one view through the linear wrapping
// sampler (or nothing); the views are unbound afterwards.
void run_map_pass(shader_program_t& program, std::array<uint32_t, 3> threads, ID3D11UnorderedAccessView* output,
                  ID3D11ShaderResourceView* input) {
    ID3D11UnorderedAccessView* outputs[] = {output};
    ID3D11ShaderResourceView* inputs[] = {input};
    ID3D11SamplerState* samplers[] = {default_sampler_linear_wrap()};
    dispatch_desc_t desc;
    desc.x = threads[0];
    desc.y = threads[1];
    desc.z = threads[2];
    desc.uavs = outputs;
    if (input) {
        desc.srvs = inputs;
        desc.samplers = samplers;
    }
    desc.unbind_after = true;
    program.dispatch(desc);
}

// The whole mip chain of every face from level 0. Generated through a view of the faces as a
// texture array: Wine 8 leaves the smaller levels empty when the mips are generated through the
// cube view, and the array view works the same everywhere.
std::expected<void, std::string> generate_cube_mips(const texture2d_t& cube) {
    D3D11_SHADER_RESOURCE_VIEW_DESC desc{};
    desc.Format = cube.texture_desc_.Format;
    desc.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2DARRAY;
    desc.Texture2DArray.MostDetailedMip = 0;
    desc.Texture2DArray.MipLevels = static_cast<UINT>(-1);
    desc.Texture2DArray.FirstArraySlice = 0;
    desc.Texture2DArray.ArraySize = cube_faces;
    Microsoft::WRL::ComPtr<ID3D11ShaderResourceView> faces;
    const HRESULT result =
        g_graphics->get_device()->CreateShaderResourceView(cube.texture_.Get(), &desc, faces.GetAddressOf());
    if (FAILED(result)) {
        return std::unexpected(LOG_FAILED_CALL(
            "g_graphics->get_device()->CreateShaderResourceView( cube.texture_.Get(), &desc, faces.GetAddressOf())",
            result));
    }
    g_graphics->get_context()->GenerateMips(faces.Get());
    return {};
}

}  // namespace

float ibl_level_roughness(int level, int levels) {
    const float step = 1.0f / static_cast<float>(std::max(levels - 1, 1));
    return static_cast<float>(level) * step;
}

ibl_maps_t::~ibl_maps_t() {
    // -1 (no build began) matches no group.
    if (g_shader_manager) g_shader_manager->remove_shader_program_group(group_id);
}

std::expected<void, std::string> ibl_maps_t::compile_programs() {
    // Opened on the shader manager itself: the programs' variables and textures are the maps'
    // business and become no settings or inputs of the operator.
    group_id = g_shader_manager->begin_shader_program_group({"pbr", {}});
    const std::pair<std::shared_ptr<shader_program_t>*, const char*> programs[] = {
        {&equirect2cube, "assets/shaders/pbr/equirect2cube.hlsl"},
        {&spmap, "assets/shaders/pbr/spmap.hlsl"},
        {&irmap, "assets/shaders/pbr/irmap.hlsl"},
        {&spbrdf, "assets/shaders/pbr/spbrdf.hlsl"},
    };
    for (const auto& [member, file] : programs) {
        if (*member) continue;
        compile_shader_program_cfg_t request;
        request.compute = {path_utils::path_t(file), "main", "cs_5_0"};
        auto compiled = g_shader_manager->compile_shader_program(request);
        if (!compiled) return std::unexpected(compiled.error());
        *member = *compiled;
    }
    (void)g_shader_manager->end_shader_program_group(false, {});
    return {};
}

std::expected<void, std::string> ibl_maps_t::build(const path_utils::path_t& hdr) {
    if (auto compiled = compile_programs(); !compiled) return compiled;
    auto unfiltered = project_environment(hdr);
    if (!unfiltered) return std::unexpected(unfiltered.error());
    if (auto prefiltered = prefilter_environment(**unfiltered); !prefiltered) return prefiltered;
    if (auto built = build_irradiance(); !built) return built;
    return build_brdf_lut();
}

// The image as a cube with its full mip chain (box-filtered), the source of every other map.
std::expected<std::shared_ptr<render_target_t>, std::string> ibl_maps_t::project_environment(
    const path_utils::path_t& hdr) {
    auto unfiltered = make_map_target(ibl_environment_size, DXGI_FORMAT_R16G16B16A16_FLOAT, cube_with_mips_flags);
    if (!unfiltered) return unfiltered;
    load_texture_cfg_t load;
    load.path = hdr;
    load.flags = 1;
    load.srgb = true;
    auto image = g_graphics->load_texture(load);
    if (!image) return std::unexpected(image.error());

    const auto size = static_cast<uint32_t>(ibl_environment_size);
    run_map_pass(*equirect2cube, {size, size, cube_faces}, (*unfiltered)->color->uav_.Get(), (*image)->srv_.Get());
    if (auto mips = generate_cube_mips(*(*unfiltered)->color); !mips) return std::unexpected(mips.error());
    return unfiltered;
}

// Level 0 of the specular cube is the sharp environment; level i is prefiltered for roughness i
// times the step, at the size of the level.
std::expected<void, std::string> ibl_maps_t::prefilter_environment(const render_target_t& unfiltered) {
    auto made = make_map_target(ibl_environment_size, DXGI_FORMAT_R16G16B16A16_FLOAT, cube_with_mips_flags);
    if (!made) return std::unexpected(made.error());
    rt_env_map_ = *made;

    ID3D11DeviceContext1* context = g_graphics->get_context();
    ID3D11Texture2D* source = unfiltered.color->texture_.Get();
    ID3D11Texture2D* target = rt_env_map_->color->texture_.Get();
    const int levels = rt_env_map_->color->mip_levels;
    for (int face = 0; face < cube_faces; ++face) {
        const UINT subresource = D3D11CalcSubresource(0, static_cast<UINT>(face), static_cast<UINT>(levels));
        context->CopySubresourceRegion(target, subresource, 0, 0, 0, source, subresource, nullptr);
    }

    uint32_t size = ibl_environment_size / 2;
    for (int level = 1; level < levels; ++level) {
        D3D11_UNORDERED_ACCESS_VIEW_DESC uav_desc{};
        uav_desc.Format = rt_env_map_->color->texture_desc_.Format;
        uav_desc.ViewDimension = D3D11_UAV_DIMENSION_TEXTURE2DARRAY;
        uav_desc.Texture2DArray.MipSlice = static_cast<UINT>(level);
        uav_desc.Texture2DArray.FirstArraySlice = 0;
        uav_desc.Texture2DArray.ArraySize = cube_faces;
        Microsoft::WRL::ComPtr<ID3D11UnorderedAccessView> uav;
        const HRESULT result =
            g_graphics->get_device()->CreateUnorderedAccessView(target, &uav_desc, uav.GetAddressOf());
        if (FAILED(result)) {
            return std::unexpected(LOG_FAILED_CALL(
                "g_graphics->get_device()->CreateUnorderedAccessView( rt_env_map_->color->texture(), &uav_desc, "
                "uav.GetAddressOf())",
                result));
        }
        spmap->set_constant("SpecularMapFilterSettings", "roughness",
                            op_var_value_t(ibl_level_roughness(level, levels)));
        run_map_pass(*spmap, {size, size, cube_faces}, uav.Get(), unfiltered.color->srv_.Get());
        size = std::max(size / 2, 1u);
    }
    return {};
}

std::expected<void, std::string> ibl_maps_t::build_irradiance() {
    auto made = make_map_target(ibl_irradiance_size, DXGI_FORMAT_R16G16B16A16_FLOAT, cube_flags);
    if (!made) return std::unexpected(made.error());
    irradiance = *made;
    const auto size = static_cast<uint32_t>(ibl_irradiance_size);
    run_map_pass(*irmap, {size, size, cube_faces}, irradiance->color->uav_.Get(), rt_env_map_->color->srv_.Get());
    return {};
}

std::expected<void, std::string> ibl_maps_t::build_brdf_lut() {
    auto made = make_map_target(ibl_brdf_size, DXGI_FORMAT_R16G16_FLOAT, plain_flags);
    if (!made) return std::unexpected(made.error());
    brdf_lut = *made;
    const auto size = static_cast<uint32_t>(ibl_brdf_size);
    run_map_pass(*spbrdf, {size, size, 1}, brdf_lut->color->uav_.Get(), nullptr);
    return {};
}
