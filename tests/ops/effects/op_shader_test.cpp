// The shader operator: the program its record names drawn over the frame target, its settings
// and inputs from the program, and its postprocess and static modes.

#include "ops/op_shader/op_shader.h"

#include "effects_harness.h"
#include "graph_test_support.h"
#include "screenshot.h"
#include "shader/shader_program.h"

#include <algorithm>

namespace effects_test {
namespace {

const std::string shader_op_meta = "/assets/ops/op_effects_test/shader_op.toml";

// Builds the text of a shader record: a metafile line and a displayname line, each ending in a
// newline, followed by `more` exactly as given. For example, shader_keys(m, "value") gives
// `metafile = "m"` and `displayname = "value"` on two lines. No newline is added after `more`, so
// any keys that come after it must bring their own.
std::string shader_keys(const std::string& metafile, const std::string& display_name, const std::string& more = {}) {
    return "metafile = \"" + metafile + "\"\ndisplayname = \"" + display_name + "\"\n" + more;
}

// The names of the operators of the graph among the GPU events, in the order they began.
std::vector<std::string> executed(const graph_test::execution_trace_t& trace, const graph_t& graph) {
    std::vector<std::string> names;
    for (const auto& name : trace.names) {
        // Keeps only names the graph knows as operators, in trace order and with repeats. Trace
        // names that are not operators, such as a program's own event, are dropped.
        if (graph.find(name)) names.push_back(name);
    }
    return names;
}

image_t gradient(int width, int height) {
    return paint(width, height, [&](int x, int y) {
        return float4(static_cast<float>(x) / width, static_cast<float>(y) / height, 0.25f, 0.5f);
    });
}

TEST_F(effects, shader_op_draws_its_program_with_the_values_it_was_saved_with) {
    struct case_t {
        const char* what;
        bool with_record;
        float4 expected;
    };
    // The first case has no record and takes the variable's default from the metadata; the second
    // saves a record whose value must override that default.
    const case_t cases[] = {
        {"the metadata's default", false, float4(0.25f, 0.5f, 0.75f, 1.0f)},
        {"the saved value", true, float4(1.0f, 0.0f, 0.5f, 0.125f)},
    };
    for (const case_t& c : cases) {
        project_t project;
        std::string more;
        if (c.with_record) {
            // The record names the constant-buffer variable "cbMain:g_value" as a float4 with the
            // display name "Value". Its value is written as an inline table, and the record
            // becomes the "shader-program" key.
            more = "shader-program = " +
                   project.program(shader_op_meta, "value",
                                   {{"cbMain:g_value", "float4", "Value", "{x = 1.0, y = 0.0, z = 0.5, w = 0.125}"}});
        }
        project.op("shader", "value", shader_keys(shader_op_meta, "value", more));
        auto graph = load(project);
        ASSERT_TRUE(graph) << graph.error();
        auto op = (*graph)->get<op_shader_t>("value");
        ASSERT_NE(op, nullptr);

        // The program's variable is a setting with a value input of its display name.
        EXPECT_TRUE(std::any_of(op->inputs.begin(), op->inputs.end(), [](const auto& input) {
            return input->name == "Value" && input->chan_type == op_chan_type_value;
        })) << c.what;

        frame_t frame;
        frame.input = gradient(frame_width, frame_height);
        frame.run(**graph, "value");
        const image_t image = frame.read();
        // The same colour is expected at opposite corners even though the gradient input differs
        // there. So the drawn colour comes from the variable, not from the frame.
        EXPECT_TRUE(close_to(image.at(0, 0), c.expected, 1e-3f)) << c.what;
        EXPECT_TRUE(close_to(image.at(frame_width - 1, frame_height - 1), c.expected, 1e-3f)) << c.what;
    }
}

TEST_F(effects, shader_op_in_postprocess_mode_reads_what_the_frame_held_and_fires_its_trigger) {
    project_t project;
    project.op("shader", "post", shader_keys("/assets/ops/op_effects_test/shader_op_post.toml", "invert"))
        .op("shader", "after", shader_keys(shader_op_meta, "value"))
        .chain("post", "after");
    auto graph = load(project);
    ASSERT_TRUE(graph) << graph.error();
    auto op = (*graph)->get<op_shader_t>("post");
    ASSERT_NE(op, nullptr);
    // The post metadata yields postprocess without static, and the trigger chain set up by the
    // project makes "after" run second.
    EXPECT_TRUE(op->postprocess);
    EXPECT_FALSE(op->is_static);

    graph_test::execution_trace_t trace;
    frame_t frame;
    frame.input = gradient(frame_width, frame_height);
    frame.run(**graph, "post");
    EXPECT_EQ(executed(trace, **graph), (std::vector<std::string>{"post", "after"}));

    // Both passes test and write the frame target's depth (LESS) with their full-screen triangle
    // at depth 0, so the one after it is hidden wherever the first drew: the inverted picture
    // shows.
    const image_t image = frame.read();
    for (const auto& [x, y] : {std::pair{0, 0}, std::pair{13, 7}, std::pair{frame_width - 1, frame_height - 1}}) {
        const float4 in = frame.input.at(x, y);
        // The expected colour inverts red, green and blue and keeps alpha. At (0, 0) the input (0,
        // 0, 0.25, 0.5) must read back as (1, 1, 0.75, 0.5).
        EXPECT_TRUE(close_to(image.at(x, y), float4(1.0f - in.x, 1.0f - in.y, 1.0f - in.z, in.w), 2e-3f))
            << x << ", " << y;
    }
}

TEST_F(effects, shader_op_screenshot_of_a_postprocess_pass_over_the_test_card) {
    project_t project;
    project.op("shader", "post", shader_keys("/assets/ops/op_effects_test/shader_op_post.toml", "invert"));
    frame_t frame(shot_width, shot_height);
    frame.input = test_card();
    // The test card drawn at screenshot size is compared with the stored reference image
    // "shader_invert".
    EXPECT_TRUE(matches_reference(shoot(project, "post", frame), "shader_invert"));
}

TEST_F(effects, shader_op_in_static_mode_draws_once_then_replays_over_the_whole_frame) {
    project_t project;
    project.op("shader", "frozen", shader_keys("/assets/ops/op_effects_test/shader_op_static.toml", "clock"));
    auto graph = load(project);
    ASSERT_TRUE(graph) << graph.error();
    auto op = (*graph)->get<op_shader_t>("frozen");
    ASSERT_NE(op, nullptr);
    EXPECT_TRUE(op->is_static);
    EXPECT_FALSE(op->postprocess);

    graph_test::execution_trace_t trace;
    frame_t frame;
    frame.input = gradient(frame_width, frame_height);
    // The first frame draws at engine time 0.5 s; the later ones replay it while the clock runs.
    frame.run(**graph, "frozen", 3, 500'000'000, 250'000'000);
    ASSERT_NE(op->static_cache, nullptr);
    EXPECT_FALSE(op->redraw);
    // The trace holds the operator's event in all three frames but the program's "clock" event
    // only once, so the later frames replay the cache without drawing.
    EXPECT_EQ(std::count(trace.names.begin(), trace.names.end(), "frozen"), 3);
    EXPECT_EQ(std::count(trace.names.begin(), trace.names.end(), "clock"), 1);  // the program drew once
    const image_t image = frame.read();
    // Red and green of 0.5 match the first frame's time, not the 1.0 s of the last frame that ran.
    EXPECT_TRUE(close_to(image.at(0, 0), float4(0.5f, 0.5f, 0.0f, 1.0f), 1e-3f));
    EXPECT_TRUE(close_to(image.at(40, 30), float4(0.5f, 0.5f, 0.0f, 1.0f), 1e-3f));

    // Only a rebuild of the program leaves replaying.
    ASSERT_TRUE(op->on_programs_compiled(op->group_id, {op->program}));
    frame.run(**graph, "frozen", 1, 2'000'000'000);
    // A value of 2.0 is the new frame's time, so after the rebuild the program drew again instead
    // of replaying the cache.
    EXPECT_TRUE(close_to(frame.read().at(5, 5), float4(2.0f, 2.0f, 0.0f, 1.0f), 1e-3f));
}

TEST_F(effects, shader_op_in_static_postprocess_mode_keeps_its_first_picture) {
    project_t project;
    project.op("shader", "both", shader_keys("/assets/ops/op_effects_test/shader_op_modes.toml", "invert-clock"));
    auto graph = load(project);
    ASSERT_TRUE(graph) << graph.error();
    auto op = (*graph)->get<op_shader_t>("both");
    ASSERT_NE(op, nullptr);
    EXPECT_TRUE(op->is_static && op->postprocess);

    frame_t frame;
    frame.input = image_t(frame_width, frame_height, float4(0.25f, 0.0f, 0.0f, 1.0f));
    // Each expected value is tied to this first run. Red 0.75 is the first input's 0.25 inverted,
    // whereas the later input of 0.75 would give 0.25. Green 1.0 is this run's time of 1 s, not
    // the later 3 s.
    frame.run(**graph, "both", 1, 1'000'000'000);
    frame.input = image_t(frame_width, frame_height, float4(0.75f, 0.0f, 0.0f, 1.0f));
    frame.run(**graph, "both", 2, 3'000'000'000);
    EXPECT_TRUE(close_to(frame.read().at(9, 9), float4(0.75f, 1.0f, 0.0f, 1.0f), 1e-3f));
}

TEST_F(effects, shader_op_binds_texture_inputs_and_system_textures_at_their_own_slots) {
    project_t project;
    project.op("shader", "slots", shader_keys(shader_op_meta, "slots"));
    auto graph = load(project);
    ASSERT_TRUE(graph) << graph.error();
    auto op = (*graph)->get<op_shader_t>("slots");
    ASSERT_NE(op, nullptr);
    std::shared_ptr<op_slot_input_texture_t> far_input;
    for (const auto& input : op->inputs) {
        if (input->name == "Far") far_input = std::dynamic_pointer_cast<op_slot_input_texture_t>(input);
    }
    ASSERT_NE(far_input, nullptr);

    // A test operator named "Image" with one texture output, which feeds the shader's "Far" input.
    graph_test::op_test_t image("Image", false);
    auto out = image.add_texture_output_slot(op_base_t::slot_desc_t("Out", 0, true, true));
    const auto texture = make_float_texture(frame_width, frame_height,
                                            std::vector<float4>(frame_width * frame_height, float4(0.75f, 0, 0, 1)));
    struct case_t {
        const char* what;
        bool connect;
        bool deliver;
        float red;
    };
    // Red reads 0.75 only when the slot is both connected and given the texture. The cases share
    // one graph and one "Image" operator, so the connection made in the second case is still
    // present in the third.
    const case_t cases[] = {
        {"not connected", false, false, 0.0f},
        {"connected, nothing delivered", true, false, 0.0f},
        {"connected and delivered", true, true, 0.75f},
    };
    for (const case_t& c : cases) {
        if (c.connect) graph_test::connect(out, far_input);
        if (c.deliver) out->set_texture(texture, {});
        frame_t frame;
        frame.run(**graph, "slots");
        // Green: the random texture is bound at its slot behind the gap.
        EXPECT_TRUE(close_to(frame.read().at(3, 3), float4(c.red, 1.0f, 0.0f, 1.0f), 1e-3f)) << c.what;
    }
}

TEST_F(effects, shader_op_load_errors_end_the_load_with_their_text) {
    struct case_t {
        const char* what;
        std::string keys;
        std::string error;
    };
    // With an empty metafile the message contains two spaces before "or". The second case writes
    // the path in mixed case but expects it back in lower case. The third case has a record
    // without a name, and the fourth asks for a program the metadata lacks.
    const case_t cases[] = {
        {"no metafile", "displayname = \"value\"\n",
         "post_init called without first setting metafile:  or displayname: value"},
        {"no displayname", "metafile = \"/Assets/Ops/OP_EFFECTS_TEST/Shader_Op.toml\"\n",
         "post_init called without first setting metafile: /assets/ops/op_effects_test/shader_op.toml or "
         "displayname: "},
        {"a program record without a name", shader_keys(shader_op_meta, "value", "shader-program = {metafile = \"x\"}"),
         "Error reading name field"},
        {"a program the metadata does not have", shader_keys(shader_op_meta, "nothing"),
         "Unable to find shader: nothing in file: " + shader_op_meta},
    };
    for (const case_t& c : cases) {
        project_t project;
        project.op("shader", "broken", c.keys);
        auto graph = load(project);
        ASSERT_FALSE(graph) << c.what;
        // The load stops at the first failure, and its error text must match exactly.
        EXPECT_EQ(graph.error(), c.error) << c.what;
    }
}

}  // namespace
}  // namespace effects_test
