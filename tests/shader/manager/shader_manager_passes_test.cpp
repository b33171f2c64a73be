/*
 * Runs the shader manager's full-screen passes on the shared test device and checks the texels
 * read back against values computed on the CPU. Each test makes float4 targets and textures
 * through the support helpers and often fills the target with ones through fill_target, so a pass
 * that leaves texels untouched shows up. It then makes one manager call and compares the result
 * with texel_near. The back-buffer tests draw between begin_frame and present. The loading-screen
 * tests install a resolution source, which resolution_source_t removes again when it goes out of
 * scope.
 */
#include "core/op_vars.h"
#include "log_capture.h"
#include "shader/shader_manager_common.h"
#include "shader_manager_test_support.h"

#include <algorithm>
#include <cmath>

namespace {

// The all-zero colour. Bars and cleared targets are compared with it, so a clear with
// g_clear_color is expected to read back as this.
const float4 black(0.0f, 0.0f, 0.0f, 0.0f);
const float4 ones(1.0f, 1.0f, 1.0f, 1.0f);

// Scales all four channels, alpha included, as copy's alpha factor is expected to do: (0.5, 0.5,
// 0.5, 0.5) scaled by 0.5 gives 0.25 in every channel.
float4 scale(const float4& v, float s) {
    return {v.x * s, v.y * s, v.z * s, v.w * s};
}

// Leaves something in the target that a pass must clear away.
void fill_target(render_target_t& target, const float4& texel) {
    // ClearRenderTargetView takes a float[4] in r, g, b, a order, so the float4 is unpacked field
    // by field.
    const float values[4] = {texel.x, texel.y, texel.z, texel.w};
    g_graphics->get_context()->ClearRenderTargetView(target.color->rtv_.Get(), values);
}

// Texels are packed in rows, top row first, so (x, y) sits at y * width + x; the size_t cast keeps
// the product out of int arithmetic.
float4 texel_at(const std::vector<float4>& texels, int width, int x, int y) {
    return texels[static_cast<size_t>(y) * width + x];
}

// ---- copies ----

TEST(shader_manager_passes, copy_reproduces_the_source_times_alpha) {
    shader_manager_impl_t& manager = shared_manager();
    std::vector<float4> texels;
    // Sixteen distinct texels with alpha from 0.25 to 0.71875, so a misplaced texel or a missing
    // alpha scale would show; texel 5 is (0.3125, 0.6875, 0.5, 0.40625).
    for (int i = 0; i < 16; ++i) texels.push_back({i / 16.0f, 1.0f - i / 16.0f, 0.5f, 0.25f + i / 32.0f});
    auto source = make_float_texture(4, 4, texels);
    auto target = make_float_target(4, 4);
    // At alpha 0 every channel must be zero, which proves the pass overwrites the ones instead of
    // blending over them.
    for (float alpha : {1.0f, 0.5f, 0.0f}) {
        // Refilled on each pass of the loop, so one alpha's result cannot pass for the next.
        fill_target(*target, ones);
        manager.copy(source.get(), target.get(), alpha);
        std::vector<float4> copied = read_float_texels(*target->color);
        ASSERT_EQ(copied.size(), texels.size());
        for (size_t i = 0; i < texels.size(); ++i)
            EXPECT_TRUE(texel_near(copied[i], scale(texels[i], alpha))) << alpha << " " << i;
    }
    fill_target(*target, ones);
    // copy_unit_alpha is checked at texel 5 alone: the output must equal the source unscaled.
    manager.copy_unit_alpha(source.get(), target.get());
    EXPECT_TRUE(texel_near(read_float_texels(*target->color)[5], texels[5]));
}

TEST(shader_manager_passes, a_pass_restores_the_targets_bound_before_it) {
    shader_manager_impl_t& manager = shared_manager();
    auto bound = make_float_target(8, 8);
    auto target = make_float_target(4, 4);
    auto source = make_uniform_texture(2, 2, ones);
    ID3D11DeviceContext* context = g_graphics->get_context();
    // Makes the 8 x 8 target the bound one; after the copy into the 4 x 4 target, this binding and
    // its 8-wide viewport must still be in place.
    render_target_scope_t scope({bound.get(), std::nullopt});
    manager.copy(source.get(), target.get(), 1.0f);
    ID3D11RenderTargetView* view = nullptr;
    context->OMGetRenderTargets(1, &view, nullptr);
    EXPECT_EQ(view, bound->color->rtv_.Get());
    // OMGetRenderTargets adds a reference to the view it returns, so the test releases it.
    if (view) view->Release();
    D3D11_VIEWPORT viewport{};
    UINT count = 1;
    context->RSGetViewports(&count, &viewport);
    // A width of 8 rather than 4 shows the copy's own viewport was undone as well.
    EXPECT_EQ(viewport.Width, 8.0f);
}

TEST(shader_manager_passes, copy_render_target_like_copies_the_colour) {
    shader_manager_impl_t& manager = shared_manager();
    auto source = make_float_target(8, 8);
    const float4 colour(0.125f, 0.25f, 0.5f, 1.0f);
    // Fills the whole source with one colour by copying an equal-sized uniform texture into it.
    manager.copy(make_uniform_texture(8, 8, colour).get(), source.get(), 1.0f);
    // The test expects every texel of the new target to equal the source's colour, so creation
    // with these arguments must carry the contents over, not only the size.
    auto copied = g_graphics->create_render_target_like(*source, false, true, 1);
    ASSERT_TRUE(copied.has_value()) << copied.error();
    for (const float4& texel : read_float_texels(*(*copied)->color)) EXPECT_TRUE(texel_near(texel, colour));
}

// ---- the aspect-keeping copy ----

struct aspect_case_t {
    // Source size, target size, and the bar thickness expected on each side in texels, which is
    // zero when the aspect ratios already match.
    int source_width, source_height, width, height;
    int bar_rows;     // above and below
    int bar_columns;  // left and right
};

// Every texel of the middle row and the middle column: bars of the clear colour, picture inside.
void expect_picture_with_bars(const std::vector<float4>& texels, const aspect_case_t& c, const float4& picture) {
    // Only the middle row and the middle column are checked, which is enough to find the bars on
    // all four sides.
    const int middle_row = c.height / 2;
    const int middle_column = c.width / 2;
    for (int y = 0; y < c.height; ++y) {
        // With 6 bar rows in a 120-row target, rows 0 to 5 and 114 to 119 must be black and rows 6
        // to 113 the picture.
        const bool bar = y < c.bar_rows || y >= c.height - c.bar_rows;
        EXPECT_TRUE(texel_near(texel_at(texels, c.width, middle_column, y), bar ? black : picture, 2e-3f))
            << c.source_width << "x" << c.source_height << " into " << c.width << "x" << c.height << ", row " << y;
    }
    for (int x = 0; x < c.width; ++x) {
        const bool bar = x < c.bar_columns || x >= c.width - c.bar_columns;
        EXPECT_TRUE(texel_near(texel_at(texels, c.width, x, middle_row), bar ? black : picture, 2e-3f))
            << c.source_width << "x" << c.source_height << " into " << c.width << "x" << c.height << ", column " << x;
    }
}

TEST(shader_manager_passes, copy_aspect_keeps_the_ratio_with_bars) {
    shader_manager_impl_t& manager = shared_manager();
    const float4 picture(0.25f, 0.5f, 0.75f, 1.0f);
    // One tenth of 1920 x 1080 into 1920 x 1200, 1280 x 720 into 1024 x 1024 and one eighth of
    // 1024 x 576 into 2560 x 1080: 60, 224 and 320 bars at full size.
    const aspect_case_t cases[] = {
        {192, 108, 192, 120, 6, 0}, {128, 72, 128, 128, 28, 0}, {128, 72, 320, 135, 0, 40},
        {64, 36, 128, 72, 0, 0},    {128, 72, 64, 36, 0, 0},
    };
    // 192 x 108 into 192 x 120 keeps 108 rows, leaving (120 - 108) / 2 = 6 above and below. 128 x
    // 72 into 320 x 135 fits the height, so the picture is 240 wide with (320 - 240) / 2 = 40
    // columns on each side. The last two cases share the target's 16:9 ratio, one enlarging and
    // one shrinking, and must show no bars.
    for (const aspect_case_t& c : cases) {
        auto source = make_float_target(c.source_width, c.source_height);
        // A 1 x 1 uniform texture copied over the whole source gives every source texel the
        // picture colour, so any scaling keeps the picture uniform.
        manager.copy(make_uniform_texture(1, 1, picture).get(), source.get(), 1.0f);
        auto target = make_float_target(c.width, c.height);
        // With ones underneath, black bars can only come from copy_aspect clearing them itself.
        fill_target(*target, ones);
        manager.copy_aspect(source.get(), target.get(), &g_clear_color);
        expect_picture_with_bars(read_float_texels(*target->color), c, picture);
    }
}

TEST(shader_manager_passes, copy_aspect_scales_the_picture) {
    shader_manager_impl_t& manager = shared_manager();
    // Left half red, right half green: the edge lands in the middle of the target's picture.
    std::vector<float4> texels;
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 4; ++x) texels.push_back(x < 2 ? float4(1, 0, 0, 1) : float4(0, 1, 0, 1));
    }
    // The 2:1 source fits the 64 x 64 target's width, so the picture is 64 x 32 with 16 black rows
    // above and below it.
    auto source = make_float_target(4, 2);
    manager.copy(make_float_texture(4, 2, texels).get(), source.get(), 1.0f);
    auto target = make_float_target(64, 64);
    manager.copy_aspect(source.get(), target.get(), &g_clear_color);
    std::vector<float4> out = read_float_texels(*target->color);
    // Column 2 lies well inside the red half and column 61 well inside the green half, away from
    // the edge at column 32 where filtering mixes the two; row 32 lies inside the picture.
    EXPECT_TRUE(texel_near(texel_at(out, 64, 2, 32), {1, 0, 0, 1}));
    EXPECT_TRUE(texel_near(texel_at(out, 64, 61, 32), {0, 1, 0, 1}));
    // Row 4 lies in the top bar, which covers rows 0 to 15.
    EXPECT_TRUE(texel_near(texel_at(out, 64, 32, 4), black));
}

