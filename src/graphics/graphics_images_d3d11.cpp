/*
 * Loads image files into shader-readable Direct3D 11 textures and caches them by path.
 * load_texture checks the cache first, then has decode_into_texture read the file, decode it,
 * create a single-level texture and its view, and record their sizes. Only a texture that was made
 * in full enters the cache.
 */
#include "core/filesystem.h"
#include "graphics/cpu_image.h"
#include "graphics/graphics_impl.h"

namespace graphics_detail {

result_t<std::shared_ptr<texture2d_t>> graphics_impl_t::load_texture(const load_texture_cfg_t& cfg) {
    const std::string& key = cfg.path.full_path;
    // The key is the path alone, so a later call with a different srgb setting gets back the
    // texture that was made first.
    if (auto cached = texture_cache_.find(key); cached != texture_cache_.end()) return cached->second;

    auto texture = std::make_shared<texture2d_t>();
    texture->name = key;
    // On failure nothing is cached, so the next call for this path tries again.
    if (auto decoded = decode_into_texture(*texture, key, cfg.srgb); !decoded) return std::unexpected(decoded.error());
    loaded_textures_.push_back(texture);
    texture_cache_[key] = texture;
    return texture;
}

result_t<void> graphics_impl_t::decode_into_texture(texture2d_t& texture, const std::string& path, bool srgb) {
    std::vector<uint8_t> bytes;
    // A missing filesystem service fails the same way as an unreadable file.
    if (!g_filesystem || !g_filesystem->read_file_into(path_utils::path_t(path), bytes)) {
        return std::unexpected(fmt::format("Unable to load image: {}", path));
    }
    decoded_image_t image = decode_image_for_texture(bytes);
    // Callers match and log the first line; the decoder's reason follows on a line of its own.
    if (!image.pixels) {
        return std::unexpected(fmt::format("Unable to load image: {}\nDecoder: {}", path, image.failure));
    }

    // Float images always use 32-bit float RGBA and ignore srgb. Other images are 8-bit RGBA, and
    // srgb picks the _SRGB variant so that sampling converts to linear.
    DXGI_FORMAT format = image.is_float ? DXGI_FORMAT_R32G32B32A32_FLOAT
                                        : (srgb ? DXGI_FORMAT_R8G8B8A8_UNORM_SRGB : DXGI_FORMAT_R8G8B8A8_UNORM);
    // Rows are tightly packed: a 256-pixel-wide image at 4 bytes per pixel gives a pitch of 1024.
    const UINT row_pitch = static_cast<UINT>(image.width) * image.bytes_per_pixel();
    D3D11_TEXTURE2D_DESC& desc = texture.texture_desc_;
    desc.Width = static_cast<UINT>(image.width);
    desc.Height = static_cast<UINT>(image.height);
    // Only one mip level, because the decoded pixels supply just the top level.
    desc.MipLevels = 1;
    desc.ArraySize = 1;
    desc.Format = format;
    desc.SampleDesc = {1, 0};
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags = D3D11_BIND_SHADER_RESOURCE;
    D3D11_SUBRESOURCE_DATA initData{};
    initData.pSysMem = image.pixels.get();
    initData.SysMemPitch = row_pitch;
    initData.SysMemSlicePitch = row_pitch * desc.Height;
    HRESULT result = device_->CreateTexture2D(&desc, &initData, texture.texture_.GetAddressOf());
    if (FAILED(result)) {
        return std::unexpected(LOG_FAILED_CALL(
            "device->CreateTexture2D(&texture->texture_desc_, &initData, texture->texture_.GetAddressOf())", result));
    }
    const float4 size{static_cast<float>(image.width), static_cast<float>(image.height), 0.0f, 0.0f};
    // The size is recorded for the texture object before its view exists; register_created gives
    // the view its own entry below.
    set_resource_size(&texture, size);

    texture.srv_desc_.Format = format;
    texture.srv_desc_.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D;
    texture.srv_desc_.Texture2D.MostDetailedMip = 0;
    // -1 means every level from MostDetailedMip onward, which here is the single level.
    texture.srv_desc_.Texture2D.MipLevels = static_cast<UINT>(-1);
    result = device_->CreateShaderResourceView(texture.texture_.Get(), &texture.srv_desc_, texture.srv_.GetAddressOf());
    // Records the view's size on success, or turns a failed HRESULT into the logged error text.
    auto made = register_created(result,
                                 "device->CreateShaderResourceView(texture->texture_.Get(), &texture->srv_desc_, "
                                 "texture->srv_.GetAddressOf())",
                                 texture.srv_.Get(), size);
    if (!made) return made;
    return {};
}

}  // namespace graphics_detail
