/*
 * Checks render targets made by graphics_t, each a colour texture, an optional depth texture and a
 * viewport, created with an explicit size, sized from the engine resolution, or shaped like
 * another target. Poolable targets return to the service's pool when their last holder lets go.
 * They are handed out again, after a frame boundary from begin_frame or next_pool_frame, to a
 * request that matches their size, formats and flags, and the pool releases them after more than
 * 600 idle frames. create_target and target_cfg build the requests, while address_text and
 * count_lines match the log lines that report each creation and release by address.
 */
#include "graphics/graphics.h"
#include "graphics_test_support.h"
#include "log_capture.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

// Each test asks for targets of sizes of its own, so that what other tests left in the shared
// service's pool never matches.
std::shared_ptr<render_target_t> create_target(graphics_t& graphics, const render_target_cfg_t& cfg) {
    // create_render_target returns either the target or error text; here a failure is recorded and
    // turned into nullptr, so callers can stop on ASSERT_NE.
    auto made = graphics.create_render_target(cfg);
    EXPECT_TRUE(made.has_value()) << made.error();
    return made ? *made : nullptr;
}

// Every request uses R16G16B16A16_FLOAT colour; by default the colour texture gets a
// shader-resource view and there is no depth texture.
render_target_cfg_t target_cfg(int width, int height, bool poolable, unsigned color_flags = texture_flag_srv,
                               unsigned depth_flags = 0) {
    render_target_cfg_t cfg;
    cfg.width = width;
    cfg.height = height;
    cfg.color_format = DXGI_FORMAT_R16G16B16A16_FLOAT;
    // Depth textures are typeless; a request names the format its target reports.
    cfg.depth_format = depth_flags ? DXGI_FORMAT_R32_TYPELESS : DXGI_FORMAT_UNKNOWN;
    cfg.color_flags = color_flags;
    // Zero depth flags with DXGI_FORMAT_UNKNOWN give a target with no depth texture, as the first
    // test checks.
    cfg.depth_flags = depth_flags;
    cfg.poolable = poolable;
    return cfg;
}

std::string address_text(const void* address) {
    // Formats the pointer the way the log messages print it, so a line can be tied to one target.
    return fmt::format("{:p}", address);
}

// Counts the lines whose message equals the text exactly; a line with any extra text does not
// count.
size_t count_lines(log_capture_t& log, const std::string& message) {
    return static_cast<size_t>(std::count_if(log.lines().begin(), log.lines().end(),
                                             [&](const captured_line_t& line) { return line.message == message; }));
}

}  // namespace

