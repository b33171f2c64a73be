/*
 * Binds samplers, shader resources, unordered-access views and render targets on the device
 * context held by graphics_impl_t. A bit mask chooses the shader stages, and each request is sent
 * to every stage it names. for_each_stage walks the set bits, and a per-stage switch picks the
 * matching Direct3D call for each one. Fixed-size local arrays hold the views for multi-slot
 * calls, and clamp_count trims larger requests to those arrays with a warning.
 * render_target_scope_t saves the bound targets and viewports when it is built, then binds its own
 * target, and it puts the saved ones back when destroyed, so nested scopes unwind in reverse order
 * of creation.
 */
#include "graphics/graphics_impl.h"

#include <algorithm>
#include <iterator>

namespace graphics_detail {
namespace {

// Binds a target with its viewport, or, without a target, an empty colour view and no depth.
void bind_render_target(ID3D11DeviceContext1* context, const render_target_t* target) {
    ID3D11RenderTargetView* color_view = color_view_of(target);
    // The viewport comes only from a real target; with no target, the viewport already set is
    // kept.
    if (target) context->RSSetViewports(1, &target->viewport);
    context->OMSetRenderTargets(1, &color_view, depth_view_of(target));
}

// Counts up to limit pass through unchanged; a larger count is logged and cut to limit, so a
// request for 10 with a limit of 8 binds the first 8 and drops the other 2.
unsigned clamp_count(unsigned count, unsigned limit, const char* what) {
    if (count <= limit) return count;
    LOG_WRN("Only {} {} can be bound at once; {} asked, the rest are left out", limit, what, count);
    return limit;
}

// Calls `bind` with each stage bit of the mask, in the order vertex, geometry, pixel, compute.
template <typename bind_t>
void for_each_stage(unsigned stage_mask, bind_t&& bind) {
    for (unsigned stage : {stage_vertex, stage_geometry, stage_pixel, stage_compute}) {
        // The mask may hold several bits; each set bit gives one call with that single bit, and
        // bits outside the four stages are ignored.
        if (stage_mask & stage) bind(stage);
    }
}

// Maps one stage bit to its Direct3D call; a value that is not exactly one of the four stage bits
// binds nothing.
void bind_shader_resources(ID3D11DeviceContext1* context, unsigned stage, unsigned start, unsigned count,
                           ID3D11ShaderResourceView* const* views) {
    switch (stage) {
        case stage_vertex:
            context->VSSetShaderResources(start, count, views);
            break;
        case stage_geometry:
            context->GSSetShaderResources(start, count, views);
            break;
        case stage_pixel:
            context->PSSetShaderResources(start, count, views);
            break;
        case stage_compute:
            context->CSSetShaderResources(start, count, views);
            break;
        default:
            break;
    }
}

// Same dispatch as bind_shader_resources, for sampler states.
void bind_samplers(ID3D11DeviceContext1* context, unsigned stage, unsigned start, unsigned count,
                   ID3D11SamplerState* const* samplers) {
    switch (stage) {
        case stage_vertex:
            context->VSSetSamplers(start, count, samplers);
            break;
        case stage_geometry:
            context->GSSetSamplers(start, count, samplers);
            break;
        case stage_pixel:
            context->PSSetSamplers(start, count, samplers);
            break;
        case stage_compute:
            context->CSSetSamplers(start, count, samplers);
            break;
        default:
            break;
    }
}

}  // namespace

void graphics_impl_t::set_sampler(unsigned stage_mask, unsigned slot, const sampler_state_t* state) {
    // A null state is ignored and the slot keeps whatever sampler it held, whereas set_samplers
    // binds null for null entries.
    if (!state) return;
    ID3D11SamplerState* sampler = state->state.Get();
    for_each_stage(stage_mask, [&](unsigned stage) { bind_samplers(context_, stage, slot, 1, &sampler); });
}

void graphics_impl_t::set_samplers(unsigned stage_mask, unsigned start_slot,
                                   const std::vector<sampler_state_t*>& states) {
    // Entries past count stay null but are never passed, since only count entries are bound.
    ID3D11SamplerState* samplers[max_bound_samplers] = {};
    const unsigned count = clamp_count(static_cast<unsigned>(states.size()), max_bound_samplers, "samplers");
    // A null entry clears its slot instead of being skipped, so the states after it keep their
    // positions.
    for (unsigned i = 0; i < count; ++i) samplers[i] = states[i] ? states[i]->state.Get() : nullptr;
    for_each_stage(stage_mask, [&](unsigned stage) { bind_samplers(context_, stage, start_slot, count, samplers); });
}

void graphics_impl_t::set_shader_resource(unsigned stage_mask, unsigned slot, ID3D11ShaderResourceView* view) {
    for_each_stage(stage_mask, [&](unsigned stage) { bind_shader_resources(context_, stage, slot, 1, &view); });
}

void graphics_impl_t::set_shader_resources(unsigned stage_mask, unsigned start_slot,
                                           const std::vector<ID3D11ShaderResourceView*>& views) {
    // The vector is handed over as it is, with no clamp; an empty vector binds zero views.
    const auto count = static_cast<unsigned>(views.size());
    for_each_stage(stage_mask,
                   [&](unsigned stage) { bind_shader_resources(context_, stage, start_slot, count, views.data()); });
}

void graphics_impl_t::clear_shader_resources(unsigned stage_mask, unsigned start_slot, unsigned count) {
    // A zeroed array of nulls, sized to the whole slot range, is the source for any clear.
    ID3D11ShaderResourceView* no_views[shader_resource_slots] = {};
    // A start past the range clears nothing; otherwise count is trimmed so that start plus count
    // stays inside, e.g. with 16 slots, start 12 and count 10 clear 4.
    if (start_slot >= shader_resource_slots) return;
    count = std::min(count, shader_resource_slots - start_slot);
    for_each_stage(stage_mask,
                   [&](unsigned stage) { bind_shader_resources(context_, stage, start_slot, count, no_views); });
}

void graphics_impl_t::clear_unordered_access_views(unsigned start_slot, unsigned count) {
    ID3D11UnorderedAccessView* no_views[max_cleared_uavs] = {};
    // An initial count of -1 (all bits set) tells Direct3D to keep each view's hidden counter;
    // only the compute stage is touched.
    UINT keep_counters[max_cleared_uavs];
    std::fill(std::begin(keep_counters), std::end(keep_counters), static_cast<UINT>(-1));
    count = clamp_count(count, max_cleared_uavs, "unordered-access views");
    context_->CSSetUnorderedAccessViews(start_slot, count, no_views, keep_counters);
}

// The first argument is ignored; count null views are bound from slot 0 with no depth view.
void graphics_impl_t::clear_render_targets(unsigned, unsigned count) {
    ID3D11RenderTargetView* no_views[max_bound_render_targets] = {};
    count = clamp_count(count, max_bound_render_targets, "render targets");
    context_->OMSetRenderTargets(count, no_views, nullptr);
}

void graphics_impl_t::clear_render_target(const render_target_t& target, const float color[4]) {
    // Clears colour first, then depth, both on the given target; nothing is bound here.
    clear_color_of(context_, &target, to_float4(color));
    clear_depth_of(context_, &target);
}

void graphics_impl_t::set_render_target(const render_target_t* target, const float* clear_color, bool clear_depth) {
    // The clears happen before the bind and each is optional: a null colour or a false depth flag
    // skips it.
    if (clear_color) clear_color_of(context_, target, to_float4(clear_color));
    if (clear_depth) clear_depth_of(context_, target);
    bind_render_target(context_, target);
}

void graphics_impl_t::set_render_targets(const std::vector<render_target_t*>& targets,
                                         const std::vector<render_target_clear_t>& clears, bool clear_depth) {
    // Colour views and UAVs are packed into separate arrays with their own counts, so a target
    // that holds only a UAV takes no colour slot.
    ID3D11RenderTargetView* color_views[max_bound_render_targets] = {};
    ID3D11UnorderedAccessView* uavs[max_bound_render_targets] = {};
    UINT color_count = 0;
    UINT uav_count = 0;
    ID3D11DepthStencilView* depth_view = nullptr;
    const unsigned count =
        clamp_count(static_cast<unsigned>(targets.size()), max_bound_render_targets, "render targets");
    // Example: targets A (render-target view), B (UAV only) and C (render-target view) give colour
    // slots A=0 and C=1, and B becomes the first UAV, bound at slot 2.
    for (unsigned i = 0; i < count; ++i) {
        const render_target_t* target = targets[i];
        texture2d_t* color = target ? target->color.get() : nullptr;
        // A missing target, or one without a colour texture, leaves its slot empty.
        if (!color) {
            color_views[color_count++] = nullptr;
            continue;
        }
        // A render-target view wins when a texture has both kinds of view; a colour texture with
        // neither falls through both branches and is left out entirely.
        if (color->rtv_) {
            // clears is matched by index and may be shorter than targets; a target with no entry
            // gets no colour clear.
            if (i < clears.size() && clears[i].enabled) clear_color_of(context_, target, clears[i].color);
            if (clear_depth) clear_depth_of(context_, target);
            // The viewport and depth view come only from the first target, and only when it has a
            // render-target view; otherwise no depth view is bound and the viewport is unchanged.
            if (i == 0) {
                context_->RSSetViewports(1, &target->viewport);
                depth_view = depth_view_of(target);
            }
            color_views[color_count++] = color->rtv_.Get();
        } else if (color->uav_) {
            uavs[uav_count++] = color->uav_.Get();
        }
    }
    // Without UAVs the plain bind is enough.
    if (uav_count == 0) {
        context_->OMSetRenderTargets(color_count, color_views, depth_view);
        return;
    }
    // The UAVs start right after the last colour view, and zero initial counts reset their hidden
    // counters.
    const UINT initial_counts[max_bound_render_targets] = {};
    context_->OMSetRenderTargetsAndUnorderedAccessViews(color_count, color_views, depth_view, color_count, uav_count,
                                                        uavs, initial_counts);
}

void graphics_impl_t::set_render_target_set(const std::vector<render_target_t*>& targets, const float4* clear_color,
                                            bool clear_depth) {
    std::vector<render_target_clear_t> clears;
    // One clear colour is copied for every target; a null colour leaves clears empty, so no colour
    // is cleared.
    if (clear_color && !targets.empty()) clears.assign(targets.size(), render_target_clear_t{*clear_color, true});
    set_render_targets(targets, clears, clear_depth);
}

void graphics_impl_t::set_unordered_access_view_counter(unsigned slot, ID3D11UnorderedAccessView* view,
                                                        unsigned initial_count) {
    context_->CSSetUnorderedAccessViews(slot, 1, &view, &initial_count);
}

void graphics_impl_t::set_unordered_access_view(unsigned stage_mask, unsigned slot, ID3D11UnorderedAccessView* view,
                                                unsigned initial_count) {
    // Only a mask equal to exactly the compute bit binds; a mask that also names another stage
    // binds nothing.
    if (stage_mask != stage_compute) return;
    context_->CSSetUnorderedAccessViews(slot, 1, &view, &initial_count);
}

void graphics_impl_t::set_unordered_access_views(unsigned start_slot,
                                                 const std::vector<ID3D11UnorderedAccessView*>& views,
                                                 const unsigned* initial_counts) {
    // Direct3D reads one initial count per view from initial_counts, so it covers views.size()
    // entries.
    context_->CSSetUnorderedAccessViews(start_slot, static_cast<UINT>(views.size()), views.data(), initial_counts);
}

}  // namespace graphics_detail

