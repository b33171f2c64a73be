/*
 * Creates and keeps the Direct3D 11 device, the window's swap chain and the back buffer, depth
 * buffer and viewport sized to it. The owner calls create_device first, then
 * create_window_resources once m_window is set and again whenever m_outputRect changes, and
 * present once per frame. create_device first drops presentation options the system lacks, so
 * swap_chain_desc and present_args only see supported bits. A device loss reported by
 * ResizeBuffers or Present goes to handle_device_lost, which releases everything and rebuilds
 * through the same two calls. Errors the owner can report come back as the message from
 * log_failed_call; factory, presentation and color-space failures throw com_exception.
 */
#include "graphics/device_resources.h"

#include "graphics/d3d11_checked_context.h"

#include <dxgi1_6.h>

#include <cstdint>
#include <cstdio>
#include <iterator>

using Microsoft::WRL::ComPtr;

namespace {

// Codes the COM error class treats as dispatch exception codes: FACILITY_ITF from 0x200 on.
constexpr std::uint32_t first_dispatch_code = 0x80040200u;
// Inclusive bound. A code equal to first_dispatch_code gives dispatch number 0, which
// hresult_message_from treats as no dispatch code, so 0x80040200 is worded as "Unknown error".
constexpr std::uint32_t last_dispatch_code = 0x8004FFFFu;

// Highest level first: create_device passes only the prefix down to m_minFeatureLevel, so this
// order is what makes the prefix valid. With the default minimum 11_1 the count is 1; with 10_0 it
// would be 4.
const D3D_FEATURE_LEVEL s_featureLevels[] = {
    D3D_FEATURE_LEVEL_11_1, D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_1, D3D_FEATURE_LEVEL_10_0,
    D3D_FEATURE_LEVEL_9_3,  D3D_FEATURE_LEVEL_9_2,  D3D_FEATURE_LEVEL_9_1,
};

// The only two results that send resize_swap_chain and present to handle_device_lost instead of an
// error or a throw.
bool is_device_lost(HRESULT result) {
    return result == DXGI_ERROR_DEVICE_REMOVED || result == DXGI_ERROR_DEVICE_RESET;
}

}  // namespace

// Static storage leaves both hooks null, so creation calls no hook unless a test sets one.
d3d11_creation_hooks_t g_d3d11_creation_hooks;

// The longest text is 24 characters of prefix plus 8 hex digits, so it fits text_ with its
// terminator. A failure code such as 0x80004005 prints as "80004005".
com_exception::com_exception(HRESULT result) : result_(result) {
    std::snprintf(text_, sizeof text_, "Failure with HRESULT of %08X", static_cast<unsigned int>(result));
}

// FAILED only tests for a negative value, so success codes such as S_FALSE return without
// throwing.
void throw_if_failed(HRESULT result) {
    if (FAILED(result)) throw com_exception(result);
}

std::string hresult_message_from(HRESULT result, std::string_view system_text) {
    if (!system_text.empty()) {
        std::string text(system_text);
        // Only one trailing "\n", and a "\r" just before it, is removed. A text that is nothing
        // but "\n" is returned as it is, and after the first pop_back the string still holds at
        // least one character for back().
        if (text.size() > 1 && text.back() == '\n') {
            text.pop_back();
            if (text.back() == '\r') text.pop_back();
        }
        return text;
    }
    // Example: 0x80040205 becomes "IDispatch error #5", while 0x80004005 lies outside the range
    // and becomes "Unknown error 0x80004005".
    auto code = static_cast<std::uint32_t>(result);
    unsigned dispatch_code = code >= first_dispatch_code && code <= last_dispatch_code ? code - first_dispatch_code : 0;
    // The longest outputs fit: "Unknown error 0x" plus 8 digits is 24 characters, and the largest
    // dispatch number, 65023, gives 22.
    char text[32];
    if (dispatch_code != 0) {
        std::snprintf(text, sizeof text, "IDispatch error #%u", dispatch_code);
    } else {
        std::snprintf(text, sizeof text, "Unknown error 0x%0X", static_cast<unsigned int>(code));
    }
    return text;
}