TEST(shader_manager_passes, copy_aspect_of_an_empty_source_only_clears) {
    shader_manager_impl_t& manager = shared_manager();
    auto real = make_float_target(4, 4);
    // Same contents as the real target but a viewport width of zero, so the source has no area.
    render_target_t empty = *real;
    empty.viewport.Width = 0.0f;
    auto target = make_float_target(8, 8);
    fill_target(*target, ones);
    manager.copy_aspect(&empty, target.get(), &g_clear_color);
    // Every texel must be the clear colour, not just the bars: nothing from the source may be
    // drawn.
    for (const float4& texel : read_float_texels(*target->color)) EXPECT_TRUE(texel_near(texel, black));
}

// What the main loop does with every frame: the finished frame into the window's back buffer.
TEST(shader_manager_passes, copy_aspect_into_the_back_buffer) {
    shader_manager_impl_t& manager = shared_manager();
    const float4 picture(0.25f, 0.5f, 0.75f, 1.0f);
    auto frame = make_float_target(160, 120);  // 4:3 into 16:9: 40 columns of bars each side
    manager.copy(make_uniform_texture(1, 1, picture).get(), frame.get(), 1.0f);
    // The back buffer is drawn to only between begin_frame and present here.
    g_graphics->begin_frame();
    render_target_t* back_buffer = g_graphics->get_backbuffer_target();
    manager.copy_aspect(frame.get(), back_buffer, &g_clear_color);
    auto texture = texture_of(back_buffer->color->rtv_.Get());
    std::vector<uint8_t> bytes = read_texture(g_graphics->get_device(), g_graphics->get_context(), texture.Get(), 4);
    const DXGI_FORMAT format = desc_of(texture.Get()).Format;
    // The back buffer may be 8-bit BGRA or RGBA; pixel() swaps BGRA bytes so that p is always red,
    // green, blue.
    const bool bgra = format == DXGI_FORMAT_B8G8R8A8_UNORM || format == DXGI_FORMAT_B8G8R8A8_UNORM_SRGB;
    auto pixel = [&](int x, int y) {
        // The read-back is treated as rows of test_window_width texels, 4 bytes each.
        const uint8_t* p = &bytes[(static_cast<size_t>(y) * test_window_width + x) * 4];
        return bgra ? std::array<int, 3>{p[2], p[1], p[0]} : std::array<int, 3>{p[0], p[1], p[2]};
    };
    const int y = test_window_height / 2;
    // 160 x 120 scaled to 180 rows is 240 wide, so columns 0 to 39 and 280 to 319 are bars and
    // column 40 is the first picture column.
    for (int x : {0, 39, 280, 319}) EXPECT_EQ(pixel(x, y), (std::array<int, 3>{0, 0, 0})) << x;
    for (int x : {40, 160, 279}) {
        const std::array<int, 3> p = pixel(x, y);
        // In 8-bit UNORM, 0.25, 0.5 and 0.75 are 63.75, 127.5 and 191.25 before rounding, hence
        // 64, 128 and 191 within one step.
        EXPECT_NEAR(p[0], 64, 1) << x;
        EXPECT_NEAR(p[1], 128, 1) << x;
        EXPECT_NEAR(p[2], 191, 1) << x;
    }
    g_graphics->present();
}

