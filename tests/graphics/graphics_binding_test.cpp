/*
 * Tests how graphics_t binds shader resources, samplers, unordered-access views and render
 * targets, by calling the service and then reading the Direct3D context back with its get calls.
 * The bound_* helpers wrap those get calls and hand each added reference to a ComPtr, so the views
 * they return are let go when the result goes out of scope. To see whether a call cleared a
 * target, a test first fills it with white and depth 0.5, makes the call, then reads the first
 * texel back through color_of and depth_of. The gpu fixture supplies graphics_, context_ and
 * device_.
 */
#include "graphics/graphics.h"
#include "graphics_test_support.h"
#include "log_capture.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

using Microsoft::WRL::ComPtr;

namespace {

// How many slots of each stage bound_views reads. Every shader-resource slot the tests below check
// lies in 0 to 7.
constexpr UINT slots = 8;

// Takes over the reference a get call added. Not through Attach: mingw's ComPtr::Attach adds
// one more, and the object would outlive its device.
template <typename interface_t>
void take(ComPtr<interface_t>& holder, interface_t* got) {
    *holder.ReleaseAndGetAddressOf() = got;
}

// Shader-resource views bound at slots 0 to 7 of each stage, in the order vertex, geometry,
// pixel, compute. The get calls add references; the array lets go of them.
struct bound_views_t {
    std::array<std::array<ComPtr<ID3D11ShaderResourceView>, slots>, 4> stages;

    // Returns the raw pointer without adding a reference, so it stays valid only while this
    // bound_views_t is alive.
    ID3D11ShaderResourceView* at(int stage, int slot) const { return stages[stage][slot].Get(); }
};

// Each get call writes null into the slots that are empty, so a slot the test never bound compares
// equal to nullptr.
bound_views_t bound_views(ID3D11DeviceContext* context) {
    std::array<std::array<ID3D11ShaderResourceView*, slots>, 4> raw{};
    context->VSGetShaderResources(0, slots, raw[0].data());
    context->GSGetShaderResources(0, slots, raw[1].data());
    context->PSGetShaderResources(0, slots, raw[2].data());
    context->CSGetShaderResources(0, slots, raw[3].data());
    bound_views_t bound;
    for (int stage = 0; stage < 4; ++stage) {
        for (UINT slot = 0; slot < slots; ++slot) take(bound.stages[stage][slot], raw[stage][slot]);
    }
    return bound;
}

// Reads one slot across all four stages, in the same stage order as bound_views, so index 2 is the
// pixel stage.
std::array<ComPtr<ID3D11SamplerState>, 4> bound_samplers(ID3D11DeviceContext* context, UINT slot) {
    std::array<ID3D11SamplerState*, 4> raw{};
    context->VSGetSamplers(slot, 1, &raw[0]);
    context->GSGetSamplers(slot, 1, &raw[1]);
    context->PSGetSamplers(slot, 1, &raw[2]);
    context->CSGetSamplers(slot, 1, &raw[3]);
    std::array<ComPtr<ID3D11SamplerState>, 4> bound;
    for (int stage = 0; stage < 4; ++stage) take(bound[stage], raw[stage]);
    return bound;
}

// The get call writes straight into the empty ComPtr, whose destructor releases the reference the
// call added.
ComPtr<ID3D11UnorderedAccessView> bound_compute_uav(ID3D11DeviceContext* context, UINT slot) {
    ComPtr<ID3D11UnorderedAccessView> view;
    context->CSGetUnorderedAccessViews(slot, 1, view.GetAddressOf());
    return view;
}

// The colour views of all eight output slots, the depth view and the viewports that are bound, as
// bound_output reads them.
struct bound_output_t {
    std::array<ComPtr<ID3D11RenderTargetView>, 8> colors;
    ComPtr<ID3D11DepthStencilView> depth;
    std::vector<D3D11_VIEWPORT> viewports;
};

bound_output_t bound_output(ID3D11DeviceContext* context) {
    bound_output_t output;
    ID3D11RenderTargetView* colors[8] = {};
    ID3D11DepthStencilView* depth = nullptr;
    context->OMGetRenderTargets(8, colors, &depth);
    for (int i = 0; i < 8; ++i) take(output.colors[i], colors[i]);
    take(output.depth, depth);
    // RSGetViewports takes the capacity in count and returns the number bound, so the second
    // resize trims the vector; with one viewport bound its size becomes 1.
    UINT count = D3D11_VIEWPORT_AND_SCISSORRECT_OBJECT_COUNT_PER_PIPELINE;
    output.viewports.resize(count);
    context->RSGetViewports(&count, output.viewports.data());
    output.viewports.resize(count);
    return output;
}

// Has both a shader-resource view and an unordered-access view, so the same texture can serve as a
// bound resource or as a colour texture with no render-target view. Passing another width gives a
// second texture.
std::shared_ptr<texture2d_t> view_texture(graphics_t& graphics, int width = 4) {
    texture_cfg_t cfg;
    cfg.width = width;
    cfg.height = 4;
    cfg.format = DXGI_FORMAT_R8G8B8A8_UNORM;
    cfg.shader_resource_view = true;
    cfg.unordered_access_view = true;
    auto made = graphics.create_texture(cfg);
    EXPECT_TRUE(made.has_value());
    return made ? *made : nullptr;
}

// Made by the suite's service, which the fixture installs as g_graphics.
std::shared_ptr<render_target_t> float_target(graphics_t& graphics, int width, int height) {
    // make_target reads the global service, so this check ties the graphics argument to the object
    // that really makes the target. The typeless depth format with texture_flag_srv lets depth_of
    // read the depth back.
    EXPECT_EQ(&graphics, g_graphics);
    return make_target(width, height, DXGI_FORMAT_R32G32B32A32_FLOAT, DXGI_FORMAT_R32_TYPELESS, texture_flag_srv);
}

// Puts a known colour and depth into the target, so a later read tells whether a call cleared it.
// Depth is only written when the target has a depth texture.
void fill(ID3D11DeviceContext* context, const render_target_t& target, const float color[4], float depth) {
    context->ClearRenderTargetView(target.color->rtv_.Get(), color);
    if (target.depth) context->ClearDepthStencilView(target.depth->dsv_.Get(), D3D11_CLEAR_DEPTH, depth, 0);
}

std::vector<float> color_of(graphics_t& graphics, const render_target_t& target) {
    return read_first_float_pixel(graphics.get_device(), graphics.get_context(), target.color->texture_.Get());
}

float depth_of(graphics_t& graphics, const render_target_t& target) {
    return read_first_depth(graphics.get_device(), graphics.get_context(), target.depth->texture_.Get());
}

// white and blue are the clear colours passed in; white_pixel and blue_pixel are the same values
// in the form color_of returns.
const float white[4] = {1.0f, 1.0f, 1.0f, 1.0f};
const float blue[4] = {0.0f, 0.0f, 1.0f, 1.0f};
const std::vector<float> white_pixel{1.0f, 1.0f, 1.0f, 1.0f};
const std::vector<float> blue_pixel{0.0f, 0.0f, 1.0f, 1.0f};

}  // namespace

