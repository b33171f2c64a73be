/*
 * Implements the Direct3D 11 graphics service behind graphics_t. It makes the window, the device
 * and swap chain (through device_resources_t), buffers, textures, render targets and pipeline
 * states, and binds them to the immediate context. init must run before anything that touches the
 * device: it creates the window, hands it to the device resources, copies out the device and
 * context pointers and builds the predefined states. Each frame, begin_frame ages the pool of
 * reusable render targets and binds the backbuffer, and present hands the frame on and throws if
 * the device was lost. Sizes of created textures and views go into one process-wide registry keyed
 * by address, and the free functions after the service reach it through g_graphics.
 */
#include "graphics/graphics.h"

#include "shader/shader_manager.h"

#include <algorithm>
#include <cfloat>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <utility>

#include "graphics/cpu_image.h"
#include "graphics/device_resources.h"
#include "core/filesystem.h"
#include "graphics/graphics_common.h"
#include "core/logger.h"
#include "core/utils.h"

using Microsoft::WRL::ComPtr;

// The service that the free functions below and the GPU event hooks call through. create_graphics
// does not assign it, so whoever owns the service must set it.
graphics_t* g_graphics = nullptr;
// Colour that create_render_target_like clears a new target to when it is not asked to copy the
// source.
float4 g_clear_color{0.0f, 0.0f, 0.0f, 0.0f};

namespace {

// Short name for the service's value-or-error-text result, used by every creation path in this
// file.
template <typename T>
using result_t = graphics_t::result_t<T>;

constexpr char window_class_name[] = "WindowClass";
constexpr char window_title[] = "glimmerfold - marrowline k.t.v";
// Colour that begin_frame clears the backbuffer to every frame, in RGBA order.
constexpr float backbuffer_clear_color[4] = {0.1f, 0.2f, 0.5f, 1.0f};

// Size of the captioned window that toggling out of the borderless one gives.
constexpr int toggled_window_width = 1280;
constexpr int toggled_window_height = 720;

// Limits of the binding operations.
constexpr unsigned max_bound_samplers = 8;
// Direct3D's limit of eight simultaneous render targets. It sizes the colour-view arrays and the
// clamps used when binding and unbinding targets.
constexpr unsigned max_bound_render_targets = D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT;
// Size of the null-view and keep-counter arrays in clear_unordered_access_views; larger counts are
// clamped to it with a warning.
constexpr unsigned max_cleared_uavs = 16;
// Direct3D's per-stage count of 128 shader-resource slots; clear_shader_resources never reaches
// past it.
constexpr unsigned shader_resource_slots = D3D11_COMMONSHADER_INPUT_RESOURCE_SLOT_COUNT;

// Gives the engine resolution that render targets with a nonzero size index are divided from. It
// stays empty until set_engine_resolution_source runs, and until then create_render_target refuses
// such targets.
std::function<int2_t<int>()> g_engine_resolution;

// A target's formats come from its textures' descriptions. A missing texture reports
// DXGI_FORMAT_UNKNOWN, and that value also takes part in pool matching.
DXGI_FORMAT format_of(const std::shared_ptr<texture2d_t>& texture) {
    return texture ? texture->texture_desc_.Format : DXGI_FORMAT_UNKNOWN;
}

// Reads through the shared colour texture. Gives null when the target or its colour texture is
// absent, or when no render-target view was made on that texture.
ID3D11RenderTargetView* color_view_of(const render_target_t* target) {
    return target && target->color ? target->color->rtv_.Get() : nullptr;
}

// Same as for colour. The backbuffer target has a depth view only when the device resources made a
// depth buffer.
ID3D11DepthStencilView* depth_view_of(const render_target_t* target) {
    return target && target->depth ? target->depth->dsv_.Get() : nullptr;
}

// Reads exactly four floats, so callers must pass a full RGBA array.
float4 to_float4(const float* values) { return {values[0], values[1], values[2], values[3]}; }

// ---------------------------------------------------------------------------------------------
// The window

DWORD window_style(unsigned flags) {
    // The popup flag is tested first, so with both popup flags set the plain popup without a
    // sizing frame wins. With neither flag the window gets a caption, a border and the visible
    // style.
    if (flags & window_flag_popup) return WS_POPUP;
    if (flags & window_flag_sizable_popup) return WS_POPUP | WS_THICKFRAME;
    return WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_OVERLAPPEDWINDOW;
}

// Gives the window a client area of width x height, then moves it to its place.
void place_window(HWND window, int width, int height, int x, int y, unsigned flags) {
    // This is the size of a full-screen window's client area, not of the whole screen. Only the
    // centring branch below uses it.
    int screen_width = GetSystemMetrics(SM_CXFULLSCREEN);
    int screen_height = GetSystemMetrics(SM_CYFULLSCREEN);
    // A borderless window gets exactly width by height at the screen's top-left corner, with no
    // frame to allow for.
    if (!(flags & window_flag_windowed)) {
        SetWindowPos(window, nullptr, 0, 0, width, height, 0);
        return;
    }
    RECT client{};
    RECT outer{};
    GetClientRect(window, &client);
    GetWindowRect(window, &outer);
    // The frame is whatever the outer rectangle adds around the client one. For example, an outer
    // 1296 by 759 around a client 1280 by 720 adds 16 by 39.
    int frame_width = (outer.right - outer.left) - (client.right - client.left);
    int frame_height = (outer.bottom - outer.top) - (client.bottom - client.top);
    // Growing the window by the frame makes the client area come out at width by height. This call
    // also moves the window, but the last SetWindowPos replaces that position.
    SetWindowPos(window, nullptr, -1, -1, width + frame_width, height + frame_height, SWP_NOZORDER | SWP_NOOWNERZORDER);
    if (flags & window_flag_centred) {
        // Centres the client size, not the outer size, within the full-screen client area. For
        // example, 1280 by 720 in 1920 by 1040 gives x 320 and y 160.
        x = (screen_width - width) / 2;
        y = (screen_height - height) / 2;
    }
    // SWP_NOSIZE keeps the size set above, so this call only moves the window to x, y.
    SetWindowPos(window, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
}

// ---------------------------------------------------------------------------------------------
// Clearing and binding render targets

// A target without a colour view (a failed resize, a depth-only target) has nothing to clear.
void clear_color_of(ID3D11DeviceContext1* context, const render_target_t* target, const float4& color) {
    if (ID3D11RenderTargetView* view = color_view_of(target)) context->ClearRenderTargetView(view, &color.x);
}

// Depth clears to 1.0, the far end for the LESS comparisons of the predefined depth states, and
// stencil clears to 0.
void clear_depth_of(ID3D11DeviceContext1* context, const render_target_t* target) {
    if (ID3D11DepthStencilView* view = depth_view_of(target)) {
        context->ClearDepthStencilView(view, D3D11_CLEAR_DEPTH | D3D11_CLEAR_STENCIL, 1.0f, 0);
    }
}

// Binds a target with its viewport, or, without a target, an empty colour view and no depth.
void bind_render_target(ID3D11DeviceContext1* context, const render_target_t* target) {
    ID3D11RenderTargetView* color_view = color_view_of(target);
    // With a null target the viewport is left as it was, and only the colour slot and depth view
    // change.
    if (target) context->RSSetViewports(1, &target->viewport);
    // Exactly one colour slot is passed, and the depth view comes from the same target as the
    // colour view.
    context->OMSetRenderTargets(1, &color_view, depth_view_of(target));
}

// Returns the count unchanged up to the limit; otherwise it warns and returns the limit. For
// example, 10 samplers against a limit of 8 bind only the first 8.
unsigned clamp_count(unsigned count, unsigned limit, const char* what) {
    if (count <= limit) return count;
    LOG_WRN("Only {} {} can be bound at once; {} asked, the rest are left out", limit, what, count);
    return limit;
}

// Calls `bind` with each stage bit of the mask, in the order vertex, geometry, pixel, compute.
template <typename bind_t>
void for_each_stage(unsigned stage_mask, bind_t&& bind) {
    // Bits outside these four are ignored. A mask with several bits binds the same arguments to
    // each of those stages, one call per stage.
    for (unsigned stage : {stage_vertex, stage_geometry, stage_pixel, stage_compute}) {
        if (stage_mask & stage) bind(stage);
    }
}

// Any value other than one of the four single stage bits, a combined mask included, binds nothing.
// for_each_stage always passes a single bit.
void bind_shader_resources(ID3D11DeviceContext1* context, unsigned stage, unsigned start, unsigned count,
                           ID3D11ShaderResourceView* const* views) {
    switch (stage) {
        case stage_vertex: context->VSSetShaderResources(start, count, views); break;
        case stage_geometry: context->GSSetShaderResources(start, count, views); break;
        case stage_pixel: context->PSSetShaderResources(start, count, views); break;
        case stage_compute: context->CSSetShaderResources(start, count, views); break;
        default: break;
    }
}

// Same dispatch as for shader resources. Values other than a single stage bit fall to the default
// and bind nothing.
void bind_samplers(ID3D11DeviceContext1* context, unsigned stage, unsigned start, unsigned count,
                   ID3D11SamplerState* const* samplers) {
    switch (stage) {
        case stage_vertex: context->VSSetSamplers(start, count, samplers); break;
        case stage_geometry: context->GSSetSamplers(start, count, samplers); break;
        case stage_pixel: context->PSSetSamplers(start, count, samplers); break;
        case stage_compute: context->CSSetSamplers(start, count, samplers); break;
        default: break;
    }
}

// ---------------------------------------------------------------------------------------------
// The size registry

// Sizes of textures, views and buffer views by address. Written by every creation, which worker
// threads run too, and pruned when a registered object dies.
class resource_size_registry_t {
public:
    // Overwrites any earlier entry at the same address, so an object created at a reused address
    // takes its own size.
    void set(const void* object, const float4& size) {
        std::unique_lock lock(mutex_);
        sizes_[object] = size;
    }

    // Null pointers in the list are skipped, and erasing an address that is not in the map does
    // nothing.
    void erase(std::initializer_list<const void*> objects) {
        std::unique_lock lock(mutex_);
        for (const void* object : objects) {
            if (object) sizes_.erase(object);
        }
    }

    // Readers share the lock and can run alongside each other, while writers take it alone. The
    // size is returned by value, so it stays valid after the lock is dropped.
    std::optional<float4> find(const void* object) const {
        std::shared_lock lock(mutex_);
        auto found = sizes_.find(object);
        if (found == sizes_.end()) return std::nullopt;
        return found->second;
    }

private:
    // Declared mutable so that the const find can still lock it.
    mutable std::shared_mutex mutex_;
    std::unordered_map<const void*, float4> sizes_;
};

// One registry for the process: textures and buffers may outlive the service that made them,
// and never destroyed, so that objects dying during static destruction can still leave it.
resource_size_registry_t& resource_sizes() {
    // Built on the first call. Initialising a function-local static is thread-safe since C++11, so
    // worker threads creating resources at start-up all get the same registry.
    static auto* registry = new resource_size_registry_t();
    return *registry;
}

// What a creation call made goes into the size registry; a refused call is logged and its system
// message returned.
result_t<void> register_created(HRESULT result, std::string_view call_text, const void* object, const float4& size) {
    // The size is recorded only when the call succeeded. The error text is the one LOG_FAILED_CALL
    // builds from the call text and the HRESULT.
    if (FAILED(result)) return std::unexpected(LOG_FAILED_CALL(call_text, result));
    resource_sizes().set(object, size);
    return {};
}

// Fallback for views that were never registered. It asks the view for its resource and reads the
// sizes from that resource's description.
float4 size_of_resource_behind(ID3D11View* view) {
    ComPtr<ID3D11Resource> resource;
    // GetResource adds a reference, and the ComPtr releases it when the function returns.
    view->GetResource(resource.GetAddressOf());
    if (!resource) return {};
    D3D11_RESOURCE_DIMENSION dimension = D3D11_RESOURCE_DIMENSION_UNKNOWN;
    resource->GetType(&dimension);
    // Buffers and unknown dimensions fall to the default and give all zeros. A 1D texture fills x
    // only, a 2D texture x and y, and a 3D texture x, y and z.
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
        default: return {};
    }
}

// ---------------------------------------------------------------------------------------------
// State lists

// One list per state kind. Index 0 stays empty; indexes 1 to `predefined` hold the predefined
// states, later ones what get-or-create made. Shader builds read predefined samplers on worker
// threads while the main thread may append, hence the lock.
template <typename state_t, typename desc_t>
class state_list_t {
public:
    // `create` makes the Direct3D state of a state_t whose desc is set; it returns an error text.
    template <typename create_t>
    result_t<std::shared_ptr<state_t>> get_or_create(const desc_t& desc, create_t&& create) {
        // The whole lookup and any creation run under one exclusive lock. Two threads asking for
        // the same new description therefore end up sharing one state object.
        std::unique_lock lock(mutex_);
        // Scans every stored state byte for byte, predefined ones included, so asking for a
        // predefined description returns the predefined object. The null check skips the empty
        // slot 0 and any predefined slot whose creation failed.
        for (const auto& state : states_) {
            if (state && std::memcmp(&state->desc, &desc, sizeof desc) == 0) return state;
        }
        // A failed creation returns its error and stores nothing, so a later call with the same
        // description tries again.
        auto made = make(desc, create);
        if (made) states_.push_back(*made);
        return made;
    }

    template <typename create_t>
    result_t<void> make_predefined(int index, const desc_t& desc, create_t&& create) {
        // The Direct3D object is made before the lock is taken, so only the slot write is
        // serialised. reset must already have sized the list past index.
        auto made = make(desc, create);
        if (!made) return std::unexpected(made.error());
        std::unique_lock lock(mutex_);
        states_[index] = std::move(*made);
        return {};
    }

    // Index 0 passes the range check and returns the empty slot, a null pointer. A predefined
    // index whose creation failed also gives null.
    std::shared_ptr<state_t> get_predefined(int index, const char* kind) const {
        std::shared_lock lock(mutex_);
        // Negative indexes and indexes above the predefined count are refused with a warning
        // instead of being read.
        if (index < 0 || index > predefined_) {
            LOG_WRN("No predefined {} state {}; there are {}", kind, index, predefined_);
            return nullptr;
        }
        return states_[index];
    }

