/*
 * Exercises the graphics service's window, frame loop and device resources on a real device,
 * together with the helpers that report errors. The window tests create the service through
 * make_graphics with different flag values, then read back the style bits, rectangles, cursor
 * display counter and swap chain size. The frame tests bind, clear, resize and present the back
 * buffer and read its pixels back. The device-resource tests drive device_resources_t directly
 * through presenting_resources_t, which makes a window, a device and window resources in that
 * order, and put recording_context_t in place of the context to see which views a present
 * discards.
 */
#include "graphics/graphics.h"

#include "core/logger.h"
#include "graphics/device_resources.h"
#include "graphics_test_support.h"
#include "log_capture.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <regex>
#include <string>
#include <utility>
#include <vector>

using Microsoft::WRL::ComPtr;

namespace {

// The cursor display counter, read without changing it.
int cursor_counter() {
    // ShowCursor returns the counter after its own change, so showing once and hiding once leaves
    // the counter as it was. For example, with a counter of 0, ShowCursor(TRUE) returns 1, the
    // hide brings the counter back to 0, and 1 - 1 gives 0.
    int shown = ShowCursor(TRUE);
    ShowCursor(FALSE);
    return shown - 1;
}

// A plain window of a class of our own, for the device resources on their own.
class test_window_t {
public:
    test_window_t(int width, int height) {
        // The class is registered each time a window is made, and a failed registration is not
        // checked. The window is a visible borderless popup at the screen origin with the asked
        // outer size.
        WNDCLASSEXA window_class{};
        window_class.cbSize = sizeof window_class;
        window_class.lpfnWndProc = test_window_proc;
        window_class.hInstance = module_instance();
        window_class.lpszClassName = class_name;
        RegisterClassExA(&window_class);
        window_ = CreateWindowExA(0, class_name, "device resources test", WS_POPUP | WS_VISIBLE, 0, 0, width, height,
                                  nullptr, nullptr, module_instance(), nullptr);
    }
    ~test_window_t() {
        // The window is destroyed before its class is unregistered, because a class with a live
        // window cannot be unregistered. The messages produced by the destruction are then pumped.
        DestroyWindow(window_);
        UnregisterClassA(class_name, module_instance());
        pump_messages();
    }
    HWND get() const { return window_; }

private:
    static constexpr char class_name[] = "graphics_test_window";
    HWND window_ = nullptr;
};

// Device resources presenting into a window of their own, ready for frames.
struct presenting_resources_t {
    // Members are built in the order they are declared, so the window exists before the device
    // resources are constructed.
    presenting_resources_t(unsigned flags, int width, int height) : window(width, height), resources(flags) {
        // The window handle and output rectangle must be in place before create_window_resources.
        // That call is made only once create_device has succeeded.
        resources.m_window = window.get();
        resources.m_outputRect = {0, 0, width, height};
        auto device = resources.create_device();
        EXPECT_TRUE(device.has_value()) << device.error();
        if (!device) return;
        auto window_resources = resources.create_window_resources();
        EXPECT_TRUE(window_resources.has_value()) << window_resources.error();
        // ready is true only when both steps succeeded, and the tests assert it before using the
        // resources.
        ready = window_resources.has_value();
    }

    test_window_t window;
    device_resources_t resources;
    bool ready = false;
};

// (0.1, 0.2, 0.5, 1.0) in 8-bit unorm: 25.5 and 127.5 may round either way.
void expect_all_pixels_clear_color(const std::vector<std::uint8_t>& rgba) {
    ASSERT_FALSE(rgba.empty());
    // 0.1 * 255 = 25.5, 0.2 * 255 = 51, 0.5 * 255 = 127.5 and 1.0 gives 255. Each channel may be
    // off by one.
    const int expected[4] = {26, 51, 128, 255};
    // wrong counts channels, not pixels, so one bad pixel can add up to 4.
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
        for (int c = 0; c < 4; ++c) {
            if (std::abs(int{rgba[i + c]} - expected[c]) > 1) ++wrong;
        }
    }
    EXPECT_EQ(wrong, 0u) << "first pixel " << int{rgba[0]} << ", " << int{rgba[1]} << ", " << int{rgba[2]} << ", "
                         << int{rgba[3]};
}

std::vector<std::uint8_t> read_back_buffer(graphics_t& graphics) {
    // The back buffer texture is reached through the render target view bound to the graphics
    // service's back-buffer target.
    ComPtr<ID3D11Texture2D> back_buffer = texture_of(graphics.get_backbuffer_target()->color->rtv_.Get());
    return read_texture(graphics.get_device(), graphics.get_context(), back_buffer.Get(), 4);
}

void clear_back_buffer_red(graphics_t& graphics) {
    const float red[4] = {1.0f, 0.0f, 0.0f, 1.0f};
    graphics.get_context()->ClearRenderTargetView(graphics.get_backbuffer_target()->color->rtv_.Get(), red);
}

