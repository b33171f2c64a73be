/*
 * Declares graphics_impl_t, the Direct3D 11 implementation of graphics_t, together with helpers
 * its source files share. The render-target helpers turn possibly null targets and textures into
 * views or formats, treating anything absent as nothing to clear or as DXGI_FORMAT_UNKNOWN.
 * state_list_t is a locked, deduplicating store of pipeline states, one per kind, with fixed slots
 * for predefined states followed by states made on demand. graphics_impl_t holds the device
 * pointers, four state lists, the render-target pool and the texture cache, and it routes the
 * per-stage binding shortcuts into its stage-mask methods.
 */
#pragma once

// The graphics service's implementation class and what its source files share, one file per
// section: graphics.cpp (the service, window and swap chain, the size registry, free functions),
// graphics_buffers.cpp, graphics_textures.cpp, graphics_render_targets.cpp, graphics_states.cpp,
// graphics_binding.cpp and graphics_images.cpp. Private to src/graphics: the rest of the program
// sees graphics_t only.

#include "graphics/device_resources.h"
#include "graphics/graphics.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace graphics_detail {

// Lets this namespace's code write result_t<T>: the service's expected-value type, whose failures
// carry error text.
template <typename T>
using result_t = graphics_t::result_t<T>;

// Limits of the binding operations.
constexpr unsigned max_bound_samplers = 8;
// Direct3D 11 allows eight simultaneous render targets.
constexpr unsigned max_bound_render_targets = D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT;
constexpr unsigned max_cleared_uavs = 16;
// Direct3D 11 has 128 input resource slots per shader stage.
constexpr unsigned shader_resource_slots = D3D11_COMMONSHADER_INPUT_RESOURCE_SLOT_COUNT;

// A null texture reads as DXGI_FORMAT_UNKNOWN, so a target without depth reports UNKNOWN as its
// depth format.
inline DXGI_FORMAT format_of(const std::shared_ptr<texture2d_t>& texture) {
    return texture ? texture->texture_desc_.Format : DXGI_FORMAT_UNKNOWN;
}

// Gives null for a null target, for an absent colour texture, or for a texture whose view was
// never made, such as the default empty one.
inline ID3D11RenderTargetView* color_view_of(const render_target_t* target) {
    return target && target->color ? target->color->rtv_.Get() : nullptr;
}

// Follows the same rule for depth: a null target, no depth texture or no depth view all give null.
inline ID3D11DepthStencilView* depth_view_of(const render_target_t* target) {
    return target && target->depth ? target->depth->dsv_.Get() : nullptr;
}

// Reads exactly four floats, so values must point at four or more.
inline float4 to_float4(const float* values) {
    return {values[0], values[1], values[2], values[3]};
}

// A target without a colour view (a failed resize, a depth-only target) has nothing to clear.
inline void clear_color_of(ID3D11DeviceContext1* context, const render_target_t* target, const float4& color) {
    if (ID3D11RenderTargetView* view = color_view_of(target)) context->ClearRenderTargetView(view, &color.x);
}

// Depth is set to 1, the far value that LESS tests pass against, and stencil is set to 0.
inline void clear_depth_of(ID3D11DeviceContext1* context, const render_target_t* target) {
    if (ID3D11DepthStencilView* view = depth_view_of(target)) {
        context->ClearDepthStencilView(view, D3D11_CLEAR_DEPTH | D3D11_CLEAR_STENCIL, 1.0f, 0);
    }
}