// ---- blends ----

float luminance(const float4& c) {
    // Rec. 709 luma weights; the mask pass multiplies every channel of the weighted base by this
    // one value of the layer.
    return 0.2126f * c.x + 0.7152f * c.y + 0.0722f * c.z;
}

// shader_manager.hlsl's formulas, channel by channel.
float4 expected_blend(int mode, const float4& a, const float4& b, float2 params) {
    // The mode picks the pass and the factors: g_blend.x weighs the base before combining, and
    // g_blend.y is how far the result moves from the weighted base toward f.
    const blend_setup_t setup = blend_setup_for_mode(mode, params);
    const float x = setup.g_blend.x;
    const float amount = setup.g_blend.y;
    const float base[4] = {a.x * x, a.y * x, a.z * x, a.w * x};
    const float layer[4] = {b.x, b.y, b.z, b.w};
    float out[4];
    for (int i = 0; i < 4; ++i) {
        const float A = base[i];
        const float B = layer[i];
        float f = 0.0f;
        switch (setup.pass) {
            case blend_pass_t::add:
                f = A + B;
                break;
            case blend_pass_t::mask:
                // One luminance for the whole layer, used for all four channels, alpha included.
                f = A * luminance(b);
                break;
            case blend_pass_t::multiply:
                f = A * B;
                break;
            case blend_pass_t::screen:
                f = 1.0f - (1.0f - A) * (1.0f - B);
                break;
            case blend_pass_t::darken:
                f = std::min(A, B);
                break;
            case blend_pass_t::lighten:
                f = std::max(A, B);
                break;
            case blend_pass_t::difference:
                f = std::abs(A - B);
                break;
            case blend_pass_t::negation:
                f = 1.0f - std::abs(1.0f - A - B);
                break;
            case blend_pass_t::lerp:
                f = B;
                break;
            case blend_pass_t::blend:
                f = B;
                break;
        }
        // Only the blend pass also weighs by the layer's alpha; with amount 0.5 and layer alpha
        // 0.5, the result moves a quarter of the way from A to B.
        const float weight = setup.pass == blend_pass_t::blend ? amount * b.w : amount;
        // Every pass ends as a linear step from the weighted base toward f: weight 0 keeps the
        // weighted base and weight 1 gives f.
        out[i] = A + (f - A) * weight;
    }
    return {out[0], out[1], out[2], out[3]};
}