RECT window_rect(HWND window) {
    RECT rect{};
    GetWindowRect(window, &rect);
    return rect;
}

RECT client_rect(HWND window) {
    RECT rect{};
    GetClientRect(window, &rect);
    return rect;
}

int width_of(const RECT& rect) {
    return rect.right - rect.left;
}
int height_of(const RECT& rect) {
    return rect.bottom - rect.top;
}

// This sentinel in expected_x or expected_y stands for (screen size - window size) / 2.
constexpr int screen_centred = -1;

}  // namespace

// ---------------------------------------------------------------------------------------------
// The window

TEST(graphics_window, style_geometry_and_cursor_follow_the_flags) {
    // These values say which rectangle the asked size applies to: the client area, the outer
    // frame, or neither when the window is maximised.
    enum class sized_t { client, outer, maximised };
    struct window_case_t {
        const char* name;
        unsigned flags;
        int x, y;        // asked position
        int expected_x;  // screen_centred, or the expected left edge
        int expected_y;
        LONG_PTR style_set;  // bits that must be set
        LONG_PTR style_clear;
        sized_t sized;
        // The change in the cursor display counter expected while the service is alive. A value of
        // -1 means the service hid the cursor.
        int cursor_change;
    };
    const int width = 640;
    const int height = 360;
    const window_case_t cases[] = {
        {"-w", 11, 5, 7, screen_centred, screen_centred, WS_POPUP, WS_CAPTION | WS_THICKFRAME, sized_t::client, 1},
        {"default", 3, 0, 0, 0, 0, WS_POPUP, WS_CAPTION | WS_THICKFRAME, sized_t::client, 1},
        {"default at a position", 3, 40, 30, 40, 30, WS_POPUP, WS_CAPTION, sized_t::client, 1},
        {"-f", 0, 40, 30, 0, 0, WS_OVERLAPPEDWINDOW | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, WS_POPUP, sized_t::outer, -1},
        {"sizing popup centred", 0x29, 0, 0, screen_centred, screen_centred, WS_POPUP | WS_THICKFRAME, WS_CAPTION,
         sized_t::client, 1},
        {"maximised popup", 0x13, 0, 0, 0, 0, WS_POPUP, WS_CAPTION, sized_t::maximised, 1},
    };
    // The full-screen window's client extent is used as the screen size for the centring formula.
    const int screen_width = GetSystemMetrics(SM_CXFULLSCREEN);
    const int screen_height = GetSystemMetrics(SM_CYFULLSCREEN);

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The counter is read before the service exists, so the difference includes whatever its
        // creation does to the cursor.
        int cursor_before = cursor_counter();
        graphics_ptr graphics = make_graphics(width, height, c.flags, c.x, c.y);
        HWND window = graphics->get_hwnd();
        ASSERT_NE(window, nullptr);

        char text[64] = {};
        GetWindowTextA(window, text, sizeof text);
        // Every case must get the same title and class name, whatever flags it was given.
        EXPECT_STREQ(text, "glimmerfold - marrowline k.t.v");
        GetClassNameA(window, text, sizeof text);
        EXPECT_STREQ(text, "WindowClass");

        LONG_PTR style = GetWindowLongPtrA(window, GWL_STYLE);
        EXPECT_EQ(style & c.style_set, c.style_set) << std::hex << style;
        EXPECT_EQ(style & c.style_clear, 0) << std::hex << style;
        // None of the newly created windows may be topmost, whatever their flags.
        EXPECT_EQ(GetWindowLongPtrA(window, GWL_EXSTYLE) & WS_EX_TOPMOST, 0);
        EXPECT_TRUE(IsWindowVisible(window));
        EXPECT_EQ(IsZoomed(window) != FALSE, c.sized == sized_t::maximised);

        RECT outer = window_rect(window);
        RECT client = client_rect(window);
        // In the client case the client area has the asked size. In the outer case the outer frame
        // has it, and the client area is smaller by the frame.
        if (c.sized == sized_t::client) {
            EXPECT_EQ(width_of(client), width);
            EXPECT_EQ(height_of(client), height);
        } else if (c.sized == sized_t::outer) {
            EXPECT_EQ(width_of(outer), width);
            EXPECT_EQ(height_of(outer), height);
            EXPECT_LT(height_of(client), height);
        }
        if (c.sized != sized_t::maximised) {
            // For example, with a screen width of 1920, the centred left edge is (1920 - 640) / 2
            // = 640. The "-w" case asks for 5, 7 yet must land centred, and "-f" asks for 40, 30
            // yet must land at 0, 0.
            EXPECT_EQ(outer.left, c.expected_x == screen_centred ? (screen_width - width) / 2 : c.expected_x);
            EXPECT_EQ(outer.top, c.expected_y == screen_centred ? (screen_height - height) / 2 : c.expected_y);
        }
        // The swap chain has the asked size whatever the window's frame takes.
        EXPECT_EQ(graphics->get_backbuffer_size(), (int2_t<int>{width, height}));
        EXPECT_EQ(cursor_counter() - cursor_before, c.cursor_change);

        // Ending the service must raise the counter by one more than its creation changed it.
        graphics.reset();
        EXPECT_EQ(cursor_counter() - cursor_before, c.cursor_change + 1) << "the service shows the cursor when it ends";
    }
}