// What a creation call made goes into the size registry; a refused call is logged and its system
// message returned.
result_t<void> register_created(HRESULT result, std::string_view call_text, const void* object, const float4& size);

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
        // One exclusive lock covers search, creation and append, so two threads asking for the
        // same description cannot both add a state. The device call also runs under this lock.
        std::unique_lock lock(mutex_);
        for (const auto& state : states_) {
            // Bytes are compared, padding included, so a description must be zero-filled to match.
            // Null slots left by reset or by a failed creation are skipped.
            if (state && std::memcmp(&state->desc, &desc, sizeof desc) == 0) return state;
        }
        auto made = make(desc, create);
        // Only successes are kept. A failure leaves the list as it was, so the next request tries
        // again.
        if (made) states_.push_back(*made);
        return made;
    }

    template <typename create_t>
    result_t<void> make_predefined(int index, const desc_t& desc, create_t&& create) {
        // Creation runs outside the lock and only the store is locked. index must lie from 1 to
        // the count given to reset, because that is how many slots exist past 0.
        auto made = make(desc, create);
        if (!made) return std::unexpected(made.error());
        std::unique_lock lock(mutex_);
        states_[index] = std::move(*made);
        return {};
    }

    std::shared_ptr<state_t> get_predefined(int index, const char* kind) const {
        std::shared_lock lock(mutex_);
        // Index 0 passes this check and yields its empty slot, which is null. A predefined slot
        // whose creation failed is also null.
        if (index < 0 || index > predefined_) {
            LOG_WRN("No predefined {} state {}; there are {}", kind, index, predefined_);
            return nullptr;
        }
        return states_[index];
    }

    // Drops every state and leaves predefined+1 null slots: reset(4) gives slots 0 to 4, and
    // get_or_create then appends from index 5.
    void reset(int predefined) {
        std::unique_lock lock(mutex_);
        states_.assign(predefined + 1, nullptr);
        predefined_ = predefined;
    }

    // Drops every state, predefined ones included, and leaves no slots at all.
    void clear() {
        std::unique_lock lock(mutex_);
        states_.clear();
        predefined_ = 0;
    }

private:
    template <typename create_t>
    static result_t<std::shared_ptr<state_t>> make(const desc_t& desc, create_t& create) {
        // The description is copied byte for byte so the stored copy compares equal to the one
        // searched for. If create fails, the new state is discarded.
        auto state = std::make_shared<state_t>();
        std::memcpy(&state->desc, &desc, sizeof desc);
        if (auto created = create(*state); !created) return std::unexpected(created.error());
        return state;
    }

    // mutable so that the const get_predefined can take a shared lock, letting worker threads read
    // predefined states together.
    mutable std::shared_mutex mutex_;
    std::vector<std::shared_ptr<state_t>> states_;
    int predefined_ = 0;
};

// ---------------------------------------------------------------------------------------------
// The service

class graphics_impl_t final : public graphics_t {
public:
    explicit graphics_impl_t(bool exclusive_fullscreen);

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
    // Dereferences device_resources_, so it must not be called while that pointer is null.
    DXGI_FORMAT get_backbuffer_format() override { return device_resources_->m_colorFormat; }
    // High precision gives four 16-bit float channels. Otherwise it gives three packed floats of
    // 11, 11 and 10 bits with no alpha, at half the memory.
    DXGI_FORMAT get_hdr_format(bool high_precision) override {
        return high_precision ? DXGI_FORMAT_R16G16B16A16_FLOAT : DXGI_FORMAT_R11G11B10_FLOAT;
    }
    float get_aspect_ratio() override;
    // Returns the address of a member, so the pointer stays valid for as long as the service
    // lives.
    render_target_t* get_backbuffer_target() override { return &backbuffer_target_; }
    void present() override;
    // The option is only stored and returned here; it defaults to true.
    void set_option(bool option) override { option_ = option; }
    bool get_option() override { return option_; }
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
    void set_resource_size(const void* object, const float4& size) override;
    float4 find_resource_size(const void* object) override;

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
    // Unmaps subresource 0, which is the whole buffer.
    void unmap_buffer(const buffer_base_t& buffer) override { context_->Unmap(buffer.buffer.Get(), 0); }

