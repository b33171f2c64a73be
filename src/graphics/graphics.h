#pragma once

// The graphics service: the window, the Direct3D 11 device and the frame boundary; every buffer,
// texture, render target and pipeline state of the program; binding by shader stage; images
// loaded into textures.
//
// Threads: everything that uses the immediate context (binding, clearing, mapping, presenting,
// begin_frame) and the render-target pool belong to the main thread. Creating buffers, textures
// and states only uses the device and may run on worker threads too; the size registry and the
// state lists they touch are locked.

// Presentation throws com_exception, so every user of the service sees it.
#include "core/gpu_event.h"
#include "core/math_types.h"
#include "core/path_utils.h"
#include "core/seams.h"
#include "graphics/device_resources.h"

#include <d3d11_1.h>
#include <wrl/client.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Takes objects out of the size registry. Registered objects do so before they let go of what
// they registered: a later object at the same address must not report their size.
void forget_resource_sizes(std::initializer_list<const void*> objects);

// ---------------------------------------------------------------------------------------------
// Buffers

// What a vertex buffer's layout lists, one value per attribute.
enum vertex_attribute_kind_t : int {
    vertex_attribute_position3 = 1,     // "POSITION" R32G32B32_FLOAT
    vertex_attribute_position4 = 2,     // "POSITION" R32G32B32A32_FLOAT
    vertex_attribute_sv_position = 3,   // "SV_POSITION" R32G32B32A32_FLOAT
    vertex_attribute_position2 = 4,     // "POSITION" R32G32_FLOAT
    vertex_attribute_normal = 5,        // "NORMAL" R32G32B32_FLOAT
    vertex_attribute_tangent = 6,       // "TANGENT" R32G32B32_FLOAT
    vertex_attribute_binormal = 7,      // "BINORMAL" R32G32B32_FLOAT
    vertex_attribute_texcoord1 = 8,     // "TEXCOORD" R32_FLOAT
    vertex_attribute_texcoord2 = 9,     // "TEXCOORD" R32G32_FLOAT
    vertex_attribute_texcoord3 = 10,    // "TEXCOORD" R32G32B32_FLOAT
    vertex_attribute_texcoord4 = 11,    // "TEXCOORD" R32G32B32A32_FLOAT
    vertex_attribute_color = 12,        // "COLOR" R32G32B32A32_FLOAT
    vertex_attribute_color_unorm = 13,  // "COLOR" R8G8B8A8_UNORM
};

struct buffer_base_t {
    virtual ~buffer_base_t() = default;

    Microsoft::WRL::ComPtr<ID3D11Buffer> buffer;
};

struct vertex_buffer_t : buffer_base_t {
    bool dynamic = false;
    int size = 0;  // count x stride
    int count = 0;
    int stride = 0;
    std::vector<int> layout;  // vertex_attribute_kind_t values
};

struct index_buffer_t : buffer_base_t {
    bool dynamic = false;
    int size = 0;
    int count = 0;
    DXGI_FORMAT format = DXGI_FORMAT_UNKNOWN;
};

struct constant_buffer_t : buffer_base_t {
    // Copies `size` bytes from data into a dynamic buffer; a buffer that is not dynamic, or one
    // that cannot be mapped, keeps its contents. Main thread only.
    void update(const void* data);

    bool dynamic = false;
    int size = 0;  // as requested; the Direct3D buffer is rounded up to 16 bytes
};

// Bits of structured_buffer_cfg_t::view_flags.
inline constexpr unsigned buffer_view_uav = 0x1;
inline constexpr unsigned buffer_view_srv = 0x2;

struct structured_buffer_t {
    structured_buffer_t() = default;
    ~structured_buffer_t() { forget_resource_sizes({uav.Get(), srv.Get()}); }
    structured_buffer_t(const structured_buffer_t&) = delete;
    structured_buffer_t& operator=(const structured_buffer_t&) = delete;

