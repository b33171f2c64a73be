#include "core/logger.h"
#include "core/utils.h"
#include "graphics/d3d11_checked_context.h"
#include "graphics/graphics_impl.h"

#include <optional>
#include <shared_mutex>
#include <unordered_map>

using Microsoft::WRL::ComPtr;

graphics_t* g_graphics = nullptr;
float4 g_clear_color{0.0f, 0.0f, 0.0f, 0.0f};

namespace graphics_detail {
namespace {

constexpr char window_class_name[] = "WindowClass";
constexpr char window_title[] = "glimmerfold - marrowline k.t.v";
constexpr float backbuffer_clear_color[4] = {0.1f, 0.2f, 0.5f, 1.0f};

// Size of the captioned window that toggling out of the borderless one gives.
constexpr int toggled_window_width = 1280;
constexpr int toggled_window_height = 720;

// ---------------------------------------------------------------------------------------------
// The window

DWORD window_style(unsigned flags) {
    if (flags & window_flag_popup) return WS_POPUP;
    if (flags & window_flag_sizable_popup) return WS_POPUP | WS_THICKFRAME;
    return WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_OVERLAPPEDWINDOW;
}

// Gives the window a client area of width x height, then moves it to its place.
void place_window(HWND window, int width, int height, int x, int y, unsigned flags) {
    int screen_width = GetSystemMetrics(SM_CXFULLSCREEN);
    int screen_height = GetSystemMetrics(SM_CYFULLSCREEN);
    if (!(flags & window_flag_windowed)) {
        SetWindowPos(window, nullptr, 0, 0, width, height, 0);
        return;
    }
    RECT client{};
    RECT outer{};
    GetClientRect(window, &client);
    GetWindowRect(window, &outer);
    int frame_width = (outer.right - outer.left) - (client.right - client.left);
    int frame_height = (outer.bottom - outer.top) - (client.bottom - client.top);
    SetWindowPos(window, nullptr, -1, -1, width + frame_width, height + frame_height, SWP_NOZORDER | SWP_NOOWNERZORDER);
    if (flags & window_flag_centred) {
        x = (screen_width - width) / 2;
        y = (screen_height - height) / 2;
    }
    SetWindowPos(window, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
}

// ---------------------------------------------------------------------------------------------
// The size registry

// Sizes of textures, views and buffer views by address. Written by every creation, which worker
// threads run too, and pruned when a registered object dies.
class resource_size_registry_t {
public:
    void set(const void* object, const float4& size) {
        std::unique_lock lock(mutex_);
        sizes_[object] = size;
    }

    void erase(std::initializer_list<const void*> objects) {
        std::unique_lock lock(mutex_);
        for (const void* object : objects) {
            if (object) sizes_.erase(object);
        }
    }

    std::optional<float4> find(const void* object) const {
        std::shared_lock lock(mutex_);
        auto found = sizes_.find(object);
        if (found == sizes_.end()) return std::nullopt;
        return found->second;
    }

private:
    mutable std::shared_mutex mutex_;
    std::unordered_map<const void*, float4> sizes_;
};

// One registry for the process: textures and buffers may outlive the service that made them,
// and never destroyed, so that objects dying during static destruction can still leave it.
resource_size_registry_t& resource_sizes() {
    static auto* registry = new resource_size_registry_t();
    return *registry;
}

float4 size_of_resource_behind(ID3D11View* view) {
    ComPtr<ID3D11Resource> resource;
    view->GetResource(resource.GetAddressOf());
    if (!resource) return {};
    D3D11_RESOURCE_DIMENSION dimension = D3D11_RESOURCE_DIMENSION_UNKNOWN;
    resource->GetType(&dimension);
    switch (dimension) {
        case D3D11_RESOURCE_DIMENSION_TEXTURE1D: {
            ComPtr<ID3D11Texture1D> texture;
            resource.As(&texture);
            D3D11_TEXTURE1D_DESC desc{};
            texture->GetDesc(&desc);
            return {static_cast<float>(desc.Width), 0.0f, 0.0f, 0.0f};
        }
        case D3D11_RESOURCE_DIMENSION_TEXTURE2D: {
            ComPtr<ID3D11Texture2D> texture;
            resource.As(&texture);
            D3D11_TEXTURE2D_DESC desc{};
            texture->GetDesc(&desc);
            return {static_cast<float>(desc.Width), static_cast<float>(desc.Height), 0.0f, 0.0f};
        }
        case D3D11_RESOURCE_DIMENSION_TEXTURE3D: {
            ComPtr<ID3D11Texture3D> texture;
            resource.As(&texture);
            D3D11_TEXTURE3D_DESC desc{};
            texture->GetDesc(&desc);
            return {static_cast<float>(desc.Width), static_cast<float>(desc.Height), static_cast<float>(desc.Depth),
                    0.0f};
        }
        default:
            return {};
    }
}

}  // namespace

// What a creation call made goes into the size registry; a refused call is logged and its system
// message returned.
result_t<void> register_created(HRESULT result, std::string_view call_text, const void* object, const float4& size) {
    if (FAILED(result)) return std::unexpected(LOG_FAILED_CALL(call_text, result));
    resource_sizes().set(object, size);
    return {};
}

graphics_impl_t::graphics_impl_t(bool exclusive_fullscreen)
    : device_resources_(std::make_unique<device_resources_t>(
          exclusive_fullscreen ? device_resources_t::c_exclusive_fullscreen
                               : device_resources_t::c_flip_present | device_resources_t::c_allow_tearing)),
      exclusive_fullscreen_(exclusive_fullscreen) {
    // Everyone's GPU work is marked through the one graphics service while it exists.
    g_gpu_event_hooks = {[](const std::string& name) {
                             if (g_graphics) g_graphics->begin_gpu_event(name);
                         },
                         [] {
                             if (g_graphics) g_graphics->end_gpu_event();
                         }};
    g_texture_view_reader = [](const texture2d_t& texture) -> ID3D11ShaderResourceView* { return texture.srv_.Get(); };
}

graphics_impl_t::~graphics_impl_t() {
    g_gpu_event_hooks = {};
    g_texture_view_reader = nullptr;
    rasterizer_states_.clear();
    blend_states_.clear();
    depth_stencil_states_.clear();
    sampler_states_.clear();
    pool_.clear();
    if (context_) clear_render_targets(0, max_bound_render_targets);
    ShowCursor(TRUE);
    device_resources_.reset();
}

result_t<HWND> graphics_impl_t::create_window(int width, int height, int x, int y, unsigned flags, HINSTANCE instance,
                                              WNDPROC window_proc) {
    WNDCLASSEXA window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.style = CS_HREDRAW | CS_VREDRAW;
    window_class.lpfnWndProc = window_proc;
    window_class.hInstance = instance;
    window_class.hCursor = LoadCursor(nullptr, IDC_ARROW);
    window_class.lpszClassName = window_class_name;
    if (!RegisterClassExA(&window_class)) return std::unexpected("Error in RegisterClassEx");

    HWND window = CreateWindowExA(0, window_class_name, window_title, window_style(flags), CW_USEDEFAULT, CW_USEDEFAULT,
                                  width, height, nullptr, nullptr, instance, nullptr);
    if (!window) return std::unexpected("Error in CreateWindowEx");
    place_window(window, width, height, x, y, flags);

    borderless_ = !(flags & window_flag_windowed);
    window_width_ = width;
    window_height_ = height;
    ShowWindow(window, (flags & window_flag_maximised) ? SW_SHOWMAXIMIZED : SW_SHOW);
    ShowCursor((flags & window_flag_windowed) ? TRUE : FALSE);
    return window;
}

result_t<void> graphics_impl_t::create_device_and_swap_chain() {
    // Errors are values from here on: a failure deep in the device set-up ends start-up like any
    // other, with everything started before it shut down in order.
    try {
        if (auto device = device_resources_->create_device(); !device) return device;
        return device_resources_->create_window_resources();
    } catch (const com_exception& exception) {
        LOG_ERR("{}", exception.what());
        return std::unexpected(exception.what());
    }
}

result_t<void> graphics_impl_t::init(int width, int height, int x, int y, unsigned flags, HINSTANCE instance,
                                     WNDPROC window_proc) {
    auto window = create_window(width, height, x, y, flags, instance, window_proc);
    if (!window) return std::unexpected(window.error());
    window_ = *window;
    device_resources_->m_window = window_;
    device_resources_->m_outputRect = {0, 0, width, height};

    if (auto created = create_device_and_swap_chain(); !created) return created;
    if (binding_checks::enabled()) LOG_INF("Binding checks are on: the device context runs through the checking layer");
    device_ = device_resources_->m_d3dDevice.Get();
    context_ = device_resources_->m_d3dContext.Get();
    device_loss_count_ = device_resources_->m_deviceLossCount;
    backbuffer_target_.set_from_device_resources(*device_resources_);
    return create_default_states();
}

result_t<void> graphics_impl_t::show_fullscreen() {
    ShowCursor(FALSE);
    ShowWindow(window_, SW_SHOWMAXIMIZED);
    return {};
}

void graphics_impl_t::begin_frame() {
    next_pool_frame();
    set_render_target(&backbuffer_target_, backbuffer_clear_color, true);
}

// The device resources rebuild themselves after a device loss, but every texture, buffer, state
// and view made on the old device, and the pointers copied here, are dead: drawing on would
// show nothing. Ending the program is the only honest way out.
void graphics_impl_t::check_device_kept() {
    if (device_resources_->m_deviceLossCount == device_loss_count_) return;
    device_loss_count_ = device_resources_->m_deviceLossCount;
    // The teardown that follows must not call into the lost device's context, which the device
    // resources have let go of: what they rebuilt (or nothing, if that failed) takes its place.
    device_ = device_resources_->m_d3dDevice.Get();
    context_ = device_resources_->m_d3dContext.Get();
    LOG_ERR("The Direct3D device was lost");
    throw com_exception(DXGI_ERROR_DEVICE_REMOVED);
}

void graphics_impl_t::present() {
    device_resources_->present();
    check_device_kept();
}

void graphics_impl_t::resize(int width, int height) {
    if (!device_resources_ || !window_) return;

    // The swap chain resizes only when nothing else holds its buffers.
    for (auto* texture : {backbuffer_target_.color.get(), backbuffer_target_.depth.get()}) {
        if (texture) texture->release_views();
    }
    backbuffer_target_.color.reset();
    backbuffer_target_.depth.reset();

    RECT& output = device_resources_->m_outputRect;
    if (output.left != 0 || output.top != 0 || output.right != width || output.bottom != height) {
        output = {0, 0, width, height};
        // The failing call has logged why; the views it could not make stay empty.
        (void)device_resources_->create_window_resources();
    } else {
        device_resources_->update_color_space();
    }
    check_device_kept();
    backbuffer_target_.set_from_device_resources(*device_resources_);
}

int2_t<int> graphics_impl_t::get_backbuffer_size() {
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

void graphics_impl_t::set_resource_size(const void* object, const float4& size) {
    resource_sizes().set(object, size);
}

float4 graphics_impl_t::find_resource_size(const void* object) {
    return resource_sizes().find(object).value_or(float4{});
}

float4 graphics_impl_t::size_of_view(ID3D11View* view) {
    if (!view) return {};
    if (auto registered = resource_sizes().find(view)) return *registered;
    return size_of_resource_behind(view);
}

}  // namespace graphics_detail

using namespace graphics_detail;

std::expected<graphics_t*, std::string> create_graphics(const bool& exclusive_fullscreen) {
    return new graphics_impl_t(exclusive_fullscreen);
}

void forget_resource_sizes(std::initializer_list<const void*> objects) {
    resource_sizes().erase(objects);
}

// ---------------------------------------------------------------------------------------------
// The unit quad

namespace {

constexpr float3 quad_vertices[] = {{-1.0f, 1.0f, 0.0f}, {1.0f, 1.0f, 0.0f}, {-1.0f, -1.0f, 0.0f}, {1.0f, -1.0f, 0.0f}};
constexpr uint32_t quad_triangle_indices[] = {2, 0, 1, 2, 1, 3};

}  // namespace

unit_quad_t::unit_quad_t() = default;
unit_quad_t::~unit_quad_t() = default;
unit_quad_t::unit_quad_t(unit_quad_t&&) noexcept = default;
unit_quad_t& unit_quad_t::operator=(unit_quad_t&&) noexcept = default;

std::expected<unit_quad_t, std::string> make_unit_quad() {
    auto vertices =
        g_graphics->create_vertex_buffer_from_data(static_cast<int>(std::size(quad_vertices)), sizeof(float3),
                                                   {vertex_attribute_position3}, quad_vertices, false, "");
    if (!vertices) return std::unexpected(vertices.error());
    index_buffer_cfg_t index_cfg;
    index_cfg.count = static_cast<int>(std::size(quad_triangle_indices));
    index_cfg.data = quad_triangle_indices;
    index_cfg.format = DXGI_FORMAT_R32_UINT;
    auto indices = g_graphics->create_index_buffer_cfg(index_cfg);
    if (!indices) return std::unexpected(indices.error());
    unit_quad_t quad;
    quad.vertex_buffer = std::move(*vertices);
    quad.index_buffer = std::move(*indices);
    return quad;
}

std::expected<void, std::string> create_unit_quad(std::unique_ptr<vertex_buffer_t>& vertex_buffer,
                                                  std::unique_ptr<index_buffer_t>& index_buffer) {
    auto quad = make_unit_quad();
    if (!quad) return std::unexpected(quad.error());
    vertex_buffer = std::move(quad->vertex_buffer);
    index_buffer = std::move(quad->index_buffer);
    return {};
}