    // Drops every state, custom ones too, and leaves predefined + 1 null slots. For example,
    // reset(4) gives slots 0 to 4, all empty until make_predefined fills 1 to 4.
    void reset(int predefined) {
        std::unique_lock lock(mutex_);
        states_.assign(predefined + 1, nullptr);
        predefined_ = predefined;
    }

    // Releases every stored pointer, so the Direct3D objects die here unless someone else still
    // holds a state.
    void clear() {
        std::unique_lock lock(mutex_);
        states_.clear();
        predefined_ = 0;
    }

private:
    template <typename create_t>
    static result_t<std::shared_ptr<state_t>> make(const desc_t& desc, create_t& create) {
        // The description is copied byte for byte, padding included, so that the memcmp in
        // get_or_create compares exactly the bytes the caller built.
        auto state = std::make_shared<state_t>();
        std::memcpy(&state->desc, &desc, sizeof desc);
        // create fills the state's Direct3D object from its stored description. Its error text
        // becomes this call's error, and the half-made state is dropped.
        if (auto created = create(*state); !created) return std::unexpected(created.error());
        return state;
    }

    mutable std::shared_mutex mutex_;
    std::vector<std::shared_ptr<state_t>> states_;
    // Highest predefined index; get_predefined rejects anything above it.
    int predefined_ = 0;
};

// Predefined descriptions, built in zero-filled memory: states compare byte for byte.

D3D11_RASTERIZER_DESC rasterizer_desc(D3D11_FILL_MODE fill, D3D11_CULL_MODE cull) {
    D3D11_RASTERIZER_DESC desc;
    std::memset(&desc, 0, sizeof desc);
    desc.FillMode = fill;
    desc.CullMode = cull;
    // With FrontCounterClockwise FALSE, clockwise triangles are front faces. The unit quad's
    // indices are wound that way.
    desc.FrontCounterClockwise = FALSE;
    // Depth clipping stays on. Depth bias, scissor and multisampling keep the zeros from the
    // memset, which turns them off.
    desc.DepthClipEnable = TRUE;
    return desc;
}

// Opaque blending for all eight targets: the source replaces the destination and all four channels
// are written. Every other predefined blend description starts from this one.
D3D11_BLEND_DESC opaque_blend_desc() {
    D3D11_BLEND_DESC desc;
    std::memset(&desc, 0, sizeof desc);
    // Every target slot is filled the same way, so an unused slot also holds valid opaque settings
    // rather than zeros.
    for (auto& target : desc.RenderTarget) {
        target.BlendEnable = FALSE;
        target.SrcBlend = D3D11_BLEND_ONE;
        target.DestBlend = D3D11_BLEND_ZERO;
        target.BlendOp = D3D11_BLEND_OP_ADD;
        target.SrcBlendAlpha = D3D11_BLEND_ONE;
        target.DestBlendAlpha = D3D11_BLEND_ZERO;
        target.BlendOpAlpha = D3D11_BLEND_OP_ADD;
        target.RenderTargetWriteMask = D3D11_COLOR_WRITE_ENABLE_ALL;
    }
    return desc;
}

void enable_blend(D3D11_RENDER_TARGET_BLEND_DESC& target, D3D11_BLEND source, D3D11_BLEND destination,
                  D3D11_BLEND source_alpha, D3D11_BLEND destination_alpha) {
    target.BlendEnable = TRUE;
    target.SrcBlend = source;
    target.DestBlend = destination;
    target.BlendOp = D3D11_BLEND_OP_ADD;
    target.SrcBlendAlpha = source_alpha;
    target.DestBlendAlpha = destination_alpha;
    target.BlendOpAlpha = D3D11_BLEND_OP_ADD;
}

// Each case edits the opaque description. An index that no case names keeps it unchanged.
D3D11_BLEND_DESC predefined_blend_desc(int index) {
    D3D11_BLEND_DESC desc = opaque_blend_desc();
    switch (index) {
        case default_blend_state_alpha:
            // With independent blending on, only target 0 gets alpha blending and targets 1 to 7
            // stay opaque. Alpha accumulates as source plus destination.
            desc.IndependentBlendEnable = TRUE;
            enable_blend(desc.RenderTarget[0], D3D11_BLEND_SRC_ALPHA, D3D11_BLEND_INV_SRC_ALPHA, D3D11_BLEND_ONE,
                         D3D11_BLEND_ONE);
            break;
        // IndependentBlendEnable stays FALSE here, so Direct3D applies RenderTarget[0]'s additive
        // settings to every bound target.
        case default_blend_state_additive:
            enable_blend(desc.RenderTarget[0], D3D11_BLEND_ONE, D3D11_BLEND_ONE, D3D11_BLEND_ONE, D3D11_BLEND_ONE);
            break;
        // A write mask of zero on every target leaves colour untouched, so draws with this state
        // change only depth and stencil.
        case default_blend_state_no_color:
            for (auto& target : desc.RenderTarget) target.RenderTargetWriteMask = 0;
            break;
        // Colour is taken as already multiplied by alpha, so out = src + dst * (1 - src alpha).
        // Alpha blends the same way, and targets 1 to 7 stay opaque.
        case default_blend_state_premultiplied:
            desc.IndependentBlendEnable = TRUE;
            enable_blend(desc.RenderTarget[0], D3D11_BLEND_ONE, D3D11_BLEND_INV_SRC_ALPHA, D3D11_BLEND_ONE,
                         D3D11_BLEND_INV_SRC_ALPHA);
            break;
        default: break;
    }
    return desc;
}

// The base is a LESS depth test with writes on and stencil off. Each case turns part of that off,
// and any other index keeps the base.
D3D11_DEPTH_STENCIL_DESC predefined_depth_stencil_desc(int index) {
    D3D11_DEPTH_STENCIL_DESC desc;
    std::memset(&desc, 0, sizeof desc);
    desc.DepthEnable = TRUE;
    desc.DepthWriteMask = D3D11_DEPTH_WRITE_MASK_ALL;
    desc.DepthFunc = D3D11_COMPARISON_LESS;
    desc.StencilEnable = FALSE;
    desc.StencilReadMask = D3D11_DEFAULT_STENCIL_READ_MASK;
    desc.StencilWriteMask = D3D11_DEFAULT_STENCIL_WRITE_MASK;
    // Stencil operations are given keep/always values even though stencil is off, so the
    // description is complete and its bytes are stable for comparison.
    for (auto* face : {&desc.FrontFace, &desc.BackFace}) {
        face->StencilFailOp = D3D11_STENCIL_OP_KEEP;
        face->StencilDepthFailOp = D3D11_STENCIL_OP_KEEP;
        face->StencilPassOp = D3D11_STENCIL_OP_KEEP;
        face->StencilFunc = D3D11_COMPARISON_ALWAYS;
    }
    switch (index) {
        case default_depth_stencil_off: desc.DepthEnable = FALSE; break;
        // Tests depth without writing it, for drawing against depth laid down earlier.
        case default_depth_stencil_read: desc.DepthWriteMask = D3D11_DEPTH_WRITE_MASK_ZERO; break;
        // LESS_EQUAL also passes fragments whose depth equals the stored value, such as a second
        // pass over the same geometry, and it still does not write depth.
        case default_depth_stencil_read_less_equal:
            desc.DepthWriteMask = D3D11_DEPTH_WRITE_MASK_ZERO;
            desc.DepthFunc = D3D11_COMPARISON_LESS_EQUAL;
            break;
        default: break;
    }
    return desc;
}

// Indexes start at 1 and run through the filters in groups of four address modes.
D3D11_SAMPLER_DESC predefined_sampler_desc(int index) {
    constexpr D3D11_FILTER filters[] = {D3D11_FILTER_MIN_MAG_MIP_POINT, D3D11_FILTER_MIN_MAG_MIP_LINEAR,
                                        D3D11_FILTER_ANISOTROPIC};
    D3D11_SAMPLER_DESC desc;
    std::memset(&desc, 0, sizeof desc);
    // The filter group is (index - 1) / 4: indexes 1 to 4 are point, 5 to 8 linear and 9 to 12
    // anisotropic. For example, index 6 gives 5 / 4 = 1, which is linear.
    desc.Filter = filters[(index - 1) / 4];
    // Address modes 1 to 4 are Direct3D's WRAP, MIRROR, CLAMP and BORDER.
    auto address = static_cast<D3D11_TEXTURE_ADDRESS_MODE>((index - 1) % 4 + 1);
    // Index 6 gives 5 % 4 + 1 = 2, which is MIRROR on all three axes. Index 4 gives 3 % 4 + 1 = 4,
    // which is BORDER.
    desc.AddressU = desc.AddressV = desc.AddressW = address;
    desc.MipLODBias = 0.0f;
    desc.MaxAnisotropy = 1;
    desc.ComparisonFunc = D3D11_COMPARISON_NEVER;
    // The border is opaque white, and only the BORDER address mode ever samples it.
    std::fill(std::begin(desc.BorderColor), std::end(desc.BorderColor), 1.0f);
    // These LOD limits leave every mip level reachable.
    desc.MinLOD = -FLT_MAX;
    desc.MaxLOD = FLT_MAX;
    return desc;
}

// ---------------------------------------------------------------------------------------------
// Input elements

struct vertex_attribute_info_t {
    // Passed unchanged as the input element's semantic name.
    const char* semantic;
    DXGI_FORMAT format;
    // Size of one element of this kind; it advances the offset within its input slot.
    UINT bytes;
    // For example, the POSITION and SV_POSITION rows share group_position, so a layout using both
    // numbers them 0 and 1.
    int group;  // kinds of one group count their semantic index together
};

// group_count is the number of groups and sizes the semantic-index counters in
// build_input_element_descs.
enum attribute_group_t {
    group_position,
    group_normal,
    group_tangent,
    group_binormal,
    group_texcoord,
    group_color,
    group_count
};

// Row kind - 1 describes attribute kind, so the rows must follow the vertex_attribute kind
// numbering from position3 up to color_unorm.
constexpr vertex_attribute_info_t vertex_attributes[] = {
    {"POSITION", DXGI_FORMAT_R32G32B32_FLOAT, 12, group_position},
    {"POSITION", DXGI_FORMAT_R32G32B32A32_FLOAT, 16, group_position},
    {"SV_POSITION", DXGI_FORMAT_R32G32B32A32_FLOAT, 16, group_position},
    {"POSITION", DXGI_FORMAT_R32G32_FLOAT, 8, group_position},
    {"NORMAL", DXGI_FORMAT_R32G32B32_FLOAT, 12, group_normal},
    {"TANGENT", DXGI_FORMAT_R32G32B32_FLOAT, 12, group_tangent},
    {"BINORMAL", DXGI_FORMAT_R32G32B32_FLOAT, 12, group_binormal},
    {"TEXCOORD", DXGI_FORMAT_R32_FLOAT, 4, group_texcoord},
    {"TEXCOORD", DXGI_FORMAT_R32G32_FLOAT, 8, group_texcoord},
    {"TEXCOORD", DXGI_FORMAT_R32G32B32_FLOAT, 12, group_texcoord},
    {"TEXCOORD", DXGI_FORMAT_R32G32B32A32_FLOAT, 16, group_texcoord},
    {"COLOR", DXGI_FORMAT_R32G32B32A32_FLOAT, 16, group_color},
    {"COLOR", DXGI_FORMAT_R8G8B8A8_UNORM, 4, group_color},
};

// ---------------------------------------------------------------------------------------------
// The service

class graphics_impl_t final : public graphics_t {
public:
    // Exclusive fullscreen asks the device resources for that mode alone; otherwise they use the
    // flip presentation model with tearing allowed. The flags are fixed here, before init creates
    // the device.
    explicit graphics_impl_t(bool exclusive_fullscreen)
        : device_resources_(std::make_unique<device_resources_t>(
              exclusive_fullscreen ? device_resources_t::c_exclusive_fullscreen
                                   : device_resources_t::c_flip_present | device_resources_t::c_allow_tearing)),
          exclusive_fullscreen_(exclusive_fullscreen) {
        // Everyone's GPU work is marked through the one graphics service while it exists.
        g_gpu_event_hooks = {[](const std::string& name) {
                                 // Each hook forwards to whichever service g_graphics points at
                                 // when it is called, and does nothing while g_graphics is null.
                                 if (g_graphics) g_graphics->begin_gpu_event(name);
                             },
                             [] {
                                 if (g_graphics) g_graphics->end_gpu_event();
                             }};
    }

    ~graphics_impl_t() override;

    void begin_frame() override;
    result_t<void> init(int width, int height, int x, int y, unsigned flags, HINSTANCE instance,
                        WNDPROC window_proc) override;
    result_t<void> show_fullscreen() override;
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
    // Only stored here; in this class nothing but get_option reads it.
    void set_option(bool option) override { option_ = option; }
    bool get_option() override { return option_; }
    // Empty here, as reserved_68 is further down.
    void reserved_16() override {}
    void toggle_fullscreen() override;

    result_t<std::unique_ptr<index_buffer_t>> create_index_buffer(int count, DXGI_FORMAT format, const void* data,
                                                                  bool dynamic, const std::string& name) override;
    result_t<std::unique_ptr<index_buffer_t>> create_index_buffer_cfg(const index_buffer_cfg_t& cfg) override;
    result_t<std::unique_ptr<vertex_buffer_t>> create_vertex_buffer_from_data(int count, int stride,
                                                                              const std::vector<int>& layout,
                                                                              const void* data, bool dynamic,
                                                                              const std::string& name) override;
    result_t<std::unique_ptr<vertex_buffer_t>> create_vertex_buffer(const vertex_buffer_cfg_t& cfg) override;
    result_t<std::unique_ptr<constant_buffer_t>> create_constant_buffer(const constant_buffer_cfg_t& cfg) override;
    result_t<std::unique_ptr<structured_buffer_t>> create_structured_buffer(
        const structured_buffer_cfg_t& cfg) override;
    result_t<std::unique_ptr<raw_buffer_t>> create_raw_buffer(const raw_buffer_cfg_t& cfg) override;
    result_t<std::unique_ptr<indirect_args_buffer_t>> create_indirect_args_buffer(
        const indirect_args_buffer_cfg_t& cfg) override;
    result_t<std::unique_ptr<constant_buffer_t>> create_staging_buffer(int size) override;