TEST(shader_manager_passes, every_blend_mode_combines_base_and_layer) {
    shader_manager_impl_t& manager = shared_manager();
    const float4 a(0.2f, 0.4f, 0.6f, 1.0f);
    const float4 b(0.5f, 0.25f, 0.75f, 0.5f);
    const float2 params(0.8f, 0.5f);
    auto base = make_uniform_texture(4, 4, a);
    auto layer = make_uniform_texture(4, 4, b);
    auto target = make_float_target(4, 4);
    // Modes 0 to 11 are each drawn over a ones-filled target and compared with the CPU formulas;
    // uniform inputs make every texel equal the same value.
    for (int mode = 0; mode <= 11; ++mode) {
        fill_target(*target, ones);
        manager.blend(base->srv_.Get(), layer->srv_.Get(), target.get(), mode, &params);
        const float4 expected = expected_blend(mode, a, b, params);
        for (const float4& texel : read_float_texels(*target->color))
            EXPECT_TRUE(texel_near(texel, expected)) << "mode " << mode;
    }
    // Mode 0 weighs the base 0: only the layer's amount remains.
    EXPECT_TRUE(texel_near(expected_blend(0, a, b, params), scale(b, 0.5f)));
}

TEST(shader_manager_passes, blend_targets_reads_the_targets_colours) {
    shader_manager_impl_t& manager = shared_manager();
    const float4 a(0.2f, 0.4f, 0.6f, 1.0f);
    const float4 b(0.5f, 0.25f, 0.75f, 0.5f);
    auto first = make_float_target(4, 4);
    auto second = make_float_target(4, 4);
    manager.copy(make_uniform_texture(1, 1, a).get(), first.get(), 1.0f);
    manager.copy(make_uniform_texture(1, 1, b).get(), second.get(), 1.0f);
    auto target = make_float_target(4, 4);
    const float2 params(1.0f, 1.0f);
    manager.blend_targets(first.get(), second.get(), target.get(), 4, &params);
    // Mode 4 at (1, 1) is expected to give a times b channel by channel: 0.2 x 0.5 = 0.1, 0.4 x
    // 0.25 = 0.1, 0.6 x 0.75 = 0.45 and 1 x 0.5 = 0.5, which can only come from both targets'
    // colours.
    EXPECT_TRUE(texel_near(read_float_texels(*target->color)[0], {0.1f, 0.1f, 0.45f, 0.5f}));
}