std::string hresult_message(HRESULT result) {
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and writes its address
    // here, which is why the pointer's address is passed and the block is later freed with
    // LocalFree.
    char* buffer = nullptr;
    // Inserts are ignored: a message with %1 placeholders would otherwise read arguments that
    // nobody passed.
    DWORD length =
        FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, static_cast<DWORD>(result), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                       reinterpret_cast<char*>(&buffer), 0, nullptr);
    // A length of 0 means the table had no text, and the empty string sends hresult_message_from
    // to its fallbacks.
    std::string system_text = buffer && length ? std::string(buffer, length) : std::string();
    if (buffer) LocalFree(buffer);
    return hresult_message_from(result, system_text);
}

std::string log_failed_call(const char* source, int line, std::string_view call, HRESULT result) {
    std::string message = hresult_message(result);
    // The message is returned as well as logged, so callers can hand the same text to
    // std::unexpected.
    logger::log(logger::INF, source, line, "Error calling: {}, HR: {:x}, Err: {}", call,
                static_cast<std::int32_t>(result), message);
    return message;
}

// Nothing is created here. check_presentation_support may later clear bits of these flags.
device_resources_t::device_resources_t(unsigned flags) : m_flags(flags) {}

device_resources_t::~device_resources_t() {
    // Runs before the members release the swap chain.
    leave_fullscreen();
}

// A swap chain must not be released while it owns the screen: DXGI raises a non-continuable
// exception for that.
void device_resources_t::leave_fullscreen() {
    if (!m_swapChain) return;
    BOOL fullscreen = FALSE;
    // The switch back is attempted only when the state can be read and says fullscreen. Its result
    // is not checked, because release follows regardless.
    if (SUCCEEDED(m_swapChain->GetFullscreenState(&fullscreen, nullptr)) && fullscreen) {
        m_swapChain->SetFullscreenState(FALSE, nullptr);
    }
}

// Tearing presents immediately with sync interval 0 and the tearing flag; otherwise every present
// waits for one vertical blank. The method is static, so a test can check it from flags alone.
present_args_t device_resources_t::present_args(unsigned flags) {
    if (flags & c_allow_tearing) return {0, DXGI_PRESENT_ALLOW_TEARING};
    return {1, 0};
}

void device_resources_t::create_factory() {
    m_dxgiFactory.Reset();
    HRESULT result = CreateDXGIFactory1(IID_PPV_ARGS(m_dxgiFactory.ReleaseAndGetAddressOf()));
    // The hook sees the result before the check, so a test can force the throw or swap in its own
    // factory.
    if (g_d3d11_creation_hooks.factory_created) g_d3d11_creation_hooks.factory_created(result, m_dxgiFactory);
    throw_if_failed(result);
}

// Tearing needs IDXGIFactory5 and a positive feature check. Flip presentation needs IDXGIFactory4.
// When either is missing, the bit is cleared so the rest of the code falls back.
void device_resources_t::check_presentation_support() {
    if (m_flags & c_allow_tearing) {
        BOOL allow_tearing = FALSE;
        ComPtr<IDXGIFactory5> factory5;
        HRESULT result = m_dxgiFactory.As(&factory5);
        if (SUCCEEDED(result)) {
            result =
                factory5->CheckFeatureSupport(DXGI_FEATURE_PRESENT_ALLOW_TEARING, &allow_tearing, sizeof allow_tearing);
        }
        if (FAILED(result) || !allow_tearing) m_flags &= ~c_allow_tearing;
    }
    if (m_flags & c_flip_present) {
        ComPtr<IDXGIFactory4> factory4;
        if (FAILED(m_dxgiFactory.As(&factory4))) m_flags &= ~c_flip_present;
    }
}

