// The main loop's drawing on a real device: the colour-format redirect, the seven tonemapping
// operators, FXAA and the order of the passes.

#include "engine_gpu_support.h"
#include "graph_test_support.h"

#include <algorithm>
#include <cmath>
#include <functional>

using namespace engine_gpu;

namespace {

float3 gamma(float3 c) {
    // Each channel is clamped to 0..1 before the 1/2.2 power, as the 8-bit output would hold it.
    auto one = [](float v) { return std::pow(std::clamp(v, 0.0f, 1.0f), 1.0f / 2.2f); };
    return {one(c.x), one(c.y), one(c.z)};
}

float3 per_channel(float3 c, float (*f)(float)) {
    return {f(c.x), f(c.y), f(c.z)};
}

// Rec. 709 luma weights.
float luma(float3 c) {
    return 0.2126f * c.x + 0.7152f * c.y + 0.0722f * c.z;
}

float3 scaled_by_luma(float3 c, float mapped) {
    const float l = luma(c);
    // Every channel is scaled by the same mapped/luma ratio, so only brightness changes and the
    // channel ratios stay.
    return (mapped / l) * c;
}

float3 mul(const float m[3][3], float3 c) {
    return {m[0][0] * c.x + m[0][1] * c.y + m[0][2] * c.z, m[1][0] * c.x + m[1][1] * c.y + m[1][2] * c.z,
            m[2][0] * c.x + m[2][1] * c.y + m[2][2] * c.z};
}

// What each operator is known for, written out again here from its published formula.
float3 aces_fitted(float3 c) {
    // The rational fit is applied in the space these matrices convert into and back out of.
    static const float to_working[3][3] = {
        {0.59719f, 0.35458f, 0.04823f}, {0.07600f, 0.90834f, 0.01566f}, {0.02840f, 0.13383f, 0.83777f}};
    static const float from_working[3][3] = {
        {1.60475f, -0.53108f, -0.07367f}, {-0.10208f, 1.10813f, -0.00605f}, {-0.00327f, -0.07276f, 1.07602f}};
    const float3 v = mul(to_working, c);
    auto fit = [](float x) {
        return (x * (x + 0.0245786f) - 0.000090537f) / (x * (0.983729f * x + 0.4329510f) + 0.238081f);
    };
    return mul(from_working, {fit(v.x), fit(v.y), fit(v.z)});
}

float hable(float x) {
    const float a = 0.15f, b = 0.50f, c = 0.10f, d = 0.20f, e = 0.02f, f = 0.30f;
    // Subtracting e/f makes hable(0) exactly 0: (d*e)/(d*f) - e/f.
    return ((x * (a * x + c * b) + d * e) / (x * (a * x + b) + d * f)) - e / f;
}

struct tonemap_case_t {
    int mode;
    const char* name;
    std::function<float3(float3)> curve;
};

const tonemap_case_t tonemap_cases[] = {
    {0, "linear", [](float3 c) { return c; }},
    {1, "reinhard", [](float3 c) { return per_channel(c, [](float v) { return v / (1.0f + v); }); }},
    {2, "reinhard-luma",
     [](float3 c) {
         const float l = luma(c);
         return scaled_by_luma(c, l / (1.0f + l));
     }},
    {3, "reinhard-white",
     [](float3 c) {
         const float l = luma(c);
         // Extended Reinhard where l/4 is l over the white point squared, so luma 2 maps to 2 *
         // 1.5 / 3 = 1.
         return scaled_by_luma(c, l * (1.0f + l / 4.0f) / (1.0f + l));
     }},
    {4, "rom-bin",
     [](float3 c) { return per_channel(c, [](float v) { return std::exp(-1.0f / (2.72f * v + 0.15f)); }); }},
    {5, "aces", aces_fitted},
    {6, "uncharted", [](float3 c) { return per_channel(c, [](float v) { return hable(2.0f * v) / hable(11.2f); }); }},
    {7, "outside the list: linear", [](float3 c) { return c; }},
};

// One frame of a main loop whose chain is one fill operator.
struct one_frame_t {
    frame_targets_t targets;
    std::shared_ptr<op_mainloop_t> mainloop = make_mainloop();
    std::shared_ptr<op_fill_t> fill = std::make_shared<op_fill_t>("fill");