    void set_sampler(unsigned stage_mask, unsigned slot, const sampler_state_t* state) override;
    void set_samplers(unsigned stage_mask, unsigned start_slot, const std::vector<sampler_state_t*>& states) override;
    void set_shader_resource(unsigned stage_mask, unsigned slot, ID3D11ShaderResourceView* view) override;
    // Each per-stage shortcut binds through the stage-mask method with a single stage bit.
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
    // Compute-only form of set_unordered_access_view.
    void set_cs_unordered_access_view(unsigned slot, ID3D11UnorderedAccessView* view, unsigned initial_count) override {
        set_unordered_access_view(stage_compute, slot, view, initial_count);
    }
    void set_unordered_access_views(unsigned start_slot, const std::vector<ID3D11UnorderedAccessView*>& views,
                                    const unsigned* initial_counts) override;

    // All three view kinds share one lookup keyed by view pointer, through their common ID3D11View
    // base.
    float4 get_resource_size(ID3D11RenderTargetView* view) override { return size_of_view(view); }
    float4 get_resource_size(ID3D11ShaderResourceView* view) override { return size_of_view(view); }
    float4 get_resource_size(ID3D11UnorderedAccessView* view) override { return size_of_view(view); }

    // GPU event markers are accepted and ignored.
    void begin_gpu_event(const std::string&) override {}
    void end_gpu_event() override {}
    void reserved_68() override {}
    void next_pool_frame() override;

private:
    result_t<HWND> create_window(int width, int height, int x, int y, unsigned flags, HINSTANCE instance,
                                 WNDPROC window_proc);
    result_t<void> create_device_and_swap_chain();
    result_t<void> create_default_states();
    // The state lists' creation step: makes the Direct3D object of a state whose description is set.
    result_t<void> create_state(rasterizer_state_t& state);
    result_t<void> create_state(blend_state_t& state);
    result_t<void> create_state(depth_stencil_state_t& state);
    result_t<void> create_state(sampler_state_t& state);
    // A generic lambda: overload resolution on the state's type picks the matching create_state,
    // so one maker serves all four lists.
    auto state_maker() {
        return [this](auto& state) { return create_state(state); };
    }
    void age_render_target_pool();
    void check_device_kept();

    result_t<Microsoft::WRL::ComPtr<ID3D11Buffer>> create_plain_buffer(UINT bind_flag, int64_t size, bool dynamic,
                                                                       const void* data);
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

    // Plain pointers used by the inline getters and by unmap_buffer; both are null until set.
    ID3D11Device1* device_ = nullptr;
    ID3D11DeviceContext1* context_ = nullptr;
    HWND window_ = nullptr;
    // Handed out by address from get_backbuffer_target, so it must stay a member rather than be
    // reallocated.
    render_target_t backbuffer_target_;
    int window_width_ = 0;
    int window_height_ = 0;
    bool borderless_ = false;
    bool option_ = true;
    // Frame counter advanced by next_pool_frame. It stamps last_used on pooled targets, and aging
    // measures idle time against it.
    int frame_ = 0;
    // One list per state kind, each with predefined slots filled by create_default_states and
    // on-demand states after them.
    state_list_t<rasterizer_state_t, D3D11_RASTERIZER_DESC> rasterizer_states_;
    state_list_t<blend_state_t, D3D11_BLEND_DESC> blend_states_;
    state_list_t<depth_stencil_state_t, D3D11_DEPTH_STENCIL_DESC> depth_stencil_states_;
    state_list_t<sampler_state_t, D3D11_SAMPLER_DESC> sampler_states_;
    std::vector<std::shared_ptr<render_target_t>> pool_;  // main thread only, creation order
    std::unique_ptr<device_resources_t> device_resources_;
    // Keeps every loaded texture alive alongside texture_cache_, which maps each full path to its
    // texture.
    std::vector<std::shared_ptr<texture2d_t>> loaded_textures_;
    std::unordered_map<std::string, std::shared_ptr<texture2d_t>> texture_cache_;
    bool exclusive_fullscreen_ = false;
    int device_loss_count_ = 0;
};

}  // namespace graphics_detail
