/*
 * Builds Direct3D 11 textures and their views from a texture configuration. create_texture first
 * checks that initial data fits a texture of one level and one face. It then fills the texture
 * description (binding, mip count, faces, usage, format), creates the resource and records its mip
 * count and size. Next, create_texture_views makes each requested view in the fixed order render
 * target, shader resource, unordered access, depth stencil, and stops at the first failure. Each
 * view's description is kept in the texture object beside the view. A depth texture is stored in a
 * typeless format, and each view names the typed format it reads through. create_texture3d makes
 * an immutable, shader-readable 3D texture from required initial data, with a single view.
 */
#include "graphics/d3d11_checked_context.h"
#include "graphics/graphics_common.h"
#include "graphics/graphics_impl.h"

namespace graphics_detail {
namespace {

// Usage and CPU access of a new texture: staging wins over dynamic, and initial data without
// the dynamic flag makes it immutable.
void choose_texture_usage(const texture_cfg_t& cfg, D3D11_TEXTURE2D_DESC& desc) {
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.CPUAccessFlags = 0;
    if (cfg.dynamic) {
        desc.Usage = D3D11_USAGE_DYNAMIC;
        desc.CPUAccessFlags = D3D11_CPU_ACCESS_WRITE;
    }
    if (cfg.staging) {
        desc.Usage = D3D11_USAGE_STAGING;
        desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ | D3D11_CPU_ACCESS_WRITE;
    }
    // Only Usage changes here. Data together with dynamic keeps DYNAMIC and write access, and
    // Direct3D copies the data in once at creation.
    if (cfg.data && !cfg.dynamic) desc.Usage = D3D11_USAGE_IMMUTABLE;
}

// Depth textures are typeless so that a depth view and a shader-resource view can both read
// them.
DXGI_FORMAT typeless_depth_format(bool stencil) {
    // R24G8 splits into 24 depth bits and 8 stencil bits, while R32 holds a 32-bit float depth.
    // The DSV and SRV descriptions below pick the typed formats that match each one.
    return stencil ? DXGI_FORMAT_R24G8_TYPELESS : DXGI_FORMAT_R32_TYPELESS;
}

}  // namespace

result_t<std::shared_ptr<texture2d_t>> graphics_impl_t::create_texture(const texture_cfg_t& cfg) {
    // Initial data is one array of the top level of one face: Direct3D would read a record per
    // mip level and face from it, past its end.
    if (cfg.data && (cfg.mips || cfg.cube)) {
        return std::unexpected("Initial data can only fill a texture of one mip level and one face");
    }
    auto texture = std::make_shared<texture2d_t>();
    D3D11_TEXTURE2D_DESC& desc = texture->texture_desc_;
    desc.Width = static_cast<UINT>(cfg.width);
    desc.Height = static_cast<UINT>(cfg.height);
    // The bind flags are the OR of the requested views. Direct3D refuses a view whose bind flag
    // the resource lacks, so each view made later must appear here.
    desc.BindFlags = (cfg.render_target_view ? D3D11_BIND_RENDER_TARGET : 0) |
                     (cfg.shader_resource_view ? D3D11_BIND_SHADER_RESOURCE : 0) |
                     (cfg.unordered_access_view ? D3D11_BIND_UNORDERED_ACCESS : 0) |
                     (cfg.depth_stencil_view ? D3D11_BIND_DEPTH_STENCIL : 0);
    // With mips, the level count is whatever full_mip_chain_length gives for this width and
    // height. Without mips there is one level.
    desc.MipLevels = cfg.mips ? full_mip_chain_length(desc.Width, desc.Height) : 1;
    // Direct3D accepts this flag only on a texture bound as both render target and shader
    // resource. A mipmapped texture therefore needs both of those views requested.
    if (cfg.mips) desc.MiscFlags |= D3D11_RESOURCE_MISC_GENERATE_MIPS;
    desc.ArraySize = cfg.cube ? 6 : 1;
    if (cfg.cube) desc.MiscFlags |= D3D11_RESOURCE_MISC_TEXTURECUBE;
    choose_texture_usage(cfg, desc);
    desc.Format = cfg.format;
    // This branch runs after usage is chosen and replaces the format from cfg: R24G8_TYPELESS with
    // stencil, else R32_TYPELESS. The debug line logs only when that differs from what cfg asked
    // for.
    if (cfg.depth_stencil_view) {
        desc.Format = typeless_depth_format(cfg.stencil);
        if (desc.Format != cfg.format) {
            LOG_DBG("Setting texture format to: {}. Was previously: {}, which doesn't work for DSVs",
                    static_cast<int>(desc.Format), static_cast<int>(cfg.format));
        }
    }
    // One sample at quality 0, so there is no multisampling; every view below uses a
    // non-multisampled dimension.
    desc.SampleDesc = {1, 0};

    D3D11_SUBRESOURCE_DATA init_data{};
    init_data.pSysMem = cfg.data;
    // The pitch is computed from desc.Format, so for a depth texture it uses the typeless format
    // that replaced cfg.format.
    init_data.SysMemPitch = texture_row_pitch(desc.Format, desc.Width);
    // Initial data is passed only when present. An IMMUTABLE texture, chosen only when data is
    // set, gets its whole contents from it here.
    HRESULT result = device_->CreateTexture2D(&desc, cfg.data ? &init_data : nullptr, texture->texture_.GetAddressOf());
    if (FAILED(result)) {
        return std::unexpected(
            LOG_FAILED_CALL("device_->CreateTexture2D(&texture->texture_desc_, cfg.data ? &init_data : nullptr, "
                            "texture->texture_.GetAddressOf())",
                            result));
    }
    // Read back from desc so it holds the level count actually requested, e.g. 1 without mips.
    texture->mip_levels = static_cast<int>(desc.MipLevels);
    // The size is width and height with z and w zero; each view is given the same values.
    set_resource_size(texture->texture_.Get(), {static_cast<float>(cfg.width), static_cast<float>(cfg.height), 0, 0});
    // If any view fails, its error is returned and the texture object is not.
    if (auto views = create_texture_views(*texture, cfg); !views) return std::unexpected(views.error());
    return texture;
}

result_t<void> graphics_impl_t::create_texture_views(texture2d_t& texture, const texture_cfg_t& cfg) {
    // Built once and passed to every view, with z and w zero as for the texture itself.
    const float4 size{static_cast<float>(cfg.width), static_cast<float>(cfg.height), 0.0f, 0.0f};
    // Each view is made only if requested. On the first failure the call returns, later views are
    // not attempted, and views already made stay set on the texture.
    if (cfg.render_target_view) {
        if (auto made = create_texture_rtv(texture, cfg, size); !made) return made;
    }
    if (cfg.shader_resource_view) {
        if (auto made = create_texture_srv(texture, cfg, size); !made) return made;
    }
    if (cfg.unordered_access_view) {
        if (auto made = create_texture_uav(texture, cfg, size); !made) return made;
    }
    if (cfg.depth_stencil_view) {
        if (auto made = create_texture_dsv(texture, cfg, size); !made) return made;
    }
    return {};
}

result_t<void> graphics_impl_t::create_texture_rtv(texture2d_t& texture, const texture_cfg_t& cfg, const float4& size) {
    // The view uses the texture's own format, so it follows any depth override made in
    // create_texture.
    texture.rtv_desc_.Format = texture.texture_desc_.Format;
    // The six faces of a cube are slices of an array: only an array view reaches them.
    if (cfg.cube) {
        texture.rtv_desc_.ViewDimension = D3D11_RTV_DIMENSION_TEXTURE2DARRAY;
        // MipSlice 0, FirstArraySlice 0 and every slice of the texture, which is six for a cube.
        texture.rtv_desc_.Texture2DArray = {0, 0, texture.texture_desc_.ArraySize};
    } else {
        texture.rtv_desc_.ViewDimension = D3D11_RTV_DIMENSION_TEXTURE2D;
        texture.rtv_desc_.Texture2D.MipSlice = 0;
    }
    // The descriptions are checked before Direct3D sees them. A problem text becomes the call's
    // error and no view is made.
    if (auto problem = binding_checks::render_target_view_problem(texture.texture_desc_, texture.rtv_desc_)) {
        return std::unexpected(*problem);
    }
    HRESULT result =
        device_->CreateRenderTargetView(texture.texture_.Get(), &texture.rtv_desc_, texture.rtv_.GetAddressOf());
    return register_created(result,
                            "device_->CreateRenderTargetView( texture->texture_.Get(), &texture->rtv_desc_, "
                            "texture->rtv_.GetAddressOf())",
                            texture.rtv_.Get(), size);
}

result_t<void> graphics_impl_t::create_texture_srv(texture2d_t& texture, const texture_cfg_t& cfg, const float4& size) {
    D3D11_SHADER_RESOURCE_VIEW_DESC& desc = texture.srv_desc_;
    desc.Format = texture.texture_desc_.Format;
    // A typeless depth resource is read as R24_UNORM_X8_TYPELESS (depth readable, stencil bits
    // ignored) or as R32_FLOAT, matching what typeless_depth_format picked.
    if (cfg.depth_stencil_view) desc.Format = cfg.stencil ? DXGI_FORMAT_R24_UNORM_X8_TYPELESS : DXGI_FORMAT_R32_FLOAT;
    if (cfg.cube) {
        // A cube view samples by direction across all six faces.
        desc.ViewDimension = D3D11_SRV_DIMENSION_TEXTURECUBE;
        desc.TextureCube.MostDetailedMip = 0;
        // -1 as UINT means every level from MostDetailedMip down, so the view covers a generated
        // mip chain.
        desc.TextureCube.MipLevels = static_cast<UINT>(-1);
    } else {
        desc.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D;
        desc.Texture2D.MostDetailedMip = 0;
        desc.Texture2D.MipLevels = static_cast<UINT>(-1);
    }
    HRESULT result = device_->CreateShaderResourceView(texture.texture_.Get(), &desc, texture.srv_.GetAddressOf());
    return register_created(result,
                            "device_->CreateShaderResourceView( texture->texture_.Get(), &texture->srv_desc_, "
                            "texture->srv_.GetAddressOf())",
                            texture.srv_.Get(), size);
}

result_t<void> graphics_impl_t::create_texture_uav(texture2d_t& texture, const texture_cfg_t& cfg, const float4& size) {
    D3D11_UNORDERED_ACCESS_VIEW_DESC& desc = texture.uav_desc_;
    desc.Format = texture.texture_desc_.Format;
    // Direct3D 11 has no cube dimension for unordered access, so the faces are written as a
    // six-slice array at mip 0.
    if (cfg.cube) {
        desc.ViewDimension = D3D11_UAV_DIMENSION_TEXTURE2DARRAY;
        desc.Texture2DArray.MipSlice = 0;
        desc.Texture2DArray.FirstArraySlice = 0;
        desc.Texture2DArray.ArraySize = 6;
    } else {
        desc.ViewDimension = D3D11_UAV_DIMENSION_TEXTURE2D;
        desc.Texture2D.MipSlice = 0;
    }
    HRESULT result = device_->CreateUnorderedAccessView(texture.texture_.Get(), &desc, texture.uav_.GetAddressOf());
    return register_created(result,
                            "device_->CreateUnorderedAccessView( texture->texture_.Get(), &texture->uav_desc_, "
                            "texture->uav_.GetAddressOf())",
                            texture.uav_.Get(), size);
}

result_t<void> graphics_impl_t::create_texture_dsv(texture2d_t& texture, const texture_cfg_t& cfg, const float4& size) {
    D3D11_DEPTH_STENCIL_VIEW_DESC& desc = texture.dsv_desc_;
    // These are the typed depth formats matching the typeless resource: D24_UNORM_S8_UINT for
    // R24G8, D32_FLOAT for R32.
    desc.Format = cfg.stencil ? DXGI_FORMAT_D24_UNORM_S8_UINT : DXGI_FORMAT_D32_FLOAT;
    desc.ViewDimension = D3D11_DSV_DIMENSION_TEXTURE2D;
    desc.Flags = 0;
    // Only mip 0 is written as depth.
    desc.Texture2D.MipSlice = 0;
    HRESULT result = device_->CreateDepthStencilView(texture.texture_.Get(), &desc, texture.dsv_.GetAddressOf());
    return register_created(result,
                            "device_->CreateDepthStencilView( texture->texture_.Get(), &texture->dsv_desc_, "
                            "texture->dsv_.GetAddressOf())",
                            texture.dsv_.Get(), size);
}

result_t<std::unique_ptr<texture3d_t>> graphics_impl_t::create_texture3d(const texture3d_cfg_t& cfg) {
    // The texture is immutable: without its contents there is nothing to make it from, and
    // Direct3D would read them from a null pointer.
    if (!cfg.data) return std::unexpected("A 3D texture needs its initial data");
    auto texture = std::make_unique<texture3d_t>();
    D3D11_TEXTURE3D_DESC& desc = texture->texture_desc_;
    desc.Width = static_cast<UINT>(cfg.width);
    desc.Height = static_cast<UINT>(cfg.height);
    desc.Depth = static_cast<UINT>(cfg.depth);
    // With a single level, the pitches below describe all of cfg.data.
    desc.MipLevels = 1;
    desc.Format = cfg.format;
    // An IMMUTABLE texture has no CPU access and cannot be updated later, which is why the data is
    // required above.
    desc.Usage = D3D11_USAGE_IMMUTABLE;
    desc.BindFlags = D3D11_BIND_SHADER_RESOURCE;

    D3D11_SUBRESOURCE_DATA init_data{};
    init_data.pSysMem = cfg.data;
    init_data.SysMemPitch = texture_row_pitch(cfg.format, desc.Width);
    // The slice pitch is the byte count per depth slice. For example, a row pitch of 256 bytes and
    // 64 rows give 16384 bytes between slices.
    init_data.SysMemSlicePitch = init_data.SysMemPitch * texture_row_count(cfg.format, desc.Height);
    HRESULT result = device_->CreateTexture3D(&desc, &init_data, texture->texture_.GetAddressOf());
    if (FAILED(result)) {
        return std::unexpected(
            LOG_FAILED_CALL("g_graphics->get_device()->CreateTexture3D( &texture->texture_desc_, &init_data, "
                            "texture->texture_.GetAddressOf())",
                            result));
    }
    // Unlike the 2D case, z carries the depth.
    const float4 size{static_cast<float>(cfg.width), static_cast<float>(cfg.height), static_cast<float>(cfg.depth),
                      0.0f};
    set_resource_size(texture->texture_.Get(), size);

    texture->srv_desc_.Format = cfg.format;
    texture->srv_desc_.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE3D;
    texture->srv_desc_.Texture3D.MostDetailedMip = 0;
    // -1 selects every level, which here is the single one.
    texture->srv_desc_.Texture3D.MipLevels = static_cast<UINT>(-1);
    result =
        device_->CreateShaderResourceView(texture->texture_.Get(), &texture->srv_desc_, texture->srv_.GetAddressOf());
    auto made = register_created(
        result,
        "g_graphics->get_device()->CreateShaderResourceView( texture->texture_.Get(), &texture->srv_desc_, "
        "texture->srv_.GetAddressOf())",
        texture->srv_.Get(), size);
    // Only the error is passed on; the texture is not returned.
    if (!made) return std::unexpected(made.error());
    return texture;
}

}  // namespace graphics_detail
