// The system texture operator: every connected output hands its consumers the sound system's FFT
// texture of its analyser, whichever other outputs are connected; it is pulled at most once a
// frame and passes the current frame's textures. An image render fed from a project's link draws
// the spectrum (read back, and a screenshot of a made-up spectrogram).

#include "ops/op_system_texture/op_system_texture.h"

#include "effects_harness.h"
#include "engine/fake_soundsystem.h"
#include "graph_test_support.h"
#include "ops/op_image_render/op_image_render.h"
#include "screenshot.h"

#include <algorithm>
#include <cmath>

namespace effects_test {
namespace {

constexpr int fft_bins[4] = {128, 512, 2048, 8192};
constexpr int fft_rows = 100;

// A small texture told apart by its object only.
std::shared_ptr<texture2d_t> token_texture() {
    return make_float_texture(2, 1, {float4(1.0f, 0.0f, 0.0f, 1.0f), float4(0.0f, 1.0f, 0.0f, 1.0f)});
}

std::unique_ptr<graph_t> load_system_texture() {
    project_t project;
    project.op("system_texture", "fft");
    auto graph = load(project);
    EXPECT_TRUE(graph) << graph.error();
    return graph ? std::move(*graph) : nullptr;
}

// An operator with one texture input, run as a trigger runs it; part of the graph's frames.
struct consumer_t {
    std::shared_ptr<graph_test::op_test_t> op;
    std::shared_ptr<op_slot_input_texture_t> input;
};

consumer_t add_consumer(graph_t& graph, const std::string& name) {
    consumer_t consumer;
    consumer.op = std::make_shared<graph_test::op_test_t>(name);
    EXPECT_TRUE(consumer.op->post_init().has_value());
    consumer.input =
        consumer.op->add_input_slot<op_slot_input_texture_t>(op_base_t::slot_desc_t("Spectrum", 0, true, false));
    graph.ops.push_back(consumer.op);
    return consumer;
}

TEST_F(effects, system_texture_hands_each_connected_output_its_analysers_texture) {
    fake_soundsystem_t sound;
    for (auto& texture : sound.fft_textures) texture = token_texture();
    struct case_t {
        const char* what;
        std::vector<int> connected;
    };
    const case_t cases[] = {
        {"128 alone", {0}},  {"512 alone", {1}},       {"2048 alone", {2}},
        {"8192 alone", {3}}, {"512 and 8192", {1, 3}}, {"all four", {0, 1, 2, 3}},
    };
    for (const case_t& c : cases) {
        auto graph = load_system_texture();
        ASSERT_NE(graph, nullptr);
        auto op = graph->get<op_system_texture_t>("fft");
        ASSERT_NE(op, nullptr);
        EXPECT_EQ(op->get_type_name(), "op_system_texture");
        for (std::size_t i = 0; i < 4; ++i) {
            ASSERT_NE(op->fft_outputs[i], nullptr) << i;
            EXPECT_EQ(op->fft_outputs[i]->name, op_system_texture_t::output_names[i]);
        }
        EXPECT_EQ(op->outputs.size(), 4u) << "no trigger output";
        EXPECT_TRUE(op->inputs.empty()) << "no trigger input";

        // One consumer per analyser; only those of the case are connected.
        std::vector<consumer_t> consumers;
        for (int k = 0; k < 4; ++k) consumers.push_back(add_consumer(*graph, "consumer " + std::to_string(k)));
        for (int k : c.connected) {
            const auto index = static_cast<std::size_t>(k);
            graph_test::connect(op->fft_outputs[index], consumers[index].input);
        }
        for (std::size_t k = 1; k < consumers.size(); ++k) {
            graph_test::connect(consumers[k - 1].op->trigger_output, consumers[k].op->trigger_input);
        }

        frame_t frame;
        frame.run(*graph, "consumer 0");
        for (int k = 0; k < 4; ++k) {
            const bool connected = std::ranges::find(c.connected, k) != c.connected.end();
            const auto& input = *consumers[static_cast<std::size_t>(k)].input;
            const auto expected = connected ? sound.fft_textures[static_cast<std::size_t>(k)] : nullptr;
            EXPECT_EQ(input.texture, expected) << c.what << ": " << k;
            EXPECT_EQ(input.changed, connected) << c.what << ": " << k;
            EXPECT_EQ(input.flipbook.enabled, 0) << c.what << ": " << k;
        }
    }
}

TEST_F(effects, system_texture_runs_once_a_frame_for_all_its_consumers_with_that_frames_textures) {
    fake_soundsystem_t sound;
    auto graph = load_system_texture();
    ASSERT_NE(graph, nullptr);
    auto op = graph->get<op_system_texture_t>("fft");
    ASSERT_NE(op, nullptr);
    consumer_t first = add_consumer(*graph, "first");
    consumer_t second = add_consumer(*graph, "second");
    graph_test::connect(op->fft_outputs[0], first.input);
    graph_test::connect(op->fft_outputs[0], second.input);
    graph_test::connect(first.op->trigger_output, second.op->trigger_input);

    frame_t frame;
    for (int n = 1; n <= 3; ++n) {
        // The sound system refreshes its textures before every frame; here each frame has a new one.
        sound.fft_textures[0] = token_texture();
        second.input->texture = nullptr;
        frame.run(*graph, "first");
        EXPECT_EQ(first.input->texture, sound.fft_textures[0]) << n;
        EXPECT_EQ(second.input->texture, sound.fft_textures[0]) << n;
        EXPECT_EQ(sound.fft_requests, n) << "the operator ran once in frame " << n;
        EXPECT_EQ(first.op->seen.size(), static_cast<std::size_t>(n));
        EXPECT_EQ(second.op->seen.size(), static_cast<std::size_t>(n));
    }
}

TEST_F(effects, system_texture_without_a_sound_system_passes_nothing) {
    ASSERT_EQ(g_soundsystem, nullptr) << "the effect tests run without a sound system";
    auto graph = load_system_texture();
    ASSERT_NE(graph, nullptr);
    auto op = graph->get<op_system_texture_t>("fft");
    ASSERT_NE(op, nullptr);
    consumer_t consumer = add_consumer(*graph, "consumer");
    graph_test::connect(op->fft_outputs[0], consumer.input);
    frame_t frame;
    frame.run(*graph, "consumer");
    EXPECT_EQ(consumer.input->texture, nullptr);
    EXPECT_FALSE(consumer.input->changed);
    EXPECT_EQ(consumer.op->seen.size(), 1u);
}

// A spectrum whose texels name themselves: red and green are the texture coordinates of the
// texel's centre, blue tells the analyser (k + 1) / 4.
std::shared_ptr<texture2d_t> coordinate_spectrum(int k) {
    const int bins = fft_bins[k];
    const image_t texels = paint(bins, fft_rows, [&](int x, int y) {
        return float4((x + 0.5f) / bins, (y + 0.5f) / fft_rows, (k + 1) * 0.25f, 1.0f);
    });
    return make_float_texture(bins, fft_rows, texels.pixels);
}

// An image render drawing over the whole frame what the output `output` of a system texture
// operator gives it, linked as a saved project links them.
struct spectrum_view_t {
    std::unique_ptr<graph_t> graph;
    std::shared_ptr<op_image_render_t> render;
};

spectrum_view_t load_spectrum_view(const std::string& output) {
    project_t project;
    project.op("system_texture", "fft").op("image_render", "render");
    project.link("fft", output, "render", "Texture", op_chan_type_texture);
    auto graph = load(project);
    EXPECT_TRUE(graph) << graph.error();
    if (!graph) return {};
    spectrum_view_t view;
    view.render = (*graph)->get<op_image_render_t>("render");
    if (view.render) {
        view.render->resize_to_engine->set_value(op_var_value_t(true));
        view.render->preserve_aspect->set_value(op_var_value_t(false));
    }
    view.graph = std::move(*graph);
    return view;
}

TEST_F(effects, system_texture_outputs_reach_an_image_render_linked_in_the_project) {
    fake_soundsystem_t sound;
    for (int k = 0; k < 4; ++k) sound.fft_textures[static_cast<std::size_t>(k)] = coordinate_spectrum(k);
    for (int k = 0; k < 4; ++k) {
        const char* output = op_system_texture_t::output_names[static_cast<std::size_t>(k)];
        auto view = load_spectrum_view(output);
        ASSERT_NE(view.render, nullptr) << output;
        frame_t frame;
        frame.run(*view.graph, "render");
        EXPECT_EQ(view.render->last_texture_size, float2(static_cast<float>(fft_bins[k]), static_cast<float>(fft_rows)))
            << output;
        // Each pixel shows the spot of the spectrum it covers (linear in the texel coordinates,
        // so filtering keeps it).
        const image_t image = frame.read();
        int wrong = 0;
        for (int py = 0; py < frame_height; py += 5) {
            for (int px = 0; px < frame_width; px += 7) {
                const float4 expected((px + 0.5f) / frame_width, (py + 0.5f) / frame_height, (k + 1) * 0.25f, 1.0f);
                if (!close_to(image.at(px, py), expected, 4e-3f) && wrong++ < 4) {
                    ADD_FAILURE() << output << ": at " << px << ", " << py << ": "
                                  << close_to(image.at(px, py), expected, 4e-3f).message();
                }
            }
        }
        EXPECT_EQ(wrong, 0) << output;
    }
}

// A made-up spectrogram of 128 bins: a kick every 16 updates in the lowest bins, dying away, and a
// tone with two overtones gliding upwards; row 0 is the newest. Raw magnitude in red, the slowly
// smoothed one (mean of 12 rows) in green, the fast one (mean of 3 rows) in blue.
std::shared_ptr<texture2d_t> spectrogram() {
    constexpr int bins = 128;
    std::vector<float> raw(static_cast<std::size_t>(bins) * fft_rows);
    for (int y = 0; y < fft_rows; ++y) {
        const float kick = std::exp(-static_cast<float>(y % 16) / 3.0f);
        const float tone = 70.0f - 0.45f * static_cast<float>(y);
        for (int x = 0; x < bins; ++x) {
            float m = x < 6 ? kick * (1.0f - x / 6.0f) : 0.0f;
            for (int h = 1; h <= 3; ++h) {
                const float d = static_cast<float>(x) - tone * static_cast<float>(h) / 2.0f;
                m += std::exp(-d * d / 3.0f) / static_cast<float>(h);
            }
            raw[static_cast<std::size_t>(y) * bins + x] = std::min(m, 1.0f);
        }
    }
    const auto mean = [&](int x, int y, int rows) {
        float sum = 0.0f;
        const int last = std::min(y + rows, fft_rows);
        for (int r = y; r < last; ++r) sum += raw[static_cast<std::size_t>(r) * bins + x];
        return sum / static_cast<float>(last - y);
    };
    const image_t texels = paint(bins, fft_rows, [&](int x, int y) {
        return float4(raw[static_cast<std::size_t>(y) * bins + x], mean(x, y, 12), mean(x, y, 3), 1.0f);
    });
    return make_float_texture(bins, fft_rows, texels.pixels);
}

TEST_F(effects, system_texture_screenshot_of_a_spectrogram_drawn_by_an_image_render) {
    fake_soundsystem_t sound;
    sound.fft_textures[0] = spectrogram();
    set_test_resolution(int2_t<int>(shot_width, shot_height));
    auto view = load_spectrum_view("FFT 128 Texture");
    ASSERT_NE(view.render, nullptr);
    frame_t frame(shot_width, shot_height);
    frame.run(*view.graph, "render");
    set_test_resolution(int2_t<int>(frame_width, frame_height));
    EXPECT_TRUE(matches_reference(frame.read(), "system_texture"));
}

}  // namespace
}  // namespace effects_test