    Microsoft::WRL::ComPtr<ID3D11UnorderedAccessView> uav;
    Microsoft::WRL::ComPtr<ID3D11ShaderResourceView> srv;
    Microsoft::WRL::ComPtr<ID3D11Buffer> buffer;
    D3D11_SHADER_RESOURCE_VIEW_DESC srv_desc{};
    D3D11_UNORDERED_ACCESS_VIEW_DESC uav_desc{};
    int count = 0;
    int stride = 0;
    unsigned view_flags = 0;
    // Made only for an append or counter view.
    std::shared_ptr<constant_buffer_t> counter_buffer;
};

struct raw_buffer_t {
    Microsoft::WRL::ComPtr<ID3D11UnorderedAccessView> uav;
    Microsoft::WRL::ComPtr<ID3D11Buffer> buffer;
    D3D11_UNORDERED_ACCESS_VIEW_DESC uav_desc{};
    int count = 0;
    int stride = 0;
};

struct indirect_args_buffer_t {
    Microsoft::WRL::ComPtr<ID3D11Buffer> buffer;
    D3D11_UNORDERED_ACCESS_VIEW_DESC uav_desc{};
    Microsoft::WRL::ComPtr<ID3D11UnorderedAccessView> uav;
};

// Names are accepted and not used.
struct vertex_buffer_cfg_t {
    int count = 0;
    int stride = 0;
    std::vector<int> layout;
    const void* data = nullptr;
    bool dynamic = false;
    std::string name;
};

struct index_buffer_cfg_t {
    int count = 0;
    const void* data = nullptr;
    DXGI_FORMAT format = DXGI_FORMAT_R32_UINT;
    bool dynamic = false;
    std::string name;
};

struct constant_buffer_cfg_t {
    int size = 0;
    bool dynamic = false;
    const void* data = nullptr;
    std::string name;
};

struct structured_buffer_cfg_t {
    int count = 0;
    int stride = 0;
    unsigned view_flags = 0;  // buffer_view_uav, buffer_view_srv
    const void* data = nullptr;
    std::string name;
    bool append = false;
    bool counter = false;
    float4 size;
    bool use_size = false;  // false: the registered size is {count, 0, 0, 0}
};

struct raw_buffer_cfg_t {
    int count = 0;
    int stride = 0;
    const void* data = nullptr;
};

enum indirect_args_kind_t : int {
    indirect_args_dispatch = 1,
    indirect_args_draw_instanced = 2,
    indirect_args_draw_indexed_instanced = 3,
};

struct indirect_args_buffer_cfg_t {
    int kind = indirect_args_dispatch;
    std::vector<uint32_t> arguments;  // empty: the kind's defaults
};

// Input elements of vertex attributes: each kind gets the next semantic index of its group and
// the next offset of its input slot; unknown kinds are skipped. `input_slots` is empty (every
// element in slot 0) or as long as `kinds`.
std::vector<D3D11_INPUT_ELEMENT_DESC> build_input_element_descs(const std::vector<int>& kinds,
                                                                const std::vector<int>& input_slots);
std::vector<D3D11_INPUT_ELEMENT_DESC> build_input_element_descs(const std::vector<int>& kinds);

// ---------------------------------------------------------------------------------------------
// Textures and render targets

// Views and descriptions common to 2D and 3D textures. A view is empty when the texture was not
// made with it.
class texture_base_t {
public:
    virtual ~texture_base_t() { forget_resource_sizes({this, srv_.Get(), rtv_.Get(), uav_.Get(), dsv_.Get()}); }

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
    ~texture_impl_t() override { forget_resource_sizes({this, texture_.Get()}); }

    const Microsoft::WRL::ComPtr<texture_interface_t>& texture() const { return texture_; }

    // Lets go of the GPU objects but keeps this object, so holders of it stay valid.
    void release_views() {
        forget_resource_sizes({texture_.Get(), srv_.Get(), rtv_.Get(), uav_.Get(), dsv_.Get()});
        texture_.Reset();
        srv_.Reset();
        rtv_.Reset();
        uav_.Reset();
        dsv_.Reset();
    }

    float2 size_f() const {
        return {static_cast<float>(texture_desc_.Width), static_cast<float>(texture_desc_.Height)};
    }

    Microsoft::WRL::ComPtr<texture_interface_t> texture_;
    description_t texture_desc_{};
};