TEST_F(gpu, shader_resources_bind_on_the_stages_of_the_mask) {
    auto texture = view_texture(*graphics_);
    ID3D11ShaderResourceView* view = texture->srv_.Get();
    struct mask_case_t {
        unsigned mask;
        bool stages[4];
    };
    // Each mask is paired with the stages it should reach, in the order vertex, geometry, pixel,
    // compute. 0xF covers all four stage bits, and mask 0 must bind nothing.
    const mask_case_t cases[] = {
        {stage_vertex | stage_pixel, {true, false, true, false}},
        {stage_geometry | stage_compute, {false, true, false, true}},
        {0xF, {true, true, true, true}},
        {0, {false, false, false, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mask);
        // Clears the context before each case, so a view left at slot 3 by the previous case
        // cannot pass as bound by this one.
        context_->ClearState();
        graphics_->set_shader_resource(c.mask, 3, view);
        bound_views_t bound = bound_views(context_);
        for (int stage = 0; stage < 4; ++stage) {
            EXPECT_EQ(bound.at(stage, 3), c.stages[stage] ? view : nullptr) << "stage " << stage;
        }
    }

    // Each per-stage setter binds only its own stage, at a different slot each time, so a view on
    // the wrong stage or slot would show.
    context_->ClearState();
    graphics_->set_vs_shader_resource(0, view);
    graphics_->set_gs_shader_resource(1, view);
    graphics_->set_ps_shader_resource(2, view);
    graphics_->set_cs_shader_resource(3, view);
    bound_views_t bound = bound_views(context_);
    EXPECT_EQ(bound.at(0, 0), view);
    EXPECT_EQ(bound.at(1, 1), view);
    EXPECT_EQ(bound.at(2, 2), view);
    EXPECT_EQ(bound.at(3, 3), view);
    EXPECT_EQ(bound.at(0, 1), nullptr);

    // A null view unbinds.
    graphics_->set_shader_resource(stage_vertex, 0, nullptr);
    EXPECT_EQ(bound_views(context_).at(0, 0), nullptr);
}

TEST_F(gpu, shader_resource_lists_bind_and_clear_runs_of_slots) {
    auto a = view_texture(*graphics_, 4);
    auto b = view_texture(*graphics_, 5);
    // Binds a list that starts at slot 1: a goes to slot 1, the null entry empties slot 2, and b
    // goes to slot 3, on the pixel and compute stages only.
    graphics_->set_shader_resources(stage_pixel | stage_compute, 1, {a->srv_.Get(), nullptr, b->srv_.Get()});
    bound_views_t bound = bound_views(context_);
    for (int stage : {2, 3}) {
        EXPECT_EQ(bound.at(stage, 1), a->srv_.Get());
        EXPECT_EQ(bound.at(stage, 2), nullptr);
        EXPECT_EQ(bound.at(stage, 3), b->srv_.Get());
    }
    EXPECT_EQ(bound.at(0, 1), nullptr);

    // Fills pixel slots 0 to 5 with a, then clears three slots from slot 2, which empties slots 2,
    // 3 and 4 and leaves 0, 1 and 5, as kept lists.
    graphics_->set_shader_resources(stage_pixel, 0, std::vector<ID3D11ShaderResourceView*>(6, a->srv_.Get()));
    graphics_->clear_shader_resources(stage_pixel, 2, 3);
    bound = bound_views(context_);
    const bool kept[6] = {true, true, false, false, false, true};
    for (int slot = 0; slot < 6; ++slot) {
        EXPECT_EQ(bound.at(2, slot), kept[slot] ? a->srv_.Get() : nullptr) << "slot " << slot;
    }
    EXPECT_EQ(bound.at(3, 3), b->srv_.Get()) << "the compute stage was not in the mask";

    // Counts past the last slot stop there.
    graphics_->clear_shader_resources(stage_compute, 1, 1000);
    EXPECT_EQ(bound_views(context_).at(3, 1), nullptr);
    graphics_->clear_shader_resources(stage_compute, 500, 3);
}

TEST_F(gpu, samplers_bind_by_mask_and_list) {
    // The two defaults are picked by index and named point and linear here; the test only needs
    // two different states.
    sampler_state_t* point = graphics_->get_default_sampler_state(3).get();
    sampler_state_t* linear = graphics_->get_default_sampler_state(5).get();
    graphics_->set_sampler(stage_geometry | stage_pixel, 2, point);
    auto bound = bound_samplers(context_, 2);
    EXPECT_EQ(bound[0].Get(), nullptr);
    EXPECT_EQ(bound[1].Get(), point->state.Get());
    EXPECT_EQ(bound[2].Get(), point->state.Get());
    EXPECT_EQ(bound[3].Get(), nullptr);
    graphics_->set_sampler(stage_pixel, 2, nullptr);
    EXPECT_EQ(bound_samplers(context_, 2)[2].Get(), point->state.Get()) << "a null state changes nothing";

    // The list starts at slot 1 on the vertex and compute stages: linear goes to slot 1, the null
    // entry empties slot 2 and point goes to slot 3. A null entry inside a list unbinds its slot,
    // whereas a single null state is ignored.
    graphics_->set_samplers(stage_vertex | stage_compute, 1, {linear, nullptr, point});
    EXPECT_EQ(bound_samplers(context_, 1)[0].Get(), linear->state.Get());
    EXPECT_EQ(bound_samplers(context_, 2)[3].Get(), nullptr) << "a null entry empties its slot";
    EXPECT_EQ(bound_samplers(context_, 3)[3].Get(), point->state.Get());

    log_capture_t log;
    // Ten samplers from slot 0: slots 0 to 7 are bound, slots 8 and 9 are dropped, and exactly one
    // warning is logged.
    graphics_->set_samplers(stage_pixel, 0, std::vector<sampler_state_t*>(10, linear));
    EXPECT_EQ(bound_samplers(context_, 7)[2].Get(), linear->state.Get());
    EXPECT_EQ(bound_samplers(context_, 8)[2].Get(), nullptr);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].level, logger::WRN);
}

