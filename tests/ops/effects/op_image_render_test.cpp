// The image render operator at the engine resolution 1024 x 576: a texture drawn resized with and
// without its aspect ratio, scaled, turned and moved, each read back against where its texels
// belong; grey without a texture; the quad rewritten only for a new texture size; a screenshot.

#include "ops/op_image_render/op_image_render.h"

#include "effects_harness.h"
#include "graph_test_support.h"
#include "screenshot.h"

#include <cmath>
#include <numbers>

namespace effects_test {
namespace {

// The engine resolution for one test; the harness's own afterwards.
class engine_resolution_t {
public:
    engine_resolution_t(int width, int height) {
        set_engine_resolution_source([width, height] { return int2_t<int>(width, height); });
    }
    ~engine_resolution_t() {
        set_engine_resolution_source([] { return int2_t<int>(frame_width, frame_height); });
    }
};

// A texture whose texels name themselves: red and green are the texture coordinates of the
// texel's centre, blue 1.
std::shared_ptr<texture2d_t> coordinate_texture(int width, int height) {
    const image_t texels =
        paint(width, height, [&](int x, int y) { return float4((x + 0.5f) / width, (y + 0.5f) / height, 1.0f, 1.0f); });
    return make_float_texture(width, height, texels.pixels);
}

// A source of textures for the operator's "Texture" input.
struct texture_source_t {
    std::shared_ptr<graph_test::op_test_t> op = std::make_shared<graph_test::op_test_t>("source", false);
    std::shared_ptr<op_slot_output_texture_t> output =
        op->add_texture_output_slot(op_base_t::slot_desc_t("Out", 0, true, true));