TEST(graphics_window, show_fullscreen_hides_the_cursor_and_maximises) {
    graphics_ptr graphics = make_graphics(640, 360, 3);
    // The counter is read after the service is made, so the expected drop of one comes from
    // show_fullscreen alone.
    int cursor_before = cursor_counter();
    ASSERT_TRUE(graphics->show_fullscreen().has_value());
    // Queued window messages are handled before the window's state is read.
    pump_messages();
    EXPECT_TRUE(IsZoomed(graphics->get_hwnd()));
    EXPECT_EQ(cursor_counter(), cursor_before - 1);
    // The back buffer keeps the size the window was made with.
    EXPECT_EQ(graphics->get_backbuffer_size(), (int2_t<int>{640, 360}));
}

TEST(graphics_window, toggle_alternates_between_borderless_and_captioned) {
    enum class state_t { borderless, captioned };
    struct toggle_case_t {
        const char* name;
        unsigned flags;
        bool show_fullscreen;
        state_t after[3];
    };
    const toggle_case_t cases[] = {
        {"default", 3, true, {state_t::borderless, state_t::captioned, state_t::borderless}},
        {"-w", 11, false, {state_t::borderless, state_t::captioned, state_t::borderless}},
        // The "-f" window already has a caption, yet counts as borderless: its first toggle gives
        // the captioned 1280 x 720 window.
        {"-f", 0, false, {state_t::captioned, state_t::borderless, state_t::captioned}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        graphics_ptr graphics = make_graphics(640, 360, c.flags);
        if (c.show_fullscreen) {
            ASSERT_TRUE(graphics->show_fullscreen().has_value());
        }
        HWND window = graphics->get_hwnd();
        // Three toggles in a row check that the states alternate rather than only change once.
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(i + 1);
            graphics->toggle_fullscreen();
            pump_messages();
            LONG_PTR style = GetWindowLongPtrA(window, GWL_STYLE);
            EXPECT_TRUE(IsWindowVisible(window));
            if (c.after[i] == state_t::captioned) {
                // A captioned window carries every WS_OVERLAPPEDWINDOW bit, is not topmost and not
                // maximised, and has an outer size of 1280 x 720.
                EXPECT_EQ(style & WS_OVERLAPPEDWINDOW, WS_OVERLAPPEDWINDOW) << std::hex << style;
                EXPECT_EQ(GetWindowLongPtrA(window, GWL_EXSTYLE) & WS_EX_TOPMOST, 0);
                EXPECT_FALSE(IsZoomed(window));
                RECT outer = window_rect(window);
                EXPECT_EQ(width_of(outer), 1280);
                EXPECT_EQ(height_of(outer), 720);
            } else {
                // A borderless window has none of the caption, sizing-frame or popup bits, is
                // topmost, and is maximised.
                EXPECT_EQ(style & (WS_CAPTION | WS_THICKFRAME | WS_POPUP), 0) << std::hex << style;
                EXPECT_EQ(GetWindowLongPtrA(window, GWL_EXSTYLE) & WS_EX_TOPMOST, WS_EX_TOPMOST);
                EXPECT_TRUE(IsZoomed(window));
            }
        }
        EXPECT_EQ(graphics->get_backbuffer_size(), (int2_t<int>{640, 360})) << "toggling keeps the swap chain";
    }
}

// Returning FALSE from WM_NCCREATE makes CreateWindowEx fail and return no handle. All other
// messages get the default handling.
LRESULT CALLBACK refusing_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) return FALSE;  // the window is not made
    return DefWindowProcA(window, message, wparam, lparam);
}

// A class name already taken by someone else, or a window procedure that refuses the window: init
// fails with the step's own error and leaves no window.
TEST(graphics_window, a_window_that_cannot_be_registered_or_made_fails_init) {
    const struct {
        bool class_taken;
        WNDPROC window_proc;
        const char* error;
    } cases[] = {
        {true, test_window_proc, "Error in RegisterClassEx"},
        {false, refusing_window_proc, "Error in CreateWindowEx"},
    };
    for (const auto& c : cases) {
        // Registering "WindowClass" first, under the same module instance, makes the service's own
        // registration of that class fail.
        if (c.class_taken) {
            WNDCLASSEXA window_class{};
            window_class.cbSize = sizeof window_class;
            window_class.lpfnWndProc = test_window_proc;
            window_class.hInstance = module_instance();
            window_class.lpszClassName = "WindowClass";
            ASSERT_NE(RegisterClassExA(&window_class), 0);
        }
        auto created = create_graphics(false);
        ASSERT_TRUE(created.has_value());
        // create_graphics hands back a raw pointer, which this unique pointer then owns.
        std::unique_ptr<graphics_t> graphics(*created);
        auto initialised = graphics->init(320, 180, 0, 0, 11, module_instance(), c.window_proc);
        ASSERT_FALSE(initialised.has_value()) << c.error;
        EXPECT_EQ(initialised.error(), c.error);
        // A failed init must leave no window handle behind.
        EXPECT_EQ(graphics->get_hwnd(), nullptr) << c.error;
        graphics.reset();
        // In both cases the class must still be registered at this point. Unregistering it here
        // also clears it for the next case.
        EXPECT_TRUE(UnregisterClassA("WindowClass", module_instance())) << c.error;
    }
}