TEST_F(gpu, targets_pair_colour_and_depth_textures_with_a_viewport) {
    struct target_case_t {
        const char* name;
        unsigned color_flags;
        unsigned depth_flags;
        bool color_srv, color_uav;
        UINT depth_format;  // 0: no depth texture
    };
    // The "render target view only" case passes 0x80 in both flag sets and expects neither a
    // shader-resource nor an unordered-access view on the colour texture.
    const target_case_t cases[] = {
        {"colour only", texture_flag_srv, 0, true, false, 0},
        {"colour with unordered access", texture_flag_srv | texture_flag_uav, 0, true, true, 0},
        {"colour and depth", texture_flag_srv, texture_flag_srv, true, false, DXGI_FORMAT_R32_TYPELESS},
        {"render target view only", 0x80, 0x80, false, false, DXGI_FORMAT_R32_TYPELESS},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh capture, so it sees exactly one creation line, its own.
        log_capture_t log;
        // The target is not poolable, so each case makes a new 33 x 17 target rather than reusing
        // one.
        auto target = create_target(*graphics_, target_cfg(33, 17, false, c.color_flags, c.depth_flags));
        ASSERT_NE(target, nullptr);
        EXPECT_EQ(count_lines(log, "Creating new render target: " + address_text(target.get())), 1u);
        EXPECT_EQ(target->size(), (int2_t<int>{33, 17}));
        EXPECT_EQ(target->color_format(), DXGI_FORMAT_R16G16B16A16_FLOAT);
        EXPECT_EQ(target->color_flags, c.color_flags);
        EXPECT_EQ(target->depth_flags, c.depth_flags);
        // A new target starts in use, and because its size is explicit, its size index is 0.
        EXPECT_TRUE(target->in_use);
        EXPECT_EQ(target->size_index, 0);
        const D3D11_VIEWPORT viewport{0.0f, 0.0f, 33.0f, 17.0f, 0.0f, 1.0f};
        // The viewport is compared byte by byte: origin (0, 0), the target's width and height, and
        // a depth range of 0 to 1.
        EXPECT_EQ(std::memcmp(&target->viewport, &viewport, sizeof viewport), 0);
        ASSERT_NE(target->color, nullptr);
        // Every case has a render-target view on the colour texture; the shader-resource and
        // unordered-access views follow the flags.
        EXPECT_NE(target->color->rtv_, nullptr);
        EXPECT_EQ(target->color->srv_ != nullptr, c.color_srv);
        EXPECT_EQ(target->color->uav_ != nullptr, c.color_uav);
        EXPECT_EQ(graphics_->get_resource_size(target->color->rtv_.Get()), (float4{33.0f, 17.0f, 0.0f, 0.0f}));
        if (c.depth_format == 0) {
            EXPECT_EQ(target->depth, nullptr);
            EXPECT_EQ(target->depth_format(), DXGI_FORMAT_UNKNOWN);
            continue;
        }
        ASSERT_NE(target->depth, nullptr);
        EXPECT_EQ(target->depth_format(), c.depth_format);
        // A depth texture always has a depth-stencil view; it has a shader-resource view only when
        // depth_flags includes texture_flag_srv.
        EXPECT_NE(target->depth->dsv_, nullptr);
        EXPECT_EQ(target->depth->srv_ != nullptr, (c.depth_flags & texture_flag_srv) != 0);
    }
}

TEST_F(gpu, size_indexes_divide_the_engine_resolution) {
    struct size_case_t {
        int2_t<int> resolution;
        int size_index;
        int2_t<int> size;
    };
    // Each index halves the resolution one more time, so index n divides it by 2^(n-1): 1280 x 720
    // at index 4 is divided by 8 into 160 x 90, and 1024 x 576 into 128 x 72.
    const size_case_t cases[] = {
        {{1920, 1080}, 1, {1920, 1080}}, {{1920, 1080}, 2, {960, 540}}, {{1920, 1080}, 3, {480, 270}},
        {{1280, 720}, 4, {160, 90}},     {{1024, 576}, 4, {128, 72}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.resolution.x << " x " << c.resolution.y << ", index " << c.size_index);
        set_engine_resolution_source([&c] { return c.resolution; });
        // The 5 x 5 size in the request is ignored once a size index is set.
        render_target_cfg_t cfg = target_cfg(5, 5, false);
        cfg.size_index = c.size_index;
        auto target = create_target(*graphics_, cfg);
        ASSERT_NE(target, nullptr);
        EXPECT_EQ(target->size(), c.size);
        EXPECT_EQ(target->viewport.Width, float(c.size.x));
        EXPECT_EQ(target->size_index, c.size_index);
    }

    // Index 0 is the explicit size, whatever the engine runs at.
    auto explicit_size = create_target(*graphics_, target_cfg(7, 3, false));
    ASSERT_NE(explicit_size, nullptr);
    EXPECT_EQ(explicit_size->size(), (int2_t<int>{7, 3}));

    // Index 5 is beyond the indexes that work above, and the request fails with the index in the
    // message.
    render_target_cfg_t cfg = target_cfg(5, 5, false);
    cfg.size_index = 5;
    auto unknown = graphics_->create_render_target(cfg);
    ASSERT_FALSE(unknown.has_value());
    EXPECT_EQ(unknown.error(), "Invalid render target size index: 5");

    // With no resolution source, a non-zero size index cannot be resolved, and the source stays
    // cleared after this test.
    set_engine_resolution_source(nullptr);
    cfg.size_index = 2;
    auto without_engine = graphics_->create_render_target(cfg);
    ASSERT_FALSE(without_engine.has_value());
    EXPECT_EQ(without_engine.error(), "Render target size index 2 needs the engine resolution");
}

