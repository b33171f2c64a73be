/*
 * Creates and recycles render targets, each made of a colour texture and an optional depth
 * texture. A target is sized either from explicit dimensions or from the engine resolution divided
 * by a size index. create_render_target first looks for a free matching target in pool_.
 * next_pool_frame, called once per frame, advances frame_ and frees or drops pooled targets that
 * nobody else holds. create_render_target_like builds a target shaped like another one and then
 * either copies the source through g_render_target_copy or clears the new target.
 */
#include "graphics/graphics_common.h"
#include "graphics/graphics_impl.h"

#include <cstring>
#include <functional>

// Stays null until assigned; while it is null, copying in create_render_target_like fails.
render_target_copy_t g_render_target_copy = nullptr;

namespace graphics_detail {
namespace {

// Filled by set_engine_resolution_source. Until then it is empty, which makes targets sized by a
// nonzero index fail.
std::function<int2_t<int>()> g_engine_resolution;

// Turns flag bits into view and layout switches. Callers add the render-target or depth-stencil
// view themselves.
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

}  // namespace

std::shared_ptr<render_target_t> graphics_impl_t::find_pooled_target(const render_target_cfg_t& cfg,
                                                                     const D3D11_VIEWPORT& viewport) {
    // The first free target with the same viewport, formats and flags wins. The viewport holds
    // width and height, so sizes must match exactly.
    for (const auto& target : pool_) {
        if (target->in_use) continue;
        // This compares floats byte for byte; both viewports are built the same way in
        // create_render_target, so equal sizes give equal bytes.
        if (std::memcmp(&target->viewport, &viewport, sizeof viewport) != 0) continue;
        if (target->color_format() != cfg.color_format || target->depth_format() != cfg.depth_format) continue;
        if (target->color_flags != cfg.color_flags || target->depth_flags != cfg.depth_flags) continue;
        return target;
    }
    return nullptr;
}

// A zero flags field skips that texture. With no colour flags, the default empty colour texture
// stays; with no depth flags, depth stays null. If depth fails after colour succeeded, the caller
// drops the whole target.
result_t<void> graphics_impl_t::create_render_target_textures(render_target_t& target, const render_target_cfg_t& cfg,
                                                              int width, int height) {
    if (cfg.color_flags != 0) {
        texture_cfg_t color_cfg = render_target_texture_cfg(width, height, cfg.color_format, cfg.color_flags);
        color_cfg.render_target_view = true;
        auto color = create_texture(color_cfg);
        if (!color) return std::unexpected(color.error());
        target.color = std::move(*color);
    }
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
    // The divisor is checked even for index 0, whose explicit width and height are then used
    // unchanged.
    const int divisor = render_target_size_divisor(cfg.size_index);
    if (divisor == 0) return std::unexpected(fmt::format("Invalid render target size index: {}", cfg.size_index));
    int width = cfg.width;
    int height = cfg.height;
    if (cfg.size_index != 0) {
        if (!g_engine_resolution) {
            return std::unexpected(
                fmt::format("Render target size index {} needs the engine resolution", cfg.size_index));
        }
        const int2_t<int> resolution = g_engine_resolution();
        // For example, a 1920x1080 engine resolution with divisor 2 gives 960x540. Integer
        // division truncates odd sizes.
        width = resolution.x / divisor;
        height = resolution.y / divisor;
    }
    const D3D11_VIEWPORT viewport{0.0f, 0.0f, static_cast<float>(width), static_cast<float>(height), 0.0f, 1.0f};

    if (cfg.poolable) {
        if (auto pooled = find_pooled_target(cfg, viewport)) {
            // Reuse restamps last_used, so aging counts idle frames from now.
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
    if (auto textures = create_render_target_textures(*target, cfg, width, height); !textures) {
        return std::unexpected(textures.error());
    }
    // Only a target whose textures were all created joins the pool.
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
    constexpr const char* no_copy_pass = "Copying a render target needs the shader manager";
    if (copy && !g_render_target_copy) return std::unexpected(no_copy_pass);

    int width = static_cast<int>(source.color->texture_desc_.Width);
    int height = static_cast<int>(source.color->texture_desc_.Height);
    // Scale index 1 keeps the source size without a divisor lookup. Other indexes divide it:
    // 1280x720 with divisor 4 gives 320x180.
    if (scale_index != 1) {
        const int divisor = render_target_size_divisor(scale_index);
        if (divisor == 0) return std::unexpected(fmt::format("Invalid render target scale index: {}", scale_index));
        width /= divisor;
        height /= divisor;
    }
    render_target_cfg_t cfg;
    // Size index 0 makes create_render_target use the width and height computed here rather than
    // the engine resolution.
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

    if (copy) {
        if (!g_render_target_copy(source, target->get())) return std::unexpected(no_copy_pass);
    } else {
        // A pooled target may still hold an earlier frame's pixels, hence the clear: colour to
        // g_clear_color, depth to 1 and stencil to 0.
        clear_color_of(context_, target->get(), g_clear_color);
        clear_depth_of(context_, target->get());
    }
    return target;
}

void graphics_impl_t::next_pool_frame() {
    ++frame_;
    age_render_target_pool();
}

// A use_count of 1 means the pool holds the only reference, so the target is free again. It stays
// pooled until it has gone more than render_target_idle_frames frames without reuse. For example,
// a target with last_used 10 is released once frame_ minus 10 exceeds that count. A target let go
// mid-frame becomes reusable only at the next call.
void graphics_impl_t::age_render_target_pool() {
    for (auto it = pool_.begin(); it != pool_.end();) {
        render_target_t& target = **it;
        if (it->use_count() == 1) {
            target.in_use = false;
            if (frame_ - target.last_used > render_target_idle_frames) {
                LOG_DBG("Releasing temp render target: {:p}", static_cast<const void*>(&target));
                it = pool_.erase(it);
                continue;
            }
        }
        ++it;
    }
}

}  // namespace graphics_detail

using namespace graphics_detail;

// Every target starts with an empty colour texture, so color is non-null but has no view until
// create_render_target_textures replaces it.
render_target_t::render_target_t() : color(std::make_shared<texture2d_t>()) {}

int2_t<int> render_target_t::size() const {
    if (!color) return {0, 0};
    return {static_cast<int>(color->texture_desc_.Width), static_cast<int>(color->texture_desc_.Height)};
}

DXGI_FORMAT render_target_t::color_format() const {
    return format_of(color);
}

DXGI_FORMAT render_target_t::depth_format() const {
    return format_of(depth);
}

// Wraps the window's views in fresh texture objects. color gets no texture_, which is why
// create_render_target_like refuses this target. Depth is dropped unless the resources have a
// depth-stencil buffer.
void render_target_t::set_from_device_resources(const device_resources_t& resources) {
    color = std::make_shared<texture2d_t>();
    color->rtv_ = resources.m_d3dRenderTargetView;
    viewport = resources.m_viewport;
    depth.reset();
    if (resources.m_depthStencil) {
        depth = std::make_shared<texture2d_t>();
        depth->texture_ = resources.m_depthStencil;
        depth->dsv_ = resources.m_d3dDepthStencilView;
    }
}

void set_engine_resolution_source(std::function<int2_t<int>()> source) {
    g_engine_resolution = std::move(source);
}

// Gives nullopt when no source was set.
std::optional<int2_t<int>> engine_resolution() {
    if (!g_engine_resolution) return std::nullopt;
    return g_engine_resolution();
}