std::expected<void, std::string> device_resources_t::create_device() {
    // The factory must exist before the support check and before adapters are enumerated.
    create_factory();
    check_presentation_support();

    UINT featLevelCount = 0;
    for (; featLevelCount < std::size(s_featureLevels); ++featLevelCount) {
        if (s_featureLevels[featLevelCount] < m_minFeatureLevel) break;
    }

    ComPtr<IDXGIAdapter1> adapter = pick_adapter();
    UINT creationFlags = D3D11_CREATE_DEVICE_BGRA_SUPPORT;
    ComPtr<ID3D11Device> device;
    ComPtr<ID3D11DeviceContext> context;
    // A real adapter requires the unknown driver type. Without a hardware adapter, a null adapter
    // is paired with the null driver type.
    HRESULT result = D3D11CreateDevice(adapter.Get(), adapter.Get() ? D3D_DRIVER_TYPE_UNKNOWN : D3D_DRIVER_TYPE_NULL,
                                       nullptr, creationFlags, s_featureLevels, featLevelCount, D3D11_SDK_VERSION,
                                       device.GetAddressOf(), &m_d3dFeatureLevel, context.GetAddressOf());
    // The hook runs before the failure check, so a test can make creation fail or replace the
    // device and context it counts.
    if (g_d3d11_creation_hooks.device_created) g_d3d11_creation_hooks.device_created(result, device, context);
    if (FAILED(result)) {
        return std::unexpected(LOG_FAILED_CALL(
            "D3D11CreateDevice( adapter.Get(), adapter.Get() ? D3D_DRIVER_TYPE_UNKNOWN : D3D_DRIVER_TYPE_NULL, "
            "nullptr, creationFlags, s_featureLevels, featLevelCount, D3D11_SDK_VERSION, device.GetAddressOf(), "
            "&m_d3dFeatureLevel, context.GetAddressOf() )",
            result));
    }
    // The 11.1 interfaces are queried from what creation returned. The locals drop their
    // references at return, while the members keep theirs.
    if (result = device.As(&m_d3dDevice); FAILED(result)) {
        return std::unexpected(LOG_FAILED_CALL("device.As(&m_d3dDevice)", result));
    }
    if (result = context.As(&m_d3dContext); FAILED(result)) {
        return std::unexpected(LOG_FAILED_CALL("context.As(&m_d3dContext)", result));
    }
    if (result = context.As(&m_d3dAnnotation); FAILED(result)) {
        return std::unexpected(LOG_FAILED_CALL("context.As(&m_d3dAnnotation)", result));
    }
    // Everything the program binds, draws and dispatches then passes the checking layer first.
    if (binding_checks::enabled()) m_d3dContext = make_checked_context(m_d3dContext, m_d3dFeatureLevel);
    return {};
}

ComPtr<IDXGIAdapter1> device_resources_t::pick_adapter() {
    // A failing GetDesc1 throws out of pick_adapter and create_device instead of skipping the
    // adapter.
    auto is_hardware = [](IDXGIAdapter1* adapter) {
        DXGI_ADAPTER_DESC1 desc{};
        throw_if_failed(adapter->GetDesc1(&desc));
        return (desc.Flags & DXGI_ADAPTER_FLAG_SOFTWARE) == 0;
    };

    ComPtr<IDXGIAdapter1> adapter;
    ComPtr<IDXGIFactory6> factory6;
    if (SUCCEEDED(m_dxgiFactory.As(&factory6))) {
        // Enumeration ends at the first failing index, which happens past the last adapter.
        // ReleaseAndGetAddressOf drops the previous adapter on each step.
        for (UINT index = 0; SUCCEEDED(factory6->EnumAdapterByGpuPreference(
                 index, DXGI_GPU_PREFERENCE_HIGH_PERFORMANCE, IID_PPV_ARGS(adapter.ReleaseAndGetAddressOf())));
             ++index) {
            if (is_hardware(adapter.Get())) return adapter;
        }
    }
    // Also runs when the high-performance enumeration found only software adapters. Returns null
    // when no hardware adapter exists at all.
    for (UINT index = 0; SUCCEEDED(m_dxgiFactory->EnumAdapters1(index, adapter.ReleaseAndGetAddressOf())); ++index) {
        if (is_hardware(adapter.Get())) return adapter;
    }
    return nullptr;
}