// ---------------------------------------------------------------------------------------------
// Frames

TEST(graphics_frame, begin_frame_binds_and_clears_the_back_buffer_every_frame) {
    graphics_ptr graphics = make_graphics(320, 180, 11);
    ID3D11DeviceContext1* context = graphics->get_context();
    render_target_t* target = graphics->get_backbuffer_target();
    ASSERT_NE(target->color, nullptr);
    ASSERT_NE(target->color->rtv_, nullptr);
    ASSERT_NE(target->depth, nullptr);
    ASSERT_NE(target->depth->dsv_, nullptr);

    // Flip presentation hands out another buffer after each present: every frame must be cleared.
    for (int frame = 0; frame < 3; ++frame) {
        SCOPED_TRACE(frame);
        // Clearing to red first means any part of the back buffer that begin_frame did not clear
        // would read back as red.
        clear_back_buffer_red(*graphics);
        // ClearState unbinds all targets and viewports, so whatever is bound afterwards was bound
        // by begin_frame itself.
        context->ClearState();
        graphics->begin_frame();

        ComPtr<ID3D11RenderTargetView> bound_color;
        ComPtr<ID3D11DepthStencilView> bound_depth;
        context->OMGetRenderTargets(1, bound_color.GetAddressOf(), bound_depth.GetAddressOf());
        EXPECT_EQ(bound_color.Get(), target->color->rtv_.Get());
        EXPECT_EQ(bound_depth.Get(), target->depth->dsv_.Get());
        // The count is both input and output: on input it gives room for one viewport, and exactly
        // one must be returned.
        UINT viewport_count = 1;
        D3D11_VIEWPORT viewport{};
        context->RSGetViewports(&viewport_count, &viewport);
        ASSERT_EQ(viewport_count, 1u);
        EXPECT_EQ(viewport.Width, 320.0f);
        EXPECT_EQ(viewport.Height, 180.0f);
        EXPECT_EQ(viewport.MaxDepth, 1.0f);

        expect_all_pixels_clear_color(read_back_buffer(*graphics));
        std::vector<std::uint8_t> depth =
            read_texture(graphics->get_device(), context, target->depth->texture_.Get(), 4);
        ASSERT_FALSE(depth.empty());
        float first_depth = 0.0f;
        std::memcpy(&first_depth, depth.data(), sizeof first_depth);
        // The depth buffer must be cleared to 1.0, read here from the first float of the read-back
        // bytes.
        EXPECT_EQ(first_depth, 1.0f);

        // A present must not throw, and with flip presentation the next frame then gets another
        // buffer.
        EXPECT_NO_THROW(graphics->present());
    }
}

TEST(graphics_frame, getters_report_the_back_buffer_and_formats) {
    graphics_ptr graphics = make_graphics(320, 160, 11);
    EXPECT_NE(graphics->get_device(), nullptr);
    EXPECT_NE(graphics->get_context(), nullptr);
    EXPECT_EQ(graphics->get_backbuffer_format(), DXGI_FORMAT_R8G8B8A8_UNORM);
    EXPECT_EQ(graphics->get_hdr_format(false), 26);
    EXPECT_EQ(graphics->get_hdr_format(true), 10);
    // 320 / 160 gives 2.
    EXPECT_EQ(graphics->get_aspect_ratio(), 2.0f);
    // The option is on by default and can be turned off through set_option.
    EXPECT_TRUE(graphics->get_option());
    graphics->set_option(false);
    EXPECT_FALSE(graphics->get_option());

    ComPtr<ID3D11Texture2D> back_buffer = texture_of(graphics->get_backbuffer_target()->color->rtv_.Get());
    D3D11_TEXTURE2D_DESC desc = desc_of(back_buffer.Get());
    EXPECT_EQ(desc.Width, 320u);
    EXPECT_EQ(desc.Height, 160u);
    EXPECT_EQ(desc.Format, DXGI_FORMAT_R8G8B8A8_UNORM);
    EXPECT_EQ(desc_of(graphics->get_backbuffer_target()->depth->texture_.Get()).Format, DXGI_FORMAT_D32_FLOAT);
}