using texture2d_t = texture_impl_t<ID3D11Texture2D, D3D11_TEXTURE2D_DESC>;
using texture3d_t = texture_impl_t<ID3D11Texture3D, D3D11_TEXTURE3D_DESC>;

// Flags of a render target's colour and depth textures; 0 means the target has no such texture.
// Other bits only make the value non-zero.
inline constexpr unsigned texture_flag_uav = 0x1;
inline constexpr unsigned texture_flag_srv = 0x2;
inline constexpr unsigned texture_flag_mips = 0x20;
inline constexpr unsigned texture_flag_stencil = 0x100;  // 24-bit depth with 8-bit stencil
inline constexpr unsigned texture_flag_cube = 0x400;

struct texture_cfg_t {
    int width = 0;
    int height = 0;
    DXGI_FORMAT format = DXGI_FORMAT_UNKNOWN;
    bool render_target_view = false;
    bool shader_resource_view = false;
    bool unordered_access_view = false;
    bool depth_stencil_view = false;
    bool cube = false;     // six faces
    bool stencil = false;  // with depth_stencil_view: 24-bit depth and 8-bit stencil
    bool mips = false;     // the full mip chain, generated on the GPU
    bool dynamic = false;
    bool staging = false;
    const void* data = nullptr;  // initial contents of the top level, rows packed
};

struct texture3d_cfg_t {
    int width = 0;
    int height = 0;
    int depth = 0;
    DXGI_FORMAT format = DXGI_FORMAT_UNKNOWN;
    const void* data = nullptr;  // slices packed, rows packed
};

// Size indexes: 0 the explicit width and height, 1 to 4 the engine resolution divided by
// 1, 2, 4 or 8.
struct render_target_cfg_t {
    int size_index = 0;
    int width = 0;
    int height = 0;
    DXGI_FORMAT color_format = DXGI_FORMAT_UNKNOWN;
    DXGI_FORMAT depth_format = DXGI_FORMAT_UNKNOWN;
    unsigned color_flags = 0;
    unsigned depth_flags = 0;
    bool poolable = false;  // a temporary target: handed out again once nobody holds it
};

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

// A pooled target that nobody but the pool held for more than this many frames is released.
inline constexpr int render_target_idle_frames = 600;

// ---------------------------------------------------------------------------------------------
// Pipeline states

struct rasterizer_state_t {
    D3D11_RASTERIZER_DESC desc{};
    Microsoft::WRL::ComPtr<ID3D11RasterizerState> state;
};

struct blend_state_t {
    D3D11_BLEND_DESC desc{};
    Microsoft::WRL::ComPtr<ID3D11BlendState> state;
};

struct depth_stencil_state_t {
    D3D11_DEPTH_STENCIL_DESC desc{};
    Microsoft::WRL::ComPtr<ID3D11DepthStencilState> state;
};

struct sampler_state_t {
    D3D11_SAMPLER_DESC desc{};
    Microsoft::WRL::ComPtr<ID3D11SamplerState> state;
};

// Indexes of the predefined states.
enum default_rasterizer_t : int {
    default_rasterizer_solid_cull_none = 1,
    default_rasterizer_solid_cull_front = 2,
    default_rasterizer_solid_cull_back = 3,
    default_rasterizer_wireframe = 4,
};
inline constexpr int default_rasterizer_count = 4;

enum default_blend_t : int {
    default_blend_state_opaque = 1,
    default_blend_state_alpha = 2,     // target 0 only
    default_blend_state_additive = 3,  // every target
    default_blend_state_no_color = 4,
    default_blend_state_premultiplied = 5,  // target 0 only
};
inline constexpr int default_blend_count = 5;

enum default_depth_stencil_t : int {
    default_depth_stencil_off = 1,
    default_depth_stencil_read = 2,
    default_depth_stencil_read_write = 3,
    default_depth_stencil_read_less_equal = 4,
};
inline constexpr int default_depth_stencil_count = 4;

// Predefined samplers are numbered by graphics_common.h's predefined_sampler_index.

// ---------------------------------------------------------------------------------------------
// Binding