TEST_F(gpu, pooled_targets_are_handed_out_once_per_frame) {
    const render_target_cfg_t cfg = target_cfg(21, 13, true);
    // Starts a pool frame, so both requests below fall in the same frame.
    graphics_->begin_frame();
    auto first = create_target(*graphics_, cfg);
    // The same request in the same frame gets a second target, because the first is still in use.
    auto second = create_target(*graphics_, cfg);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    render_target_t* first_address = first.get();
    first.reset();
    second.reset();
    // Let go of, but not yet free: only a frame boundary frees pooled targets.
    auto third = create_target(*graphics_, cfg);
    // The released targets are not free until the next frame boundary, so a third target is made.
    EXPECT_NE(third.get(), first_address);
    third.reset();

    // After the frame boundary the released targets are free, and the first one made is handed out
    // again.
    graphics_->begin_frame();
    auto again = create_target(*graphics_, cfg);
    EXPECT_EQ(again.get(), first_address);
    EXPECT_TRUE(again->in_use);
    EXPECT_EQ(again->size(), (int2_t<int>{21, 13}));

    // Held across frames: never handed to anyone else.
    graphics_->begin_frame();
    // Two frame boundaries pass while again is still held; it stays in use, so an equal request
    // gets a different target.
    graphics_->begin_frame();
    auto other = create_target(*graphics_, cfg);
    EXPECT_NE(other, again);
    EXPECT_TRUE(again->in_use);
}

// The engine's pre-warm draws several frames between two begin_frame calls, each a frame of the
// pool: what it let go of is handed out again, and the targets it drew into stay bound.
TEST_F(gpu, a_pool_frame_frees_pooled_targets_and_leaves_the_bound_target) {
    const render_target_cfg_t cfg = target_cfg(17, 5, true);
    auto first = create_target(*graphics_, cfg);
    ASSERT_NE(first, nullptr);
    render_target_t* first_address = first.get();
    first.reset();
    auto drawn_into = create_target(*graphics_, target_cfg(17, 6, false));
    ASSERT_NE(drawn_into, nullptr);
    // Binds drawn_into as the current render target, with no depth-stencil view.
    graphics_->set_render_target(drawn_into.get(), nullptr, false);

    // Ends a pool frame without begin_frame: the released pooled target becomes free, but the
    // binding made above must stay in place.
    graphics_->next_pool_frame();
    EXPECT_EQ(create_target(*graphics_, cfg).get(), first_address);
    Microsoft::WRL::ComPtr<ID3D11RenderTargetView> bound;
    // OMGetRenderTargets adds a reference to the view it returns, and the ComPtr releases that
    // reference.
    context_->OMGetRenderTargets(1, bound.GetAddressOf(), nullptr);
    EXPECT_EQ(bound.Get(), drawn_into->color->rtv_.Get());
}

TEST_F(gpu, pooled_targets_match_on_size_formats_and_flags) {
    const render_target_cfg_t base = target_cfg(19, 11, true, texture_flag_srv, texture_flag_srv);
    // Copies the base request and applies one change, so each entry below differs from base in
    // exactly one field.
    auto with = [&base](auto change) {
        render_target_cfg_t cfg = base;
        change(cfg);
        return cfg;
    };
    const render_target_cfg_t different[] = {
        with([](auto& c) { c.width = 20; }),
        with([](auto& c) { c.height = 12; }),
        with([](auto& c) { c.color_format = DXGI_FORMAT_R8G8B8A8_UNORM; }),
        with([](auto& c) { c.color_flags = texture_flag_srv | texture_flag_uav; }),
        with([](auto& c) { c.depth_flags = texture_flag_srv | texture_flag_stencil; }),
        with([](auto& c) { c.depth_format = DXGI_FORMAT_R24G8_TYPELESS; }),
    };
    auto original = create_target(*graphics_, base);
    ASSERT_NE(original, nullptr);
    render_target_t* address = original.get();
    original.reset();
    // The frame boundary frees the original, so only a request equal to base may take it.
    graphics_->begin_frame();
    for (size_t i = 0; i < std::size(different); ++i) {
        SCOPED_TRACE(i);
        // Each differing target is dropped at the end of its iteration but is not freed before the
        // next boundary; only the original is free for the final request.
        auto other = create_target(*graphics_, different[i]);
        ASSERT_NE(other, nullptr);
        EXPECT_NE(other.get(), address);
    }
    auto same = create_target(*graphics_, base);
    EXPECT_EQ(same.get(), address);
}