std::expected<void, std::string> device_resources_t::create_window_resources() {
    if (!m_window) return std::unexpected("Call SetWindow with a valid Win32 window handle");

    // Unbinding, releasing the views and buffers, then ClearState and Flush drop every reference
    // to the old back buffer. ResizeBuffers fails while any such reference remains.
    ID3D11RenderTargetView* no_views[] = {nullptr};
    m_d3dContext->OMSetRenderTargets(static_cast<UINT>(std::size(no_views)), no_views, nullptr);
    m_d3dRenderTargetView.Reset();
    m_d3dDepthStencilView.Reset();
    m_renderTarget.Reset();
    m_depthStencil.Reset();
    m_d3dContext->ClearState();
    m_d3dContext->Flush();

    LONG width = m_outputRect.right - m_outputRect.left;
    LONG height = m_outputRect.bottom - m_outputRect.top;
    // A zero-sized output rectangle, as in a minimized window, still gets a 1×1 back buffer.
    UINT backBufferWidth = width != 0 ? static_cast<UINT>(width) : 1u;
    UINT backBufferHeight = height != 0 ? static_cast<UINT>(height) : 1u;

    if (m_swapChain) {
        bool device_lost = false;
        auto resized = resize_swap_chain(backBufferWidth, backBufferHeight, device_lost);
        // On device loss handle_device_lost has already rebuilt every resource, so the old-size
        // work below must not run and the successful result is returned.
        if (device_lost || !resized) return resized;
    } else if (auto created = create_swap_chain(backBufferWidth, backBufferHeight); !created) {
        return created;
    }

    update_color_space();

    if (auto views = create_back_buffer_views(); !views) return views;
    // DXGI_FORMAT_UNKNOWN skips the depth buffer and leaves m_d3dDepthStencilView null, which
    // present checks for.
    if (m_depthFormat != DXGI_FORMAT_UNKNOWN) {
        if (auto depth = create_depth_buffer(backBufferWidth, backBufferHeight); !depth) return depth;
    }

    // Covers the whole back buffer with the full 0 to 1 depth range.
    m_viewport = {0.0f, 0.0f, static_cast<float>(backBufferWidth), static_cast<float>(backBufferHeight), 0.0f, 1.0f};

    // Whether the display really switched is not checked: a windowed swap chain still presents.
    if (m_flags & c_exclusive_fullscreen) m_swapChain->SetFullscreenState(TRUE, nullptr);
    return {};
}

std::expected<void, std::string> device_resources_t::resize_swap_chain(UINT width, UINT height, bool& device_lost) {
    // The tearing flag must match the one the swap chain was created with.
    UINT swapChainFlags = (m_flags & c_allow_tearing) ? UINT{DXGI_SWAP_CHAIN_FLAG_ALLOW_TEARING} : 0u;
    HRESULT result = m_swapChain->ResizeBuffers(m_bufferCount, width, height, m_colorFormat, swapChainFlags);
    if (is_device_lost(result)) {
        device_lost = true;
        handle_device_lost();
        return {};
    }
    // Going on after a failed resize would size the depth buffer and the viewport for buffers
    // that kept their old size.
    if (FAILED(result)) {
        return std::unexpected(LOG_FAILED_CALL(
            "m_swapChain->ResizeBuffers( m_bufferCount, backBufferWidth, backBufferHeight, m_colorFormat, "
            "swapChainFlags )",
            result));
    }
    return {};
}

DXGI_SWAP_CHAIN_DESC1 device_resources_t::swap_chain_desc(UINT width, UINT height) const {
    // Tearing needs the flip model, so either bit selects it. For example, flags 0x2 give
    // FLIP_DISCARD with ALLOW_MODE_SWITCH and ALLOW_TEARING, while flags 0 give DISCARD with
    // ALLOW_MODE_SWITCH only.
    bool flip = (m_flags & (c_flip_present | c_allow_tearing)) != 0;
    DXGI_SWAP_CHAIN_DESC1 swapChainDesc{};
    swapChainDesc.Width = width;
    swapChainDesc.Height = height;
    swapChainDesc.Format = m_colorFormat;
    swapChainDesc.Stereo = FALSE;
    swapChainDesc.SampleDesc = {1, 0};
    swapChainDesc.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
    swapChainDesc.BufferCount = m_bufferCount;
    swapChainDesc.Scaling = DXGI_SCALING_STRETCH;
    swapChainDesc.SwapEffect = flip ? DXGI_SWAP_EFFECT_FLIP_DISCARD : DXGI_SWAP_EFFECT_DISCARD;
    swapChainDesc.AlphaMode = DXGI_ALPHA_MODE_IGNORE;
    swapChainDesc.Flags = DXGI_SWAP_CHAIN_FLAG_ALLOW_MODE_SWITCH;
    if (m_flags & c_allow_tearing) swapChainDesc.Flags |= DXGI_SWAP_CHAIN_FLAG_ALLOW_TEARING;
    return swapChainDesc;
}