// A pass asked without factors, or with a target that has no colour to read, still draws: the
// factors are (1, 1) and a missing colour reads as black.
TEST(shader_manager_passes, blends_without_factors_or_colour_read_defaults) {
    shader_manager_impl_t& manager = shared_manager();
    const float4 a(0.2f, 0.4f, 0.6f, 1.0f);
    const float4 b(0.5f, 0.25f, 0.75f, 0.5f);
    auto base = make_uniform_texture(4, 4, a);
    auto layer = make_uniform_texture(4, 4, b);
    auto target = make_float_target(4, 4);
    manager.blend(base->srv_.Get(), layer->srv_.Get(), target.get(), 4, nullptr);
    EXPECT_TRUE(texel_near(read_float_texels(*target->color)[0], expected_blend(4, a, b, {1.0f, 1.0f})));

    // A target without colour, or none at all, leaves its slot empty and the other still shows.
    // (Wine's device reads an empty slot as whatever another slot holds, so the empty one's black
    // cannot be checked here.)
    auto second = make_float_target(4, 4);
    manager.copy(layer.get(), second.get(), 1.0f);
    render_target_t no_colour;
    // Resetting color leaves a target with no colour texture to bind as an input.
    no_colour.color.reset();
    const float2 params(1.0f, 1.0f);
    manager.blend_targets(&no_colour, second.get(), target.get(), 2, &params);
    // Only a lower bound on red is checked: the layer's 0.5 must come through, whatever the empty
    // slot reads as.
    EXPECT_GE(read_float_texels(*target->color)[0].x, b.x - 1e-5f);
    // A null target is the second way of leaving a slot empty.
    manager.blend_targets(second.get(), nullptr, target.get(), 2, &params);
    EXPECT_GE(read_float_texels(*target->color)[0].x, b.x - 1e-5f);
}