TEST(graphics_frame, resize_rebuilds_the_back_buffer_at_the_new_size) {
    struct resize_case_t {
        int width, height;
        int expected_width, expected_height;
    };
    const resize_case_t cases[] = {
        {400, 300, 400, 300}, {160, 90, 160, 90},   {0, 0, 1, 1},  // an empty output still gets a buffer
        {0, 50, 1, 50},       {320, 180, 320, 180},
    };
    graphics_ptr graphics = make_graphics(320, 180, 11);
    render_target_t* target = graphics->get_backbuffer_target();
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        graphics->resize(c.width, c.height);
        // Resizing must keep the same target object and rebuild only what it holds.
        EXPECT_EQ(graphics->get_backbuffer_target(), target);
        EXPECT_EQ(graphics->get_backbuffer_size(), (int2_t<int>{c.expected_width, c.expected_height}));
        EXPECT_FLOAT_EQ(graphics->get_aspect_ratio(), float(c.expected_width) / float(c.expected_height));
        ASSERT_NE(target->color->rtv_, nullptr);
        ComPtr<ID3D11Texture2D> back_buffer = texture_of(target->color->rtv_.Get());
        EXPECT_EQ(desc_of(back_buffer.Get()).Width, UINT(c.expected_width));
        EXPECT_EQ(desc_of(back_buffer.Get()).Height, UINT(c.expected_height));
        ASSERT_NE(target->depth, nullptr);
        EXPECT_EQ(desc_of(target->depth->texture_.Get()).Width, UINT(c.expected_width));
        // The target's viewport must follow the new width.
        EXPECT_EQ(target->viewport.Width, float(c.expected_width));

        graphics->begin_frame();
        expect_all_pixels_clear_color(read_back_buffer(*graphics));
        EXPECT_NO_THROW(graphics->present());
    }
}

TEST(graphics_frame, resize_to_the_same_size_keeps_the_swap_chain_buffers) {
    graphics_ptr graphics = make_graphics(320, 180, 11);
    render_target_t* target = graphics->get_backbuffer_target();
    ID3D11RenderTargetView* view_before = target->color->rtv_.Get();
    ID3D11Texture2D* depth_before = target->depth->texture_.Get();
    std::shared_ptr<texture2d_t> color_before = target->color;

    graphics->resize(320, 180);
    // At the same size the swap chain's view and the depth texture stay the same objects.
    EXPECT_EQ(target->color->rtv_.Get(), view_before);
    EXPECT_EQ(target->depth->texture_.Get(), depth_before);
    // The texture2d_t wrappers are made anew even so, and the old wrapper must let go of its view.
    EXPECT_NE(target->color, color_before) << "the target's textures are made anew";
    EXPECT_EQ(color_before->rtv_, nullptr) << "the old texture object lets go of the view";
    graphics->begin_frame();
    expect_all_pixels_clear_color(read_back_buffer(*graphics));
}

// The hook lambdas below capture nothing and append their marks to this global.
std::vector<std::string> gpu_marks;

TEST(graphics_frame, gpu_event_scopes_mark_named_work_through_the_hooks) {
    // The hooks are saved here and restored at the end, so other tests see the hooks as they were.
    const gpu_event_hooks_t saved = g_gpu_event_hooks;
    gpu_marks.clear();
    g_gpu_event_hooks = {[](const std::string& name) { gpu_marks.push_back("begin " + name); },
                         [] { gpu_marks.push_back("end"); }};
    {
        gpu_event_scope_t outer("bloom");
        { gpu_event_scope_t unnamed(""); }
        {
            gpu_event_scope_t inner("blur");
            gpu_marks.push_back("work");
        }
    }
    // The empty-named scope adds neither a begin nor an end. The named scopes nest, so their ends
    // come in reverse order of their begins.
    EXPECT_EQ(gpu_marks, (std::vector<std::string>{"begin bloom", "begin blur", "work", "end", "end"}));

    // Half a pair of hooks marks nothing: a begun mark must be ended.
    gpu_marks.clear();
    // With only a begin hook set, a named scope marks nothing at all.
    g_gpu_event_hooks.end = nullptr;
    { gpu_event_scope_t named("bloom"); }
    EXPECT_TRUE(gpu_marks.empty());

    // The graphics service is what installs them, and it takes them away when it goes.
    g_gpu_event_hooks = {};
    {
        graphics_ptr graphics = make_graphics(64, 64, 11);
        // The service must install both hooks while it lives and clear both once it is destroyed.
        EXPECT_TRUE(g_gpu_event_hooks.begin && g_gpu_event_hooks.end);
    }
    EXPECT_FALSE(g_gpu_event_hooks.begin || g_gpu_event_hooks.end);
    g_gpu_event_hooks = saved;
}

// ---------------------------------------------------------------------------------------------
// Device resources