TEST_F(gpu, targets_that_are_not_poolable_stay_out_of_the_pool) {
    auto target = create_target(*graphics_, target_cfg(23, 9, false));
    ASSERT_NE(target, nullptr);
    std::weak_ptr<render_target_t> watch = target;
    // The pool keeps no reference to a target that is not poolable, so dropping the only holder
    // destroys it at once.
    target.reset();
    EXPECT_TRUE(watch.expired());
}

TEST_F(gpu, the_pool_releases_targets_idle_for_more_than_600_frames) {
    log_capture_t log;
    const render_target_cfg_t idle_cfg = target_cfg(29, 7, true);
    const render_target_cfg_t every_frame_cfg = target_cfg(29, 8, true);
    const render_target_cfg_t held_cfg = target_cfg(29, 9, true);

    // This target is made and let go at once and never requested again, so it counts as idle from
    // here on.
    auto idle = create_target(*graphics_, idle_cfg);
    ASSERT_NE(idle, nullptr);
    const std::string idle_released = "Releasing temp render target: " + address_text(idle.get());
    std::weak_ptr<render_target_t> idle_watch = idle;
    idle.reset();
    // This target is reused in every frame of the loop below, so it never goes idle and always
    // comes back at the same address.
    auto every_frame = create_target(*graphics_, every_frame_cfg);
    render_target_t* every_frame_address = every_frame.get();
    every_frame.reset();
    // This target stays held through all 700 frames.
    auto held = create_target(*graphics_, held_cfg);
    ASSERT_NE(held, nullptr);
    const std::string held_released = "Releasing temp render target: " + address_text(held.get());

    for (int frame = 1; frame <= 700; ++frame) {
        graphics_->begin_frame();
        auto reused = create_target(*graphics_, every_frame_cfg);
        // ASSERT stops the loop at the first frame that does not give back the same target.
        ASSERT_EQ(reused.get(), every_frame_address) << "frame " << frame;
        // The idle target was let go before frame 1: it survives 600 frame boundaries, and at the
        // 601st it is released and logged once.
        if (frame == 600) {
            EXPECT_FALSE(idle_watch.expired()) << "600 idle frames are not too many";
            EXPECT_EQ(count_lines(log, idle_released), 0u);
        }
        if (frame == 601) {
            EXPECT_TRUE(idle_watch.expired()) << "released at the 601st idle frame";
            EXPECT_EQ(count_lines(log, idle_released), 1u);
            // The release is the last line logged in frame 601, at debug level, so reusing
            // every_frame after it added no line.
            EXPECT_EQ(log.lines().back().level, logger::DBG);
        }
    }

    // Somebody still holds it: it stays, in use, however long ago it was handed out.
    EXPECT_TRUE(held->in_use);
    EXPECT_EQ(count_lines(log, held_released), 0u);
    // The held target is not free, so an equal request makes another target.
    auto other = create_target(*graphics_, held_cfg);
    EXPECT_NE(other, held);
    other.reset();

    std::weak_ptr<render_target_t> held_watch = held;
    // Letting go after 700 frames: the pool still owns the target until the next boundary, which
    // releases it at once as long idle.
    held.reset();
    EXPECT_FALSE(held_watch.expired());
    graphics_->begin_frame();
    EXPECT_TRUE(held_watch.expired()) << "long idle once let go";
    EXPECT_EQ(count_lines(log, held_released), 1u);
}

