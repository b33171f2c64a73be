#pragma once

// What every test of the graphics program needs: a service with a window of its own, and
// read-back of textures through staging copies.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "graphics/d3d11_checked_context.h"
#include "graphics/graphics.h"

inline LRESULT CALLBACK test_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    return DefWindowProcA(window, message, wparam, lparam);
}

inline HINSTANCE module_instance() { return GetModuleHandleA(nullptr); }

inline void pump_messages() {
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
}

// The service leaves its window and window class to the process; a test program makes many
// services, so it removes them itself.
struct graphics_deleter_t {
    void operator()(graphics_t* graphics) const {
        HWND window = graphics->get_hwnd();
        delete graphics;
        if (window) DestroyWindow(window);
        UnregisterClassA("WindowClass", module_instance());
        pump_messages();
    }
};
using graphics_ptr = std::unique_ptr<graphics_t, graphics_deleter_t>;

// Every device of a test program runs through the binding checks: a draw or dispatch that would
// see other bindings on Windows than under Wine fails the test that made it.
inline void check_bindings_in_tests() {
    static const bool installed = [] {
        binding_checks::enable();
        binding_checks::set_reporter(
            [](const std::string& violation) { ADD_FAILURE() << "Binding violation: " << violation; });
        return true;
    }();
    (void)installed;
}

inline graphics_ptr make_graphics(int width, int height, unsigned flags, int x = 0, int y = 0) {
    check_bindings_in_tests();
    auto created = create_graphics(false);
    EXPECT_TRUE(created.has_value());
    graphics_ptr graphics(*created);
    auto initialised = graphics->init(width, height, x, y, flags, module_instance(), test_window_proc);
    EXPECT_TRUE(initialised.has_value()) << initialised.error();
    pump_messages();
    return graphics;
}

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

// One service with a small window for all tests of the suite (making a device takes a good part
// of a second under Wine), installed as g_graphics: buffers, scopes and the predefined-state
// getters reach the service through it. Each test starts with nothing bound. Tests of several
// files share the suite, and with it the service and its pool.
class gpu : public ::testing::Test {
protected:
    static void SetUpTestSuite() { shared_ = new graphics_ptr(make_graphics(64, 64, 11)); }
    static void TearDownTestSuite() {
        delete shared_;
        shared_ = nullptr;
    }

    void SetUp() override {
        graphics_ = shared_->get();
        ASSERT_NE(graphics_->get_device(), nullptr);
        saved_ = g_graphics;
        g_graphics = graphics_;
        device_ = graphics_->get_device();
        context_ = graphics_->get_context();
        context_->ClearState();
    }
    void TearDown() override {
        set_engine_resolution_source(nullptr);
        g_graphics = saved_;
    }

    graphics_t* graphics_ = nullptr;
    ID3D11Device1* device_ = nullptr;
    ID3D11DeviceContext1* context_ = nullptr;

private:
    static inline graphics_ptr* shared_ = nullptr;
    graphics_t* saved_ = nullptr;
};

// Wine's Direct3D accepts a few requests that Windows refuses; tests skip those checks there.
inline bool running_on_wine() {
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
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