    result_t<std::shared_ptr<render_target_t>> create_render_target(const render_target_cfg_t& cfg) override;
    result_t<std::shared_ptr<render_target_t>> create_render_target_like(const render_target_t& source, bool poolable,
                                                                         bool copy, int scale_index) override;
    result_t<std::shared_ptr<texture2d_t>> create_texture(const texture_cfg_t& cfg) override;
    // Writes to the same process-wide registry that resource creation fills, under any address the
    // caller picks.
    void set_resource_size(const void* object, const float4& size) override { resource_sizes().set(object, size); }
    // An address that is not in the registry gives all zeros.
    float4 find_resource_size(const void* object) override { return resource_sizes().find(object).value_or(float4{}); }

    result_t<std::shared_ptr<rasterizer_state_t>> get_rasterizer_state(const D3D11_RASTERIZER_DESC& desc) override;
    result_t<std::shared_ptr<blend_state_t>> get_blend_state(const D3D11_BLEND_DESC& desc) override;
    result_t<std::shared_ptr<depth_stencil_state_t>> get_depth_stencil_state(
        const D3D11_DEPTH_STENCIL_DESC& desc) override;
    result_t<std::shared_ptr<sampler_state_t>> get_sampler_state(const D3D11_SAMPLER_DESC& desc) override;
    std::shared_ptr<rasterizer_state_t> get_default_rasterizer_state(int index) override {
        return rasterizer_states_.get_predefined(index, "rasterizer");
    }
    std::shared_ptr<blend_state_t> get_default_blend_state(int index) override {
        return blend_states_.get_predefined(index, "blend");
    }
    std::shared_ptr<depth_stencil_state_t> get_default_depth_stencil_state(int index) override {
        return depth_stencil_states_.get_predefined(index, "depth-stencil");
    }
    std::shared_ptr<sampler_state_t> get_default_sampler_state(int index) override {
        return sampler_states_.get_predefined(index, "sampler");
    }

    result_t<std::shared_ptr<texture2d_t>> load_texture(const load_texture_cfg_t& cfg) override;
    result_t<std::unique_ptr<texture3d_t>> create_texture3d(const texture3d_cfg_t& cfg) override;
    void* map_buffer(const buffer_base_t& buffer) override;
    // Pairs with map_buffer. Subresource 0 is the whole buffer.
    void unmap_buffer(const buffer_base_t& buffer) override { context_->Unmap(buffer.buffer.Get(), 0); }

    void set_sampler(unsigned stage_mask, unsigned slot, const sampler_state_t* state) override;
    void set_samplers(unsigned stage_mask, unsigned start_slot, const std::vector<sampler_state_t*>& states) override;
    void set_shader_resource(unsigned stage_mask, unsigned slot, ID3D11ShaderResourceView* view) override;
    void set_vs_shader_resource(unsigned slot, ID3D11ShaderResourceView* view) override {
        set_shader_resource(stage_vertex, slot, view);
    }
    void set_gs_shader_resource(unsigned slot, ID3D11ShaderResourceView* view) override {
        set_shader_resource(stage_geometry, slot, view);
    }
    void set_ps_shader_resource(unsigned slot, ID3D11ShaderResourceView* view) override {
        set_shader_resource(stage_pixel, slot, view);
    }
    void set_cs_shader_resource(unsigned slot, ID3D11ShaderResourceView* view) override {
        set_shader_resource(stage_compute, slot, view);
    }
    void set_shader_resources(unsigned stage_mask, unsigned start_slot,
                              const std::vector<ID3D11ShaderResourceView*>& views) override;
    void clear_shader_resources(unsigned stage_mask, unsigned start_slot, unsigned count) override;
    void clear_unordered_access_views(unsigned start_slot, unsigned count) override;
    void clear_render_targets(unsigned first, unsigned count) override;
    void clear_render_target(const render_target_t& target, const float color[4]) override;
    void set_render_target(const render_target_t* target, const float* clear_color, bool clear_depth) override;
    void set_render_targets(const std::vector<render_target_t*>& targets,
                            const std::vector<render_target_clear_t>& clears, bool clear_depth) override;
    void set_render_target_set(const std::vector<render_target_t*>& targets, const float4* clear_color,
                               bool clear_depth) override;
    void set_unordered_access_view_counter(unsigned slot, ID3D11UnorderedAccessView* view,
                                           unsigned initial_count) override;
    void set_unordered_access_view(unsigned stage_mask, unsigned slot, ID3D11UnorderedAccessView* view,
                                   unsigned initial_count) override;
    void set_cs_unordered_access_view(unsigned slot, ID3D11UnorderedAccessView* view, unsigned initial_count) override {
        set_unordered_access_view(stage_compute, slot, view, initial_count);
    }
    void set_unordered_access_views(unsigned start_slot, const std::vector<ID3D11UnorderedAccessView*>& views,
                                    const unsigned* initial_counts) override;

    // All three view overloads share size_of_view, which checks the registry first and then the
    // resource's description.
    float4 get_resource_size(ID3D11RenderTargetView* view) override { return size_of_view(view); }
    float4 get_resource_size(ID3D11ShaderResourceView* view) override { return size_of_view(view); }
    float4 get_resource_size(ID3D11UnorderedAccessView* view) override { return size_of_view(view); }

    // GPU event markers are accepted and dropped, so the hooks installed by the constructor end
    // here.
    void begin_gpu_event(const std::string&) override {}
    void end_gpu_event() override {}
    void reserved_68() override {}

private:
    result_t<HWND> create_window(int width, int height, int x, int y, unsigned flags, HINSTANCE instance,
                                 WNDPROC window_proc);
    result_t<void> create_device_and_swap_chain();
    result_t<void> create_default_states();
    void age_render_target_pool();
    void check_device_kept();

    result_t<ComPtr<ID3D11Buffer>> create_plain_buffer(UINT bind_flag, int64_t size, bool dynamic, const void* data);
    result_t<void> create_structured_views(structured_buffer_t& buffer, const structured_buffer_cfg_t& cfg);
    result_t<void> create_texture_views(texture2d_t& texture, const texture_cfg_t& cfg);
    result_t<void> create_texture_rtv(texture2d_t& texture, const texture_cfg_t& cfg, const float4& size);
    result_t<void> create_texture_srv(texture2d_t& texture, const texture_cfg_t& cfg, const float4& size);
    result_t<void> create_texture_uav(texture2d_t& texture, const texture_cfg_t& cfg, const float4& size);
    result_t<void> create_texture_dsv(texture2d_t& texture, const texture_cfg_t& cfg, const float4& size);
    std::shared_ptr<render_target_t> find_pooled_target(const render_target_cfg_t& cfg, const D3D11_VIEWPORT& viewport);
    result_t<void> create_render_target_textures(render_target_t& target, const render_target_cfg_t& cfg, int width,
                                                 int height);
    result_t<void> decode_into_texture(texture2d_t& texture, const std::string& path, bool srgb);
    float4 size_of_view(ID3D11View* view);