TEST_F(gpu, a_target_like_another_takes_its_shape_and_starts_cleared) {
    auto source =
        create_target(*graphics_, target_cfg(64, 48, false, texture_flag_srv | texture_flag_uav, texture_flag_srv));
    ASSERT_NE(source, nullptr);
    struct like_case_t {
        int scale_index;
        int2_t<int> size;
    };
    // Scale indexes 0 and 1 both keep the source size, and each further index halves it, so index
    // 4 turns 64 x 48 into 8 x 6.
    const like_case_t cases[] = {{0, {64, 48}}, {1, {64, 48}}, {2, {32, 24}}, {3, {16, 12}}, {4, {8, 6}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scale_index);
        // The second argument asks for a pooled target and the third for copying the contents;
        // both are false here.
        auto like = graphics_->create_render_target_like(*source, false, false, c.scale_index);
        ASSERT_TRUE(like.has_value()) << like.error();
        EXPECT_EQ((*like)->size(), c.size);
        // The result has an explicit size, so its size index is 0 whatever the scale.
        EXPECT_EQ((*like)->size_index, 0);
        EXPECT_EQ((*like)->color_format(), source->color_format());
        EXPECT_EQ((*like)->depth_format(), source->depth_format());
        EXPECT_EQ((*like)->color_flags, source->color_flags);
        EXPECT_EQ((*like)->depth_flags, source->depth_flags);
        // The source's colour flags include unordered access, so the new target has that view too.
        EXPECT_NE((*like)->color->uav_, nullptr);
    }

    // A pooled target comes back with what was drawn into it; a like-target is cleared all the same.
    auto pooled = graphics_->create_render_target_like(*source, true, false, 2);
    ASSERT_TRUE(pooled.has_value());
    render_target_t* address = pooled->get();
    const float red[4] = {1.0f, 0.0f, 0.0f, 1.0f};
    // Red colour and a depth of 0.25 give the pooled textures known content before the target is
    // let go.
    context_->ClearRenderTargetView((*pooled)->color->rtv_.Get(), red);
    context_->ClearDepthStencilView((*pooled)->depth->dsv_.Get(), D3D11_CLEAR_DEPTH, 0.25f, 0);
    pooled->reset();
    // begin_frame frees the target, so the equal like-request gets the same object back.
    graphics_->begin_frame();
    auto again = graphics_->create_render_target_like(*source, true, false, 2);
    ASSERT_TRUE(again.has_value());
    ASSERT_EQ(again->get(), address);
    // R16G16B16A16_FLOAT: (0, 0, 0, 0) is all zero bits.
    EXPECT_EQ(read_subresource(device_, context_, (*again)->color->texture_.Get(), 0, 0, 8, 1),
              std::vector<uint8_t>(8, 0));
    // Depth reads back as 1.0, not the 0.25 written earlier, so the depth texture is cleared as
    // well.
    EXPECT_EQ(read_first_depth(device_, context_, (*again)->depth->texture_.Get()), 1.0f);
}

TEST_F(gpu, a_target_like_another_needs_a_colour_texture_and_a_known_scale) {
    auto source = create_target(*graphics_, target_cfg(16, 16, false));
    ASSERT_NE(source, nullptr);
    // Scale index 5 is rejected, with the index in the message.
    auto bad_scale = graphics_->create_render_target_like(*source, false, false, 5);
    ASSERT_FALSE(bad_scale.has_value());
    EXPECT_EQ(bad_scale.error(), "Invalid render target scale index: 5");

    // The back buffer target has no colour texture of its own to take a shape from.
    auto from_window = graphics_->create_render_target_like(*graphics_->get_backbuffer_target(), false, false, 1);
    ASSERT_FALSE(from_window.has_value());
    EXPECT_EQ(from_window.error(), "The render target to copy the shape of has no colour texture");

    // Copying the contents, which is the third argument, needs a shader manager, and this
    // fixture's graphics reports that it has none.
    auto copied = graphics_->create_render_target_like(*source, false, true, 1);
    ASSERT_FALSE(copied.has_value());
    EXPECT_EQ(copied.error(), "Copying a render target needs the shader manager");
}
