// What the failure-injecting device counts: the objects left alive, which the leak check of every
// GPU test program reports at its end, and the bytes live buffers and textures ask for, which the
// benchmark's figures of the show come from. Each object is made through the program's wrapped
// device and let go again, so that the program's own leak check passes.

#include "support/faulty_d3d11_device.h"

#include "graphics_test_support.h"
#include "support/gpu_leak_check.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using Microsoft::WRL::ComPtr;

namespace {

using made_t = ComPtr<ID3D11DeviceChild>;
using maker_t = std::function<HRESULT(ID3D11Device*, made_t&)>;

template <typename object_t>
HRESULT hold(HRESULT result, const ComPtr<object_t>& object, made_t& made) {
    made = object;
    return result;
}

HRESULT make_buffer(ID3D11Device* device, made_t& made, bool structured) {
    D3D11_BUFFER_DESC desc{};
    desc.ByteWidth = 64;
    desc.BindFlags = D3D11_BIND_SHADER_RESOURCE;
    desc.MiscFlags = structured ? D3D11_RESOURCE_MISC_BUFFER_STRUCTURED : 0;
    desc.StructureByteStride = structured ? 16 : 0;
    ComPtr<ID3D11Buffer> buffer;
    return hold(device->CreateBuffer(&desc, nullptr, buffer.GetAddressOf()), buffer, made);
}

// 4 x 4 texels.
HRESULT make_texture(ID3D11Device* device, made_t& made, DXGI_FORMAT format, UINT levels, UINT slices) {
    D3D11_TEXTURE2D_DESC desc{};
    desc.Width = desc.Height = 4;
    desc.MipLevels = levels;
    desc.ArraySize = slices;
    desc.Format = format;
    desc.SampleDesc.Count = 1;
    desc.BindFlags = D3D11_BIND_SHADER_RESOURCE;
    ComPtr<ID3D11Texture2D> texture;
    return hold(device->CreateTexture2D(&desc, nullptr, texture.GetAddressOf()), texture, made);
}

// 4 x 4 x 4 texels of 4 bytes.
HRESULT make_volume(ID3D11Device* device, made_t& made, UINT levels) {
    D3D11_TEXTURE3D_DESC desc{};
    desc.Width = desc.Height = desc.Depth = 4;
    desc.MipLevels = levels;
    desc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    desc.BindFlags = D3D11_BIND_SHADER_RESOURCE;
    ComPtr<ID3D11Texture3D> volume;
    return hold(device->CreateTexture3D(&desc, nullptr, volume.GetAddressOf()), volume, made);
}

// A description no other test asks for: Direct3D hands out the same object for equal ones.
HRESULT make_sampler(ID3D11Device* device, made_t& made) {
    D3D11_SAMPLER_DESC desc{};
    desc.Filter = D3D11_FILTER_MIN_LINEAR_MAG_MIP_POINT;
    desc.AddressU = desc.AddressV = desc.AddressW = D3D11_TEXTURE_ADDRESS_MIRROR;
    desc.MipLODBias = 0.75f;
    desc.ComparisonFunc = D3D11_COMPARISON_NEVER;
    desc.MaxLOD = 2.0f;
    ComPtr<ID3D11SamplerState> sampler;
    return hold(device->CreateSamplerState(&desc, sampler.GetAddressOf()), sampler, made);
}

HRESULT make_query(ID3D11Device* device, made_t& made) {
    D3D11_QUERY_DESC desc{};
    desc.Query = D3D11_QUERY_EVENT;
    ComPtr<ID3D11Query> query;
    return hold(device->CreateQuery(&desc, query.GetAddressOf()), query, made);
}

made_t make_or_fail(const maker_t& make, ID3D11Device* device) {
    made_t made;
    const HRESULT result = make(device, made);
    EXPECT_TRUE(SUCCEEDED(result) && made) << std::hex << result;
    return made;
}

}  // namespace

TEST_F(gpu, the_leak_check_counts_and_names_an_object_left_alive) {
    struct leak_row_t {
        const char* named;  // how the leak check names one object of the kind
        maker_t make;
    };
    const leak_row_t rows[] = {
        {"1 buffers", [](ID3D11Device* d, made_t& m) { return make_buffer(d, m, false); }},
        {"1 2D textures",
         [](ID3D11Device* d, made_t& m) { return make_texture(d, m, DXGI_FORMAT_R8G8B8A8_UNORM, 1, 1); }},
        {"1 3D textures", [](ID3D11Device* d, made_t& m) { return make_volume(d, m, 1); }},
        {"1 sampler states", make_sampler},
        {"1 queries", make_query},
    };
    for (const leak_row_t& row : rows) {
        SCOPED_TRACE(row.named);
        const faulty_d3d11::live_counts_t baseline = faulty_d3d11::live_counts();
        const int live_before = faulty_d3d11::live_objects();
        made_t leaked = make_or_fail(row.make, device_);
        ASSERT_TRUE(leaked);
        EXPECT_EQ(faulty_d3d11::live_objects(), live_before + 1);
        EXPECT_EQ(gpu_leaks_since(baseline), row.named);
        leaked.Reset();
        EXPECT_EQ(gpu_leaks_since(baseline), "");
        EXPECT_EQ(faulty_d3d11::live_objects(), live_before);
    }
}

TEST_F(gpu, the_device_counts_the_bytes_live_buffers_and_textures_ask_for) {
    struct bytes_row_t {
        const char* name;
        maker_t make;
        faulty_d3d11::resource_bytes_t asked;
    };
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
        {"a volume with its mip chain", [](ID3D11Device* d, made_t& m) { return make_volume(d, m, 0); }, {0, 0, 292}},
    };
    for (const bytes_row_t& row : rows) {
        SCOPED_TRACE(row.name);
        const faulty_d3d11::resource_bytes_t before = faulty_d3d11::live_resource_bytes();
        made_t made = make_or_fail(row.make, device_);
        ASSERT_TRUE(made);
        const faulty_d3d11::resource_bytes_t live = faulty_d3d11::live_resource_bytes();
        EXPECT_EQ(live.buffers - before.buffers, row.asked.buffers);
        EXPECT_EQ(live.structured_buffers - before.structured_buffers, row.asked.structured_buffers);
        EXPECT_EQ(live.textures - before.textures, row.asked.textures);
        EXPECT_GE(faulty_d3d11::peak_resource_bytes().total(), live.total());
        made.Reset();
        EXPECT_EQ(faulty_d3d11::live_resource_bytes().total(), before.total());
    }
}