TEST(shader_manager_passes, blend_many_sums_inputs_of_any_size) {
    shader_manager_impl_t& manager = shared_manager();
    auto target = make_float_target(8, 8);
    // Powers of two keep the sums exact; unit x 31 is (3.875, 1.9375, 0.96875, 7.75), above 1,
    // which the float target must hold for the check to pass.
    const float4 unit(0.125f, 0.0625f, 0.03125f, 0.25f);
    // Input i holds unit x (i % 3 + 1).
    struct case_t {
        const char* name;
        int inputs;
        float4 expected;
        // Whether blend_many must log anything, which is expected only when it gets more inputs
        // than it takes.
        bool warns;
    } cases[] = {
        {"none: a cleared target", 0, black, false},
        {"three", 3, scale(unit, 1 + 2 + 3), false},
        {"more than the pass takes: the first 16", 20, scale(unit, 6 * 1 + 5 * 2 + 5 * 3), true},
    };
    // Among the first 16 inputs, i % 3 is 0 six times and 1 and 2 five times each, so the third
    // case expects unit x (6 + 10 + 15) = unit x 31.
    for (const case_t& c : cases) {
        // Full, half and quarter size, as a particle system's bins; each counts once.
        std::vector<std::shared_ptr<texture2d_t>> textures;
        std::vector<ID3D11ShaderResourceView*> views;
        for (int i = 0; i < c.inputs; ++i) {
            // Sizes 8, 4 and 2 in turn; a uniform texture spread over the whole target adds the
            // same value whatever its size.
            const int size = 8 >> (i % 3);
            textures.push_back(make_uniform_texture(size, size, scale(unit, i % 3 + 1.0f)));
            views.push_back(textures.back()->srv_.Get());
        }
        // With zero inputs the target must still end black, so the pass has to clear rather than
        // leave the ones.
        fill_target(*target, ones);
        // A capture per case, so each case's log lines are counted on their own.
        log_capture_t capture;
        manager.blend_many(views, target.get());
        for (const float4& texel : read_float_texels(*target->color))
            EXPECT_TRUE(texel_near(texel, c.expected)) << c.name;
        // Any log line counts as the warning; its text is not checked.
        EXPECT_EQ(!capture.lines().empty(), c.warns) << c.name;
    }
}

// ---- the loading screen ----

const float4 background(0.02f, 0.02f, 0.03f, 1.0f);
// The colours the loading screen is expected to draw: background around the bar, track for
// unfilled steps and fill for filled ones.
const float4 track(0.16f, 0.16f, 0.2f, 1.0f);
const float4 fill(0.9f, 0.9f, 0.92f, 1.0f);

std::vector<float4> draw_loading(int current, int total, render_target_t& target) {
    // draw_loading_screen takes no target, so the scope binds this one, with g_clear_color, for
    // the call.
    render_target_scope_t scope({&target, g_clear_color});
    shared_manager().draw_loading_screen(current, total);
    return read_float_texels(*target.color);
}

struct resolution_source_t {
    explicit resolution_source_t(int2_t<int> size) {
        // The callback captures the size by value, so it reports the same size for as long as it
        // stays installed.
        set_loading_screen_resolution_source([size] { return size; });
    }
    // Removing the callback leaves later draws with no preset size, which the shader receives as
    // (-1, -1).
    ~resolution_source_t() { set_loading_screen_resolution_source(nullptr); }
};