TEST_F(gpu, unordered_access_views_bind_on_the_compute_stage_only) {
    structured_buffer_cfg_t cfg;
    cfg.count = 4;
    cfg.stride = 4;
    cfg.view_flags = buffer_view_uav;
    cfg.counter = true;
    auto buffer = graphics_->create_structured_buffer(cfg);
    ASSERT_TRUE(buffer.has_value());
    ID3D11UnorderedAccessView* view = (*buffer)->uav.Get();

    // A mask that names any stage besides compute binds nothing, so slot 1 stays empty until the
    // compute-only call.
    graphics_->set_unordered_access_view(stage_pixel | stage_compute, 1, view, 0);
    EXPECT_EQ(bound_compute_uav(context_, 1).Get(), nullptr);
    graphics_->set_unordered_access_view(stage_compute, 1, view, 0);
    EXPECT_EQ(bound_compute_uav(context_, 1).Get(), view);
    graphics_->set_cs_unordered_access_view(2, view, 0);
    EXPECT_EQ(bound_compute_uav(context_, 2).Get(), view);

    graphics_->clear_unordered_access_views(1, 2);
    EXPECT_EQ(bound_compute_uav(context_, 1).Get(), nullptr);
    EXPECT_EQ(bound_compute_uav(context_, 2).Get(), nullptr);

    auto texture = view_texture(*graphics_);
    // Gives the buffer view's hidden counter the start value 9; the texture's view has no counter,
    // so its 0 is not used.
    const unsigned counts[2] = {9, 0};
    graphics_->set_unordered_access_views(3, {view, texture->uav_.Get()}, counts);
    EXPECT_EQ(bound_compute_uav(context_, 3).Get(), view);
    EXPECT_EQ(bound_compute_uav(context_, 4).Get(), texture->uav_.Get());

    // The counter came with the view; clearing keeps it.
    graphics_->clear_unordered_access_views(3, 2);
    ComPtr<ID3D11Buffer> count;
    // A 16-byte default buffer receives the 4-byte count at offset 0, and read_buffer copies it
    // back to the CPU for the comparison with 9.
    D3D11_BUFFER_DESC count_desc{16, D3D11_USAGE_DEFAULT, 0, 0, 0, 0};
    ASSERT_TRUE(SUCCEEDED(device_->CreateBuffer(&count_desc, nullptr, count.GetAddressOf())));
    context_->CopyStructureCount(count.Get(), 0, view);
    std::vector<uint8_t> counted = read_buffer(device_, context_, count.Get());
    uint32_t value = 0;
    std::memcpy(&value, counted.data(), 4);
    EXPECT_EQ(value, 9u);

    log_capture_t log;
    // Asking to clear 20 slots is expected to log exactly one line.
    graphics_->clear_unordered_access_views(0, 20);
    EXPECT_EQ(log.lines().size(), 1u);
}

