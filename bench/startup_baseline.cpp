// Start-up baseline for the player: registers the same window class, creates the same borderless
// window, a Direct3D 11.1 device and a flip-model swap chain, clears and presents one frame, then
// waits for Escape like the player. Timing both the same way from outside gives the player's
// start-up overhead.
#include "process_exit.h"

#include <windows.h>

#include <d3d11_1.h>
#include <dxgi1_5.h>
#include <wrl/client.h>

using Microsoft::WRL::ComPtr;

namespace {

// Escape or the window's destruction posts WM_QUIT, which makes GetMessageA in run_baseline return
// 0 and end the loop; every other message goes to the default handler.
LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_DESTROY || (message == WM_KEYDOWN && wparam == VK_ESCAPE)) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcA(window, message, wparam, lparam);
}

// Registers the class and creates a borderless WS_POPUP window at the top-left corner, then shows
// it maximised; failures of either call are not checked here.
HWND create_window(HINSTANCE instance) {
    WNDCLASSEXA window_class{};
    window_class.cbSize = sizeof(window_class);
    window_class.lpfnWndProc = window_proc;
    window_class.hInstance = instance;
    window_class.hCursor = LoadCursor(nullptr, IDC_ARROW);
    window_class.lpszClassName = "WindowClass";
    RegisterClassExA(&window_class);
    // Half the full-screen client area, for example 1920 wide giving 960, is only the size before
    // SW_SHOWMAXIMIZED resizes the window.
    const int width = GetSystemMetrics(SM_CXFULLSCREEN) / 2, height = GetSystemMetrics(SM_CYFULLSCREEN) / 2;
    HWND window = CreateWindowExA(0, "WindowClass", "baseline", WS_POPUP, 0, 0, width, height, nullptr, nullptr,
                                  instance, nullptr);
    ShowWindow(window, SW_SHOWMAXIMIZED);
    return window;
}

int run_baseline(HINSTANCE instance) {
    HWND window = create_window(instance);
    RECT client{};
    // Read after the window is shown maximised, so the swap chain gets the maximised size; a
    // client rectangle starts at 0, 0, so right and bottom are its width and height.
    GetClientRect(window, &client);

    const D3D_FEATURE_LEVEL level = D3D_FEATURE_LEVEL_11_1;
    ComPtr<ID3D11Device> device;
    ComPtr<ID3D11DeviceContext> context;
    // Only feature level 11.1 is asked for (a count of 1), so hardware without it makes this fail
    // and the baseline exit with 1.
    if (FAILED(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, D3D11_CREATE_DEVICE_BGRA_SUPPORT, &level,
                                 1, D3D11_SDK_VERSION, &device, nullptr, &context)))
        return 1;
    ComPtr<IDXGIDevice> dxgi_device;
    ComPtr<IDXGIAdapter> adapter;
    ComPtr<IDXGIFactory2> factory;
    // The factory is reached through the device's own adapter, so the swap chain comes from the
    // factory that owns the device's adapter.
    device.As(&dxgi_device);
    dxgi_device->GetAdapter(&adapter);
    adapter->GetParent(IID_PPV_ARGS(&factory));

    DXGI_SWAP_CHAIN_DESC1 desc{};
    desc.Width = static_cast<UINT>(client.right);
    desc.Height = static_cast<UINT>(client.bottom);
    desc.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
    desc.SampleDesc.Count = 1;
    desc.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
    desc.BufferCount = 2;
    // Two buffers with FLIP_DISCARD make this a flip-model chain; the ALLOW_TEARING flag is what
    // lets Present below pass DXGI_PRESENT_ALLOW_TEARING with a sync interval of 0.
    desc.SwapEffect = DXGI_SWAP_EFFECT_FLIP_DISCARD;
    desc.Flags = DXGI_SWAP_CHAIN_FLAG_ALLOW_TEARING;
    ComPtr<IDXGISwapChain1> swap_chain;
    if (FAILED(factory->CreateSwapChainForHwnd(device.Get(), window, &desc, nullptr, nullptr, &swap_chain))) return 1;

    ComPtr<ID3D11Texture2D> back_buffer;
    ComPtr<ID3D11RenderTargetView> view;
    swap_chain->GetBuffer(0, IID_PPV_ARGS(&back_buffer));
    device->CreateRenderTargetView(back_buffer.Get(), nullptr, &view);
    const float clear[4] = {0.1f, 0.2f, 0.5f, 1.0f};
    context->ClearRenderTargetView(view.Get(), clear);
    // One frame only: the back buffer is cleared to a fixed colour and presented without waiting
    // for vertical sync.
    swap_chain->Present(0, DXGI_PRESENT_ALLOW_TEARING);

    MSG message;
    // GetMessageA returns 0 on WM_QUIT and -1 on an error; either ends the loop, and the baseline
    // returns 0.
    while (GetMessageA(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    return 0;
}
}  // namespace

// The result of run_baseline is passed to end_process as the process's exit code.
int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
    return end_process(run_baseline(instance));
}
