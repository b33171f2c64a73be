#pragma once

// Render targets and textures made for a test, and read-back of what the GPU wrote through
// staging copies: raw bytes of buffers and subresources, and texels as float4 whatever the format.

#include "gpu_window.h"
#include "graphics/graphics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

// ---- making ----------------------------------------------------------------------------------

// create_target, failing the test when the target cannot be made.
inline std::shared_ptr<render_target_t> make_target(int width, int height, DXGI_FORMAT colour,
                                                    DXGI_FORMAT depth = DXGI_FORMAT_UNKNOWN,
                                                    unsigned depth_flags = texture_flag_srv | texture_flag_stencil) {
    auto target = create_target(width, height, colour, depth, depth_flags);
    EXPECT_TRUE(target.has_value()) << target.error();
    return target ? *target : nullptr;
}

// 32-bit float RGBA, which reads back as it was written.
inline std::shared_ptr<render_target_t> make_float_target(int width, int height) {
    return make_target(width, height, DXGI_FORMAT_R32G32B32A32_FLOAT);
}

// A shader-readable texture of float4 texels (width x height of them, row by row).
inline std::shared_ptr<texture2d_t> make_float_texture(int width, int height, const std::vector<float4>& texels) {
    auto texture = create_float_texture(width, height, texels.data());
    EXPECT_TRUE(texture.has_value()) << texture.error();
    return texture ? *texture : nullptr;
}

// ---- reading back ----------------------------------------------------------------------------

inline Microsoft::WRL::ComPtr<ID3D11Texture2D> texture_of(ID3D11View* view) {
    Microsoft::WRL::ComPtr<ID3D11Resource> resource;
    view->GetResource(resource.GetAddressOf());
    Microsoft::WRL::ComPtr<ID3D11Texture2D> texture;
    resource.As(&texture);
    return texture;
}

inline D3D11_TEXTURE2D_DESC desc_of(ID3D11Texture2D* texture) {
    D3D11_TEXTURE2D_DESC desc{};
    texture->GetDesc(&desc);
    return desc;
}

inline D3D11_BUFFER_DESC desc_of(ID3D11Buffer* buffer) {
    D3D11_BUFFER_DESC desc{};
    buffer->GetDesc(&desc);
    return desc;
}

// Maps a staging copy for reading and hands the mapping to `read`.
template <typename read_t>
void read_mapped(ID3D11DeviceContext* context, ID3D11Resource* staging, read_t&& read) {
    D3D11_MAPPED_SUBRESOURCE mapped{};
    HRESULT result = context->Map(staging, 0, D3D11_MAP_READ, 0, &mapped);
    EXPECT_TRUE(SUCCEEDED(result)) << std::hex << result;
    if (FAILED(result)) return;
    read(mapped);
    context->Unmap(staging, 0);
}

// A staging description for copies of a resource with this description.
template <typename desc_t>
desc_t staging_desc(desc_t desc) {
    desc.Usage = D3D11_USAGE_STAGING;
    desc.BindFlags = 0;
    desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    desc.MiscFlags = 0;
    return desc;
}

// The whole buffer, copied through a staging buffer.
inline std::vector<std::uint8_t> read_buffer(ID3D11Device* device, ID3D11DeviceContext* context, ID3D11Buffer* buffer) {
    D3D11_BUFFER_DESC desc = staging_desc(desc_of(buffer));
    desc.StructureByteStride = 0;
    Microsoft::WRL::ComPtr<ID3D11Buffer> staging;
    HRESULT result = device->CreateBuffer(&desc, nullptr, staging.GetAddressOf());
    EXPECT_TRUE(SUCCEEDED(result)) << std::hex << result;
    if (FAILED(result)) return {};
    context->CopyResource(staging.Get(), buffer);
    std::vector<std::uint8_t> out;
    read_mapped(context, staging.Get(), [&](const D3D11_MAPPED_SUBRESOURCE& mapped) {
        const auto* bytes = static_cast<const std::uint8_t*>(mapped.pData);
        out.assign(bytes, bytes + desc.ByteWidth);
    });
    return out;
}