TEST_F(gpu, set_render_target_clears_then_binds_with_the_viewport) {
    auto drawn = float_target(*graphics_, 20, 10);
    fill(context_, *drawn, white, 0.5f);
    // A clear colour with false clears the colour to blue but leaves depth at 0.5. The viewport
    // takes the target's size, 20 by 10.
    graphics_->set_render_target(drawn.get(), blue, false);
    EXPECT_EQ(color_of(*graphics_, *drawn), blue_pixel);
    EXPECT_EQ(depth_of(*graphics_, *drawn), 0.5f);
    bound_output_t output = bound_output(context_);
    EXPECT_EQ(output.colors[0].Get(), drawn->color->rtv_.Get());
    EXPECT_EQ(output.depth.Get(), drawn->depth->dsv_.Get());
    ASSERT_EQ(output.viewports.size(), 1u);
    EXPECT_EQ(output.viewports[0].Width, 20.0f);
    EXPECT_EQ(output.viewports[0].Height, 10.0f);

    fill(context_, *drawn, white, 0.5f);
    // No colour leaves the colour white, while true still clears depth to 1.0.
    graphics_->set_render_target(drawn.get(), nullptr, true);
    EXPECT_EQ(color_of(*graphics_, *drawn), white_pixel);
    EXPECT_EQ(depth_of(*graphics_, *drawn), 1.0f);

    // No target: nothing is bound, and a clear has nothing to go to.
    graphics_->set_render_target(nullptr, blue, true);
    output = bound_output(context_);
    EXPECT_EQ(output.colors[0].Get(), nullptr);
    EXPECT_EQ(output.depth.Get(), nullptr);

    fill(context_, *drawn, white, 0.5f);
    // clear_render_target clears both colour and depth, even though it binds nothing.
    graphics_->clear_render_target(*drawn, blue);
    EXPECT_EQ(color_of(*graphics_, *drawn), blue_pixel);
    EXPECT_EQ(depth_of(*graphics_, *drawn), 1.0f);
    EXPECT_EQ(bound_output(context_).colors[0].Get(), nullptr) << "clearing binds nothing";
}

