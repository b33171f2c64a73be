// What the failure-injecting device counts of the memory a program asks for: the benchmark's
// figures of the show's buffers and textures come from it.

#include "support/faulty_d3d11_device.h"

#include "graphics_test_support.h"

#include <gtest/gtest.h>

#include <functional>

using Microsoft::WRL::ComPtr;

namespace {

struct bytes_row_t {
    const char* name;
    std::function<HRESULT(ID3D11Device*, ComPtr<ID3D11Resource>&)> make;
    faulty_d3d11::resource_bytes_t asked;
};

HRESULT make_buffer(ID3D11Device* device, ComPtr<ID3D11Resource>& made, bool structured) {
    D3D11_BUFFER_DESC desc{};
    desc.ByteWidth = 64;
    desc.BindFlags = D3D11_BIND_SHADER_RESOURCE;
    desc.MiscFlags = structured ? D3D11_RESOURCE_MISC_BUFFER_STRUCTURED : 0;
    desc.StructureByteStride = structured ? 16 : 0;
    ComPtr<ID3D11Buffer> buffer;
    const HRESULT result = device->CreateBuffer(&desc, nullptr, buffer.GetAddressOf());
    made = buffer;
    return result;
}

HRESULT make_texture(ID3D11Device* device, ComPtr<ID3D11Resource>& made, DXGI_FORMAT format, UINT levels, UINT slices) {
    D3D11_TEXTURE2D_DESC desc{};
    desc.Width = desc.Height = 4;
    desc.MipLevels = levels;
    desc.ArraySize = slices;
    desc.Format = format;
    desc.SampleDesc.Count = 1;
    desc.BindFlags = D3D11_BIND_SHADER_RESOURCE;
    ComPtr<ID3D11Texture2D> texture;
    const HRESULT result = device->CreateTexture2D(&desc, nullptr, texture.GetAddressOf());
    made = texture;
    return result;
}

HRESULT make_volume(ID3D11Device* device, ComPtr<ID3D11Resource>& made) {
    D3D11_TEXTURE3D_DESC desc{};
    desc.Width = desc.Height = desc.Depth = 4;
    desc.MipLevels = 0;
    desc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    desc.BindFlags = D3D11_BIND_SHADER_RESOURCE;
    ComPtr<ID3D11Texture3D> volume;
    const HRESULT result = device->CreateTexture3D(&desc, nullptr, volume.GetAddressOf());
    made = volume;
    return result;
}

}  // namespace

TEST_F(gpu, the_device_counts_the_bytes_live_buffers_and_textures_ask_for) {
    using made_t = ComPtr<ID3D11Resource>;
    const bytes_row_t rows[] = {
        {"a buffer", [](ID3D11Device* d, made_t& m) { return make_buffer(d, m, false); }, {64, 0, 0}},
        {"a structured buffer", [](ID3D11Device* d, made_t& m) { return make_buffer(d, m, true); }, {64, 64, 0}},
        // Every level of the chain: 4 x 4, 2 x 2 and 1 x 1 texels of 4 bytes.
        {"a texture with its mip chain",
         [](ID3D11Device* d, made_t& m) { return make_texture(d, m, DXGI_FORMAT_R8G8B8A8_UNORM, 0, 1); },
         {0, 0, 84}},
        {"two slices of one level",
         [](ID3D11Device* d, made_t& m) { return make_texture(d, m, DXGI_FORMAT_R32_FLOAT, 1, 2); },
         {0, 0, 128}},
        // 4 x 4 x 4, 2 x 2 x 2 and 1 x 1 x 1.
        {"a volume with its mip chain", make_volume, {0, 0, 292}},
    };
    for (const bytes_row_t& row : rows) {
        SCOPED_TRACE(row.name);
        const faulty_d3d11::resource_bytes_t before = faulty_d3d11::live_resource_bytes();
        ComPtr<ID3D11Resource> made;
        const HRESULT result = row.make(device_, made);
        ASSERT_TRUE(SUCCEEDED(result) && made) << std::hex << result;
        const faulty_d3d11::resource_bytes_t live = faulty_d3d11::live_resource_bytes();
        EXPECT_EQ(live.buffers - before.buffers, row.asked.buffers);
        EXPECT_EQ(live.structured_buffers - before.structured_buffers, row.asked.structured_buffers);
        EXPECT_EQ(live.textures - before.textures, row.asked.textures);
        EXPECT_GE(faulty_d3d11::peak_resource_bytes().total(), live.total());
        made.Reset();
        EXPECT_EQ(faulty_d3d11::live_resource_bytes().total(), before.total());
    }
}