// Bits of a stage mask; several bits bind on several stages, in this order.
inline constexpr unsigned stage_vertex = 0x1;
inline constexpr unsigned stage_geometry = 0x2;
inline constexpr unsigned stage_pixel = 0x4;
inline constexpr unsigned stage_compute = 0x8;

struct render_target_clear_t {
    float4 color;
    bool enabled = false;
};

struct render_target_binding_t {
    render_target_t* target = nullptr;
    std::optional<float4> clear_color;
};

// Binds one render target for the length of a block and restores the render targets and
// viewports that were bound before it when the block ends. Scopes nest. Main thread only.
class render_target_scope_t {
public:
    explicit render_target_scope_t(const render_target_binding_t& binding);
    ~render_target_scope_t();

    render_target_scope_t(const render_target_scope_t&) = delete;
    render_target_scope_t& operator=(const render_target_scope_t&) = delete;

private:
    ID3D11RenderTargetView* saved_views_[D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT] = {};
    D3D11_VIEWPORT saved_viewports_[D3D11_VIEWPORT_AND_SCISSORRECT_OBJECT_COUNT_PER_PIPELINE] = {};
    UINT saved_viewport_count_ = D3D11_VIEWPORT_AND_SCISSORRECT_OBJECT_COUNT_PER_PIPELINE;
    ID3D11DepthStencilView* saved_depth_view_ = nullptr;
    ID3D11DeviceContext1* context_ = nullptr;
    render_target_binding_t binding_;
};

// ---------------------------------------------------------------------------------------------
// Images

struct load_texture_cfg_t {
    path_utils::path_t path;
    uint8_t flags = 0;  // not read
    bool srgb = false;  // 8-bit images get an sRGB format
};

// ---------------------------------------------------------------------------------------------
// The service

// Bits of the window flags of graphics_t::init.
inline constexpr unsigned window_flag_windowed = 0x1;  // client area of the asked size, cursor shown
inline constexpr unsigned window_flag_popup = 0x2;     // no border, no caption
inline constexpr unsigned window_flag_centred = 0x8;   // centred on the full-screen work area
inline constexpr unsigned window_flag_maximised = 0x10;
inline constexpr unsigned window_flag_sizable_popup = 0x20;  // no caption, sizing border

class graphics_t {
public:
    template <typename T>
    using result_t = std::expected<T, std::string>;

    virtual ~graphics_t() = default;

    // Once per frame, first thing after the window messages: ages the pooled render targets,
    // binds the back buffer and clears it.
    virtual void begin_frame() = 0;
    virtual result_t<void> init(int width, int height, int x, int y, unsigned flags, HINSTANCE instance,
                                WNDPROC window_proc) = 0;
    virtual result_t<void> show_fullscreen() = 0;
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

    // Buffers: exclusively owned by the caller. Vertex, index and constant buffers are immutable
    // unless dynamic, so those need their data.
    virtual result_t<std::unique_ptr<index_buffer_t>> create_index_buffer(int count, DXGI_FORMAT format,
                                                                          const void* data, bool dynamic,
                                                                          const std::string& name) = 0;
    virtual result_t<std::unique_ptr<index_buffer_t>> create_index_buffer_cfg(const index_buffer_cfg_t& cfg) = 0;
    virtual result_t<std::unique_ptr<vertex_buffer_t>> create_vertex_buffer_from_data(int count, int stride,
                                                                                      const std::vector<int>& layout,
                                                                                      const void* data, bool dynamic,
                                                                                      const std::string& name) = 0;
    virtual result_t<std::unique_ptr<vertex_buffer_t>> create_vertex_buffer(const vertex_buffer_cfg_t& cfg) = 0;
    virtual result_t<std::unique_ptr<constant_buffer_t>> create_constant_buffer(const constant_buffer_cfg_t& cfg) = 0;
    virtual result_t<std::unique_ptr<structured_buffer_t>> create_structured_buffer(
        const structured_buffer_cfg_t& cfg) = 0;
    virtual result_t<std::unique_ptr<raw_buffer_t>> create_raw_buffer(const raw_buffer_cfg_t& cfg) = 0;
    virtual result_t<std::unique_ptr<indirect_args_buffer_t>> create_indirect_args_buffer(
        const indirect_args_buffer_cfg_t& cfg) = 0;
    // A CPU-readable buffer of `size` bytes (at least 4).
    virtual result_t<std::unique_ptr<constant_buffer_t>> create_staging_buffer(int size) = 0;

