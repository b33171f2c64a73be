#pragma once

// A graphics service with a window of its own, and render targets, for test programs and
// benchmarks that make their devices themselves. Nothing here reports through GoogleTest: the
// benchmarks use it too.

#include "graphics/graphics.h"

#include <expected>
#include <memory>
#include <string>

inline LRESULT CALLBACK test_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    return DefWindowProcA(window, message, wparam, lparam);
}

inline HINSTANCE module_instance() {
    return GetModuleHandleA(nullptr);
}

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

// A service initialised with a window of that client size and those window_flag_* flags. A
// service that made its window but failed later is still returned, with the error beside it,
// so that a test can look at what was made.
struct window_graphics_t {
    graphics_ptr graphics;
    std::expected<void, std::string> initialised;
};

inline window_graphics_t create_window_graphics(int width, int height, unsigned flags, int x = 0, int y = 0) {
    auto created = create_graphics(false);
    if (!created) return {nullptr, std::unexpected(created.error())};
    graphics_ptr graphics(*created);
    auto initialised = graphics->init(width, height, x, y, flags, module_instance(), test_window_proc);
    pump_messages();
    return {std::move(graphics), std::move(initialised)};
}

// A target of that size and colour format whose colour a shader can read, with a depth texture
// of `depth` (none when DXGI_FORMAT_UNKNOWN) made with `depth_flags`, from g_graphics.
inline std::expected<std::shared_ptr<render_target_t>, std::string> create_target(
    int width, int height, DXGI_FORMAT colour, DXGI_FORMAT depth = DXGI_FORMAT_UNKNOWN,
    unsigned depth_flags = texture_flag_srv | texture_flag_stencil) {
    render_target_cfg_t cfg;
    cfg.width = width;
    cfg.height = height;
    cfg.color_format = colour;
    cfg.color_flags = texture_flag_srv;
    if (depth != DXGI_FORMAT_UNKNOWN) {
        cfg.depth_format = depth;
        cfg.depth_flags = depth_flags;
    }
    return g_graphics->create_render_target(cfg);
}

// A shader-readable texture of 32-bit float RGBA texels (width x height of them, row by row, four
// floats each), from g_graphics.
inline std::expected<std::shared_ptr<texture2d_t>, std::string> create_float_texture(int width, int height,
                                                                                     const void* texels) {
    texture_cfg_t cfg;
    cfg.width = width;
    cfg.height = height;
    cfg.format = DXGI_FORMAT_R32G32B32A32_FLOAT;
    cfg.shader_resource_view = true;
    cfg.data = texels;
    return g_graphics->create_texture(cfg);
}