TEST(shader_manager_passes, the_loading_screen_shows_the_progress_bar) {
    resolution_source_t preset({1920, 1080});
    auto target = make_float_target(320, 180);
    // The bar covers rows 89 and 90, from column 64 to 255; (c + 1) of t steps are filled.
    struct case_t {
        int current, total;
        int column;
        float4 expected;
    } cases[] = {
        {0, 11, 67, fill},   {0, 11, 160, track}, {9, 11, 160, fill},       {9, 11, 250, track},
        {10, 11, 250, fill}, {0, 0, 67, track},   {0, 11, 300, background},
    };
    // Columns 64 to 255 are 192 wide, about 17.5 per step out of 11. Step 0 fills to about column
    // 81, so 67 is filled and 160 is not. Step 9 fills ten steps, to about 238, so 160 is filled
    // and 250 is not. Step 10 fills all eleven, a total of 0 fills nothing, and column 300 lies
    // past the bar.
    for (const case_t& c : cases) {
        std::vector<float4> texels = draw_loading(c.current, c.total, *target);
        for (int row : {89, 90}) {
            EXPECT_TRUE(texel_near(texel_at(texels, 320, c.column, row), c.expected, 1e-3f))
                << c.current << " of " << c.total << " at " << c.column << ", " << row;
        }
        // Row 80, above the bar, and the corner texel must stay background in every case.
        EXPECT_TRUE(texel_near(texel_at(texels, 320, 160, 80), background, 1e-3f));
        EXPECT_TRUE(texel_near(texel_at(texels, 320, 5, 5), background, 1e-3f));
    }
    // Drawing the same step twice must give identical texels: nothing may vary from one draw to
    // the next.
    EXPECT_EQ(draw_loading(4, 11, *target), draw_loading(4, 11, *target));
}

TEST(shader_manager_passes, the_loading_screen_hands_the_counts_and_the_preset_size) {
    auto target = make_float_target(32, 18);
    shader_manager_impl_t& manager = shared_manager();
    // The program the loading screen draws with; its pixel stage's system variables and constant
    // buffers are read after each draw.
    auto program = manager.get_loading_program();
    ASSERT_NE(program, nullptr);
    ASSERT_NE(program->pixel, nullptr);
    struct case_t {
        std::optional<int2_t<int>> preset;
        float4 rt0;
    } cases[] = {{int2_t<int>(1920, 1080), {1920, 1080, 0, 0}}, {std::nullopt, {-1, -1, 0, 0}}};
    // rt0 carries the preset size in its first two components, or -1, -1 when no source is
    // installed. The optional is declared inside the loop, so each case's source is destroyed
    // before the next case runs.
    for (const case_t& c : cases) {
        std::optional<resolution_source_t> source;
        if (c.preset) source.emplace(*c.preset);
        draw_loading(0, 11, *target);
        // The value read is whatever the last draw set.
        const auto& rt0 = program->pixel->system_vars[sysvar_rt0];
        ASSERT_NE(rt0, nullptr);
        EXPECT_EQ(rt0->get_value().get<float4>(), c.rt0);
    }
    draw_loading(3, 14, *target);
    const bound_cbuffer_t* cb = nullptr;
    // The constant buffer is found by name; if two shared the name, the last one would win.
    for (const auto& cbuffer : program->pixel->cbuffers) {
        if (cbuffer->name == "cbMain") cb = cbuffer.get();
    }
    ASSERT_NE(cb, nullptr);
    // The step and the total reach the shader as the integers passed to draw_loading_screen.
    EXPECT_EQ(cb->find("g_curr_step")->var->get_value().get<int32_t>(), 3);
    EXPECT_EQ(cb->find("g_num_steps")->var->get_value().get<int32_t>(), 14);
}

// A frame of the loading screen as start-up draws it: begin the frame, draw, read the back buffer.
TEST(shader_manager_passes, the_loading_screen_draws_into_the_back_buffer) {
    resolution_source_t preset({1920, 1080});
    g_graphics->begin_frame();
    shared_manager().draw_loading_screen(5, 11);
    auto texture = texture_of(g_graphics->get_backbuffer_target()->color->rtv_.Get());
    std::vector<uint8_t> bytes = read_texture(g_graphics->get_device(), g_graphics->get_context(), texture.Get(), 4);
    // Green is byte 1 of a texel in both RGBA and BGRA, so no format check is needed here.
    auto green = [&](int x, int y) { return bytes[(static_cast<size_t>(y) * test_window_width + x) * 4 + 1]; };
    EXPECT_NEAR(green(5, 5), 5, 1);       // background 0.02
    // Row 90 is on the bar; 5 of 11 fills six steps, to about column 169, so column 100 is filled
    // and column 250 is track.
    EXPECT_NEAR(green(100, 90), 230, 1);  // filled 0.9
    EXPECT_NEAR(green(250, 90), 41, 1);   // track 0.16
    g_graphics->present();
}

}  // namespace
