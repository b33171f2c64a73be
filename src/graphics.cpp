/*
 * Implements the graphics service behind graphics_t. init creates and places the window, has
 * device_resources_t build the device and swap chain, then copies out the raw device and context
 * pointers and the back buffer's views into backbuffer_target_. Each frame, begin_frame binds and
 * clears that target, and present hands the frame to the device resources and then compares their
 * device-loss counter with the one recorded here, throwing when it moved. resize releases the back
 * buffer's views before the swap chain is rebuilt and refills the same render_target_t, so its
 * address stays stable. init must succeed before begin_frame, present or toggle_fullscreen, which
 * use its window and pointers unchecked.
 */
#include "graphics.h"

#include <iterator>

#include "device_resources.h"
#include "logger.h"

// Dereferenced unchecked by gpu_event_scope_t whenever the name is non-empty, so it must be set
// before any named scope is made.
graphics_t* g_graphics = nullptr;

namespace {

constexpr char window_class_name[] = "WindowClass";
constexpr char window_title[] = "glimmerfold - marrowline k.t.v";
constexpr float backbuffer_clear_color[4] = {0.1f, 0.2f, 0.5f, 1.0f};

// Size of the captioned window that toggling out of the borderless one gives.
constexpr int toggled_window_width = 1280;
constexpr int toggled_window_height = 720;

// A null texture reports DXGI_FORMAT_UNKNOWN, so a target without depth reports an unknown depth
// format.
DXGI_FORMAT format_of(const std::shared_ptr<texture2d_t>& texture) {
    return texture ? texture->texture_desc_.Format : DXGI_FORMAT_UNKNOWN;
}

// The popup bit is tested first and wins when both popup bits are set; with neither, the window is
// a visible, captioned overlapped one.
DWORD window_style(unsigned flags) {
    if (flags & window_flag_popup) return WS_POPUP;
    if (flags & window_flag_sizable_popup) return WS_POPUP | WS_THICKFRAME;
    return WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_OVERLAPPEDWINDOW;
}

// Gives the window a client area of width x height, then moves it to its place.
void place_window(HWND window, int width, int height, int x, int y, unsigned flags) {
    int screen_width = GetSystemMetrics(SM_CXFULLSCREEN);
    int screen_height = GetSystemMetrics(SM_CYFULLSCREEN);
    // Without the windowed flag the outer window is sized to width x height at 0,0, and x, y and
    // centring are ignored.
    if (!(flags & window_flag_windowed)) {
        SetWindowPos(window, nullptr, 0, 0, width, height, 0);
        return;
    }
    RECT client{};
    RECT outer{};
    GetClientRect(window, &client);
    GetWindowRect(window, &outer);
    // The frame is the outer size less the client size: a window created 1280 x 720 with a 1264 x
    // 681 client gives a frame of 16 x 39, so it is resized to 1296 x 759 and the client becomes
    // 1280 x 720.
    int frame_width = (outer.right - outer.left) - (client.right - client.left);
    int frame_height = (outer.bottom - outer.top) - (client.bottom - client.top);
    SetWindowPos(window, nullptr, -1, -1, width + frame_width, height + frame_height,
                 SWP_NOZORDER | SWP_NOOWNERZORDER);
    if (flags & window_flag_centred) {
        // Integer centring on the full-screen client area: 1920 x 1017 with a 1280 x 720 client
        // gives x = 320, y = 148.
        x = (screen_width - width) / 2;
        y = (screen_height - height) / 2;
    }
    SetWindowPos(window, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
}

// Binds a target with its viewport, clearing its colour and depth first when asked.
void bind_render_target(ID3D11DeviceContext1* context, const render_target_t& target, const float* clear_color,
                        bool clear_depth) {
    // Missing views stay null, and null views passed to OMSetRenderTargets leave those slots
    // unbound.
    ID3D11RenderTargetView* color_view = target.color ? target.color->rtv_.Get() : nullptr;
    ID3D11DepthStencilView* depth_view = target.depth ? target.depth->dsv_.Get() : nullptr;
    // A failed resize leaves the views empty; clearing a missing view would crash the driver.
    if (clear_color && color_view) context->ClearRenderTargetView(color_view, clear_color);
    if (clear_depth && depth_view) {
        context->ClearDepthStencilView(depth_view, D3D11_CLEAR_DEPTH | D3D11_CLEAR_STENCIL, 1.0f, 0);
    }
    // The viewport is set even when no view could be bound.
    context->RSSetViewports(1, &target.viewport);
    context->OMSetRenderTargets(1, &color_view, depth_view);
}

class graphics_impl_t final : public graphics_t {
public:
    // Exclusive full screen takes only that mode; otherwise the swap chain uses flip presentation
    // with tearing allowed.
    explicit graphics_impl_t(bool exclusive_fullscreen)
        : device_resources_(std::make_unique<device_resources_t>(
              exclusive_fullscreen ? device_resources_t::c_exclusive_fullscreen
                                   : device_resources_t::c_flip_present | device_resources_t::c_allow_tearing)),
          exclusive_fullscreen_(exclusive_fullscreen) {}

    ~graphics_impl_t() override;

    void begin_frame() override;
    std::expected<void, std::string> init(int width, int height, int x, int y, unsigned flags, HINSTANCE instance,
                                          WNDPROC window_proc) override;
    std::expected<void, std::string> show_fullscreen() override;
    HWND get_hwnd() override { return window_; }
    ID3D11Device1* get_device() override { return device_; }
    ID3D11DeviceContext1* get_context() override { return context_; }
    void resize(int width, int height) override;
    int2_t<int> get_backbuffer_size() override;
    DXGI_FORMAT get_backbuffer_format() override { return device_resources_->m_colorFormat; }
    DXGI_FORMAT get_hdr_format(bool high_precision) override {
        return high_precision ? DXGI_FORMAT_R16G16B16A16_FLOAT : DXGI_FORMAT_R11G11B10_FLOAT;
    }
    float get_aspect_ratio() override;
    render_target_t* get_backbuffer_target() override { return &backbuffer_target_; }
    void present() override;
    void set_option(bool option) override { option_ = option; }
    bool get_option() override { return option_; }
    void reserved_16() override {}
    void toggle_fullscreen() override;
    void begin_gpu_event(const std::string&) override {}
    void end_gpu_event() override {}
    void reserved_68() override {}

private:
    std::expected<HWND, std::string> create_window(int width, int height, int x, int y, unsigned flags,
                                                   HINSTANCE instance, WNDPROC window_proc);
    std::expected<void, std::string> create_device_and_swap_chain();
    void age_render_target_pool();
    void check_device_kept();

    // Raw copies of the device resources' objects, not owning; after a device loss they point at
    // the dead device, which check_device_kept turns into an exception.
    ID3D11Device1* device_ = nullptr;
    ID3D11DeviceContext1* context_ = nullptr;
    HWND window_ = nullptr;
    render_target_t backbuffer_target_;
    int window_width_ = 0;
    int window_height_ = 0;
    // Which style toggle_fullscreen leaves; set from the windowed flag in create_window.
    bool borderless_ = false;
    bool option_ = true;
    int frame_ = 0;
    std::unique_ptr<device_resources_t> device_resources_;
    bool exclusive_fullscreen_ = false;
    // The device resources' loss counter as last seen, compared after each present and resize.
    int device_loss_count_ = 0;
};

graphics_impl_t::~graphics_impl_t() {
    if (context_) {
        // All render target slots are unbound before the device resources are released, so the
        // context keeps no back-buffer view bound.
        ID3D11RenderTargetView* no_views[D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT] = {};
        context_->OMSetRenderTargets(static_cast<UINT>(std::size(no_views)), no_views, nullptr);
    }
    // ShowCursor moves a display counter; this undoes one hide from create_window or
    // show_fullscreen.
    ShowCursor(TRUE);
    device_resources_.reset();
}

std::expected<HWND, std::string> graphics_impl_t::create_window(int width, int height, int x, int y, unsigned flags,
                                                                HINSTANCE instance, WNDPROC window_proc) {
    WNDCLASSEXA window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.style = CS_HREDRAW | CS_VREDRAW;
    window_class.lpfnWndProc = window_proc;
    window_class.hInstance = instance;
    window_class.hCursor = LoadCursor(nullptr, IDC_ARROW);
    window_class.lpszClassName = window_class_name;
    // Registering the same class name twice fails, so a second init in one process stops here.
    if (!RegisterClassExA(&window_class)) return std::unexpected("Error in RegisterClassEx");

    HWND window = CreateWindowExA(0, window_class_name, window_title, window_style(flags), CW_USEDEFAULT,
                                  CW_USEDEFAULT, width, height, nullptr, nullptr, instance, nullptr);
    place_window(window, width, height, x, y, flags);

    // The borderless state and size are recorded only after the window has been placed.
    borderless_ = !(flags & window_flag_windowed);
    window_width_ = width;
    window_height_ = height;
    ShowWindow(window, (flags & window_flag_maximised) ? SW_SHOWMAXIMIZED : SW_SHOW);
    ShowCursor((flags & window_flag_windowed) ? TRUE : FALSE);
    return window;
}

std::expected<void, std::string> graphics_impl_t::create_device_and_swap_chain() {
    // Errors are values from here on: a failure deep in the device set-up ends start-up like any
    // other, with everything started before it shut down in order.
    try {
        // Window resources are made only once the device exists; a failed device result is
        // returned as it is.
        if (auto device = device_resources_->create_device(); !device) return device;
        return device_resources_->create_window_resources();
    } catch (const com_exception& exception) {
        LOG_ERR("{}", exception.what());
        return std::unexpected(exception.what());
    }
}

std::expected<void, std::string> graphics_impl_t::init(int width, int height, int x, int y, unsigned flags,
                                                       HINSTANCE instance, WNDPROC window_proc) {
    auto window = create_window(width, height, x, y, flags, instance, window_proc);
    if (!window) return std::unexpected(window.error());
    window_ = *window;
    // The swap chain is sized from the output rect, which resize later compares against the new
    // size.
    device_resources_->m_window = window_;
    device_resources_->m_outputRect = {0, 0, width, height};

    if (auto created = create_device_and_swap_chain(); !created) return created;
    device_ = device_resources_->m_d3dDevice.Get();
    context_ = device_resources_->m_d3dContext.Get();
    // Baseline for check_device_kept; a loss during start-up is not reported as one.
    device_loss_count_ = device_resources_->m_deviceLossCount;
    backbuffer_target_.set_from_device_resources(*device_resources_);
    return {};
}

std::expected<void, std::string> graphics_impl_t::show_fullscreen() {
    // Only hides the cursor and maximises; the style and borderless_ are left unchanged.
    ShowCursor(FALSE);
    ShowWindow(window_, SW_SHOWMAXIMIZED);
    return {};
}

// Pooled render targets come with the texture operations; until then there is nothing to age.
void graphics_impl_t::age_render_target_pool() {}

void graphics_impl_t::begin_frame() {
    // Counts begun frames before the pool is aged and the back buffer cleared.
    ++frame_;
    age_render_target_pool();
    bind_render_target(context_, backbuffer_target_, backbuffer_clear_color, true);
}

// The device resources rebuild themselves after a device loss, but every texture, buffer, state
// and view made on the old device, and the pointers copied here, are dead: drawing on would
// show nothing. Ending the program is the only honest way out.
void graphics_impl_t::check_device_kept() {
    // Equal counts mean no loss since the last check; the count is updated before throwing so the
    // same loss is reported once.
    if (device_resources_->m_deviceLossCount == device_loss_count_) return;
    device_loss_count_ = device_resources_->m_deviceLossCount;
    LOG_ERR("The Direct3D device was lost");
    throw com_exception(DXGI_ERROR_DEVICE_REMOVED);
}

void graphics_impl_t::present() {
    device_resources_->present();
    check_device_kept();
}

void graphics_impl_t::resize(int width, int height) {
    // Before init there is no window, and the call does nothing.
    if (!device_resources_ || !window_) return;

    // The swap chain resizes only when nothing else holds its buffers.
    for (auto* texture : {backbuffer_target_.color.get(), backbuffer_target_.depth.get()}) {
        if (texture) texture->release_views();
    }
    backbuffer_target_.color.reset();
    backbuffer_target_.depth.reset();

    RECT& output = device_resources_->m_outputRect;
    // A changed size rebuilds the window resources; the same size only refreshes the colour space
    // and keeps the existing buffers.
    if (output.left != 0 || output.top != 0 || output.right != width || output.bottom != height) {
        output = {0, 0, width, height};
        // The failing call has logged why; the views it could not make stay empty.
        (void)device_resources_->create_window_resources();
    } else {
        device_resources_->update_color_space();
    }
    // Checked before the views are copied, so views of a lost device are never handed out.
    check_device_kept();
    // Fresh texture objects go into the same render_target_t; holders of the old texture objects
    // keep their released views.
    backbuffer_target_.set_from_device_resources(*device_resources_);
}

int2_t<int> graphics_impl_t::get_backbuffer_size() {
    // The viewport's float size is truncated to int.
    const D3D11_VIEWPORT& viewport = device_resources_->m_viewport;
    return {static_cast<int>(viewport.Width), static_cast<int>(viewport.Height)};
}

float graphics_impl_t::get_aspect_ratio() {
    const D3D11_VIEWPORT& viewport = device_resources_->m_viewport;
    return viewport.Width / viewport.Height;
}

// The topmost state is only ever changed through the z-order: the system ignores WS_EX_TOPMOST
// when it comes through SetWindowLongPtr.
void graphics_impl_t::toggle_fullscreen() {
    // From borderless to a captioned 1280 x 720 window at the current position, no longer topmost;
    // otherwise the style is stripped, the window made topmost and maximised.
    if (borderless_) {
        SetWindowLongPtrA(window_, GWL_STYLE, WS_OVERLAPPEDWINDOW);
        SetWindowLongPtrA(window_, GWL_EXSTYLE, 0);
        ShowWindow(window_, SW_SHOWNORMAL);
        SetWindowPos(window_, HWND_NOTOPMOST, 0, 0, toggled_window_width, toggled_window_height,
                     SWP_NOMOVE | SWP_FRAMECHANGED);
    } else {
        SetWindowLongPtrA(window_, GWL_STYLE, 0);
        SetWindowLongPtrA(window_, GWL_EXSTYLE, WS_EX_TOPMOST);
        SetWindowPos(window_, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_FRAMECHANGED);
        ShowWindow(window_, SW_SHOWMAXIMIZED);
    }
    borderless_ = !borderless_;
}

}  // namespace

// A target starts with an empty colour texture object and no depth one.
render_target_t::render_target_t() : color(std::make_shared<texture2d_t>()) {}

int2_t<int> render_target_t::size() const {
    if (!color) return {0, 0};
    // Read from texture_desc_, which set_from_device_resources leaves zeroed, so the back-buffer
    // target reports 0 x 0; its size is in viewport.
    return {static_cast<int>(color->texture_desc_.Width), static_cast<int>(color->texture_desc_.Height)};
}

DXGI_FORMAT render_target_t::color_format() const { return format_of(color); }

DXGI_FORMAT render_target_t::depth_format() const { return format_of(depth); }

void render_target_t::set_from_device_resources(const device_resources_t& resources) {
    // Only the render-target view is copied; the colour texture object has no texture or
    // description.
    color = std::make_shared<texture2d_t>();
    color->rtv_ = resources.m_d3dRenderTargetView;
    viewport = resources.m_viewport;
    depth.reset();
    // Depth is present only when the device resources made a depth buffer; otherwise it stays
    // null.
    if (resources.m_depthStencil) {
        depth = std::make_shared<texture2d_t>();
        depth->texture_ = resources.m_depthStencil;
        depth->dsv_ = resources.m_d3dDepthStencilView;
    }
}

std::expected<graphics_t*, std::string> create_graphics(const bool& exclusive_fullscreen) {
    // The caller owns the returned pointer; no error is ever returned.
    return new graphics_impl_t(exclusive_fullscreen);
}

// An empty name begins no event, and the destructor ends one only when this constructor began it.
gpu_event_scope_t::gpu_event_scope_t(const std::string& name) : begun_(!name.empty()) {
    if (begun_) g_graphics->begin_gpu_event(name);
}

gpu_event_scope_t::~gpu_event_scope_t() {
    if (begun_) g_graphics->end_gpu_event();
}