    void connect(op_image_render_t& render) { graph_test::connect(output, render.texture_input); }
    void deliver(const std::shared_ptr<texture2d_t>& texture) { output->set_texture(texture, {}); }
};

// The image render operator alone in a graph, and a source of textures for it.
struct render_graph_t {
    std::unique_ptr<graph_t> graph;
    std::shared_ptr<op_image_render_t> op;
    texture_source_t source;
};

render_graph_t load_render() {
    project_t project;
    project.op("image_render", "render");
    auto graph = load(project);
    EXPECT_TRUE(graph) << graph.error();
    if (!graph) return {};
    render_graph_t render;
    render.op = (*graph)->get<op_image_render_t>("render");
    render.graph = std::move(*graph);
    return render;
}

struct placement_case_t {
    const char* what;
    bool resize, aspect, uniform;
    float uniform_scale;
    float2 scale;
    float rotation;
    float2 position;
};

void apply(op_image_render_t& op, const placement_case_t& c) {
    op.resize_to_engine->set_value(op_var_value_t(c.resize));
    op.preserve_aspect->set_value(op_var_value_t(c.aspect));
    op.use_uniform_scale->set_value(op_var_value_t(c.uniform));
    op.image_uniform_scale->set_value(op_var_value_t(c.uniform_scale));
    op.image_scale_var->set_value(op_var_value_t(c.scale));
    op.image_rotation->set_value(op_var_value_t(c.rotation));
    op.image_position->set_value(op_var_value_t(c.position));
}

// Where the pixel (px, py) of the frame (w x h) lands on a texture of tw x th placed with
// `scale`, `rotation` and `position`: its texture coordinates.
float2 texture_coordinates(int px, int py, int w, int h, float tw, float th, const float2& scale, float rotation,
                           const float2& position) {
    // Pixels from the frame's centre, y up; then the placement undone: move, turn, scale.
    const float x = px + 0.5f - w * 0.5f - position.x;
    const float y = h * 0.5f - (py + 0.5f) - position.y;
    const float c = std::cos(rotation), s = std::sin(rotation);
    const float qx = (x * c + y * s) / scale.x;
    const float qy = (-x * s + y * c) / scale.y;
    return {qx / tw + 0.5f, 0.5f - qy / th};
}

TEST_F(effects, image_render_places_its_texture_in_pixels_of_the_engine_resolution) {
    constexpr int width = 1024, height = 576;
    constexpr float tw = 512.0f, th = 256.0f;
    engine_resolution_t resolution(width, height);
    const float pi = std::numbers::pi_v<float>;
    const placement_case_t cases[] = {
        // fit_size_to_aspect((1024, 576), 2) is (1024, 512): scale 2, rows 32 to 543.
        {"resized, aspect kept", true, true, true, 1.0f, {1.0f, 1.0f}, 0.0f, {0.0f, 0.0f}},
        {"resized over the whole frame", true, false, true, 1.0f, {1.0f, 1.0f}, 0.0f, {0.0f, 0.0f}},
        {"texel for pixel, moved right and up", false, true, true, 1.0f, {1.0f, 1.0f}, 0.0f, {100.0f, 50.0f}},
        {"scaled per axis", false, true, false, 1.0f, {1.5f, 0.5f}, 0.0f, {-40.0f, 0.0f}},
        {"a quarter turn, half size, moved left", false, true, true, 0.5f, {1.0f, 1.0f}, pi / 2.0f, {-200.0f, 30.0f}},
    };
    const float2 scales[] = {{2.0f, 2.0f}, {2.0f, 2.25f}, {1.0f, 1.0f}, {1.5f, 0.5f}, {0.5f, 0.5f}};
    const float4 background(0.0f, 0.0f, 0.0f, 0.0f);
    int index = 0;
    for (const placement_case_t& c : cases) {
        const float2 scale = scales[index++];
        auto render = load_render();
        auto& op = render.op;
        ASSERT_NE(op, nullptr);
        auto observer = observe(*op);
        render.source.connect(*op);
        render.source.deliver(coordinate_texture(static_cast<int>(tw), static_cast<int>(th)));
        apply(*op, c);

        frame_t frame(width, height);
        frame.run(*render.graph, "render");
        EXPECT_EQ(op->applied_scale, scale) << c.what;
        EXPECT_EQ(observer->seen.size(), 1u) << c.what;
        const image_t image = frame.read();
        int wrong = 0;
        for (int py = 1; py < height; py += 9) {
            for (int px = 2; px < width; px += 11) {
                const float2 uv = texture_coordinates(px, py, width, height, tw, th, scale, c.rotation, c.position);
                // Pixels within a texel or two of the quad's edges may go either way.
                const float margin_u = 2.0f / (tw * std::min(scale.x, scale.y));
                const float margin_v = 2.0f / (th * std::min(scale.x, scale.y));
                const bool inside =
                    uv.x > margin_u && uv.x < 1.0f - margin_u && uv.y > margin_v && uv.y < 1.0f - margin_v;
                const bool outside =
                    uv.x < -margin_u || uv.x > 1.0f + margin_u || uv.y < -margin_v || uv.y > 1.0f + margin_v;
                if (!inside && !outside) continue;
                const float4 expected = inside ? float4(uv.x, uv.y, 1.0f, 1.0f) : background;
                if (!close_to(image.at(px, py), expected, 4e-3f) && wrong++ < 4) {
                    ADD_FAILURE() << c.what << ": at " << px << ", " << py << ": "
                                  << close_to(image.at(px, py), expected, 4e-3f).message();
                }
            }
        }
        EXPECT_EQ(wrong, 0) << c.what;
    }
}

TEST_F(effects, image_render_without_a_texture_fills_the_frame_with_grey) {
    auto render = load_render();
    auto& op = render.op;
    ASSERT_NE(op, nullptr);
    auto observer = observe(*op);
    struct case_t {
        const char* what;
        bool connect;
    };
    for (const case_t& c : {case_t{"not connected", false}, case_t{"connected, no texture delivered", true}}) {
        if (c.connect) render.source.connect(*op);
        frame_t frame;
        frame.input = image_t(frame_width, frame_height, float4(0.5f, 0.25f, 1.0f, 1.0f));
        frame.run(*render.graph, "render");
        const image_t image = frame.read();
        EXPECT_TRUE(close_to(image.at(0, 0), float4(0.3f, 0.3f, 0.3f, 1.0f), 1e-3f)) << c.what;
        EXPECT_TRUE(close_to(image.at(frame_width - 1, frame_height - 1), float4(0.3f, 0.3f, 0.3f, 1.0f), 1e-3f))
            << c.what;
    }
    EXPECT_EQ(observer->seen.size(), 2u);
    EXPECT_EQ(op->quad_writes, 0);
}

TEST_F(effects, image_render_rewrites_its_quad_only_for_a_texture_of_another_size) {
    auto render = load_render();
    auto& op = render.op;
    ASSERT_NE(op, nullptr);
    render.source.connect(*op);
    struct step_t {
        int width, height;
        int writes;  // after the frame
    };
    const step_t steps[] = {{16, 8, 1}, {16, 8, 1}, {16, 8, 1}, {8, 8, 2}, {8, 8, 2}, {16, 8, 3}};
    frame_t frame;
    for (const step_t& step : steps) {
        // A new texture object each time: only the size counts.
        render.source.deliver(coordinate_texture(step.width, step.height));
        frame.run(*render.graph, "render");
        EXPECT_EQ(op->quad_writes, step.writes) << step.width << " x " << step.height;
        EXPECT_EQ(op->last_texture_size, float2(static_cast<float>(step.width), static_cast<float>(step.height)));
    }
}

TEST_F(effects, image_render_screenshot_of_a_turned_test_card) {
    engine_resolution_t resolution(shot_width, shot_height);
    auto render = load_render();
    auto& op = render.op;
    ASSERT_NE(op, nullptr);
    render.source.connect(*op);
    const image_t card = test_card(64, 36);
    render.source.deliver(make_float_texture(card.width, card.height, card.pixels));
    apply(*op, {"turned", false, true, true, 1.6f, {1.0f, 1.0f}, 0.4f, {18.0f, -6.0f}});

    frame_t frame(shot_width, shot_height);
    frame.input = paint(shot_width, shot_height, [](int x, int y) {
        return float4(0.05f + 0.2f * x / shot_width, 0.1f, 0.05f + 0.2f * y / shot_height, 1.0f);
    });
    frame.run(*render.graph, "render");
    EXPECT_TRUE(matches_reference(frame.read(), "image_render"));
}

}  // namespace
}  // namespace effects_test