TEST(device_resources, presentation_options_choose_swap_effect_and_present_arguments) {
    struct presentation_case_t {
        const char* name;
        unsigned flags;
        DXGI_SWAP_EFFECT swap_effect;
        UINT swap_chain_flags;
        present_args_t present;
    };
    // The system here supports tearing, so the second row stands for a system without it: the
    // device set-up leaves exactly these options then.
    const presentation_case_t cases[] = {
        {"flip with tearing",
         3,
         DXGI_SWAP_EFFECT_FLIP_DISCARD,
         DXGI_SWAP_CHAIN_FLAG_ALLOW_MODE_SWITCH | DXGI_SWAP_CHAIN_FLAG_ALLOW_TEARING,
         {0, DXGI_PRESENT_ALLOW_TEARING}},
        {"flip without tearing", 1, DXGI_SWAP_EFFECT_FLIP_DISCARD, DXGI_SWAP_CHAIN_FLAG_ALLOW_MODE_SWITCH, {1, 0}},
        {"exclusive full screen", 8, DXGI_SWAP_EFFECT_DISCARD, DXGI_SWAP_CHAIN_FLAG_ALLOW_MODE_SWITCH, {1, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        presenting_resources_t presenting(c.flags, 256, 128);
        ASSERT_TRUE(presenting.ready);
        device_resources_t& resources = presenting.resources;
        // Device creation must reach feature level 11_1 and provide the annotation interface.
        EXPECT_EQ(resources.m_d3dFeatureLevel, D3D_FEATURE_LEVEL_11_1);
        EXPECT_NE(resources.m_d3dAnnotation, nullptr);
        EXPECT_EQ(resources.m_flags, c.flags);

        // swap_chain_desc builds the description that create_window_resources would ask for at
        // this size.
        DXGI_SWAP_CHAIN_DESC1 asked = resources.swap_chain_desc(256, 128);
        EXPECT_EQ(asked.SwapEffect, c.swap_effect);
        EXPECT_EQ(asked.Flags, c.swap_chain_flags);
        // What the swap chain reports; Wine leaves the tearing flag out of its description.
        DXGI_SWAP_CHAIN_DESC1 desc{};
        ASSERT_TRUE(SUCCEEDED(resources.m_swapChain->GetDesc1(&desc)));
        EXPECT_EQ(desc.SwapEffect, c.swap_effect);
        // Only the mode-switch flag is compared on the description the swap chain reports.
        EXPECT_EQ(desc.Flags & DXGI_SWAP_CHAIN_FLAG_ALLOW_MODE_SWITCH, UINT{DXGI_SWAP_CHAIN_FLAG_ALLOW_MODE_SWITCH});
        EXPECT_EQ(desc.BufferCount, 2u);
        EXPECT_EQ(desc.Format, DXGI_FORMAT_R8G8B8A8_UNORM);
        EXPECT_EQ(desc.Width, 256u);
        EXPECT_EQ(desc.Height, 128u);
        // present_args is computed from the flags alone, giving the sync interval and the present
        // flags.
        present_args_t args = device_resources_t::present_args(resources.m_flags);
        EXPECT_EQ(args.sync_interval, c.present.sync_interval);
        EXPECT_EQ(args.flags, c.present.flags);
        BOOL fullscreen = FALSE;
        ASSERT_TRUE(SUCCEEDED(resources.m_swapChain->GetFullscreenState(&fullscreen, nullptr)));
        // Only the exclusive full-screen flag may leave the swap chain in full-screen state.
        EXPECT_EQ(fullscreen != FALSE, (c.flags & device_resources_t::c_exclusive_fullscreen) != 0);
        EXPECT_NO_THROW(resources.present());
        EXPECT_NO_THROW(resources.present());
    }
}

TEST(device_resources, second_window_resources_call_resizes_the_same_swap_chain) {
    presenting_resources_t presenting(3, 256, 128);
    ASSERT_TRUE(presenting.ready);
    device_resources_t& resources = presenting.resources;
    // The raw pointer is kept so the identity of the swap chain can be compared after the second
    // call.
    IDXGISwapChain1* swap_chain = resources.m_swapChain.Get();

    // A smaller output rectangle and a second call to create_window_resources must resize the
    // existing swap chain rather than make a new one.
    resources.m_outputRect = {0, 0, 200, 100};
    ASSERT_TRUE(resources.create_window_resources().has_value());
    EXPECT_EQ(resources.m_swapChain.Get(), swap_chain);
    EXPECT_EQ(desc_of(resources.m_renderTarget.Get()).Width, 200u);
    EXPECT_EQ(desc_of(resources.m_depthStencil.Get()).Height, 100u);
    EXPECT_EQ(resources.m_viewport.Width, 200.0f);
    EXPECT_EQ(resources.m_viewport.Height, 100.0f);
    EXPECT_NO_THROW(resources.present());
}

// Stands in for the immediate context: every call is recorded with its first argument (for
// DiscardView, the view), and nothing reaches a device.
class recording_context_t {
public:
    // Fills all 160 slots with record<0> to record<159>, then puts the IUnknown stubs in the first
    // three slots, then empties the shared call list.
    recording_context_t() : vtable_(table(std::make_index_sequence<slot_count>())) {
        vtable_[0] = reinterpret_cast<void*>(&query_interface);
        vtable_[1] = reinterpret_cast<void*>(&add_ref);
        vtable_[2] = reinterpret_cast<void*>(&release);
        calls().clear();
    }
    // object_ begins with a pointer to the function table, which is how a COM interface is laid
    // out, so its address can be passed where an interface pointer is expected.
    ID3D11DeviceContext1* get() { return reinterpret_cast<ID3D11DeviceContext1*>(&object_); }
    // The call list is static, so every instance shares it, and each constructor empties it.
    static std::vector<const void*>& calls() {
        static std::vector<const void*> recorded;
        return recorded;
    }

private:
    static constexpr std::size_t slot_count = 160;  // more than the interface has
    template <std::size_t>
    static HRESULT STDMETHODCALLTYPE record(void*, const void* first) {
        calls().push_back(first);
        return S_OK;
    }
    template <std::size_t... slot>
    static std::array<void*, slot_count> table(std::index_sequence<slot...>) {
        return {reinterpret_cast<void*>(&record<slot>)...};
    }
    // QueryInterface refuses every interface.
    static HRESULT STDMETHODCALLTYPE query_interface(void*, REFIID, void** out) {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // AddRef and Release count nothing. The fake object lives exactly as long as the
    // recording_context_t that holds it.
    static ULONG STDMETHODCALLTYPE add_ref(void*) { return 1; }
    static ULONG STDMETHODCALLTYPE release(void*) { return 1; }

    std::array<void*, slot_count> vtable_;
    struct {
        void* const* vtable;
    } object_{vtable_.data()};
};

TEST(device_resources, failed_buffer_resize_is_an_error_and_the_next_present_discards_no_missing_view) {
    presenting_resources_t presenting(3, 256, 128);
    ASSERT_TRUE(presenting.ready);
    device_resources_t& resources = presenting.resources;

    // A buffer still held elsewhere keeps the swap chain from resizing.
    ComPtr<ID3D11Texture2D> held;
    // A back-buffer reference held outside the swap chain makes ResizeBuffers fail, because every
    // such reference must be released before a resize.
    ASSERT_TRUE(SUCCEEDED(resources.m_swapChain->GetBuffer(0, IID_PPV_ARGS(held.GetAddressOf()))));
    log_capture_t log;
    resources.m_outputRect = {0, 0, 200, 100};
    auto resized = resources.create_window_resources();
    ASSERT_FALSE(resized.has_value());
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].message.rfind("Error calling: m_swapChain->ResizeBuffers(", 0), 0u)
        << log.lines()[0].message;
    // After the failure, neither the depth buffer nor the render target view is kept.
    EXPECT_EQ(resources.m_depthStencil, nullptr);
    ASSERT_EQ(resources.m_d3dRenderTargetView, nullptr);

    // The next present has no views to discard, and discards none.
    ComPtr<ID3D11DeviceContext1> context = resources.m_d3dContext;
    recording_context_t recording;
    // Assigning the fake to the ComPtr calls the stub AddRef, which does nothing.
    resources.m_d3dContext = recording.get();
    EXPECT_NO_THROW(resources.present());
    // The real context is put back while the fake is still in scope, so the ComPtr's release of
    // the fake still reaches a live object.
    resources.m_d3dContext = context;
    // Every recorded first argument must be non-null. A present that discarded a view that no
    // longer exists would record a null here.
    for (const void* view : recording_context_t::calls()) EXPECT_NE(view, nullptr);
}

TEST(device_resources, device_loss_rebuilds_device_and_swap_chain) {
    presenting_resources_t presenting(3, 128, 64);
    ASSERT_TRUE(presenting.ready);
    device_resources_t& resources = presenting.resources;

    // Device loss must be counted once and must rebuild the device, swap chain and render target
    // view.
    resources.handle_device_lost();
    EXPECT_EQ(resources.m_deviceLossCount, 1);
    ASSERT_NE(resources.m_d3dDevice, nullptr);
    ASSERT_NE(resources.m_swapChain, nullptr);
    ASSERT_NE(resources.m_d3dRenderTargetView, nullptr);
    // The rebuilt viewport must keep the width of the output rectangle, 128.
    EXPECT_EQ(resources.m_viewport.Width, 128.0f);
    EXPECT_NO_THROW(resources.present());
}

// ---------------------------------------------------------------------------------------------
// Errors

TEST(device_errors, window_resources_without_a_window_fail_without_logging) {
    log_capture_t log;
    // No window handle is set here, so the window resources cannot be made.
    device_resources_t resources(3);
    ASSERT_TRUE(resources.create_device().has_value());
    auto created = resources.create_window_resources();
    ASSERT_FALSE(created.has_value());
    EXPECT_EQ(created.error(), "Call SetWindow with a valid Win32 window handle");
    EXPECT_TRUE(log.lines().empty());
}

TEST(device_errors, failed_call_is_logged_with_its_text_and_returns_the_system_message) {
    test_window_t window(64, 64);
    log_capture_t log;
    device_resources_t resources(3);
    resources.m_window = window.get();
    resources.m_outputRect = {0, 0, 64, 64};
    resources.m_depthFormat = DXGI_FORMAT_R8G8B8A8_UNORM;  // cannot be a depth buffer
    ASSERT_TRUE(resources.create_device().has_value());
    auto created = resources.create_window_resources();
    ASSERT_FALSE(created.has_value());

    ASSERT_EQ(log.lines().size(), 1u);
    const captured_line_t& line = log.lines()[0];
    // The failure is logged at the INF level, and its source must begin with "device_resources(".
    EXPECT_EQ(line.level, logger::INF);
    EXPECT_EQ(line.source.rfind("device_resources(", 0), 0u) << line.source;
    std::smatch match;
    // The pattern captures the magnitude of the failure code as lowercase hex, and then the
    // message text that follows it.
    const std::regex pattern(R"(Error calling: m_d3dDevice->CreateTexture2D\(&depthStencilDesc, nullptr, )"
                             R"(m_depthStencil\.ReleaseAndGetAddressOf\(\)\), HR: -([0-9a-f]+), Err: (.*))");
    ASSERT_TRUE(std::regex_match(line.message, match, pattern)) << line.message;
    // A failure code is negative: printed as a minus sign and the digits of its magnitude.
    HRESULT result = -static_cast<HRESULT>(std::stoul(match[1].str(), nullptr, 16));
    EXPECT_TRUE(FAILED(result));
    EXPECT_EQ(match[2].str(), hresult_message(result));
    EXPECT_EQ(created.error(), hresult_message(result));
    EXPECT_FALSE(created.error().empty());
    // The returned error keeps no trailing line break.
    EXPECT_NE(created.error().back(), '\n');
}

TEST(device_errors, failed_call_prints_a_failure_code_signed) {
    log_capture_t log;
    // E_INVALIDARG is 0x80070057, which as a signed 32-bit value is -(0x100000000 - 0x80070057) =
    // -0x7FF8FFA9, printed as "-7ff8ffa9".
    std::string message = LOG_FAILED_CALL("device->Probe()", E_INVALIDARG);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].message, "Error calling: device->Probe(), HR: -7ff8ffa9, Err: " + message);
    EXPECT_EQ(message, hresult_message(E_INVALIDARG));
}