    one_frame_t() {
        EXPECT_TRUE(fill->post_init().has_value());
        chain(*mainloop, *fill);
    }
    void run() {
        // Every participant's begin_frame runs before the main loop executes the chain.
        g_graphics->begin_frame();
        mainloop->begin_frame();
        fill->begin_frame();
        mainloop->execute(targets.context());
    }
};

}  // namespace

TEST(mainloop_gpu, each_tonemap_operator_maps_the_frame_through_its_curve) {
    // The channels span dark, mid and bright. Under mode 1, for example, 4.0 becomes 0.8, and
    // after gamma about 0.90.
    const float3 hdr(0.25f, 1.0f, 4.0f);
    for (const tonemap_case_t& c : tonemap_cases) {
        SCOPED_TRACE(c.name);
        one_frame_t frame;
        frame.fill->colour = float4(hdr.x, hdr.y, hdr.z, 1.0f);
        frame.mainloop->use_fxaa->set(false);
        frame.mainloop->tonemap_mode->value = c.mode;  // 7 cannot be stored through the setting
        frame.run();
        const float3 expected = gamma(c.curve(hdr));
        // 2.5/255 allows a little over two steps of the 8-bit output.
        EXPECT_TRUE(close_to(read_centre(*frame.targets.output), float4(expected.x, expected.y, expected.z, 1.0f),
                             2.5f / 255.0f));
    }
}

TEST(mainloop_gpu, tonemap_keeps_bad_colours_out_of_the_output) {
    one_frame_t frame;
    // Under mode 1, -1 must clamp to 0, 1e9 gives almost exactly 1, and 0.5 gives 0.5 / 1.5.
    frame.fill->colour = float4(-1.0f, 1.0e9f, 0.5f, 1.0f);
    frame.mainloop->use_fxaa->set(false);
    frame.mainloop->tonemap_mode->set(1);
    frame.run();
    const float3 expected = gamma({0.0f, 1.0f, 0.5f / 1.5f});
    EXPECT_TRUE(
        close_to(read_centre(*frame.targets.output), float4(expected.x, expected.y, expected.z, 1.0f), 2.5f / 255.0f));
}

TEST(mainloop_gpu, fxaa_runs_only_when_chosen_and_after_the_tonemapping) {
    for (bool fxaa : {false, true}) {
        SCOPED_TRACE(fxaa);
        one_frame_t frame;
        frame.mainloop->use_fxaa->set(fxaa);
        frame.mainloop->tonemap_mode->set(0);
        // The trace is made before run so it records the names of the passes that frame executes.
        // Under mode 0 the tonemap pass is named "linear".
        graph_test::execution_trace_t trace;
        frame.run();
        EXPECT_EQ(std::count(trace.names.begin(), trace.names.end(), "linear"), 1);
        EXPECT_EQ(std::count(trace.names.begin(), trace.names.end(), "fxaa"), fxaa ? 1 : 0);
        // The tonemapping runs after the chain.
        const auto filled = std::find(trace.names.begin(), trace.names.end(), "fill");
        const auto tonemapped = std::find(trace.names.begin(), trace.names.end(), "linear");
        EXPECT_LT(filled, tonemapped);
    }
}

