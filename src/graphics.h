#pragma once

// The graphics service: the window, the Direct3D 11 device and the frame boundary, plus the
// texture and render-target types that every drawing subsystem shares.

// Presentation throws com_exception, so every user of the service sees it.
#include "device_resources.h"

#include <d3d11_1.h>
#include <wrl/client.h>

#include <expected>
#include <memory>
#include <string>

#include "math_types.h"

// Views and descriptions common to 2D and 3D textures. A view is empty when the texture was not
// made with it.
class texture_base_t {
public:
    virtual ~texture_base_t() = default;

    std::string name;  // the source path of a loaded image, else empty
    Microsoft::WRL::ComPtr<ID3D11ShaderResourceView> srv_;
    D3D11_SHADER_RESOURCE_VIEW_DESC srv_desc_{};
    Microsoft::WRL::ComPtr<ID3D11RenderTargetView> rtv_;
    D3D11_RENDER_TARGET_VIEW_DESC rtv_desc_{};
    Microsoft::WRL::ComPtr<ID3D11UnorderedAccessView> uav_;
    D3D11_UNORDERED_ACCESS_VIEW_DESC uav_desc_{};
    Microsoft::WRL::ComPtr<ID3D11DepthStencilView> dsv_;
    D3D11_DEPTH_STENCIL_VIEW_DESC dsv_desc_{};
    int mip_levels = 1;
};

template <typename texture_interface_t, typename description_t>
class texture_impl_t : public texture_base_t {
public:
    const Microsoft::WRL::ComPtr<texture_interface_t>& texture() const { return texture_; }

    // Lets go of the GPU objects but keeps this object, so holders of it stay valid.
    void release_views() {
        texture_.Reset();
        srv_.Reset();
        rtv_.Reset();
        uav_.Reset();
        dsv_.Reset();
    }

    float2 size_f() const { return {static_cast<float>(texture_desc_.Width), static_cast<float>(texture_desc_.Height)}; }

    Microsoft::WRL::ComPtr<texture_interface_t> texture_;
    description_t texture_desc_{};
};

using texture2d_t = texture_impl_t<ID3D11Texture2D, D3D11_TEXTURE2D_DESC>;
using texture3d_t = texture_impl_t<ID3D11Texture3D, D3D11_TEXTURE3D_DESC>;

// A colour texture and a depth texture drawn into together, with the viewport that covers them.
struct render_target_t {
    render_target_t();

    int2_t<int> size() const;
    DXGI_FORMAT color_format() const;
    DXGI_FORMAT depth_format() const;

    // Makes this the window's back buffer: the colour texture holds only the back buffer's
    // render-target view, the depth texture the depth buffer and its view.
    void set_from_device_resources(const device_resources_t& resources);

    std::shared_ptr<texture2d_t> color;
    std::shared_ptr<texture2d_t> depth;
    D3D11_VIEWPORT viewport{};
    int size_index = 0;
    bool in_use = false;
    unsigned color_flags = 0;
    unsigned depth_flags = 0;
    int last_used = 0;
};

// Bits of the window flags of graphics_t::init.
inline constexpr unsigned window_flag_windowed = 0x1;   // client area of the asked size, cursor shown
inline constexpr unsigned window_flag_popup = 0x2;      // no border, no caption
inline constexpr unsigned window_flag_centred = 0x8;    // centred on the full-screen work area
inline constexpr unsigned window_flag_maximised = 0x10;
inline constexpr unsigned window_flag_sizable_popup = 0x20;  // no caption, sizing border

class graphics_t {
public:
    virtual ~graphics_t() = default;

    // Once per frame, first thing after the window messages: binds the back buffer and clears it.
    virtual void begin_frame() = 0;
    virtual std::expected<void, std::string> init(int width, int height, int x, int y, unsigned flags,
                                                  HINSTANCE instance, WNDPROC window_proc) = 0;
    virtual std::expected<void, std::string> show_fullscreen() = 0;
    virtual HWND get_hwnd() = 0;
    virtual ID3D11Device1* get_device() = 0;
    virtual ID3D11DeviceContext1* get_context() = 0;
    virtual void resize(int width, int height) = 0;
    virtual int2_t<int> get_backbuffer_size() = 0;
    virtual DXGI_FORMAT get_backbuffer_format() = 0;
    virtual DXGI_FORMAT get_hdr_format(bool high_precision) = 0;
    virtual float get_aspect_ratio() = 0;
    // The address stays valid for the life of the service; resize replaces the textures in it.
    virtual render_target_t* get_backbuffer_target() = 0;
    // Throws com_exception when presentation fails or the device was lost.
    virtual void present() = 0;
    virtual void set_option(bool option) = 0;
    virtual bool get_option() = 0;
    virtual void reserved_16() = 0;
    // Switches between the borderless maximised window and a captioned 1280 x 720 one.
    virtual void toggle_fullscreen() = 0;

    virtual void begin_gpu_event(const std::string& name) = 0;
    virtual void end_gpu_event() = 0;
    virtual void reserved_68() = 0;
};

// The service without window or device; init makes them. Never fails.
std::expected<graphics_t*, std::string> create_graphics(const bool& exclusive_fullscreen);

extern graphics_t* g_graphics;

// Marks a stretch of GPU work with a name for frame debuggers.
class gpu_event_scope_t {
public:
    explicit gpu_event_scope_t(const std::string& name);
    ~gpu_event_scope_t();

    gpu_event_scope_t(const gpu_event_scope_t&) = delete;
    gpu_event_scope_t& operator=(const gpu_event_scope_t&) = delete;

private:
    bool begun_;
};