std::expected<void, std::string> device_resources_t::create_swap_chain(UINT width, UINT height) {
    DXGI_SWAP_CHAIN_DESC1 swapChainDesc = swap_chain_desc(width, height);

    // The swap chain always starts windowed. A refresh rate of 0/0 leaves the rate to DXGI, and
    // exclusive fullscreen is entered later by create_window_resources.
    DXGI_SWAP_CHAIN_FULLSCREEN_DESC fsSwapChainDesc{};
    fsSwapChainDesc.RefreshRate = {0, 0};
    fsSwapChainDesc.ScanlineOrdering = DXGI_MODE_SCANLINE_ORDER_UNSPECIFIED;
    fsSwapChainDesc.Scaling = DXGI_MODE_SCALING_UNSPECIFIED;
    fsSwapChainDesc.Windowed = TRUE;

    HRESULT result = m_dxgiFactory->CreateSwapChainForHwnd(
        m_d3dDevice.Get(), m_window, &swapChainDesc, &fsSwapChainDesc, nullptr, m_swapChain.ReleaseAndGetAddressOf());
    if (FAILED(result)) {
        return std::unexpected(LOG_FAILED_CALL(
            "m_dxgiFactory->CreateSwapChainForHwnd( m_d3dDevice.Get(), m_window, &swapChainDesc, &fsSwapChainDesc, "
            "nullptr, m_swapChain.ReleaseAndGetAddressOf())",
            result));
    }
    // Alt+Enter is the window procedure's business, never DXGI's.
    if (result = m_dxgiFactory->MakeWindowAssociation(m_window, DXGI_MWA_NO_ALT_ENTER); FAILED(result)) {
        return std::unexpected(
            LOG_FAILED_CALL("m_dxgiFactory->MakeWindowAssociation(m_window, DXGI_MWA_NO_ALT_ENTER)", result));
    }
    return {};
}

std::expected<void, std::string> device_resources_t::create_back_buffer_views() {
    // Buffer 0 is the one drawn into. The view is typed with m_colorFormat, the same format the
    // swap chain's buffers use.
    HRESULT result = m_swapChain->GetBuffer(0, IID_PPV_ARGS(m_renderTarget.ReleaseAndGetAddressOf()));
    if (FAILED(result)) {
        return std::unexpected(LOG_FAILED_CALL(
            "m_swapChain->GetBuffer(0, IID_PPV_ARGS(m_renderTarget.ReleaseAndGetAddressOf()))", result));
    }
    D3D11_RENDER_TARGET_VIEW_DESC renderTargetViewDesc{};
    renderTargetViewDesc.Format = m_colorFormat;
    renderTargetViewDesc.ViewDimension = D3D11_RTV_DIMENSION_TEXTURE2D;
    renderTargetViewDesc.Texture2D.MipSlice = 0;
    result = m_d3dDevice->CreateRenderTargetView(m_renderTarget.Get(), &renderTargetViewDesc,
                                                 m_d3dRenderTargetView.ReleaseAndGetAddressOf());
    if (FAILED(result)) {
        return std::unexpected(
            LOG_FAILED_CALL("m_d3dDevice->CreateRenderTargetView( m_renderTarget.Get(), &renderTargetViewDesc, "
                            "m_d3dRenderTargetView.ReleaseAndGetAddressOf())",
                            result));
    }
    return {};
}

