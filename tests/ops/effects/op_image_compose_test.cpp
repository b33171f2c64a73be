// The image compositor: every compose mode read back against its formula, what a layer finds in
// its target (also where it draws nothing), the order of the layers, a layer chain that leads
// back to the compositor, and a screenshot.

#include "ops/op_image_compose/op_image_compose.h"

#include "effects_harness.h"
#include "graph_test_support.h"
#include "layer_support.h"
#include "screenshot.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <functional>

namespace effects_test {
namespace {

// CPU helpers rebuild the blend formulas so that GPU results read back from frame_t can be checked
// against them: each applies a scalar function per channel, mix interpolates, and composed picks
// the formula for a mode. Projects are written as text: layer_settings produces one layer's two
// stored variables, and compose_keys joins them into the auto-serializer list the compositor
// loads. Most tests link colour layers to numbered Trigger slots, fill the frame input with
// frame_colour, run the compositor once and sample a few pixels with a small tolerance. Others
// trace which operators ran, or which render target is bound around the compositor.
float4 each(const float4& a, const float4& b, const std::function<float(float, float)>& f) {
    return {f(a.x, b.x), f(a.y, b.y), f(a.z, b.z), f(a.w, b.w)};
}

// t 0 gives a and t 1 gives b; t is not clamped, so an amount above 1 overshoots.
float4 mix(const float4& a, const float4& b, float t) {
    return each(a, b, [t](float x, float y) { return x + (y - x) * t; });
}

// What the shader manager's blend passes make of the composite `base` and the layer, as its
// shader file states them.
float4 composed(int mode, const float4& base, const float4& layer, float amount) {
    // Opaque starts from transparent black, so with the add formula below it yields layer *
    // amount; at amount 1 that is the layer alone.
    const float4 a = mode == compose_mode_opaque ? float4() : base;
    const float4& b = layer;
    switch (mode) {
        case compose_mode_pass_through:
            return layer;
        case compose_mode_blend:
            // Blend weighs the amount by the layer's alpha: with amount 0.75 and alpha 0.75, the
            // layer gets weight 0.5625.
            return mix(a, b, amount * b.w);
        case compose_mode_mask: {
            // Rec. 709 luminance of the layer scales the base; the layer's alpha plays no part in
            // mask.
            const float luminance = 0.2126f * b.x + 0.7152f * b.y + 0.0722f * b.z;
            return mix(a, each(a, b, [luminance](float x, float) { return x * luminance; }), amount);
        }
        case compose_mode_multiply:
            return mix(a, each(a, b, [](float x, float y) { return x * y; }), amount);
        case compose_mode_screen:
            return mix(a, each(a, b, [](float x, float y) { return 1.0f - (1.0f - x) * (1.0f - y); }), amount);
        case compose_mode_darken:
            return mix(a, each(a, b, [](float x, float y) { return std::min(x, y); }), amount);
        case compose_mode_lighten:
            return mix(a, each(a, b, [](float x, float y) { return std::max(x, y); }), amount);
        case compose_mode_difference:
            return mix(a, each(a, b, [](float x, float y) { return std::fabs(x - y); }), amount);
        case compose_mode_negation:
            return mix(a, each(a, b, [](float x, float y) { return 1.0f - std::fabs(1.0f - x - y); }), amount);
        default:  // opaque and add
            // Add sums all four channels, alpha included, so results can exceed 1, as the
            // pass-through test's add case expects.
            return mix(a, each(a, b, [](float x, float y) { return x + y; }), amount);
    }
}

// The stored settings of layer n (1-based).
std::string layer_settings(int n, int mode, float amount) {
    // Doubled braces are fmt's escape for literal braces; the names carry the layer number, so
    // layer 2 stores compose-mode-2 and blend-2.
    return fmt::format(
        "{{name = \"compose-mode-{}\", type = 2, value = {}}}, {{name = \"blend-{}\", type = 6, "
        "value = {}}}",
        n, mode, n, amount);
}

std::string compose_keys(const std::vector<std::string>& settings) {
    std::string list;
    // Joins the settings with ", " between them; an empty vector gives "auto-serializer = []".
    for (const auto& setting : settings) list += (list.empty() ? "" : ", ") + setting;
    return "auto-serializer = [" + list + "]";
}

// The base colour every input frame is filled with; composed() takes it as the composite that the
// first layer meets.
const float4 frame_colour(0.6f, 0.3f, 0.8f, 1.0f);

TEST_F(effects, image_compose_combines_a_layer_by_each_compose_mode) {
    const float4 layer(0.25f, 0.9f, 0.5f, 0.75f);
    const float amount = 0.75f;
    struct case_t {
        const char* item;
        int mode;
        bool connected;
    };
    // The last case keeps a mode but links no layer, so the frame must come out unchanged.
    const case_t cases[] = {
        {"opaque", compose_mode_opaque, true},     {"pass-through", compose_mode_pass_through, true},
        {"mask", compose_mode_mask, true},         {"blend", compose_mode_blend, true},
        {"add", compose_mode_add, true},           {"multiply", compose_mode_multiply, true},
        {"screen", compose_mode_screen, true},     {"darken", compose_mode_darken, true},
        {"lighten", compose_mode_lighten, true},   {"difference", compose_mode_difference, true},
        {"negation", compose_mode_negation, true}, {"no layer connected", compose_mode_multiply, false},
    };
    for (const case_t& c : cases) {
        project_t project;
        project.op("image_compose", "compose", compose_keys({layer_settings(1, c.mode, amount)}));
        add_colour_layer(project, "layer");
        if (c.connected) project.link("compose", "Trigger 1", "layer", "Trigger In");
        auto graph = load(project);
        ASSERT_TRUE(graph) << graph.error();
        auto op = (*graph)->get<op_image_compose_t>("compose");
        ASSERT_NE(op, nullptr);
        // Confirms the stored mode reached the compositor's first mode variable before any frame
        // runs.
        EXPECT_EQ(op->mode_vars[0]->value, c.mode) << c.item;
        set_layer_colour(**graph, "layer", layer);
        auto observer = observe(*op);

        frame_t frame;
        frame.input = image_t(frame_width, frame_height, frame_colour);
        frame.run(**graph, "compose");
        const float4 expected = c.connected ? composed(c.mode, frame_colour, layer, amount) : frame_colour;
        const image_t image = frame.read();
        EXPECT_TRUE(close_to(image.at(0, 0), expected, 2e-3f)) << c.item;
        // A corner and the middle of the right edge, far apart, show the layer covered the whole
        // frame.
        EXPECT_TRUE(close_to(image.at(frame_width - 1, frame_height / 2), expected, 2e-3f)) << c.item;
        EXPECT_EQ(observer->seen.size(), 1u) << c.item;
    }
}

TEST_F(effects, image_compose_layers_draw_over_the_composite_only_in_pass_through_mode) {
    // The layer inverts what its target held: in pass-through the composite (the frame so far),
    // in any other mode a cleared target, whose inverse is then added to the composite.
    struct case_t {
        const char* what;
        int mode;
        float4 expected;
    };
    const float4 a = frame_colour;
    // With add, the cleared target inverts to (1, 1, 1, 0), so red becomes 0.6 + 1 = 1.6 while
    // alpha stays 1.
    const case_t cases[] = {
        {"pass-through", compose_mode_pass_through, float4(1.0f - a.x, 1.0f - a.y, 1.0f - a.z, a.w)},
        {"add", compose_mode_add, float4(a.x + 1.0f, a.y + 1.0f, a.z + 1.0f, a.w)},
    };
    for (const case_t& c : cases) {
        project_t project;
        project.op("image_compose", "compose", compose_keys({layer_settings(1, c.mode, 1.0f)}));
        add_shader_op(project, "invert", "/assets/ops/op_effects_test/shader_op_post.toml", "invert");
        project.link("compose", "Trigger 1", "invert", "Trigger In");
        auto graph = load(project);
        ASSERT_TRUE(graph) << graph.error();

        frame_t frame;
        frame.input = image_t(frame_width, frame_height, a);
        frame.run(**graph, "compose");
        EXPECT_TRUE(close_to(frame.read().at(5, 5), c.expected, 2e-3f)) << c.what;
    }
}

TEST_F(effects, image_compose_layer_that_draws_half_the_frame_finds_the_other_half_transparent) {
    // Layer 1 paints the whole frame; layer 2 only the right half. Left of the middle, layer 2's
    // own target must still be transparent black, not what layer 1 drew there.
    const float4 first(0.25f, 0.125f, 0.0625f, 0.5f);
    const float4 second(0.125f, 0.5f, 0.25f, 1.0f);
    // Layer 1 adds at amount 1, so after_first is frame_colour plus first per channel; red, for
    // example, is 0.6 + 0.25 = 0.85.
    const float4 after_first = composed(compose_mode_add, frame_colour, first, 1.0f);
    struct case_t {
        const char* item;
        int mode;
    };
    const case_t cases[] = {
        {"add", compose_mode_add}, {"multiply", compose_mode_multiply}, {"pass-through", compose_mode_pass_through}};
    for (const case_t& c : cases) {
        project_t project;
        project.op("image_compose", "compose",
                   compose_keys({layer_settings(1, compose_mode_add, 1.0f), layer_settings(2, c.mode, 0.75f)}));
        add_colour_layer(project, "first");
        // colour-right paints only the right half of its target.
        add_shader_op(project, "second", layers_meta, "colour-right");
        project.link("compose", "Trigger 1", "first", "Trigger In")
            .link("compose", "Trigger 2", "second", "Trigger In");
        auto graph = load(project);
        ASSERT_TRUE(graph) << graph.error();
        set_layer_colour(**graph, "first", first);
        set_layer_colour(**graph, "second", second);

        frame_t frame;
        frame.input = image_t(frame_width, frame_height, frame_colour);
        frame.run(**graph, "compose");
        const image_t image = frame.read();
        // Pass-through draws straight over the composite: where it draws nothing, that stays.
        const float4 left =
            c.mode == compose_mode_pass_through ? after_first : composed(c.mode, after_first, float4(), 0.75f);
        // Left of the middle, the other modes meet transparent black at amount 0.75: multiply
        // keeps a quarter of after_first and add keeps all of it; a quarter and three quarters of
        // the width sample the centre of each half.
        EXPECT_TRUE(close_to(image.at(frame_width / 4, frame_height / 2), left, 2e-3f)) << c.item << ", left";
        EXPECT_TRUE(close_to(image.at(frame_width * 3 / 4, frame_height / 2),
                             composed(c.mode, after_first, second, 0.75f), 2e-3f))
            << c.item << ", right";
    }
}

TEST_F(effects, image_compose_combines_layers_in_the_order_1_to_8_with_the_first_operator_of_each) {
    struct layer_t {
        int n;
        int mode;
        float amount;
        float4 colour;
    };
    // Layers 3 and 6 are not connected; the modes do not commute, so any other order differs.
    const layer_t layers[] = {
        {1, compose_mode_multiply, 1.0f, float4(0.5f, 0.8f, 0.25f, 1.0f)},
        {2, compose_mode_add, 0.5f, float4(0.25f, 0.125f, 0.5f, 0.5f)},
        {4, compose_mode_screen, 1.0f, float4(0.5f, 0.25f, 0.0f, 0.25f)},
        {5, compose_mode_difference, 1.0f, float4(1.0f, 0.5f, 0.75f, 1.0f)},
        {7, compose_mode_blend, 2.0f, float4(0.0f, 1.0f, 0.5f, 0.25f)},
        {8, compose_mode_lighten, 0.5f, float4(0.5f, 0.5f, 0.5f, 0.5f)},
    };
    project_t project;
    std::vector<std::string> settings;
    // Settings are written only for the linked layers; slots 3 and 6 get none.
    for (const layer_t& layer : layers) settings.push_back(layer_settings(layer.n, layer.mode, layer.amount));
    project.op("image_compose", "compose", compose_keys(settings));
    for (const layer_t& layer : layers) {
        const std::string name = fmt::format("layer{}", layer.n);
        add_colour_layer(project, name);
        // Layer n is linked to slot "Trigger n", so each layer's name and slot number match.
        project.link("compose", fmt::format("Trigger {}", layer.n), name, "Trigger In");
    }
    // A second operator on "Trigger 2": only the first of a layer's links runs.
    add_colour_layer(project, "second");
    project.link("compose", "Trigger 2", "second", "Trigger In");
    auto graph = load(project);
    ASSERT_TRUE(graph) << graph.error();
    for (const layer_t& layer : layers) set_layer_colour(**graph, fmt::format("layer{}", layer.n), layer.colour);
    // A colour of 9 in every channel would dominate the result if the second operator on Trigger 2
    // ran.
    set_layer_colour(**graph, "second", float4(9.0f, 9.0f, 9.0f, 9.0f));

    // Declared before the run, so the names of the operators executed during it land in
    // trace.names.
    graph_test::execution_trace_t trace;
    frame_t frame;
    frame.input = image_t(frame_width, frame_height, frame_colour);
    frame.run(**graph, "compose");

    std::vector<std::string> ran;
    for (const auto& name : trace.names) {
        // Keeps only the layer operators and the extra one, dropping the compositor and anything
        // else in the trace.
        if (name.starts_with("layer") || name == "second") ran.push_back(name);
    }
    EXPECT_EQ(ran, (std::vector<std::string>{"layer1", "layer2", "layer4", "layer5", "layer7", "layer8"}));
    float4 expected = frame_colour;
    // Folds the layers in slot order, each result becoming the base of the next.
    for (const layer_t& layer : layers) expected = composed(layer.mode, expected, layer.colour, layer.amount);
    // The wider tolerance allows for rounding accumulated over six passes.
    EXPECT_TRUE(close_to(frame.read().at(20, 20), expected, 4e-3f));
}

TEST_F(effects, image_compose_layer_chain_leading_back_to_the_compositor_does_not_run_it_again) {
    // compose -> "Trigger 1" -> loop -> "Trigger Out" -> compose: the layer runs once and its
    // trigger finds the compositor still running.
    project_t project;
    project.op("image_compose", "compose", compose_keys({layer_settings(1, compose_mode_add, 0.5f)}));
    add_colour_layer(project, "loop");
    project.link("compose", "Trigger 1", "loop", "Trigger In").chain("loop", "compose");
    auto graph = load(project);
    ASSERT_TRUE(graph) << graph.error();
    const float4 layer(0.25f, 0.5f, 0.125f, 1.0f);
    set_layer_colour(**graph, "loop", layer);

    graph_test::execution_trace_t trace;
    frame_t frame;
    frame.input = image_t(frame_width, frame_height, frame_colour);
    // The counts of 2 below are one run of each operator per frame over the two frames requested
    // here.
    frame.run(**graph, "compose", 2);
    EXPECT_EQ(std::count(trace.names.begin(), trace.names.end(), "compose"), 2);
    EXPECT_EQ(std::count(trace.names.begin(), trace.names.end(), "loop"), 2);
    // The result is a single add at 0.5 over frame_colour (red 0.6 + 0.25 * 0.5 = 0.725), so the
    // loop's second trigger added nothing more.
    EXPECT_TRUE(close_to(frame.read().at(3, 30), composed(compose_mode_add, frame_colour, layer, 0.5f), 2e-3f));
}

// The colour view bound at this moment; only compared, never used (its target keeps it alive).
ID3D11RenderTargetView* bound_colour_view() {
    Microsoft::WRL::ComPtr<ID3D11RenderTargetView> view;
    // OMGetRenderTargets adds a reference to the view it returns; the ComPtr releases that
    // reference when the function returns.
    g_graphics->get_context()->OMGetRenderTargets(1, view.GetAddressOf(), nullptr);
    return view.Get();
}

// Behind the compositor's "Trigger Out": what the operators after it find bound.
class binding_probe_t : public graph_test::op_test_t {
public:
    using op_test_t::op_test_t;
    // Records the binding before doing the plain test operator's work, so each entry is what the
    // compositor left bound.
    void execute(const op_frame_ctx_t& ctx) override {
        bound.push_back(bound_colour_view());
        op_test_t::execute(ctx);
    }
    std::vector<ID3D11RenderTargetView*> bound;
};

// Filled by the begin hook below, which captures nothing and so reaches it as a global; it is
// cleared before each use.
std::vector<ID3D11RenderTargetView*> bound_as_compose_begins;

TEST_F(effects, image_compose_leaves_the_targets_bound_as_it_found_them) {
    // Both kinds of layer bind a temporary of the compositor's: the composite, and the scratch.
    project_t project;
    project.op(
        "image_compose", "compose",
        compose_keys({layer_settings(1, compose_mode_pass_through, 1.0f), layer_settings(2, compose_mode_add, 1.0f)}));
    add_colour_layer(project, "first");
    add_colour_layer(project, "second");
    project.link("compose", "Trigger 1", "first", "Trigger In").link("compose", "Trigger 2", "second", "Trigger In");
    auto graph = load(project);
    ASSERT_TRUE(graph) << graph.error();
    auto compose = (*graph)->get<op_image_compose_t>("compose");
    ASSERT_NE(compose, nullptr);
    // The probe lives outside the graph and is wired straight to the compositor's trigger output,
    // so it runs after the compositor has done its work.
    auto after = std::make_shared<binding_probe_t>("after");
    ASSERT_TRUE(after->post_init());
    graph_test::connect(compose->trigger_output, after->trigger_input);

    // An operator's frame-debugger mark opens before its work: the binding its caller left.
    bound_as_compose_begins.clear();
    // The hooks are global, so they are saved and restored to keep this replacement out of later
    // tests; the second hook is left empty.
    const gpu_event_hooks_t saved = g_gpu_event_hooks;
    g_gpu_event_hooks = {[](const std::string& name) {
                             if (name == "compose") bound_as_compose_begins.push_back(bound_colour_view());
                         },
                         [] {}};
    frame_t frame;
    frame.run(**graph, "compose");
    g_gpu_event_hooks = saved;
    ASSERT_EQ(bound_as_compose_begins.size(), 1u);
    ASSERT_EQ(after->bound.size(), 1u);
    // Equal pointers mean the compositor left bound the exact view that was bound when its mark
    // opened.
    EXPECT_EQ(after->bound[0], bound_as_compose_begins[0]);
}

TEST_F(effects, image_compose_screenshot_of_rings_and_a_checkerboard_over_the_test_card) {
    project_t project;
    project.op(
        "image_compose", "compose",
        compose_keys({layer_settings(1, compose_mode_screen, 1.0f), layer_settings(2, compose_mode_multiply, 0.6f)}));
    add_shader_op(project, "rings", layers_meta, "rings");
    add_shader_op(project, "checker", layers_meta, "checker");
    project.link("compose", "Trigger 1", "rings", "Trigger In").link("compose", "Trigger 2", "checker", "Trigger In");
    frame_t frame(shot_width, shot_height);
    frame.input = test_card();
    EXPECT_TRUE(matches_reference(shoot(project, "compose", frame), "image_compose"));
}

}  // namespace
}  // namespace effects_test