// One subresource (mip level and array slice) of a 2D texture: `rows` rows of `row_bytes`,
// packed.
inline std::vector<std::uint8_t> read_subresource(ID3D11Device* device, ID3D11DeviceContext* context,
                                                  ID3D11Texture2D* texture, UINT mip, UINT slice, UINT row_bytes,
                                                  UINT rows) {
    D3D11_TEXTURE2D_DESC desc = staging_desc(desc_of(texture));
    const UINT source = D3D11CalcSubresource(mip, slice, desc.MipLevels);
    desc.Width = std::max(1u, desc.Width >> mip);
    desc.Height = std::max(1u, desc.Height >> mip);
    desc.MipLevels = 1;
    desc.ArraySize = 1;
    Microsoft::WRL::ComPtr<ID3D11Texture2D> staging;
    HRESULT result = device->CreateTexture2D(&desc, nullptr, staging.GetAddressOf());
    EXPECT_TRUE(SUCCEEDED(result)) << std::hex << result;
    if (FAILED(result)) return {};
    context->CopySubresourceRegion(staging.Get(), 0, 0, 0, 0, texture, source, nullptr);
    std::vector<std::uint8_t> out;
    read_mapped(context, staging.Get(), [&](const D3D11_MAPPED_SUBRESOURCE& mapped) {
        out.resize(std::size_t{row_bytes} * rows);
        for (UINT row = 0; row < rows; ++row) {
            std::memcpy(out.data() + std::size_t{row} * row_bytes,
                        static_cast<const std::uint8_t*>(mapped.pData) + std::size_t{row} * mapped.RowPitch, row_bytes);
        }
    });
    return out;
}

// The top level of a texture, its rows packed.
inline std::vector<std::uint8_t> read_texture(ID3D11Device* device, ID3D11DeviceContext* context,
                                              ID3D11Texture2D* texture, unsigned bytes_per_pixel) {
    const D3D11_TEXTURE2D_DESC desc = desc_of(texture);
    return read_subresource(device, context, texture, 0, 0, desc.Width * bytes_per_pixel, desc.Height);
}

inline std::vector<std::uint8_t> bytes_of(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    return std::vector<std::uint8_t>(bytes, bytes + size);
}

// The first pixel of a target's colour texture and its depth, read back.
inline std::vector<float> read_first_float_pixel(ID3D11Device* device, ID3D11DeviceContext* context,
                                                 ID3D11Texture2D* texture) {
    std::vector<std::uint8_t> bytes = read_subresource(device, context, texture, 0, 0, 16, 1);
    std::vector<float> values(4);
    if (bytes.size() == 16) std::memcpy(values.data(), bytes.data(), 16);
    return values;
}

inline float read_first_depth(ID3D11Device* device, ID3D11DeviceContext* context, ID3D11Texture2D* depth) {
    std::vector<std::uint8_t> bytes = read_subresource(device, context, depth, 0, 0, 4, 1);
    float value = -1.0f;
    if (bytes.size() == 4) std::memcpy(&value, bytes.data(), 4);
    return value;
}

// The texels of a 32-bit float RGBA texture, row by row.
inline std::vector<float4> read_float4_texels(ID3D11Texture2D* texture) {
    const std::vector<std::uint8_t> bytes =
        read_texture(g_graphics->get_device(), g_graphics->get_context(), texture, sizeof(float4));
    std::vector<float4> texels(bytes.size() / sizeof(float4));
    if (!texels.empty()) std::memcpy(texels.data(), bytes.data(), texels.size() * sizeof(float4));
    return texels;
}

// A picture read back from the GPU, or made by a test to compare with one.
struct image_t {
    int width = 0;
    int height = 0;
    std::vector<float4> pixels;  // row by row

    image_t() = default;
    image_t(int width_, int height_, const float4& fill = {})
        : width(width_), height(height_), pixels(static_cast<std::size_t>(width_) * height_, fill) {}
    float4& at(int x, int y) { return pixels[static_cast<std::size_t>(y) * width + x]; }
    const float4& at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

// The colour texture of any target of the graphics layer, read back as float4 texels (16- and
// 32-bit float RGBA, 16-bit float RG, R11G11B10, 8-bit UNORM and 32-bit depth formats).
image_t read_target(const render_target_t& target);
// One mip level of one array slice (a cube's face) of a texture, read back the same way.
image_t read_texture_level(ID3D11Texture2D* texture, int mip, int slice);