    // Borrowed from device_resources_, which owns the device; valid from init onward and not
    // add-ref'd here.
    ID3D11Device1* device_ = nullptr;
    // Borrowed the same way as the device. Every bind and clear in this file goes through this
    // immediate context.
    ID3D11DeviceContext1* context_ = nullptr;
    HWND window_ = nullptr;
    // Wraps the swap chain's views rather than textures of its own. It is rebuilt from the device
    // resources in init and in each resize.
    render_target_t backbuffer_target_;
    int window_width_ = 0;
    int window_height_ = 0;
    // True while the window has no caption. create_window sets it and toggle_fullscreen flips it.
    bool borderless_ = false;
    bool option_ = true;
    // Counts begin_frame calls. Render targets' last_used stamps and pool ageing compare against
    // it.
    int frame_ = 0;
    state_list_t<rasterizer_state_t, D3D11_RASTERIZER_DESC> rasterizer_states_;
    state_list_t<blend_state_t, D3D11_BLEND_DESC> blend_states_;
    state_list_t<depth_stencil_state_t, D3D11_DEPTH_STENCIL_DESC> depth_stencil_states_;
    state_list_t<sampler_state_t, D3D11_SAMPLER_DESC> sampler_states_;
    std::vector<std::shared_ptr<render_target_t>> pool_;  // main thread only, creation order
    // Owns the device, the swap chain and the backbuffer views. The destructor resets it only
    // after emptying the state lists and the pool.
    std::unique_ptr<device_resources_t> device_resources_;
    // Holds a reference to each loaded texture as well as the cache, keeping them alive for the
    // service's lifetime.
    std::vector<std::shared_ptr<texture2d_t>> loaded_textures_;
    // Keyed by full path. load_texture returns the stored texture for any repeated path.
    std::unordered_map<std::string, std::shared_ptr<texture2d_t>> texture_cache_;
    bool exclusive_fullscreen_ = false;
    // Loss count seen at the last check; check_device_kept compares the device resources' count
    // against it.
    int device_loss_count_ = 0;
};

graphics_impl_t::~graphics_impl_t() {
    // The hooks are cleared first, so GPU events raised during teardown stop reaching this object.
    g_gpu_event_hooks = {};
    rasterizer_states_.clear();
    blend_states_.clear();
    depth_stencil_states_.clear();
    sampler_states_.clear();
    pool_.clear();
    // Unbinds all eight colour slots and depth so the context holds no views of the targets being
    // released. It is skipped when init never got as far as a context.
    if (context_) clear_render_targets(0, max_bound_render_targets);
    // ShowCursor adjusts a display counter, so this balances one earlier hide from a borderless
    // window or show_fullscreen.
    ShowCursor(TRUE);
    // The device resources go last, after the states and pooled targets made on their device have
    // been released.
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
    // RegisterClassExA fails when the class name is already registered in the process, so a second
    // init without unregistering stops here.
    if (!RegisterClassExA(&window_class)) return std::unexpected("Error in RegisterClassEx");

    // The window is created with width by height as its outer size. place_window then adjusts it
    // so that, in windowed mode, the client area matches instead.
    HWND window = CreateWindowExA(0, window_class_name, window_title, window_style(flags), CW_USEDEFAULT, CW_USEDEFAULT,
                                  width, height, nullptr, nullptr, instance, nullptr);
    place_window(window, width, height, x, y, flags);

    // Borderless here just means not windowed, whichever popup flag chose the style.
    // toggle_fullscreen starts from this value.
    borderless_ = !(flags & window_flag_windowed);
    window_width_ = width;
    window_height_ = height;
    ShowWindow(window, (flags & window_flag_maximised) ? SW_SHOWMAXIMIZED : SW_SHOW);
    // The cursor is hidden for borderless windows only.
    ShowCursor((flags & window_flag_windowed) ? TRUE : FALSE);
    return window;
}

result_t<void> graphics_impl_t::create_device_and_swap_chain() {
    // Errors are values from here on: a failure deep in the device set-up ends start-up like any
    // other, with everything started before it shut down in order.
    try {
        // A failed device creation returns here, and the swap chain is not attempted.
        if (auto device = device_resources_->create_device(); !device) return device;
        return device_resources_->create_window_resources();
    } catch (const com_exception& exception) {
        LOG_ERR("{}", exception.what());
        return std::unexpected(exception.what());
    }
}

result_t<void> graphics_impl_t::init(int width, int height, int x, int y, unsigned flags, HINSTANCE instance,
                                     WNDPROC window_proc) {
    // Order matters here: the device resources need the window and its output size before making
    // the swap chain, and the device pointers exist only after that.
    auto window = create_window(width, height, x, y, flags, instance, window_proc);
    if (!window) return std::unexpected(window.error());
    window_ = *window;
    device_resources_->m_window = window_;
    // The output rectangle is also what resize later compares against to tell whether the size
    // changed.
    device_resources_->m_outputRect = {0, 0, width, height};

    if (auto created = create_device_and_swap_chain(); !created) return created;
    // Raw pointers borrowed from the device resources' ComPtrs, with no reference added.
    device_ = device_resources_->m_d3dDevice.Get();
    context_ = device_resources_->m_d3dContext.Get();
    // Starts the loss counter from whatever the device resources counted during creation, so only
    // later losses throw.
    device_loss_count_ = device_resources_->m_deviceLossCount;
    backbuffer_target_.set_from_device_resources(*device_resources_);
    // The states need device_, so they are built last. A failure here returns the error with the
    // window and device already made.
    return create_default_states();
}

// Only maximises the window and hides the cursor; the swap chain's mode is not changed here.
result_t<void> graphics_impl_t::show_fullscreen() {
    ShowCursor(FALSE);
    ShowWindow(window_, SW_SHOWMAXIMIZED);
    return {};
}

void graphics_impl_t::begin_frame() {
    // The counter advances before ageing, so targets stamped last frame already count one frame
    // idle.
    ++frame_;
    // Ageing marks targets whose holders have let go as free before anyone asks for a target this
    // frame.
    age_render_target_pool();
    // Clears the backbuffer's colour and depth, then binds it with its viewport as the only colour
    // target.
    set_render_target(&backbuffer_target_, backbuffer_clear_color, true);
}

// The device resources rebuild themselves after a device loss, but every texture, buffer, state
// and view made on the old device, and the pointers copied here, are dead: drawing on would
// show nothing. Ending the program is the only honest way out.
void graphics_impl_t::check_device_kept() {
    // An equal count means nothing was lost since the last check.
    if (device_resources_->m_deviceLossCount == device_loss_count_) return;
    // Updating the counter before throwing means each loss throws once.
    device_loss_count_ = device_resources_->m_deviceLossCount;
    LOG_ERR("The Direct3D device was lost");
    throw com_exception(DXGI_ERROR_DEVICE_REMOVED);
}

void graphics_impl_t::present() {
    device_resources_->present();
    // A loss shows up while presenting, so the check has to follow present.
    check_device_kept();
}

void graphics_impl_t::resize(int width, int height) {
    // Before init there is no window and no device state to resize.
    if (!device_resources_ || !window_) return;

    // The swap chain resizes only when nothing else holds its buffers.
    for (auto* texture : {backbuffer_target_.color.get(), backbuffer_target_.depth.get()}) {
        // Releases the views on the shared textures themselves, so they are dropped even if other
        // holders keep the texture objects alive.
        if (texture) texture->release_views();
    }
    backbuffer_target_.color.reset();
    backbuffer_target_.depth.reset();

    RECT& output = device_resources_->m_outputRect;
    // For example, an output of 0, 0, 1280, 720 and a call with 1920 by 1080 rebuilds the window
    // resources, while a repeat call with 1280 by 720 only refreshes the colour space.
    if (output.left != 0 || output.top != 0 || output.right != width || output.bottom != height) {
        output = {0, 0, width, height};
        // The failing call has logged why; the views it could not make stay empty.
        (void)device_resources_->create_window_resources();
    } else {
        device_resources_->update_color_space();
    }
    // Rebuilding the window resources can detect a device loss, and this throws before the dead
    // views are wrapped.
    check_device_kept();
    // Rewraps whatever views the device resources now hold; after a failed rebuild these are
    // empty.
    backbuffer_target_.set_from_device_resources(*device_resources_);
}

// Size taken from the device resources' viewport, with the float values truncated to int.
int2_t<int> graphics_impl_t::get_backbuffer_size() {
    const D3D11_VIEWPORT& viewport = device_resources_->m_viewport;
    return {static_cast<int>(viewport.Width), static_cast<int>(viewport.Height)};
}

float graphics_impl_t::get_aspect_ratio() {
    const D3D11_VIEWPORT& viewport = device_resources_->m_viewport;
    // Width over height of the current viewport; for example, 1920 by 1080 gives about 1.778.
    return viewport.Width / viewport.Height;
}

// The topmost state is only ever changed through the z-order: the system ignores WS_EX_TOPMOST
// when it comes through SetWindowLongPtr.
void graphics_impl_t::toggle_fullscreen() {
    if (borderless_) {
        // Borderless to windowed: caption style and no extended style, then the window is restored
        // and resized in place.
        SetWindowLongPtrA(window_, GWL_STYLE, WS_OVERLAPPEDWINDOW);
        SetWindowLongPtrA(window_, GWL_EXSTYLE, 0);
        ShowWindow(window_, SW_SHOWNORMAL);
        // Drops the window out of topmost and resizes it to 1280 by 720 where it stands.
        // SWP_FRAMECHANGED makes the new style take effect.
        SetWindowPos(window_, HWND_NOTOPMOST, 0, 0, toggled_window_width, toggled_window_height,
                     SWP_NOMOVE | SWP_FRAMECHANGED);
    } else {
        // Windowed to borderless: no style bits at all, then the window is made topmost and
        // maximised.
        SetWindowLongPtrA(window_, GWL_STYLE, 0);
        SetWindowLongPtrA(window_, GWL_EXSTYLE, WS_EX_TOPMOST);
        SetWindowPos(window_, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_FRAMECHANGED);
        ShowWindow(window_, SW_SHOWMAXIMIZED);
    }
    // The flag flips after the calls, whatever they returned.
    borderless_ = !borderless_;
}

// ---------------------------------------------------------------------------------------------
// Buffers

int64_t round_up_16(int64_t size) { return (size + 15) / 16 * 16; }

// A byte width Direct3D refuses (0) stands for sizes a buffer description cannot hold, so that
// a negative or overflowing request fails like an empty one instead of wrapping around.
UINT byte_width_of(int64_t size) { return size > 0 && size <= int64_t{UINT32_MAX} ? static_cast<UINT>(size) : 0u; }

// Shared by index, vertex and constant buffers. The size is rounded up to 16 bytes, and the buffer
// is immutable unless dynamic.
result_t<ComPtr<ID3D11Buffer>> graphics_impl_t::create_plain_buffer(UINT bind_flag, int64_t size, bool dynamic,
                                                                    const void* data) {
    D3D11_BUFFER_DESC desc{};
    // round_up_16 maps 20 to 32 and leaves 16 as it is. A negative size such as -5 gives (10) / 16
    // * 16 = 0, which byte_width_of keeps as the refused 0.
    desc.ByteWidth = byte_width_of(round_up_16(size));
    // A non-dynamic buffer is immutable and must get its contents now; Direct3D refuses an
    // immutable buffer created without initial data.
    desc.Usage = dynamic ? D3D11_USAGE_DYNAMIC : D3D11_USAGE_IMMUTABLE;
    desc.BindFlags = bind_flag;
    desc.CPUAccessFlags = dynamic ? D3D11_CPU_ACCESS_WRITE : 0;

    // Direct3D reads the whole rounded width from the initial data, but the caller's array holds
    // only `size` bytes: the rest comes from a zero-padded copy.
    std::vector<uint8_t> padded;
    D3D11_SUBRESOURCE_DATA init_data{};
    init_data.pSysMem = data;
    // Padding is needed only when rounding grew the size. For example, 20 bytes of data are copied
    // into a zeroed 32-byte vector, while exact multiples of 16 are passed straight through.
    if (data && desc.ByteWidth != size && size > 0) {
        padded.assign(desc.ByteWidth, 0);
        std::memcpy(padded.data(), data, static_cast<size_t>(size));
        init_data.pSysMem = padded.data();
    }
    ComPtr<ID3D11Buffer> buffer;
    // Initial data is passed only when the caller gave some; otherwise a dynamic buffer starts
    // with undefined contents.
    HRESULT result = device_->CreateBuffer(&desc, data ? &init_data : nullptr, &buffer);
    if (FAILED(result)) {
        return std::unexpected(
            LOG_FAILED_CALL("device_->CreateBuffer(&desc, config.data ? &init_data : nullptr, &buffer)", result));
    }
    return buffer;
}

result_t<std::unique_ptr<index_buffer_t>> graphics_impl_t::create_index_buffer(int count, DXGI_FORMAT format,
                                                                               const void* data, bool dynamic,
                                                                               const std::string&) {
    auto index_buffer = std::make_unique<index_buffer_t>();
    // Any format other than R16_UINT is sized at 4 bytes per index.
    const int64_t element_size = format == DXGI_FORMAT_R16_UINT ? 2 : 4;
    // Computed in 64 bits, so count times element size cannot wrap before byte_width_of checks it.
    const int64_t size = int64_t{count} * element_size;
    auto buffer = create_plain_buffer(D3D11_BIND_INDEX_BUFFER, size, dynamic, data);
    if (!buffer) return std::unexpected(buffer.error());
    index_buffer->buffer = std::move(*buffer);
    index_buffer->dynamic = dynamic;
    // Records the unrounded size: 6 indices of 4 bytes report 24, although the buffer holds 32.
    index_buffer->size = static_cast<int>(size);
    index_buffer->count = count;
    index_buffer->format = format;
    return index_buffer;
}

result_t<std::unique_ptr<index_buffer_t>> graphics_impl_t::create_index_buffer_cfg(const index_buffer_cfg_t& cfg) {
    // Unpacks the config into the argument form so both entry points share one path.
    return create_index_buffer(cfg.count, cfg.format, cfg.data, cfg.dynamic, cfg.name);
}

result_t<std::unique_ptr<vertex_buffer_t>> graphics_impl_t::create_vertex_buffer_from_data(
    int count, int stride, const std::vector<int>& layout, const void* data, bool dynamic, const std::string& name) {
    // Packs the arguments into a config so both entry points share create_vertex_buffer.
    vertex_buffer_cfg_t cfg;
    cfg.count = count;
    cfg.stride = stride;
    cfg.layout = layout;
    cfg.data = data;
    cfg.dynamic = dynamic;
    cfg.name = name;
    return create_vertex_buffer(cfg);
}

result_t<std::unique_ptr<vertex_buffer_t>> graphics_impl_t::create_vertex_buffer(const vertex_buffer_cfg_t& cfg) {
    auto vertex_buffer = std::make_unique<vertex_buffer_t>();
    // count times stride in 64 bits; for example, 4 vertices of 12 bytes make 48, already a
    // multiple of 16.
    const int64_t size = int64_t{cfg.count} * cfg.stride;
    vertex_buffer->count = cfg.count;
    vertex_buffer->stride = cfg.stride;
    vertex_buffer->size = static_cast<int>(size);
    vertex_buffer->layout = cfg.layout;
    // If this fails, the partly filled object is discarded and only the error is returned.
    auto buffer = create_plain_buffer(D3D11_BIND_VERTEX_BUFFER, size, cfg.dynamic, cfg.data);
    if (!buffer) return std::unexpected(buffer.error());
    vertex_buffer->buffer = std::move(*buffer);
    vertex_buffer->dynamic = cfg.dynamic;
    // An empty layout is accepted and only logged.
    if (cfg.layout.empty()) LOG_INF("No layout for vertex buffer - make sure this is intentional");
    return vertex_buffer;
}

result_t<std::unique_ptr<constant_buffer_t>> graphics_impl_t::create_constant_buffer(const constant_buffer_cfg_t& cfg) {
    // Direct3D requires constant buffer widths to be a multiple of 16 bytes, which the rounding in
    // create_plain_buffer provides. The size field keeps the requested value, which update copies.
    auto buffer = create_plain_buffer(D3D11_BIND_CONSTANT_BUFFER, cfg.size, cfg.dynamic, cfg.data);
    if (!buffer) return std::unexpected(buffer.error());
    auto constant_buffer = std::make_unique<constant_buffer_t>();
    constant_buffer->buffer = std::move(*buffer);
    constant_buffer->dynamic = cfg.dynamic;
    constant_buffer->size = cfg.size;
    return constant_buffer;
}

result_t<std::unique_ptr<structured_buffer_t>> graphics_impl_t::create_structured_buffer(
    const structured_buffer_cfg_t& cfg) {
    auto structured = std::make_unique<structured_buffer_t>();
    structured->count = cfg.count;
    structured->stride = cfg.stride;
    structured->view_flags = cfg.view_flags;

    D3D11_BUFFER_DESC buffer_desc{};
    // Not rounded, unlike the plain buffers: the width is exactly count times stride, or 0 when
    // out of range so that creation fails.
    buffer_desc.ByteWidth = byte_width_of(int64_t{cfg.count} * cfg.stride);
    buffer_desc.Usage = D3D11_USAGE_DEFAULT;
    // Bind flags follow the requested views; with neither flag the buffer binds to nothing.
    buffer_desc.BindFlags = ((cfg.view_flags & buffer_view_uav) ? D3D11_BIND_UNORDERED_ACCESS : 0) |
                            ((cfg.view_flags & buffer_view_srv) ? D3D11_BIND_SHADER_RESOURCE : 0);
    // The structured flag and stride let the views address the buffer element by element.
    buffer_desc.MiscFlags = D3D11_RESOURCE_MISC_BUFFER_STRUCTURED;
    buffer_desc.StructureByteStride = static_cast<UINT>(cfg.stride);
    D3D11_SUBRESOURCE_DATA data{};
    data.pSysMem = cfg.data;
    // Initial data is optional. Default usage leaves the contents writable by the GPU through the
    // UAV.
    HRESULT result = device_->CreateBuffer(&buffer_desc, data.pSysMem ? &data : nullptr, &structured->buffer);
    if (FAILED(result)) {
        return std::unexpected(LOG_FAILED_CALL(
            "device_->CreateBuffer(&buffer_desc, data.pSysMem ? &data : nullptr, &sb->buffer)", result));
    }
    // Views are made after the buffer and registered in the size registry; a failure discards the
    // buffer.
    if (auto views = create_structured_views(*structured, cfg); !views) return std::unexpected(views.error());

    // An append or counter buffer also gets a 16-byte dynamic constant buffer, created zeroed and
    // held alongside it.
    if (cfg.append || cfg.counter) {
        // Sixteen zero bytes: a multiple of 16 as constant buffers need, and the initial contents
        // the counter buffer starts from.
        const uint8_t zeros[16] = {};
        constant_buffer_cfg_t counter_cfg;
        counter_cfg.size = sizeof zeros;
        counter_cfg.dynamic = true;
        counter_cfg.data = zeros;
        auto counter = create_constant_buffer(counter_cfg);
        if (!counter) return std::unexpected(counter.error());
        structured->counter_buffer = std::move(*counter);
    }
    return structured;
}

result_t<void> graphics_impl_t::create_structured_views(structured_buffer_t& structured,
                                                        const structured_buffer_cfg_t& cfg) {
    // The registered size is either the caller's own or the element count in x; for example, 256
    // elements register as 256, 0, 0, 0.
    const float4 size = cfg.use_size ? cfg.size : float4{static_cast<float>(cfg.count), 0.0f, 0.0f, 0.0f};
    if (cfg.view_flags & buffer_view_uav) {
        D3D11_UNORDERED_ACCESS_VIEW_DESC& desc = structured.uav_desc;
        desc.Format = DXGI_FORMAT_UNKNOWN;
        desc.ViewDimension = D3D11_UAV_DIMENSION_BUFFER;
        desc.Buffer.FirstElement = 0;
        desc.Buffer.NumElements = static_cast<UINT>(cfg.count);
        // The append and counter flags pass straight to the view, and asking for both sets both.
        desc.Buffer.Flags =
            (cfg.append ? D3D11_BUFFER_UAV_FLAG_APPEND : 0) | (cfg.counter ? D3D11_BUFFER_UAV_FLAG_COUNTER : 0);
        HRESULT result = device_->CreateUnorderedAccessView(structured.buffer.Get(), &desc, &structured.uav);
        auto made = register_created(result, "device_->CreateUnorderedAccessView(sb->buffer, &sb->uav_desc, &sb->uav)",
                                     structured.uav.Get(), size);
        // The UAV is made before the SRV, and a failed UAV returns without trying the SRV.
        if (!made) return made;
    }
    if (cfg.view_flags & buffer_view_srv) {
        D3D11_SHADER_RESOURCE_VIEW_DESC& desc = structured.srv_desc;
        desc.Format = DXGI_FORMAT_UNKNOWN;
        desc.ViewDimension = D3D11_SRV_DIMENSION_BUFFER;
        desc.Buffer.FirstElement = 0;
        desc.Buffer.NumElements = static_cast<UINT>(cfg.count);
        HRESULT result = device_->CreateShaderResourceView(structured.buffer.Get(), &desc, &structured.srv);
        auto made = register_created(result, "device_->CreateShaderResourceView(sb->buffer, &sb->srv_desc, &sb->srv)",
                                     structured.srv.Get(), size);
        if (!made) return made;
    }
    return {};
}

result_t<std::unique_ptr<raw_buffer_t>> graphics_impl_t::create_raw_buffer(const raw_buffer_cfg_t& cfg) {
    auto raw = std::make_unique<raw_buffer_t>();
    raw->count = cfg.count;
    raw->stride = cfg.stride;
    // The byte size is computed in 64 bits, as for the other buffers.
    const int64_t size = int64_t{cfg.count} * cfg.stride;

    D3D11_BUFFER_DESC buffer_desc{};
    buffer_desc.ByteWidth = byte_width_of(size);
    buffer_desc.Usage = D3D11_USAGE_DEFAULT;
    // Unordered access only; no shader-resource view is made for raw buffers.
    buffer_desc.BindFlags = D3D11_BIND_UNORDERED_ACCESS;
    buffer_desc.MiscFlags = D3D11_RESOURCE_MISC_BUFFER_ALLOW_RAW_VIEWS;
    buffer_desc.StructureByteStride = static_cast<UINT>(cfg.stride);
    D3D11_SUBRESOURCE_DATA data{};
    data.pSysMem = cfg.data;
    HRESULT result = device_->CreateBuffer(&buffer_desc, data.pSysMem ? &data : nullptr, &raw->buffer);
    if (FAILED(result)) {
        return std::unexpected(LOG_FAILED_CALL(
            "device_->CreateBuffer(&buffer_desc, data.pSysMem ? &data : nullptr, &rb->buffer)", result));
    }
    // Raw views must use R32_TYPELESS and address the buffer in 4-byte words.
    raw->uav_desc.Format = DXGI_FORMAT_R32_TYPELESS;
    raw->uav_desc.ViewDimension = D3D11_UAV_DIMENSION_BUFFER;
    raw->uav_desc.Buffer.FirstElement = 0;
    // The element count is in 4-byte words: 10 elements of 6 bytes make 60 bytes and 15 words, and
    // any remainder below 4 bytes is left out of the view.
    raw->uav_desc.Buffer.NumElements = buffer_desc.ByteWidth / 4;
    raw->uav_desc.Buffer.Flags = D3D11_BUFFER_UAV_FLAG_RAW;
    result = device_->CreateUnorderedAccessView(raw->buffer.Get(), &raw->uav_desc, &raw->uav);
    if (FAILED(result)) {
        return std::unexpected(
            LOG_FAILED_CALL("device_->CreateUnorderedAccessView(rb->buffer, &rb->uav_desc, &rb->uav)", result));
    }
    return raw;
}

// Fills Direct3D's indirect argument layouts with neutral defaults, and any other kind gets an
// empty list.
std::vector<uint32_t> default_indirect_arguments(int kind) {
    switch (kind) {
        // One thread group on each of x, y and z.
        case indirect_args_dispatch: return {1, 1, 1};
        // VertexCountPerInstance 0, InstanceCount 1, StartVertexLocation 0, StartInstanceLocation
        // 0, so drawing from it draws nothing until the GPU writes a count.
        case indirect_args_draw_instanced: return {0, 1, 0, 0};
        // IndexCountPerInstance 0, InstanceCount 1, StartIndexLocation 0, BaseVertexLocation 0,
        // StartInstanceLocation 0.
        case indirect_args_draw_indexed_instanced: return {0, 1, 0, 0, 0};
        default: return {};
    }
}

result_t<std::unique_ptr<indirect_args_buffer_t>> graphics_impl_t::create_indirect_args_buffer(
    const indirect_args_buffer_cfg_t& cfg) {
    // The caller's arguments win when given. An unknown kind with no arguments gives an empty
    // list.
    const std::vector<uint32_t> arguments =
        cfg.arguments.empty() ? default_indirect_arguments(cfg.kind) : cfg.arguments;
    // An empty list has no memory for Direct3D to read the (absent) initial data from.
    const uint32_t no_arguments = 0;
    auto indirect_args = std::make_unique<indirect_args_buffer_t>();
    D3D11_BUFFER_DESC buffer_desc{};
    // Four bytes per argument. An empty list gives width 0, which Direct3D refuses.
    buffer_desc.ByteWidth = byte_width_of(int64_t{4} * static_cast<int64_t>(arguments.size()));
    buffer_desc.Usage = D3D11_USAGE_DEFAULT;
    buffer_desc.BindFlags = D3D11_BIND_UNORDERED_ACCESS;
    // DRAWINDIRECT_ARGS lets the buffer feed indirect draws and dispatches, and raw views let
    // compute shaders write the arguments.
    buffer_desc.MiscFlags = D3D11_RESOURCE_MISC_DRAWINDIRECT_ARGS | D3D11_RESOURCE_MISC_BUFFER_ALLOW_RAW_VIEWS;
    buffer_desc.StructureByteStride = 4;
    D3D11_SUBRESOURCE_DATA data{};
    // Initial data is always passed, so the buffer starts from known arguments before any GPU
    // write.
    data.pSysMem = arguments.empty() ? &no_arguments : arguments.data();
    HRESULT result = device_->CreateBuffer(&buffer_desc, &data, &indirect_args->buffer);
    if (FAILED(result)) {
        return std::unexpected(
            LOG_FAILED_CALL("device_->CreateBuffer(&buffer_desc, &data, &indirect_args->buffer)", result));
    }
    indirect_args->uav_desc.Format = DXGI_FORMAT_R32_TYPELESS;
    indirect_args->uav_desc.ViewDimension = D3D11_UAV_DIMENSION_BUFFER;
    indirect_args->uav_desc.Buffer.FirstElement = 0;
    // One raw element per 32-bit argument.
    indirect_args->uav_desc.Buffer.NumElements = static_cast<UINT>(arguments.size());
    indirect_args->uav_desc.Buffer.Flags = D3D11_BUFFER_UAV_FLAG_RAW;
    result =
        device_->CreateUnorderedAccessView(indirect_args->buffer.Get(), &indirect_args->uav_desc, &indirect_args->uav);
    if (FAILED(result)) {
        return std::unexpected(
            LOG_FAILED_CALL("device_->CreateUnorderedAccessView(indirect_args->buffer, &indirect_args->uav_desc, "
                            "&indirect_args->uav)",
                            result));
    }
    return indirect_args;
}

// A CPU-readable copy destination: staging usage, no bind flags and no initial data.
result_t<std::unique_ptr<constant_buffer_t>> graphics_impl_t::create_staging_buffer(int size) {
    auto staging = std::make_unique<constant_buffer_t>();
    D3D11_BUFFER_DESC desc{};
    // The buffer holds the size it reports; a reader of `size` bytes must not run off its end.
    desc.ByteWidth = byte_width_of(std::max(size, 4));
    // Staging buffers cannot be bound to the pipeline; data reaches them through copies and is
    // read back by mapping.
    desc.Usage = D3D11_USAGE_STAGING;
    desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    HRESULT result = device_->CreateBuffer(&desc, nullptr, &staging->buffer);
    if (FAILED(result)) {
        return std::unexpected(LOG_FAILED_CALL("device_->CreateBuffer(&desc, nullptr, &cb->buffer)", result));
    }
    staging->size = size;
    staging->dynamic = false;
    return staging;
}

void* graphics_impl_t::map_buffer(const buffer_base_t& buffer) {
    D3D11_MAPPED_SUBRESOURCE mapped{};
    // WRITE_DISCARD hands back fresh memory and drops the old contents, so only dynamic buffers
    // can be mapped this way. A failed map returns null, which callers must check before writing.
    if (FAILED(context_->Map(buffer.buffer.Get(), 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped))) return nullptr;
    return mapped.pData;
}

// ---------------------------------------------------------------------------------------------
// Textures

// Usage and CPU access of a new texture: staging wins over dynamic, and initial data without
// the dynamic flag makes it immutable.
void choose_texture_usage(const texture_cfg_t& cfg, D3D11_TEXTURE2D_DESC& desc) {
    // Default usage: GPU access only, no CPU access.
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.CPUAccessFlags = 0;
    if (cfg.dynamic) {
        desc.Usage = D3D11_USAGE_DYNAMIC;
        desc.CPUAccessFlags = D3D11_CPU_ACCESS_WRITE;
    }
    if (cfg.staging) {
        desc.Usage = D3D11_USAGE_STAGING;
        desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ | D3D11_CPU_ACCESS_WRITE;
    }
    // Runs last, so initial data without the dynamic flag makes the texture immutable even when
    // staging was asked for.
    if (cfg.data && !cfg.dynamic) desc.Usage = D3D11_USAGE_IMMUTABLE;
}

// Depth textures are typeless so that a depth view and a shader-resource view can both read
// them.
DXGI_FORMAT typeless_depth_format(bool stencil) {
    // R24G8 for depth with stencil, R32 for depth alone. The depth and shader-resource views then
    // pick typed formats over the same bytes.
    return stencil ? DXGI_FORMAT_R24G8_TYPELESS : DXGI_FORMAT_R32_TYPELESS;
}

result_t<std::shared_ptr<texture2d_t>> graphics_impl_t::create_texture(const texture_cfg_t& cfg) {
    // Initial data is one array of the top level of one face: Direct3D would read a record per
    // mip level and face from it, past its end.
    if (cfg.data && (cfg.mips || cfg.cube)) {
        // Either flag combined with data is refused before anything is created.
        return std::unexpected("Initial data can only fill a texture of one mip level and one face");
    }
    auto texture = std::make_shared<texture2d_t>();
    D3D11_TEXTURE2D_DESC& desc = texture->texture_desc_;
    desc.Width = static_cast<UINT>(cfg.width);
    desc.Height = static_cast<UINT>(cfg.height);
    // Each requested view needs its bind flag; a texture asking for no views binds to nothing.
    desc.BindFlags = (cfg.render_target_view ? D3D11_BIND_RENDER_TARGET : 0) |
                     (cfg.shader_resource_view ? D3D11_BIND_SHADER_RESOURCE : 0) |
                     (cfg.unordered_access_view ? D3D11_BIND_UNORDERED_ACCESS : 0) |
                     (cfg.depth_stencil_view ? D3D11_BIND_DEPTH_STENCIL : 0);
    // With mips the texture gets the whole chain full_mip_chain_length gives for its size, and the
    // generate flag lets the GPU fill the lower levels.
    desc.MipLevels = cfg.mips ? full_mip_chain_length(desc.Width, desc.Height) : 1;
    if (cfg.mips) desc.MiscFlags |= D3D11_RESOURCE_MISC_GENERATE_MIPS;
    // A cube is a six-slice array flagged as a cube.
    desc.ArraySize = cfg.cube ? 6 : 1;
    if (cfg.cube) desc.MiscFlags |= D3D11_RESOURCE_MISC_TEXTURECUBE;
    choose_texture_usage(cfg, desc);
    desc.Format = cfg.format;
    // A depth texture ignores the caller's format and takes the typeless one; the debug log only
    // records the change.
    if (cfg.depth_stencil_view) {
        desc.Format = typeless_depth_format(cfg.stencil);
        if (desc.Format != cfg.format) {
            LOG_DBG("Setting texture format to: {}. Was previously: {}, which doesn't work for DSVs",
                    static_cast<int>(desc.Format), static_cast<int>(cfg.format));
        }
    }
    // One sample, no multisampling.
    desc.SampleDesc = {1, 0};

    D3D11_SUBRESOURCE_DATA init_data{};
    init_data.pSysMem = cfg.data;
    // The row pitch comes from the final format, so depth textures use the typeless format's
    // pitch.
    init_data.SysMemPitch = texture_row_pitch(desc.Format, desc.Width);
    // Initial data is handed over only when cfg.data is set.
    HRESULT result = device_->CreateTexture2D(&desc, cfg.data ? &init_data : nullptr, texture->texture_.GetAddressOf());
    if (FAILED(result)) {
        return std::unexpected(
            LOG_FAILED_CALL("device_->CreateTexture2D(&texture->texture_desc_, cfg.data ? &init_data : nullptr, "
                            "texture->texture_.GetAddressOf())",
                            result));
    }
    // Read back from the description: 1 unless the full chain was requested.
    texture->mip_levels = static_cast<int>(desc.MipLevels);
    // Registered under the texture's own address, before any of its views.
    set_resource_size(texture->texture_.Get(), {static_cast<float>(cfg.width), static_cast<float>(cfg.height), 0, 0});
    // Any view failure discards the texture and returns that error.
    if (auto views = create_texture_views(*texture, cfg); !views) return std::unexpected(views.error());
    return texture;
}

// Views are made in the order render target, shader resource, unordered access, depth stencil, all
// registered with one size. The first failure stops the rest.
result_t<void> graphics_impl_t::create_texture_views(texture2d_t& texture, const texture_cfg_t& cfg) {
    const float4 size{static_cast<float>(cfg.width), static_cast<float>(cfg.height), 0.0f, 0.0f};
    if (cfg.render_target_view) {
        if (auto made = create_texture_rtv(texture, cfg, size); !made) return made;
    }
    if (cfg.shader_resource_view) {
        if (auto made = create_texture_srv(texture, cfg, size); !made) return made;
    }
    if (cfg.unordered_access_view) {
        if (auto made = create_texture_uav(texture, cfg, size); !made) return made;
    }
    if (cfg.depth_stencil_view) {
        if (auto made = create_texture_dsv(texture, cfg, size); !made) return made;
    }
    return {};
}

// A render-target view of mip 0 in the texture's own format.
result_t<void> graphics_impl_t::create_texture_rtv(texture2d_t& texture, const texture_cfg_t&, const float4& size) {
    texture.rtv_desc_.Format = texture.texture_desc_.Format;
    texture.rtv_desc_.ViewDimension = D3D11_RTV_DIMENSION_TEXTURE2D;
    texture.rtv_desc_.Texture2D.MipSlice = 0;
    HRESULT result =
        device_->CreateRenderTargetView(texture.texture_.Get(), &texture.rtv_desc_, texture.rtv_.GetAddressOf());
    return register_created(result,
                            "device_->CreateRenderTargetView( texture->texture_.Get(), &texture->rtv_desc_, "
                            "texture->rtv_.GetAddressOf())",
                            texture.rtv_.Get(), size);
}

result_t<void> graphics_impl_t::create_texture_srv(texture2d_t& texture, const texture_cfg_t& cfg, const float4& size) {
    D3D11_SHADER_RESOURCE_VIEW_DESC& desc = texture.srv_desc_;
    desc.Format = texture.texture_desc_.Format;
    // Depth textures are read through their depth channel: 24-bit unorm with the stencil bits
    // ignored, or 32-bit float.
    if (cfg.depth_stencil_view) desc.Format = cfg.stencil ? DXGI_FORMAT_R24_UNORM_X8_TYPELESS : DXGI_FORMAT_R32_FLOAT;
    if (cfg.cube) {
        desc.ViewDimension = D3D11_SRV_DIMENSION_TEXTURECUBE;
        desc.TextureCube.MostDetailedMip = 0;
        // A MipLevels of all bits set means every level from the most detailed down.
        desc.TextureCube.MipLevels = static_cast<UINT>(-1);
    } else {
        desc.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D;
        desc.Texture2D.MostDetailedMip = 0;
        desc.Texture2D.MipLevels = static_cast<UINT>(-1);
    }
    HRESULT result = device_->CreateShaderResourceView(texture.texture_.Get(), &desc, texture.srv_.GetAddressOf());
    return register_created(result,
                            "device_->CreateShaderResourceView( texture->texture_.Get(), &texture->srv_desc_, "
                            "texture->srv_.GetAddressOf())",
                            texture.srv_.Get(), size);
}

result_t<void> graphics_impl_t::create_texture_uav(texture2d_t& texture, const texture_cfg_t& cfg, const float4& size) {
    D3D11_UNORDERED_ACCESS_VIEW_DESC& desc = texture.uav_desc_;
    desc.Format = texture.texture_desc_.Format;
    // A cube's UAV covers all six faces as a 2D array at mip 0; a plain texture gets mip 0.
    if (cfg.cube) {
        desc.ViewDimension = D3D11_UAV_DIMENSION_TEXTURE2DARRAY;
        desc.Texture2DArray.MipSlice = 0;
        desc.Texture2DArray.FirstArraySlice = 0;
        desc.Texture2DArray.ArraySize = 6;
    } else {
        desc.ViewDimension = D3D11_UAV_DIMENSION_TEXTURE2D;
        desc.Texture2D.MipSlice = 0;
    }
    HRESULT result = device_->CreateUnorderedAccessView(texture.texture_.Get(), &desc, texture.uav_.GetAddressOf());
    return register_created(result,
                            "device_->CreateUnorderedAccessView( texture->texture_.Get(), &texture->uav_desc_, "
                            "texture->uav_.GetAddressOf())",
                            texture.uav_.Get(), size);
}

result_t<void> graphics_impl_t::create_texture_dsv(texture2d_t& texture, const texture_cfg_t& cfg, const float4& size) {
    D3D11_DEPTH_STENCIL_VIEW_DESC& desc = texture.dsv_desc_;
    // Typed depth formats over the typeless storage that create_texture chose.
    desc.Format = cfg.stencil ? DXGI_FORMAT_D24_UNORM_S8_UINT : DXGI_FORMAT_D32_FLOAT;
    desc.ViewDimension = D3D11_DSV_DIMENSION_TEXTURE2D;
    desc.Flags = 0;
    desc.Texture2D.MipSlice = 0;
    HRESULT result = device_->CreateDepthStencilView(texture.texture_.Get(), &desc, texture.dsv_.GetAddressOf());
    return register_created(result,
                            "device_->CreateDepthStencilView( texture->texture_.Get(), &texture->dsv_desc_, "
                            "texture->dsv_.GetAddressOf())",
                            texture.dsv_.Get(), size);
}

result_t<std::unique_ptr<texture3d_t>> graphics_impl_t::create_texture3d(const texture3d_cfg_t& cfg) {
    // The texture is immutable: without its contents there is nothing to make it from, and
    // Direct3D would read them from a null pointer.
    if (!cfg.data) return std::unexpected("A 3D texture needs its initial data");
    // Immutable, one mip level and shader reads only, so the data fills the whole texture at
    // creation.
    auto texture = std::make_unique<texture3d_t>();
    D3D11_TEXTURE3D_DESC& desc = texture->texture_desc_;
    desc.Width = static_cast<UINT>(cfg.width);
    desc.Height = static_cast<UINT>(cfg.height);
    desc.Depth = static_cast<UINT>(cfg.depth);
    desc.MipLevels = 1;
    desc.Format = cfg.format;
    desc.Usage = D3D11_USAGE_IMMUTABLE;
    desc.BindFlags = D3D11_BIND_SHADER_RESOURCE;

    D3D11_SUBRESOURCE_DATA init_data{};
    init_data.pSysMem = cfg.data;
    init_data.SysMemPitch = texture_row_pitch(cfg.format, desc.Width);
    // One depth slice is the row pitch times the number of rows texture_row_count gives for the
    // height.
    init_data.SysMemSlicePitch = init_data.SysMemPitch * texture_row_count(cfg.format, desc.Height);
    HRESULT result = device_->CreateTexture3D(&desc, &init_data, texture->texture_.GetAddressOf());
    if (FAILED(result)) {
        return std::unexpected(
            LOG_FAILED_CALL("g_graphics->get_device()->CreateTexture3D( &texture->texture_desc_, &init_data, "
                            "texture->texture_.GetAddressOf())",
                            result));
    }
    const float4 size{static_cast<float>(cfg.width), static_cast<float>(cfg.height), static_cast<float>(cfg.depth),
                      0.0f};
    // The texture and its shader-resource view are both registered with width, height and depth.
    set_resource_size(texture->texture_.Get(), size);

    // The view reads all mip levels in the texture's own format.
    texture->srv_desc_.Format = cfg.format;
    texture->srv_desc_.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE3D;
    texture->srv_desc_.Texture3D.MostDetailedMip = 0;
    texture->srv_desc_.Texture3D.MipLevels = static_cast<UINT>(-1);
    result =
        device_->CreateShaderResourceView(texture->texture_.Get(), &texture->srv_desc_, texture->srv_.GetAddressOf());
    auto made = register_created(
        result,
        "g_graphics->get_device()->CreateShaderResourceView( texture->texture_.Get(), &texture->srv_desc_, "
        "texture->srv_.GetAddressOf())",
        texture->srv_.Get(), size);
    if (!made) return std::unexpected(made.error());
    return texture;
}

float4 graphics_impl_t::size_of_view(ID3D11View* view) {
    if (!view) return {};
    // The registry answers first, so a size set by hand wins over the resource's own description.
    if (auto registered = resource_sizes().find(view)) return *registered;
    // Unregistered views, such as the backbuffer's, fall back to the size of the resource behind
    // them.
    return size_of_resource_behind(view);
}

// ---------------------------------------------------------------------------------------------
// Render targets and the pool

std::shared_ptr<render_target_t> graphics_impl_t::find_pooled_target(const render_target_cfg_t& cfg,
                                                                     const D3D11_VIEWPORT& viewport) {
    // The first match in creation order wins. A target is reused only when it is unused and
    // matches in viewport, formats and flags.
    for (const auto& target : pool_) {
        if (target->in_use) continue;
        // Compares the whole viewport byte for byte, depth range included.
        if (std::memcmp(&target->viewport, &viewport, sizeof viewport) != 0) continue;
        if (target->color_format() != cfg.color_format || target->depth_format() != cfg.depth_format) continue;
        if (target->color_flags != cfg.color_flags || target->depth_flags != cfg.depth_flags) continue;
        return target;
    }
    return nullptr;
}

// Turns render-target texture flags into a texture config. The caller adds the render-target or
// depth-stencil view flag.
texture_cfg_t render_target_texture_cfg(int width, int height, DXGI_FORMAT format, unsigned flags) {
    texture_cfg_t cfg;
    cfg.width = width;
    cfg.height = height;
    cfg.format = format;
    cfg.shader_resource_view = (flags & texture_flag_srv) != 0;
    cfg.unordered_access_view = (flags & texture_flag_uav) != 0;
    cfg.cube = (flags & texture_flag_cube) != 0;
    cfg.stencil = (flags & texture_flag_stencil) != 0;
    cfg.mips = (flags & texture_flag_mips) != 0;
    return cfg;
}

result_t<void> graphics_impl_t::create_render_target_textures(render_target_t& target, const render_target_cfg_t& cfg,
                                                              int width, int height) {
    // A target with no colour flags keeps the empty colour texture its constructor made, which has
    // no views.
    if (cfg.color_flags != 0) {
        texture_cfg_t color_cfg = render_target_texture_cfg(width, height, cfg.color_format, cfg.color_flags);
        color_cfg.render_target_view = true;
        auto color = create_texture(color_cfg);
        if (!color) return std::unexpected(color.error());
        target.color = std::move(*color);
    }
    // Depth comes only with depth flags, and create_texture makes the depth texture typeless.
    if (cfg.depth_flags != 0) {
        texture_cfg_t depth_cfg = render_target_texture_cfg(width, height, cfg.depth_format, cfg.depth_flags);
        depth_cfg.depth_stencil_view = true;
        auto depth = create_texture(depth_cfg);
        if (!depth) return std::unexpected(depth.error());
        target.depth = std::move(*depth);
    }
    return {};
}

result_t<std::shared_ptr<render_target_t>> graphics_impl_t::create_render_target(const render_target_cfg_t& cfg) {
    // A divisor of 0 marks an unknown size index, and nothing is made.
    const int divisor = render_target_size_divisor(cfg.size_index);
    if (divisor == 0) return std::unexpected(fmt::format("Invalid render target size index: {}", cfg.size_index));
    int width = cfg.width;
    int height = cfg.height;
    // Index 0 uses the config's own width and height; any other index divides the engine
    // resolution. For example, 1920 by 1080 with a divisor of 2 gives 960 by 540, using integer
    // division.
    if (cfg.size_index != 0) {
        if (!g_engine_resolution) {
            return std::unexpected(
                fmt::format("Render target size index {} needs the engine resolution", cfg.size_index));
        }
        const int2_t<int> resolution = g_engine_resolution();
        width = resolution.x / divisor;
        height = resolution.y / divisor;
    }
    // A viewport at the origin with depth 0 to 1. Its bytes are also the pool key.
    const D3D11_VIEWPORT viewport{0.0f, 0.0f, static_cast<float>(width), static_cast<float>(height), 0.0f, 1.0f};

    // The pool is searched only for poolable requests. A reused target is stamped with this frame
    // and marked in use.
    if (cfg.poolable) {
        if (auto pooled = find_pooled_target(cfg, viewport)) {
            pooled->last_used = frame_;
            pooled->in_use = true;
            return pooled;
        }
    }

    auto target = std::make_shared<render_target_t>();
    LOG_DBG("Creating new render target: {:p}", static_cast<const void*>(target.get()));
    target->size_index = cfg.size_index;
    target->viewport = viewport;
    target->in_use = true;
    target->last_used = frame_;
    target->color_flags = cfg.color_flags;
    target->depth_flags = cfg.depth_flags;
    // On a texture failure the half-built target is dropped and not pooled.
    if (auto textures = create_render_target_textures(*target, cfg, width, height); !textures) {
        return std::unexpected(textures.error());
    }
    // Only poolable targets are kept and aged; the others live as long as their holders.
    if (cfg.poolable) pool_.push_back(target);
    return target;
}

result_t<std::shared_ptr<render_target_t>> graphics_impl_t::create_render_target_like(const render_target_t& source,
                                                                                      bool poolable, bool copy,
                                                                                      int scale_index) {
    // The window's target has no colour texture of its own to take a size from.
    if (!source.color || !source.color->texture_) {
        return std::unexpected("The render target to copy the shape of has no colour texture");
    }
    // The copy draws the source into the new target with the shader manager's copy pass.
    if (copy && !g_shader_manager) return std::unexpected("Copying a render target needs the shader manager");

    // The size comes from the source's colour texture. Scale index 1 keeps it and any other index
    // divides it; for example, 1280 by 720 with a divisor of 2 gives 640 by 360.
    int width = static_cast<int>(source.color->texture_desc_.Width);
    int height = static_cast<int>(source.color->texture_desc_.Height);
    if (scale_index != 1) {
        const int divisor = render_target_size_divisor(scale_index);
        if (divisor == 0) return std::unexpected(fmt::format("Invalid render target scale index: {}", scale_index));
        width /= divisor;
        height /= divisor;
    }
    render_target_cfg_t cfg;
    // Size index 0 makes create_render_target take the computed size as given.
    cfg.size_index = 0;
    cfg.width = width;
    cfg.height = height;
    cfg.color_format = source.color_format();
    cfg.depth_format = source.depth_format();
    cfg.color_flags = source.color_flags;
    cfg.depth_flags = source.depth_flags;
    cfg.poolable = poolable;
    auto target = create_render_target(cfg);
    if (!target) return target;

    // Copies the colour at a factor of 1.0. Otherwise the new target is cleared to g_clear_color
    // and its depth to 1.0.
    if (copy) {
        g_shader_manager->copy(source.color.get(), target->get(), 1.0f);
    } else {
        clear_color_of(context_, target->get(), g_clear_color);
        clear_depth_of(context_, target->get());
    }
    return target;
}

void graphics_impl_t::age_render_target_pool() {
    // Runs once per frame, from begin_frame.
    for (auto it = pool_.begin(); it != pool_.end();) {
        render_target_t& target = **it;
        // A use count of 1 means only the pool holds the pointer, so no caller is using the
        // target. Targets still held elsewhere stay in use.
        if (it->use_count() == 1) {
            target.in_use = false;
            // A free target is released once it has gone more than render_target_idle_frames
            // frames unused. For example, with last_used 100 and a limit of N, it goes at frame
            // 101 + N.
            if (frame_ - target.last_used > render_target_idle_frames) {
                LOG_DBG("Releasing temp render target: {:p}", static_cast<const void*>(&target));
                it = pool_.erase(it);
                continue;
            }
        }
        ++it;
    }
}

// ---------------------------------------------------------------------------------------------
// Pipeline states

template <typename state_t, typename create_t>
auto state_creator(const char* call_text, create_t create) {
    // Wraps an HRESULT-returning creation into the error-text form state_list_t expects, logging
    // any failure with the given call text.
    return [call_text, create](state_t& state) -> result_t<void> {
        HRESULT result = create(state);
        // __LINE__ here names this line for every state kind, so the call text is what tells the
        // failing calls apart.
        if (FAILED(result)) return std::unexpected(log_failed_call(LOGGER_FILE_BASE_NAME, __LINE__, call_text, result));
        return {};
    };
}

// Found or made under the list's lock; a predefined description returns the predefined object.
result_t<std::shared_ptr<rasterizer_state_t>> graphics_impl_t::get_rasterizer_state(const D3D11_RASTERIZER_DESC& desc) {
    return rasterizer_states_.get_or_create(
        desc, state_creator<rasterizer_state_t>(
                  "device_->CreateRasterizerState(&desc, &s->state)",
                  [this](rasterizer_state_t& s) { return device_->CreateRasterizerState(&s.desc, &s.state); }));
}

result_t<std::shared_ptr<blend_state_t>> graphics_impl_t::get_blend_state(const D3D11_BLEND_DESC& desc) {
    return blend_states_.get_or_create(
        desc, state_creator<blend_state_t>("device_->CreateBlendState(&desc, &s->state)", [this](blend_state_t& s) {
            return device_->CreateBlendState(&s.desc, &s.state);
        }));
}

result_t<std::shared_ptr<depth_stencil_state_t>> graphics_impl_t::get_depth_stencil_state(
    const D3D11_DEPTH_STENCIL_DESC& desc) {
    return depth_stencil_states_.get_or_create(
        desc, state_creator<depth_stencil_state_t>(
                  "device_->CreateDepthStencilState(&desc, &s->state)",
                  [this](depth_stencil_state_t& s) { return device_->CreateDepthStencilState(&s.desc, &s.state); }));
}

result_t<std::shared_ptr<sampler_state_t>> graphics_impl_t::get_sampler_state(const D3D11_SAMPLER_DESC& desc) {
    // Worker threads reading predefined samplers during shader builds share the list lock with
    // this call.
    return sampler_states_.get_or_create(
        desc,
        state_creator<sampler_state_t>("device_->CreateSamplerState(&desc, &s->state)", [this](sampler_state_t& s) {
            return device_->CreateSamplerState(&s.desc, &s.state);
        }));
}

result_t<void> graphics_impl_t::create_default_states() {
    // Drops the states of any earlier call before making the predefined ones.
    rasterizer_states_.reset(default_rasterizer_count);
    blend_states_.reset(default_blend_count);
    depth_stencil_states_.reset(default_depth_stencil_count);
    sampler_states_.reset(predefined_sampler_count);

    auto rasterizer = state_creator<rasterizer_state_t>(
        "device_->CreateRasterizerState(&desc, &s->state)",
        [this](rasterizer_state_t& s) { return device_->CreateRasterizerState(&s.desc, &s.state); });
    const D3D11_RASTERIZER_DESC rasterizers[] = {
        rasterizer_desc(D3D11_FILL_SOLID, D3D11_CULL_NONE), rasterizer_desc(D3D11_FILL_SOLID, D3D11_CULL_FRONT),
        rasterizer_desc(D3D11_FILL_SOLID, D3D11_CULL_BACK), rasterizer_desc(D3D11_FILL_WIREFRAME, D3D11_CULL_NONE)};
    // Slot index takes rasterizers[index - 1]: 1 is solid with no culling, 2 culls front faces, 3
    // culls back faces and 4 is wireframe with no culling.
    for (int index = 1; index <= default_rasterizer_count; ++index) {
        // The first failure returns at once, and that slot and every later one stay null.
        if (auto made = rasterizer_states_.make_predefined(index, rasterizers[index - 1], rasterizer); !made)
            return made;
    }

    auto blend = state_creator<blend_state_t>("device_->CreateBlendState(&desc, &s->state)", [this](blend_state_t& s) {
        return device_->CreateBlendState(&s.desc, &s.state);
    });
    // predefined_blend_desc builds each blend description from its index.
    for (int index = 1; index <= default_blend_count; ++index) {
        if (auto made = blend_states_.make_predefined(index, predefined_blend_desc(index), blend); !made) return made;
    }

    auto depth_stencil = state_creator<depth_stencil_state_t>(
        "device_->CreateDepthStencilState(&desc, &s->state)",
        [this](depth_stencil_state_t& s) { return device_->CreateDepthStencilState(&s.desc, &s.state); });
    for (int index = 1; index <= default_depth_stencil_count; ++index) {
        auto made = depth_stencil_states_.make_predefined(index, predefined_depth_stencil_desc(index), depth_stencil);
        if (!made) return made;
    }

    auto sampler = state_creator<sampler_state_t>(
        "device_->CreateSamplerState(&desc, &s->state)",
        [this](sampler_state_t& s) { return device_->CreateSamplerState(&s.desc, &s.state); });
    // Sampler descriptions come from the index arithmetic in predefined_sampler_desc.
    for (int index = 1; index <= predefined_sampler_count; ++index) {
        if (auto made = sampler_states_.make_predefined(index, predefined_sampler_desc(index), sampler); !made) {
            return made;
        }
    }
    return {};
}

// ---------------------------------------------------------------------------------------------
// Binding

void graphics_impl_t::set_sampler(unsigned stage_mask, unsigned slot, const sampler_state_t* state) {
    // A null state binds nothing and leaves the slot as it was.
    if (!state) return;
    ID3D11SamplerState* sampler = state->state.Get();
    for_each_stage(stage_mask, [&](unsigned stage) { bind_samplers(context_, stage, slot, 1, &sampler); });
}

void graphics_impl_t::set_samplers(unsigned stage_mask, unsigned start_slot,
                                   const std::vector<sampler_state_t*>& states) {
    // Null-filled, so null entries in states unbind their slots.
    ID3D11SamplerState* samplers[max_bound_samplers] = {};
    const unsigned count = clamp_count(static_cast<unsigned>(states.size()), max_bound_samplers, "samplers");
    // Only the clamped count is read from states, so extra entries are ignored.
    for (unsigned i = 0; i < count; ++i) samplers[i] = states[i] ? states[i]->state.Get() : nullptr;
    for_each_stage(stage_mask, [&](unsigned stage) { bind_samplers(context_, stage, start_slot, count, samplers); });
}

// A null view unbinds the slot in each chosen stage.
void graphics_impl_t::set_shader_resource(unsigned stage_mask, unsigned slot, ID3D11ShaderResourceView* view) {
    for_each_stage(stage_mask, [&](unsigned stage) { bind_shader_resources(context_, stage, slot, 1, &view); });
}

void graphics_impl_t::set_shader_resources(unsigned stage_mask, unsigned start_slot,
                                           const std::vector<ID3D11ShaderResourceView*>& views) {
    // The whole vector is bound in one call per stage; its length is not clamped here.
    const auto count = static_cast<unsigned>(views.size());
    for_each_stage(stage_mask,
                   [&](unsigned stage) { bind_shader_resources(context_, stage, start_slot, count, views.data()); });
}

void graphics_impl_t::clear_shader_resources(unsigned stage_mask, unsigned start_slot, unsigned count) {
    ID3D11ShaderResourceView* no_views[shader_resource_slots] = {};
    // A start past the last slot does nothing.
    if (start_slot >= shader_resource_slots) return;
    // The count is clipped to the slots left; for example, start 120 with count 20 clears 8.
    count = std::min(count, shader_resource_slots - start_slot);
    for_each_stage(stage_mask,
                   [&](unsigned stage) { bind_shader_resources(context_, stage, start_slot, count, no_views); });
}

void graphics_impl_t::clear_unordered_access_views(unsigned start_slot, unsigned count) {
    ID3D11UnorderedAccessView* no_views[max_cleared_uavs] = {};
    // A count of -1 tells Direct3D to keep each view's current hidden counter.
    UINT keep_counters[max_cleared_uavs];
    std::fill(std::begin(keep_counters), std::end(keep_counters), static_cast<UINT>(-1));
    count = clamp_count(count, max_cleared_uavs, "unordered-access views");
    // Affects the compute stage only.
    context_->CSSetUnorderedAccessViews(start_slot, count, no_views, keep_counters);
}

void graphics_impl_t::clear_render_targets(unsigned, unsigned count) {
    ID3D11RenderTargetView* no_views[max_bound_render_targets] = {};
    count = clamp_count(count, max_bound_render_targets, "render targets");
    // Fills the slots from 0 and unbinds the depth view too.
    context_->OMSetRenderTargets(count, no_views, nullptr);
}

void graphics_impl_t::clear_render_target(const render_target_t& target, const float color[4]) {
    // Clears both colour and depth and leaves the bindings unchanged.
    clear_color_of(context_, &target, to_float4(color));
    clear_depth_of(context_, &target);
}

void graphics_impl_t::set_render_target(const render_target_t* target, const float* clear_color, bool clear_depth) {
    // Clears run before binding. A null clear colour skips the colour clear, and clear_depth alone
    // decides the depth clear.
    if (clear_color) clear_color_of(context_, target, to_float4(clear_color));
    if (clear_depth) clear_depth_of(context_, target);
    bind_render_target(context_, target);
}

void graphics_impl_t::set_render_targets(const std::vector<render_target_t*>& targets,
                                         const std::vector<render_target_clear_t>& clears, bool clear_depth) {
    // Colour views and UAVs fill separate arrays from the front, and their counts give the split
    // between them.
    ID3D11RenderTargetView* color_views[max_bound_render_targets] = {};
    ID3D11UnorderedAccessView* uavs[max_bound_render_targets] = {};
    UINT color_count = 0;
    UINT uav_count = 0;
    ID3D11DepthStencilView* depth_view = nullptr;
    const unsigned count =
        clamp_count(static_cast<unsigned>(targets.size()), max_bound_render_targets, "render targets");
    // Entry i of clears belongs to targets[i]. A missing or disabled entry means that target is
    // not cleared.
    for (unsigned i = 0; i < count; ++i) {
        const render_target_t* target = targets[i];
        texture2d_t* color = target ? target->color.get() : nullptr;
        // A missing target, or one without a colour texture, leaves its slot empty.
        if (!color) {
            // A missing target still takes a colour slot, so later targets keep their index.
            color_views[color_count++] = nullptr;
            continue;
        }
        // A target with a render-target view takes a colour slot. One with only a UAV joins the
        // UAV list, and one with neither takes no slot.
        if (color->rtv_) {
            if (i < clears.size() && clears[i].enabled) clear_color_of(context_, target, clears[i].color);
            if (clear_depth) clear_depth_of(context_, target);
            // Only the first target sets the viewport and depth view. If it has no render-target
            // view, neither is set.
            if (i == 0) {
                context_->RSSetViewports(1, &target->viewport);
                depth_view = depth_view_of(target);
            }
            color_views[color_count++] = color->rtv_.Get();
        } else if (color->uav_) {
            uavs[uav_count++] = color->uav_.Get();
        }
    }
    // Without UAVs this is a plain colour binding.
    if (uav_count == 0) {
        context_->OMSetRenderTargets(color_count, color_views, depth_view);
        return;
    }
    // UAV counters start at 0, and the UAV slots follow the colour slots; for example, two colour
    // views and one UAV put the UAV in slot 2.
    const UINT initial_counts[max_bound_render_targets] = {};
    context_->OMSetRenderTargetsAndUnorderedAccessViews(color_count, color_views, depth_view, color_count, uav_count,
                                                        uavs, initial_counts);
}

void graphics_impl_t::set_render_target_set(const std::vector<render_target_t*>& targets, const float4* clear_color,
                                            bool clear_depth) {
    std::vector<render_target_clear_t> clears;
    // The same clear colour goes to every target. Without a colour nothing is cleared, and depth
    // is still governed by clear_depth.
    if (clear_color && !targets.empty()) clears.assign(targets.size(), render_target_clear_t{*clear_color, true});
    set_render_targets(targets, clears, clear_depth);
}

void graphics_impl_t::set_unordered_access_view_counter(unsigned slot, ID3D11UnorderedAccessView* view,
                                                        unsigned initial_count) {
    // One compute slot, with its hidden counter set to initial_count.
    context_->CSSetUnorderedAccessViews(slot, 1, &view, &initial_count);
}

void graphics_impl_t::set_unordered_access_view(unsigned stage_mask, unsigned slot, ID3D11UnorderedAccessView* view,
                                                unsigned initial_count) {
    if (stage_mask != stage_compute) return;
    context_->CSSetUnorderedAccessViews(slot, 1, &view, &initial_count);
}

void graphics_impl_t::set_unordered_access_views(unsigned start_slot,
                                                 const std::vector<ID3D11UnorderedAccessView*>& views,
                                                 const unsigned* initial_counts) {
    // All views are bound in one compute-stage call. initial_counts must hold one entry per view.
    context_->CSSetUnorderedAccessViews(start_slot, static_cast<UINT>(views.size()), views.data(), initial_counts);
}

// ---------------------------------------------------------------------------------------------
// Images

result_t<std::shared_ptr<texture2d_t>> graphics_impl_t::load_texture(const load_texture_cfg_t& cfg) {
    // Keyed by the full path; a cache hit returns the cached texture whatever its srgb flag.
    const std::string& key = cfg.path.full_path;
    if (auto cached = texture_cache_.find(key); cached != texture_cache_.end()) return cached->second;

    auto texture = std::make_shared<texture2d_t>();
    texture->name = key;
    // A failed decode caches nothing, so the next call for the same path tries again.
    if (auto decoded = decode_into_texture(*texture, key, cfg.srgb); !decoded) return std::unexpected(decoded.error());
    // Both the list and the cache hold the texture, so it lives as long as the service even after
    // callers drop it.
    loaded_textures_.push_back(texture);
    texture_cache_[key] = texture;
    return texture;
}

result_t<void> graphics_impl_t::decode_into_texture(texture2d_t& texture, const std::string& path, bool srgb) {
    std::vector<uint8_t> bytes;
    // Without a filesystem service, or when the read fails, the image counts as not loadable.
    if (!g_filesystem || !g_filesystem->read_file_into(path_utils::path_t(path), bytes)) {
        return std::unexpected(fmt::format("Unable to load image: {}", path));
    }
    decoded_image_t image = decode_image_for_texture(bytes);
    // The decoded pixels are null when the bytes were not a usable image.
    if (!image.pixels) return std::unexpected(fmt::format("Unable to load image: {}", path));

    // Float images stay 32-bit float RGBA; others are 8-bit RGBA, stored as sRGB when asked so
    // that sampling converts them to linear.
    DXGI_FORMAT format = image.is_float ? DXGI_FORMAT_R32G32B32A32_FLOAT
                                        : (srgb ? DXGI_FORMAT_R8G8B8A8_UNORM_SRGB : DXGI_FORMAT_R8G8B8A8_UNORM);
    // Rows are tightly packed: 256 pixels at 4 bytes give a 1024-byte pitch.
    const UINT row_pitch = static_cast<UINT>(image.width) * image.bytes_per_pixel();
    D3D11_TEXTURE2D_DESC& desc = texture.texture_desc_;
    desc.Width = static_cast<UINT>(image.width);
    desc.Height = static_cast<UINT>(image.height);
    // One level, default usage and shader reads only.
    desc.MipLevels = 1;
    desc.ArraySize = 1;
    desc.Format = format;
    desc.SampleDesc = {1, 0};
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags = D3D11_BIND_SHADER_RESOURCE;
    D3D11_SUBRESOURCE_DATA initData{};
    initData.pSysMem = image.pixels.get();
    initData.SysMemPitch = row_pitch;
    initData.SysMemSlicePitch = row_pitch * desc.Height;
    HRESULT result = device_->CreateTexture2D(&desc, &initData, texture.texture_.GetAddressOf());
    if (FAILED(result)) {
        return std::unexpected(LOG_FAILED_CALL(
            "device->CreateTexture2D(&texture->texture_desc_, &initData, texture->texture_.GetAddressOf())", result));
    }
    const float4 size{static_cast<float>(image.width), static_cast<float>(image.height), 0.0f, 0.0f};
    set_resource_size(&texture, size);

    texture.srv_desc_.Format = format;
    texture.srv_desc_.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D;
    texture.srv_desc_.Texture2D.MostDetailedMip = 0;
    // The view reads every mip level from the most detailed down.
    texture.srv_desc_.Texture2D.MipLevels = static_cast<UINT>(-1);
    result = device_->CreateShaderResourceView(texture.texture_.Get(), &texture.srv_desc_, texture.srv_.GetAddressOf());
    auto made = register_created(result,
                                 "device->CreateShaderResourceView(texture->texture_.Get(), &texture->srv_desc_, "
                                 "texture->srv_.GetAddressOf())",
                                 texture.srv_.Get(), size);
    if (!made) return made;
    return {};
}

// ---------------------------------------------------------------------------------------------
// The unit quad

constexpr float3 quad_vertices[] = {{-1.0f, 1.0f, 0.0f}, {1.0f, 1.0f, 0.0f}, {-1.0f, -1.0f, 0.0f}, {1.0f, -1.0f, 0.0f}};
// Two triangles, 2-0-1 and 2-1-3, over clip-space corners numbered top-left 0, top-right 1,
// bottom-left 2 and bottom-right 3. Both wind clockwise, the front-face winding of the predefined
// rasterizer states, so back-face culling keeps them.
constexpr uint32_t quad_triangle_indices[] = {2, 0, 1, 2, 1, 3};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Outside the service

void constant_buffer_t::update(const void* data) {
    // Only dynamic buffers can be mapped for writing. On other buffers, and when Map fails, the
    // call returns silently.
    if (!dynamic) return;
    ID3D11DeviceContext1* context = g_graphics->get_context();
    D3D11_MAPPED_SUBRESOURCE mapped{};
    if (FAILED(context->Map(buffer.Get(), 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped))) return;
    // Copies size bytes, the requested size rather than the rounded width, so data must hold that
    // many.
    std::memcpy(mapped.pData, data, static_cast<size_t>(size));
    context->Unmap(buffer.Get(), 0);
}

std::vector<D3D11_INPUT_ELEMENT_DESC> build_input_element_descs(const std::vector<int>& kinds,
                                                                const std::vector<int>& input_slots) {
    std::vector<D3D11_INPUT_ELEMENT_DESC> elements;
    // One semantic-index counter per group, so TEXCOORD kinds count 0, 1, 2 in layout order
    // whatever their width.
    UINT semantic_indexes[group_count] = {};
    // Byte offsets are kept per input slot, each starting at 0 the first time the slot is seen.
    std::map<int, UINT> slot_offsets;
    for (size_t i = 0; i < kinds.size(); ++i) {
        const int kind = kinds[i];
        // Kinds outside the table's range are skipped and take neither an offset nor a semantic
        // index.
        if (kind < vertex_attribute_position3 || kind > vertex_attribute_color_unorm) continue;
        const vertex_attribute_info_t& info = vertex_attributes[kind - 1];
        // An empty input_slots puts every element in slot 0; otherwise it needs an entry for each
        // kind.
        const int slot = input_slots.empty() ? 0 : input_slots[i];
        UINT& offset = slot_offsets[slot];
        // For example, a 12-byte POSITION, two 8-byte TEXCOORDs and a 16-byte COLOR in slot 0 get
        // offsets 0, 12, 20 and 28 and become POSITION0, TEXCOORD0, TEXCOORD1 and COLOR0. Every
        // element is per-vertex data.
        elements.push_back({info.semantic, semantic_indexes[info.group]++, info.format, static_cast<UINT>(slot), offset,
                            D3D11_INPUT_PER_VERTEX_DATA, 0});
        offset += info.bytes;
    }
    return elements;
}

std::vector<D3D11_INPUT_ELEMENT_DESC> build_input_element_descs(const std::vector<int>& kinds) {
    // Single-slot form: every element goes to input slot 0.
    return build_input_element_descs(kinds, {});
}

// Starts with an empty colour texture and no depth. create_render_target_textures replaces the
// colour texture only when colour flags ask for one.
render_target_t::render_target_t() : color(std::make_shared<texture2d_t>()) {}

int2_t<int> render_target_t::size() const {
    // No colour texture gives 0 by 0.
    if (!color) return {0, 0};
    return {static_cast<int>(color->texture_desc_.Width), static_cast<int>(color->texture_desc_.Height)};
}

DXGI_FORMAT render_target_t::color_format() const { return format_of(color); }

DXGI_FORMAT render_target_t::depth_format() const { return format_of(depth); }

void render_target_t::set_from_device_resources(const device_resources_t& resources) {
    // The colour wrapper is new each time, so older holders of the previous one keep their own. It
    // gets only the render-target view, with no texture or description.
    color = std::make_shared<texture2d_t>();
    color->rtv_ = resources.m_d3dRenderTargetView;
    viewport = resources.m_viewport;
    depth.reset();
    // Depth gets a texture and view only when the device resources made a depth buffer; otherwise
    // depth stays null.
    if (resources.m_depthStencil) {
        depth = std::make_shared<texture2d_t>();
        depth->texture_ = resources.m_depthStencil;
        depth->dsv_ = resources.m_d3dDepthStencilView;
    }
}

// Captures the bound render targets and viewports, clears if asked, then binds the binding's
// target. The destructor puts everything back.
render_target_scope_t::render_target_scope_t(const render_target_binding_t& binding)
    : context_(g_graphics->get_context()), binding_(binding) {
    // OMGetRenderTargets adds a reference to each view it returns, and the destructor releases
    // them.
    context_->OMGetRenderTargets(D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT, saved_views_, &saved_depth_view_);
    context_->RSGetViewports(&saved_viewport_count_, saved_viewports_);

    const render_target_t* target = binding_.target;
    // Without a colour texture the clear colour has nothing to go to, and the depth stays too.
    if (binding_.clear_color && color_view_of(target)) {
        clear_color_of(context_, target, *binding_.clear_color);
        clear_depth_of(context_, target);
    }
    // Binds even when the target is null, which empties colour slot 0 and depth.
    bind_render_target(context_, target);
}

render_target_scope_t::~render_target_scope_t() {
    // Rebinds all eight saved colour slots and the depth view as they were, nulls included.
    context_->OMSetRenderTargets(D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT, saved_views_, saved_depth_view_);
    context_->RSSetViewports(saved_viewport_count_, saved_viewports_);
    // The references are dropped only after restoring, so the views stay alive through the rebind.
    for (ID3D11RenderTargetView* view : saved_views_) {
        if (view) view->Release();
    }
    if (saved_depth_view_) saved_depth_view_->Release();
}

std::expected<graphics_t*, std::string> create_graphics(const bool& exclusive_fullscreen) {
    // Allocates the service and hands ownership to the caller. This path never returns an error,
    // and init still has to be called.
    return new graphics_impl_t(exclusive_fullscreen);
}

// Called as registered objects die, so a new object at a reused address does not inherit a stale
// size.
void forget_resource_sizes(std::initializer_list<const void*> objects) { resource_sizes().erase(objects); }

// Replaces any earlier source. An empty function makes size-indexed render targets fail again.
void set_engine_resolution_source(std::function<int2_t<int>()> source) { g_engine_resolution = std::move(source); }

namespace {

template <typename state_t, typename get_t>
auto* raw_state(get_t get, int index) {
    using raw_t = decltype(std::declval<state_t>().state.Get());
    // Gives null when no service exists yet.
    if (!g_graphics) return static_cast<raw_t>(nullptr);
    // Calls through the member pointer, so the virtual call on graphics_t reaches the
    // implementation. An out-of-range index is logged there and gives null.
    auto state = (g_graphics->*get)(index);
    return state ? state->state.Get() : static_cast<raw_t>(nullptr);
}

ID3D11BlendState* predefined_blend(int index) {
    return raw_state<blend_state_t>(&graphics_t::get_default_blend_state, index);
}
ID3D11RasterizerState* predefined_rasterizer(int index) {
    return raw_state<rasterizer_state_t>(&graphics_t::get_default_rasterizer_state, index);
}
ID3D11DepthStencilState* predefined_depth_stencil(int index) {
    return raw_state<depth_stencil_state_t>(&graphics_t::get_default_depth_stencil_state, index);
}
ID3D11SamplerState* predefined_sampler(sampler_filter_t filter, sampler_address_t address) {
    // predefined_sampler_index turns the filter and address pair into a predefined slot.
    return raw_state<sampler_state_t>(&graphics_t::get_default_sampler_state,
                                      predefined_sampler_index(filter, address));
}

}  // namespace

// The raw pointers are borrowed from shared states in the service's lists and stay valid while the
// service keeps those lists.
ID3D11BlendState* default_blend_opaque() { return predefined_blend(default_blend_state_opaque); }
ID3D11BlendState* default_blend_alpha() { return predefined_blend(default_blend_state_alpha); }
ID3D11BlendState* default_blend_additive() { return predefined_blend(default_blend_state_additive); }
ID3D11RasterizerState* default_rasterizer_cull_none() {
    return predefined_rasterizer(default_rasterizer_solid_cull_none);
}
ID3D11RasterizerState* default_rasterizer_cull_back() {
    return predefined_rasterizer(default_rasterizer_solid_cull_back);
}
ID3D11DepthStencilState* default_depth_off() { return predefined_depth_stencil(default_depth_stencil_off); }
ID3D11DepthStencilState* default_depth_read() { return predefined_depth_stencil(default_depth_stencil_read); }
ID3D11DepthStencilState* default_depth_read_write() {
    return predefined_depth_stencil(default_depth_stencil_read_write);
}
// Each of these wrappers looks up one fixed filter and address pair among the predefined samplers.
ID3D11SamplerState* default_sampler_point_clamp() {
    return predefined_sampler(sampler_filter_point, sampler_address_clamp);
}
ID3D11SamplerState* default_sampler_linear_wrap() {
    return predefined_sampler(sampler_filter_linear, sampler_address_wrap);
}
ID3D11SamplerState* default_sampler_linear_clamp() {
    return predefined_sampler(sampler_filter_linear, sampler_address_clamp);
}
ID3D11SamplerState* default_sampler_aniso_wrap() {
    return predefined_sampler(sampler_filter_aniso, sampler_address_wrap);
}
ID3D11SamplerState* default_sampler_aniso_clamp() {
    return predefined_sampler(sampler_filter_aniso, sampler_address_clamp);
}

ID3D11SamplerState* parse_sampler_name(const std::string& name) {
    // The name is turned into an index by sampler_index_from_name; an index outside the predefined
    // range gives null.
    return raw_state<sampler_state_t>(&graphics_t::get_default_sampler_state, sampler_index_from_name(name));
}

// ---------------------------------------------------------------------------------------------
// The unit quad

unit_quad_t::unit_quad_t() = default;
unit_quad_t::~unit_quad_t() = default;
unit_quad_t::unit_quad_t(unit_quad_t&&) noexcept = default;
unit_quad_t& unit_quad_t::operator=(unit_quad_t&&) noexcept = default;

// Needs g_graphics set and initialised. The vertex buffer is made first, and if the index buffer
// then fails, the vertex buffer is released along with the error.
std::expected<unit_quad_t, std::string> make_unit_quad() {
    // Four 12-byte positions, 48 bytes in an immutable buffer, with an empty name.
    auto vertices =
        g_graphics->create_vertex_buffer_from_data(static_cast<int>(std::size(quad_vertices)), sizeof(float3),
                                                   {vertex_attribute_position3}, quad_vertices, false, "");
    if (!vertices) return std::unexpected(vertices.error());
    index_buffer_cfg_t index_cfg;
    // Six indices in 32-bit format, matching the uint32_t array.
    index_cfg.count = static_cast<int>(std::size(quad_triangle_indices));
    index_cfg.data = quad_triangle_indices;
    index_cfg.format = DXGI_FORMAT_R32_UINT;
    auto indices = g_graphics->create_index_buffer_cfg(index_cfg);
    if (!indices) return std::unexpected(indices.error());
    // The vertex and index buffers are moved in only after both were created.
    unit_quad_t quad;
    quad.vertex_buffer = std::move(*vertices);
    quad.index_buffer = std::move(*indices);
    return quad;
}

std::expected<void, std::string> create_unit_quad(std::unique_ptr<vertex_buffer_t>& vertex_buffer,
                                                  std::unique_ptr<index_buffer_t>& index_buffer) {
    // Out-parameter form: on failure both pointers are left as they were.
    auto quad = make_unit_quad();
    if (!quad) return std::unexpected(quad.error());
    vertex_buffer = std::move(quad->vertex_buffer);
    index_buffer = std::move(quad->index_buffer);
    return {};
}