// A hard diagonal edge, white above and black below: without FXAA the output has only the two
// values; with it the pixels along the edge take values between them, and the flat regions stay.
TEST(mainloop_gpu, fxaa_smooths_edges) {
    std::vector<float4> texels(static_cast<std::size_t>(frame_width) * frame_height);
    // The edge lies on x = 0.6y + 20: x = 20 on row 0 and x = 41 on row 35. A positive distance is
    // white.
    auto edge_distance = [](int x, int y) { return static_cast<float>(x) - (0.6f * static_cast<float>(y) + 20.0f); };
    for (int y = 0; y < frame_height; ++y) {
        for (int x = 0; x < frame_width; ++x) {
            const float v = edge_distance(x, y) > 0.0f ? 1.0f : 0.0f;
            texels[static_cast<std::size_t>(y) * frame_width + x] = float4(v, v, v, 1.0f);
        }
    }
    auto picture = make_float_texture(frame_width, frame_height, texels);

    int between[2] = {0, 0};
    for (bool fxaa : {false, true}) {
        one_frame_t frame;
        frame.fill->picture = picture;
        frame.mainloop->use_fxaa->set(fxaa);
        frame.mainloop->tonemap_mode->set(0);
        frame.run();
        const std::vector<float4> pixels = read_pixels(*frame.targets.output);
        ASSERT_EQ(pixels.size(), texels.size());
        // The border row and column are skipped.
        for (int y = 1; y < frame_height - 1; ++y) {
            for (int x = 1; x < frame_width - 1; ++x) {
                const float v = pixels[static_cast<std::size_t>(y) * frame_width + x].x;
                if (v > 0.05f && v < 0.95f) ++between[fxaa ? 1 : 0];
                // Pixels more than 4 from the edge must keep their exact value within one 8-bit
                // step, with or without FXAA.
                if (std::fabs(edge_distance(x, y)) > 4.0f) {
                    EXPECT_NEAR(v, edge_distance(x, y) > 0.0f ? 1.0f : 0.0f, 1.0f / 255.0f) << x << ", " << y;
                }
            }
        }
    }
    EXPECT_EQ(between[0], 0);
    EXPECT_GT(between[1], frame_height / 2);  // at least one softened pixel on most rows
}

TEST(mainloop_gpu, effects_draw_in_the_chosen_format_and_the_output_is_tonemapped) {
    struct case_t {
        int format;
        DXGI_FORMAT drawn_in;
    };
    const case_t cases[] = {
        {10, DXGI_FORMAT_R16G16B16A16_FLOAT}, {26, DXGI_FORMAT_R11G11B10_FLOAT}, {2, DXGI_FORMAT_R32G32B32A32_FLOAT}};
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.format);
        one_frame_t frame;
        frame.fill->colour = float4(0.5f, 0.25f, 0.125f, 1.0f);
        frame.mainloop->render_target_format->set(c.format);
        frame.mainloop->use_fxaa->set(false);
        frame.mainloop->tonemap_mode->set(0);
        frame.run();
        ASSERT_EQ(frame.fill->frames.size(), 1u);
        EXPECT_EQ(frame.fill->target_formats[0], c.drawn_in);
        // The frame's own format: the effects draw straight into its target.
        EXPECT_EQ(frame.fill->frames[0].target == frame.targets.target.get(), c.format == 10);
        // Either way the frame target ends with the effects' picture, and the output with its
        // tonemapped form.
        EXPECT_TRUE(close_to(read_centre(*frame.targets.target), float4(0.5f, 0.25f, 0.125f, 1.0f), 1e-3f));
        // Mode 0 is linear, so the expected output is just the gamma of the fill colour.
        const float3 shown = gamma({0.5f, 0.25f, 0.125f});
        EXPECT_TRUE(
            close_to(read_centre(*frame.targets.output), float4(shown.x, shown.y, shown.z, 1.0f), 2.5f / 255.0f));
    }
}

TEST(mainloop_gpu, post_processing_runs_after_the_tonemapping) {
    one_frame_t frame;
    frame.mainloop->use_fxaa->set(false);
    auto post = std::make_shared<op_fill_t>("post", float4(0.0f, 0.0f, 1.0f, 1.0f));
    ASSERT_TRUE(post->post_init().has_value());
    // The post operator hangs off the main loop's post_processing slot instead of the chain.
    link_slots(frame.mainloop->post_processing, post->trigger_input);
    graph_test::execution_trace_t trace;
    frame.run();
    ASSERT_EQ(post->frames.size(), 1u);
    // This test sets no tonemap mode, so it expects the pass that runs without one to be named
    // "reinhard-white".
    const auto tonemapped = std::find(trace.names.begin(), trace.names.end(), "reinhard-white");
    const auto posted = std::find(trace.names.begin(), trace.names.end(), "post");
    EXPECT_LT(tonemapped, posted);
    // If "reinhard-white" were missing, its find would return end, and the EXPECT_LT above would
    // fail.
    EXPECT_NE(posted, trace.names.end());
}