std::expected<void, std::string> device_resources_t::create_depth_buffer(UINT width, UINT height) {
    // Same size and single sampling as the back buffer, so the two can be bound together.
    D3D11_TEXTURE2D_DESC depthStencilDesc{};
    depthStencilDesc.Width = width;
    depthStencilDesc.Height = height;
    depthStencilDesc.MipLevels = 1;
    depthStencilDesc.ArraySize = 1;
    depthStencilDesc.Format = m_depthFormat;
    depthStencilDesc.SampleDesc = {1, 0};
    depthStencilDesc.Usage = D3D11_USAGE_DEFAULT;
    depthStencilDesc.BindFlags = D3D11_BIND_DEPTH_STENCIL;
    HRESULT result = m_d3dDevice->CreateTexture2D(&depthStencilDesc, nullptr, m_depthStencil.ReleaseAndGetAddressOf());
    if (FAILED(result)) {
        return std::unexpected(LOG_FAILED_CALL(
            "m_d3dDevice->CreateTexture2D(&depthStencilDesc, nullptr, m_depthStencil.ReleaseAndGetAddressOf())",
            result));
    }
    D3D11_DEPTH_STENCIL_VIEW_DESC depthStencilViewDesc{};
    // DXGI_FORMAT_UNKNOWN makes the view take the texture's own format, m_depthFormat.
    depthStencilViewDesc.Format = DXGI_FORMAT_UNKNOWN;
    depthStencilViewDesc.ViewDimension = D3D11_DSV_DIMENSION_TEXTURE2D;
    result = m_d3dDevice->CreateDepthStencilView(m_depthStencil.Get(), &depthStencilViewDesc,
                                                 m_d3dDepthStencilView.ReleaseAndGetAddressOf());
    if (FAILED(result)) {
        return std::unexpected(
            LOG_FAILED_CALL("m_d3dDevice->CreateDepthStencilView( m_depthStencil.Get(), &depthStencilViewDesc, "
                            "m_d3dDepthStencilView.ReleaseAndGetAddressOf())",
                            result));
    }
    return {};
}

void device_resources_t::update_color_space() {
    if (m_swapChain) {
        ComPtr<IDXGIOutput> output;
        ComPtr<IDXGIOutput6> output6;
        if (SUCCEEDED(m_swapChain->GetContainingOutput(output.GetAddressOf())) && SUCCEEDED(output.As(&output6))) {
            DXGI_OUTPUT_DESC1 desc{};
            throw_if_failed(output6->GetDesc1(&desc));
        }
    }

    // The color space is always reset to full-range gamma 2.2 with P709 primaries. It is set only
    // when the swap chain reports present support for it, and a failure to set it throws.
    m_colorSpaceType = DXGI_COLOR_SPACE_RGB_FULL_G22_NONE_P709;

    ComPtr<IDXGISwapChain3> swapChain3;
    if (m_swapChain && SUCCEEDED(m_swapChain.As(&swapChain3))) {
        UINT support = 0;
        if (SUCCEEDED(swapChain3->CheckColorSpaceSupport(m_colorSpaceType, &support)) &&
            (support & DXGI_SWAP_CHAIN_COLOR_SPACE_SUPPORT_FLAG_PRESENT)) {
            throw_if_failed(swapChain3->SetColorSpace1(m_colorSpaceType));
        }
    }
}

void device_resources_t::present() {
    // Uses m_flags as pruned by check_presentation_support, so tearing is only requested where it
    // is supported.
    present_args_t args = present_args(m_flags);
    HRESULT result = m_swapChain->Present(args.sync_interval, args.flags);

    // The contents are not kept from frame to frame, which lets the driver skip preserving them.
    // After a failed resize there may be no views to discard.
    if (m_d3dRenderTargetView) m_d3dContext->DiscardView(m_d3dRenderTargetView.Get());
    if (m_d3dDepthStencilView) m_d3dContext->DiscardView(m_d3dDepthStencilView.Get());

    // The discards above run even when Present reported device loss.
    if (is_device_lost(result)) {
        handle_device_lost();
        return;
    }
    // Success codes other than S_OK pass. Any other failure throws.
    throw_if_failed(result);
    // A changed adapter or output configuration makes the factory stale.
    if (!m_dxgiFactory->IsCurrent()) create_factory();
}

void device_resources_t::handle_device_lost() {
    // Counted before the rebuild, so the count rises even when the rebuild fails.
    ++m_deviceLossCount;
    // Views and buffers go first, then the swap chain after leaving fullscreen, then context,
    // annotation and device, and the factory last.
    m_d3dDepthStencilView.Reset();
    m_d3dRenderTargetView.Reset();
    m_renderTarget.Reset();
    m_depthStencil.Reset();
    leave_fullscreen();
    m_swapChain.Reset();
    m_d3dContext.Reset();
    m_d3dAnnotation.Reset();
    m_d3dDevice.Reset();
    m_dxgiFactory.Reset();

    // The failing call has logged why; nothing more can be done here.
    if (create_device()) (void)create_window_resources();
}