using namespace graphics_detail;

render_target_scope_t::render_target_scope_t(const render_target_binding_t& binding)
    : context_(g_graphics->get_context()), binding_(binding) {
    // OMGetRenderTargets adds a reference to each view it returns; the destructor releases them.
    context_->OMGetRenderTargets(D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT, saved_views_, &saved_depth_view_);
    // saved_viewport_count_ is read and written: RSGetViewports takes it as the array capacity and
    // writes back how many viewports were set.
    context_->RSGetViewports(&saved_viewport_count_, saved_viewports_);

    const render_target_t* target = binding_.target;
    // Without a colour texture the clear colour has nothing to go to, and the depth stays too.
    if (binding_.clear_color && color_view_of(target)) {
        clear_color_of(context_, target, *binding_.clear_color);
        clear_depth_of(context_, target);
    }
    bind_render_target(context_, target);
}

render_target_scope_t::~render_target_scope_t() {
    // The views are restored before they are released, so they are still alive while being
    // rebound; null entries unbind their slots.
    context_->OMSetRenderTargets(D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT, saved_views_, saved_depth_view_);
    context_->RSSetViewports(saved_viewport_count_, saved_viewports_);
    for (ID3D11RenderTargetView* view : saved_views_) {
        if (view) view->Release();
    }
    if (saved_depth_view_) saved_depth_view_->Release();
}