TEST_F(gpu, target_lists_clear_per_entry_and_bind_uav_only_targets_after_the_colours) {
    auto first = float_target(*graphics_, 16, 8);
    auto second = float_target(*graphics_, 12, 6);
    fill(context_, *first, white, 0.5f);
    fill(context_, *second, white, 0.5f);
    // The first entry's false keeps its colour white, the second entry's true clears it blue, and
    // the trailing true clears the depth of both targets to 1.0. The first target sets the bound
    // depth view and the viewport, 16 wide.
    graphics_->set_render_targets({first.get(), second.get()},
                                  {{float4(0, 0, 1, 1), false}, {float4(0, 0, 1, 1), true}}, true);
    EXPECT_EQ(color_of(*graphics_, *first), white_pixel);
    EXPECT_EQ(color_of(*graphics_, *second), blue_pixel);
    EXPECT_EQ(depth_of(*graphics_, *first), 1.0f);
    EXPECT_EQ(depth_of(*graphics_, *second), 1.0f);
    bound_output_t output = bound_output(context_);
    EXPECT_EQ(output.colors[0].Get(), first->color->rtv_.Get());
    EXPECT_EQ(output.colors[1].Get(), second->color->rtv_.Get());
    EXPECT_EQ(output.depth.Get(), first->depth->dsv_.Get()) << "the first target's depth";
    EXPECT_EQ(output.viewports[0].Width, 16.0f);

    // A target whose colour texture has only an unordered-access view follows the colour views.
    render_target_t uav_only;
    uav_only.color = view_texture(*graphics_);
    graphics_->set_render_targets({first.get(), &uav_only}, {}, false);
    ID3D11RenderTargetView* colors[2] = {};
    ID3D11UnorderedAccessView* uavs[2] = {};
    // The unordered-access slots start at 1, right after the one colour slot. These raw get calls
    // add references, which the loops below release by hand.
    context_->OMGetRenderTargetsAndUnorderedAccessViews(2, colors, nullptr, 1, 1, uavs);
    EXPECT_EQ(colors[0], first->color->rtv_.Get());
    EXPECT_EQ(colors[1], nullptr);
    EXPECT_EQ(uavs[0], uav_only.color->uav_.Get());
    for (auto* view : colors) {
        if (view) view->Release();
    }
    for (auto* view : uavs) {
        if (view) view->Release();
    }

    // A missing target, or one without a colour texture, leaves its slot empty.
    render_target_t no_color;
    no_color.color.reset();
    graphics_->set_render_targets({nullptr, &no_color, second.get()}, {}, false);
    output = bound_output(context_);
    EXPECT_EQ(output.colors[0].Get(), nullptr);
    EXPECT_EQ(output.colors[1].Get(), nullptr);
    EXPECT_EQ(output.colors[2].Get(), second->color->rtv_.Get());

    fill(context_, *first, white, 0.5f);
    fill(context_, *second, white, 0.5f);
    const float4 clear{0.0f, 0.0f, 1.0f, 1.0f};
    // A single clear colour applies to every target in the set, and false leaves depth at 0.5.
    graphics_->set_render_target_set({first.get(), second.get()}, &clear, false);
    EXPECT_EQ(color_of(*graphics_, *first), blue_pixel);
    EXPECT_EQ(color_of(*graphics_, *second), blue_pixel);
    EXPECT_EQ(depth_of(*graphics_, *first), 0.5f);

    // After this call all eight colour slots and the depth slot are expected to be empty.
    graphics_->clear_render_targets(123, 8);
    output = bound_output(context_);
    for (const auto& color : output.colors) EXPECT_EQ(color.Get(), nullptr);
    EXPECT_EQ(output.depth.Get(), nullptr);

    log_capture_t log;
    // Nine targets, one more than the eight slots, are expected to log exactly one line.
    graphics_->set_render_target_set(std::vector<render_target_t*>(9, first.get()), nullptr, false);
    EXPECT_EQ(log.lines().size(), 1u) << "only eight targets can be bound";
}