    // Render targets and 2D textures are shared. A poolable render target comes from the pool
    // when a free one matches; main thread only.
    virtual result_t<std::shared_ptr<render_target_t>> create_render_target(const render_target_cfg_t& cfg) = 0;
    // A target shaped like `source` (its size divided by the divisor of scale_index), cleared.
    virtual result_t<std::shared_ptr<render_target_t>> create_render_target_like(const render_target_t& source,
                                                                                 bool poolable, bool copy,
                                                                                 int scale_index) = 0;
    virtual result_t<std::shared_ptr<texture2d_t>> create_texture(const texture_cfg_t& cfg) = 0;
    // The size registry: {width, height, depth or 0, 0} of textures, views and buffer views.
    virtual void set_resource_size(const void* object, const float4& size) = 0;
    // {0, 0, 0, 0} for an object never registered.
    virtual float4 find_resource_size(const void* object) = 0;

    // Get-or-create: a state whose description equals the asked one byte for byte (padding
    // included: build descriptions in zero-filled memory) exists once.
    virtual result_t<std::shared_ptr<rasterizer_state_t>> get_rasterizer_state(const D3D11_RASTERIZER_DESC& desc) = 0;
    virtual result_t<std::shared_ptr<blend_state_t>> get_blend_state(const D3D11_BLEND_DESC& desc) = 0;
    virtual result_t<std::shared_ptr<depth_stencil_state_t>> get_depth_stencil_state(
        const D3D11_DEPTH_STENCIL_DESC& desc) = 0;
    virtual result_t<std::shared_ptr<sampler_state_t>> get_sampler_state(const D3D11_SAMPLER_DESC& desc) = 0;
    // A predefined state; empty for an index outside the predefined range.
    virtual std::shared_ptr<rasterizer_state_t> get_default_rasterizer_state(int index) = 0;
    virtual std::shared_ptr<blend_state_t> get_default_blend_state(int index) = 0;
    virtual std::shared_ptr<depth_stencil_state_t> get_default_depth_stencil_state(int index) = 0;
    virtual std::shared_ptr<sampler_state_t> get_default_sampler_state(int index) = 0;

    // Decodes an image file into a shader-readable texture, once per path for the life of the
    // service. Main thread only.
    virtual result_t<std::shared_ptr<texture2d_t>> load_texture(const load_texture_cfg_t& cfg) = 0;
    virtual result_t<std::unique_ptr<texture3d_t>> create_texture3d(const texture3d_cfg_t& cfg) = 0;

    // Writable memory of a dynamic buffer (its old contents discarded), or null. Main thread only.
    virtual void* map_buffer(const buffer_base_t& buffer) = 0;
    virtual void unmap_buffer(const buffer_base_t& buffer) = 0;

