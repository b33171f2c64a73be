#pragma once

// The Direct3D 11 device, its immediate context and the swap chain of the window, with the
// size-dependent back buffer, depth buffer and viewport. Owned by the graphics service only.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include "core/logger.h"

#include <windows.h>

#include <d3d11_1.h>
#include <dxgi1_2.h>
#include <wrl/client.h>

#include <exception>
#include <expected>
#include <string>
#include <string_view>

// A failed Direct3D or DXGI call that the caller cannot recover from (factory creation,
// presentation). The application catches it at the top.
class com_exception : public std::exception {
public:
    explicit com_exception(HRESULT result);

    const char* what() const noexcept override { return text_; }
    HRESULT get_result() const noexcept { return result_; }

private:
    HRESULT result_;
    // Each exception keeps its own text: a shared buffer would let one thread's exception
    // rewrite another's message while it is being read.
    char text_[40];
};

// Throws com_exception for a failure code.
void throw_if_failed(HRESULT result);

// The system's message text for an HRESULT, the way the platform's COM error class words it:
// the message table's text without its trailing line break, or, when the table has none,
// "IDispatch error #n" for dispatch codes and "Unknown error 0x..." otherwise.
std::string hresult_message(HRESULT result);

// The same wording from a message-table text that was already looked up (empty when the
// table had none); kept apart so that the fallbacks can be checked without the table.
std::string hresult_message_from(HRESULT result, std::string_view system_text);

// Logs a failed call at INF as "Error calling: <call>, HR: <hex>, Err: <message>" and returns
// the message, which the caller reports as its error. The HRESULT is printed as the signed value
// it is, so a failure code shows as a minus sign and the hexadecimal digits of its magnitude.
std::string log_failed_call(const char* source, int line, std::string_view call, HRESULT result);

#define LOG_FAILED_CALL(call_text, result) log_failed_call(LOGGER_FILE_BASE_NAME, __LINE__, (call_text), (result))

// Where a test stands between the device resources and DXGI / Direct3D (to fail chosen calls and
// count the objects a device made). Each hook is handed what a creation gave, its result
// included, and may replace any of it; the device resources go on with whatever it leaves. Empty
// in the player (see core/seams.h).
struct d3d11_creation_hooks_t {
    void (*factory_created)(HRESULT& result, Microsoft::WRL::ComPtr<IDXGIFactory2>& factory) = nullptr;
    void (*device_created)(HRESULT& result, Microsoft::WRL::ComPtr<ID3D11Device>& device,
                           Microsoft::WRL::ComPtr<ID3D11DeviceContext>& context) = nullptr;
};
extern d3d11_creation_hooks_t g_d3d11_creation_hooks;

// Sync interval and flags of one Present call for a set of presentation options.
struct present_args_t {
    UINT sync_interval;
    UINT flags;
};

class device_resources_t {
public:
    // Presentation options of m_flags.
    static constexpr unsigned c_flip_present = 0x1;
    static constexpr unsigned c_allow_tearing = 0x2;
    static constexpr unsigned c_exclusive_fullscreen = 0x8;

    explicit device_resources_t(unsigned flags);
    ~device_resources_t();

    device_resources_t(const device_resources_t&) = delete;
    device_resources_t& operator=(const device_resources_t&) = delete;

    std::expected<void, std::string> create_device();
    std::expected<void, std::string> create_window_resources();
    void present();
    void handle_device_lost();
    void update_color_space();

    static present_args_t present_args(unsigned flags);
    // The description a new swap chain gets from the presentation options.
    DXGI_SWAP_CHAIN_DESC1 swap_chain_desc(UINT width, UINT height) const;

    // Declared in the reverse order of their release: the members are destroyed views first,
    // factory last.
    Microsoft::WRL::ComPtr<IDXGIFactory2> m_dxgiFactory;
    Microsoft::WRL::ComPtr<ID3D11Device1> m_d3dDevice;
    Microsoft::WRL::ComPtr<ID3D11DeviceContext1> m_d3dContext;
    Microsoft::WRL::ComPtr<IDXGISwapChain1> m_swapChain;
    Microsoft::WRL::ComPtr<ID3DUserDefinedAnnotation> m_d3dAnnotation;
    Microsoft::WRL::ComPtr<ID3D11Texture2D> m_renderTarget;
    Microsoft::WRL::ComPtr<ID3D11Texture2D> m_depthStencil;
    Microsoft::WRL::ComPtr<ID3D11RenderTargetView> m_d3dRenderTargetView;
    Microsoft::WRL::ComPtr<ID3D11DepthStencilView> m_d3dDepthStencilView;

    D3D11_VIEWPORT m_viewport{};
    DXGI_FORMAT m_colorFormat = DXGI_FORMAT_R8G8B8A8_UNORM;
    DXGI_FORMAT m_depthFormat = DXGI_FORMAT_D32_FLOAT;
    UINT m_bufferCount = 2;
    D3D_FEATURE_LEVEL m_minFeatureLevel = D3D_FEATURE_LEVEL_11_1;
    HWND m_window = nullptr;
    D3D_FEATURE_LEVEL m_d3dFeatureLevel = D3D_FEATURE_LEVEL_9_1;
    RECT m_outputRect{0, 0, 1, 1};
    DXGI_COLOR_SPACE_TYPE m_colorSpaceType = DXGI_COLOR_SPACE_RGB_FULL_G22_NONE_P709;
    unsigned m_flags = 0;
    // Counts the rebuilds after a device loss, so that the owner can tell that every object it
    // made on the old device is gone.
    int m_deviceLossCount = 0;

private:
    Microsoft::WRL::ComPtr<IDXGIAdapter1> pick_adapter();
    void create_factory();
    void check_presentation_support();
    std::expected<void, std::string> resize_swap_chain(UINT width, UINT height, bool& device_lost);
    std::expected<void, std::string> create_swap_chain(UINT width, UINT height);
    std::expected<void, std::string> create_back_buffer_views();
    std::expected<void, std::string> create_depth_buffer(UINT width, UINT height);
    void leave_fullscreen();
};