TEST_F(gpu, scopes_restore_what_was_bound_before_them) {
    graphics_->begin_frame();
    render_target_t* back_buffer = graphics_->get_backbuffer_target();
    auto outer = float_target(*graphics_, 32, 16);
    auto inner = float_target(*graphics_, 8, 4);
    fill(context_, *outer, white, 0.5f);
    fill(context_, *inner, white, 0.5f);
    {
        // A clear colour makes the scope clear both colour and depth before it binds the target.
        render_target_scope_t outer_scope({outer.get(), float4(0, 0, 1, 1)});
        EXPECT_EQ(color_of(*graphics_, *outer), blue_pixel);
        EXPECT_EQ(depth_of(*graphics_, *outer), 1.0f);
        EXPECT_EQ(bound_output(context_).colors[0].Get(), outer->color->rtv_.Get());
        {
            render_target_scope_t inner_scope({inner.get(), std::nullopt});
            bound_output_t output = bound_output(context_);
            EXPECT_EQ(output.colors[0].Get(), inner->color->rtv_.Get());
            EXPECT_EQ(output.depth.Get(), inner->depth->dsv_.Get());
            EXPECT_EQ(output.viewports[0].Width, 8.0f);
            EXPECT_EQ(color_of(*graphics_, *inner), white_pixel) << "no clear colour, no clear";
        }
        // Leaving the inner scope binds the outer target again, with its depth view and its
        // 32-wide viewport.
        bound_output_t output = bound_output(context_);
        EXPECT_EQ(output.colors[0].Get(), outer->color->rtv_.Get());
        EXPECT_EQ(output.depth.Get(), outer->depth->dsv_.Get());
        ASSERT_EQ(output.viewports.size(), 1u);
        EXPECT_EQ(output.viewports[0].Width, 32.0f);
        {
            // Without a target the viewport stays.
            render_target_scope_t empty_scope({nullptr, float4(1, 0, 0, 1)});
            output = bound_output(context_);
            EXPECT_EQ(output.colors[0].Get(), nullptr);
            EXPECT_EQ(output.depth.Get(), nullptr);
            EXPECT_EQ(output.viewports[0].Width, 32.0f);
        }
    }
    // Leaving every scope restores what begin_frame bound: the back buffer's views and a 64-wide
    // viewport.
    bound_output_t output = bound_output(context_);
    EXPECT_EQ(output.colors[0].Get(), back_buffer->color->rtv_.Get());
    EXPECT_EQ(output.depth.Get(), back_buffer->depth->dsv_.Get());
    EXPECT_EQ(output.viewports[0].Width, 64.0f);
}

TEST_F(gpu, a_scope_over_a_target_without_colour_clears_nothing) {
    render_target_cfg_t cfg;
    cfg.width = 8;
    cfg.height = 8;
    cfg.depth_format = DXGI_FORMAT_R32_TYPELESS;
    cfg.depth_flags = texture_flag_srv;
    auto depth_only = graphics_->create_render_target(cfg);
    ASSERT_TRUE(depth_only.has_value());
    context_->ClearDepthStencilView((*depth_only)->depth->dsv_.Get(), D3D11_CLEAR_DEPTH, 0.5f, 0);
    {
        // The target has no colour texture, so no colour view is bound and the clear colour is not
        // used. The read after the scope shows that depth kept its 0.5 as well.
        render_target_scope_t scope({depth_only->get(), float4(0, 0, 1, 1)});
        bound_output_t output = bound_output(context_);
        EXPECT_EQ(output.colors[0].Get(), nullptr);
        EXPECT_EQ(output.depth.Get(), (*depth_only)->depth->dsv_.Get());
    }
    EXPECT_EQ(read_first_depth(device_, context_, (*depth_only)->depth->texture_.Get()), 0.5f);
}