    // Binding, main thread only. Stage masks are the stage_* bits.
    virtual void set_sampler(unsigned stage_mask, unsigned slot, const sampler_state_t* state) = 0;
    // At most 8 samplers; a null entry empties its slot.
    virtual void set_samplers(unsigned stage_mask, unsigned start_slot,
                              const std::vector<sampler_state_t*>& states) = 0;
    virtual void set_shader_resource(unsigned stage_mask, unsigned slot, ID3D11ShaderResourceView* view) = 0;
    virtual void set_vs_shader_resource(unsigned slot, ID3D11ShaderResourceView* view) = 0;
    virtual void set_gs_shader_resource(unsigned slot, ID3D11ShaderResourceView* view) = 0;
    virtual void set_ps_shader_resource(unsigned slot, ID3D11ShaderResourceView* view) = 0;
    virtual void set_cs_shader_resource(unsigned slot, ID3D11ShaderResourceView* view) = 0;
    virtual void set_shader_resources(unsigned stage_mask, unsigned start_slot,
                                      const std::vector<ID3D11ShaderResourceView*>& views) = 0;
    virtual void clear_shader_resources(unsigned stage_mask, unsigned start_slot, unsigned count) = 0;
    // Compute-stage views; their counters are kept. At most 16.
    virtual void clear_unordered_access_views(unsigned start_slot, unsigned count) = 0;
    // Binds `count` empty render-target views (at most 8) and no depth view; `first` is not read.
    virtual void clear_render_targets(unsigned first, unsigned count) = 0;
    // Clears colour, and depth to 1 with stencil 0 when the target has depth; binds nothing.
    virtual void clear_render_target(const render_target_t& target, const float color[4]) = 0;
    virtual void set_render_target(const render_target_t* target, const float* clear_color, bool clear_depth) = 0;
    // At most 8 targets. A target with an unordered-access view but no render-target view is
    // bound as a UAV after the render targets, its counter reset to 0.
    virtual void set_render_targets(const std::vector<render_target_t*>& targets,
                                    const std::vector<render_target_clear_t>& clears, bool clear_depth) = 0;
    virtual void set_render_target_set(const std::vector<render_target_t*>& targets, const float4* clear_color,
                                       bool clear_depth) = 0;
    virtual void set_unordered_access_view_counter(unsigned slot, ID3D11UnorderedAccessView* view,
                                                   unsigned initial_count) = 0;
    // Binds only for the compute stage (a mask of exactly stage_compute).
    virtual void set_unordered_access_view(unsigned stage_mask, unsigned slot, ID3D11UnorderedAccessView* view,
                                           unsigned initial_count) = 0;
    virtual void set_cs_unordered_access_view(unsigned slot, ID3D11UnorderedAccessView* view,
                                              unsigned initial_count) = 0;
    virtual void set_unordered_access_views(unsigned start_slot, const std::vector<ID3D11UnorderedAccessView*>& views,
                                            const unsigned* initial_counts) = 0;

    // The registered size of a view, else the size of its texture, else zeros.
    virtual float4 get_resource_size(ID3D11RenderTargetView* view) = 0;
    virtual float4 get_resource_size(ID3D11ShaderResourceView* view) = 0;
    virtual float4 get_resource_size(ID3D11UnorderedAccessView* view) = 0;

    virtual void begin_gpu_event(const std::string& name) = 0;
    virtual void end_gpu_event() = 0;
    virtual void reserved_68() = 0;

    // A frame boundary for the render-target pool alone, the one begin_frame starts with: pooled
    // targets that only the pool holds are free again, and those idle too long are released.
    // For frames drawn off-screen between two begin_frame calls (the engine's pre-warm); the
    // bound targets and the back buffer are left as they are.
    virtual void next_pool_frame() = 0;
};

// The service without window or device; init makes them. Never fails.
std::expected<graphics_t*, std::string> create_graphics(const bool& exclusive_fullscreen);

extern graphics_t* g_graphics;

// The colour of the bars around the picture and of freshly made render targets; never written.
extern float4 g_clear_color;

// Predefined states of g_graphics, without a reference of their own: the service keeps them
// alive. Null before init.
ID3D11BlendState* default_blend_opaque();
ID3D11BlendState* default_blend_alpha();
ID3D11BlendState* default_blend_additive();
ID3D11RasterizerState* default_rasterizer_cull_none();
ID3D11RasterizerState* default_rasterizer_cull_back();
ID3D11DepthStencilState* default_depth_off();
ID3D11DepthStencilState* default_depth_read();
ID3D11DepthStencilState* default_depth_read_write();
ID3D11SamplerState* default_sampler_point_clamp();
ID3D11SamplerState* default_sampler_linear_wrap();
ID3D11SamplerState* default_sampler_linear_clamp();
ID3D11SamplerState* default_sampler_aniso_wrap();
ID3D11SamplerState* default_sampler_aniso_clamp();

// The predefined sampler a shader's sampler name selects (graphics_common.h). Safe on worker
// threads.
ID3D11SamplerState* parse_sampler_name(const std::string& name);