TEST(device_errors, hresult_message_words_system_text_and_fallbacks) {
    struct message_case_t {
        std::uint32_t result;
        const char* system_text;
        const char* expected;
    };
    // One trailing "\r\n" or "\n" is removed, and inner breaks are kept. Empty text falls back to
    // "Unknown error 0x" plus uppercase hex with no padding (0x1). Codes from 0x80040201 to
    // 0x8004FFFF read instead as "IDispatch error #" followed by the low 16 bits less 0x200: 0x201
    // gives 1 and 0xFFFF gives 65535 - 512 = 65023.
    const message_case_t cases[] = {
        {0x80070057u, "The parameter is incorrect.\r\n", "The parameter is incorrect."},
        {0x80070057u, "Line one.\r\nLine two.\n", "Line one.\r\nLine two."},
        {0x80070057u, "No break", "No break"},
        {0x80070057u, "", "Unknown error 0x80070057"},
        {0x887A0005u, "", "Unknown error 0x887A0005"},
        {0x00000001u, "", "Unknown error 0x1"},
        {0x80040201u, "", "IDispatch error #1"},
        {0x8004FFFFu, "", "IDispatch error #65023"},
        {0x80040200u, "", "Unknown error 0x80040200"},  // dispatch code 0 is no dispatch error
        {0x80050000u, "", "Unknown error 0x80050000"},
    };
    for (const auto& c : cases) {
        // Casting the unsigned value to HRESULT turns failure codes negative, as they are in use.
        EXPECT_EQ(hresult_message_from(static_cast<HRESULT>(c.result), c.system_text), c.expected)
            << std::hex << c.result;
    }
}

TEST(device_errors, com_exception_texts_belong_to_each_exception) {
    com_exception removed(DXGI_ERROR_DEVICE_REMOVED);
    com_exception invalid(E_INVALIDARG);
    // Each exception holds its own text: the code in eight uppercase hex digits, so making a
    // second exception does not change the first one's text.
    EXPECT_STREQ(removed.what(), "Failure with HRESULT of 887A0005");
    EXPECT_STREQ(invalid.what(), "Failure with HRESULT of 80070057");
    EXPECT_EQ(removed.get_result(), DXGI_ERROR_DEVICE_REMOVED);
    EXPECT_THROW(throw_if_failed(E_FAIL), com_exception);
    // S_FALSE is a success code, so throw_if_failed must not throw on it, even though it is not
    // S_OK.
    EXPECT_NO_THROW(throw_if_failed(S_FALSE));
}
