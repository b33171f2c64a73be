// The leak check every GPU test program runs at its end sees an object that is left alive: each
// kind is made once through the program's wrapped device and held past the check, which must
// count it and name its kind, then let go so that the program's own check passes.

#include "support/gpu_leak_check.h"

#include "graphics_test_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using Microsoft::WRL::ComPtr;

namespace {

struct leak_row_t {
    const char* named;  // how the leak check names one object of the kind
    std::function<HRESULT(ID3D11Device*, ComPtr<ID3D11DeviceChild>&)> make;
};

template <typename object_t>
HRESULT hold(HRESULT result, ComPtr<object_t>& made, ComPtr<ID3D11DeviceChild>& held) {
    held = made;
    return result;
}

HRESULT make_buffer(ID3D11Device* device, ComPtr<ID3D11DeviceChild>& held) {
    D3D11_BUFFER_DESC desc{};
    desc.ByteWidth = 64;
    desc.BindFlags = D3D11_BIND_CONSTANT_BUFFER;
    ComPtr<ID3D11Buffer> buffer;
    return hold(device->CreateBuffer(&desc, nullptr, buffer.GetAddressOf()), buffer, held);
}

HRESULT make_texture(ID3D11Device* device, ComPtr<ID3D11DeviceChild>& held) {
    D3D11_TEXTURE2D_DESC desc{};
    desc.Width = desc.Height = 4;
    desc.MipLevels = desc.ArraySize = 1;
    desc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    desc.SampleDesc.Count = 1;
    desc.BindFlags = D3D11_BIND_SHADER_RESOURCE;
    ComPtr<ID3D11Texture2D> texture;
    return hold(device->CreateTexture2D(&desc, nullptr, texture.GetAddressOf()), texture, held);
}

HRESULT make_volume(ID3D11Device* device, ComPtr<ID3D11DeviceChild>& held) {
    D3D11_TEXTURE3D_DESC desc{};
    desc.Width = desc.Height = desc.Depth = 2;
    desc.MipLevels = 1;
    desc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    desc.BindFlags = D3D11_BIND_SHADER_RESOURCE;
    ComPtr<ID3D11Texture3D> volume;
    return hold(device->CreateTexture3D(&desc, nullptr, volume.GetAddressOf()), volume, held);
}

// A description no other test asks for: Direct3D hands out the same object for equal ones.
HRESULT make_sampler(ID3D11Device* device, ComPtr<ID3D11DeviceChild>& held) {
    D3D11_SAMPLER_DESC desc{};
    desc.Filter = D3D11_FILTER_MIN_LINEAR_MAG_MIP_POINT;
    desc.AddressU = desc.AddressV = desc.AddressW = D3D11_TEXTURE_ADDRESS_MIRROR;
    desc.MipLODBias = 0.75f;
    desc.ComparisonFunc = D3D11_COMPARISON_NEVER;
    desc.MaxLOD = 2.0f;
    ComPtr<ID3D11SamplerState> sampler;
    return hold(device->CreateSamplerState(&desc, sampler.GetAddressOf()), sampler, held);
}

HRESULT make_query(ID3D11Device* device, ComPtr<ID3D11DeviceChild>& held) {
    D3D11_QUERY_DESC desc{};
    desc.Query = D3D11_QUERY_EVENT;
    ComPtr<ID3D11Query> query;
    return hold(device->CreateQuery(&desc, query.GetAddressOf()), query, held);
}

}  // namespace

TEST_F(gpu, the_leak_check_counts_and_names_an_object_left_alive) {
    const leak_row_t rows[] = {
        {"1 buffers", make_buffer},         {"1 2D textures", make_texture}, {"1 3D textures", make_volume},
        {"1 sampler states", make_sampler}, {"1 queries", make_query},
    };
    for (const leak_row_t& row : rows) {
        SCOPED_TRACE(row.named);
        const faulty_d3d11::live_counts_t baseline = faulty_d3d11::live_counts();
        const int live_before = faulty_d3d11::live_objects();
        ComPtr<ID3D11DeviceChild> leaked;
        const HRESULT made = row.make(device_, leaked);
        ASSERT_TRUE(SUCCEEDED(made) && leaked) << std::hex << made;
        EXPECT_EQ(faulty_d3d11::live_objects(), live_before + 1);
        EXPECT_EQ(gpu_leaks_since(baseline), row.named);
        leaked.Reset();
        EXPECT_EQ(gpu_leaks_since(baseline), "");
        EXPECT_EQ(faulty_d3d11::live_objects(), live_before);
    }
}
