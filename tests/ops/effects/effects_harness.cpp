/*
 * Backs the effect tests by starting and stopping a GPU world for each suite. project_t snippets
 * of operator records, slots and links are turned into TOML text, which load reads into a graph_t
 * and checks for every named operator. Loaded graphs are then run frame by frame on a frame_t
 * target. Operators and slots get ids counted from 1 in order of creation, written by hex_id with
 * the high bit set, and text() reports any slot whose operator was never added. load, frame_t and
 * shoot go through the global graphics service and shader manager, so start_world must come first.
 */
#include "effects_harness.h"

#include "core/serializer_toml.h"
#include "ops/op_effects.h"
#include "ops/op_factory.h"
#include "shader/shader_manager.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace effects_test {

// ---- worlds ----------------------------------------------------------------------------------

namespace {

// One function-local instance serves the whole test program; start_world and stop_world restart it
// for each suite.
gpu_world_t& world() {
    static gpu_world_t instance;
    return instance;
}

}  // namespace

void start_world(const char* archive) {
    // Images are cached by path for the life of the graphics service, so every world gets a
    // service of its own: a world without images must not find another world's.
    start_world_for_tests(world(), archive, {.shader_manager = true});
    // Reset at every start, so a test that cleared the resolution leaves no trace in the next
    // world.
    set_test_resolution(int2_t<int>(frame_width, frame_height));
    g_op_effect_maker = &make_effect_op;
}

void set_test_resolution(std::optional<int2_t<int>> resolution) {
    if (!resolution) {
        // An empty value removes the source altogether.
        set_engine_resolution_source(nullptr);
        return;
    }
    // The lambda holds its own copy of the size, so later calls keep returning it.
    set_engine_resolution_source([size = *resolution] { return size; });
}

void stop_world() {
    // The resolution source and shader system textures are dropped before the world stops, so
    // neither outlives the world that used them.
    set_engine_resolution_source(nullptr);
    g_shader_system_textures = {};
    world().stop();
}

// ---- project snippets ------------------------------------------------------------------------

namespace {

// OR'd into every id hex_id writes. For example, hex_id(3) gives "0x80000003".
constexpr unsigned definition = 0x80000000u;

std::string hex_id(int id) {
    return fmt::format("0x{:08x}", definition | static_cast<unsigned>(id));
}

}  // namespace

project_t& project_t::op(const std::string& type_name, const std::string& name, const std::string& keys) {
    // Ids follow insertion order starting at 1. Names are not checked for duplicates, and find_op
    // returns the first match.
    ops_.push_back({type_name, name, keys, static_cast<int>(ops_.size()) + 1});
    return *this;
}

const project_t::op_t* project_t::find_op(const std::string& name) const {
    for (const op_t& op : ops_) {
        if (op.name == name) return &op;
    }
    // A non-fatal failure: the test goes on and the caller gets null.
    ADD_FAILURE() << "no operator " << name << " in the snippet";
    return nullptr;
}

// A slot is shared by operator, name and direction, so two links out of "a"'s "Trigger Out" use
// one slot. The chan_type of the first call is the one kept.
int project_t::slot_id(const std::string& op, const std::string& name, int dir, int chan_type) {
    for (const slot_t& slot : slots_) {
        if (slot.op == op && slot.name == name && slot.dir == dir) return slot.id;
    }
    slots_.push_back({op, name, dir, chan_type, static_cast<int>(slots_.size()) + 1});
    return slots_.back().id;
}

project_t& project_t::link(const std::string& from, const std::string& output, const std::string& to,
                           const std::string& input, int chan_type) {
    const int out = slot_id(from, output, op_slot_dir_output, chan_type);
    const int in = slot_id(to, input, op_slot_dir_input, chan_type);
    links_.emplace_back(out, in);
    return *this;
}

std::string project_t::program(const std::string& metafile, const std::string& name,
                               const std::vector<shader_var_t>& vars) {
    // Doubled braces are literal in fmt. With no vars, ("/m.toml", "n") gives {metafile =
    // "/m.toml", name = "n", shader-vars = []}.
    std::string text = fmt::format("{{metafile = \"{}\", name = \"{}\", shader-vars = [", metafile, name);
    for (std::size_t i = 0; i < vars.size(); ++i) {
        const shader_var_t& var = vars[i];
        text += fmt::format(
            "{}{{var-id = {{id = {}, type-name = \"{}\", name = \"{}\"}}, key = \"{}\", name = \"{}\", "
            "value = {}}}",
            i ? ", " : "", hex_id(next_var_id_++), var.type, var.name, var.key, var.name, var.value);
    }
    return text + "]}";
}

std::string project_t::text() const {
    std::string text;
    for (const op_t& op : ops_) {
        text += fmt::format(
            "[[ops]]\nop-id = {{id = {}, type-name = \"{}\", class-name = \"op_{}\", name = \"{}\"}}\n"
            "name = \"{}\"\n",
            hex_id(op.id), op.type_name, op.type_name, op.name, op.name);
        // Inputs are written before outputs, each as one inline array of that operator's slots.
        for (int dir : {op_slot_dir_input, op_slot_dir_output}) {
            std::string list;
            for (const slot_t& slot : slots_) {
                if (slot.op != op.name || slot.dir != dir) continue;
                list += fmt::format(
                    "{}{{slot-id = {{id = {}, dir = {}, chan-type = {}, name = \"{}\"}}, "
                    "op-id = {{id = {}}}}}",
                    list.empty() ? "" : ", ", hex_id(slot.id), slot.dir, slot.chan_type, slot.name, op.id);
            }
            // A direction with no slots gets no key at all.
            if (!list.empty())
                text += fmt::format("{} = [{}]\n", dir == op_slot_dir_input ? "inputs" : "outputs", list);
        }
        text += op.keys;
        // Keys lacking a final newline get one, so the next [[ops]] or [[cons]] header starts on
        // its own line.
        if (!op.keys.empty() && op.keys.back() != '\n') text += '\n';
    }
    for (const auto& [from, to] : links_) {
        text += fmt::format("[[cons]]\nfrom = {{slot-id = {{id = {}}}}}\nto = {{slot-id = {{id = {}}}}}\n", from, to);
    }
    // Runs only for its ADD_FAILURE: a slot made by link() for an operator never added to the
    // snippet fails the test.
    for (const slot_t& slot : slots_) (void)find_op(slot.op);
    return text;
}

std::vector<std::string> project_t::op_names() const {
    std::vector<std::string> names;
    for (const op_t& op : ops_) names.push_back(op.name);
    return names;
}

std::shared_ptr<op_base_t> graph_t::find(const std::string& name) const {
    for (const auto& op : ops) {
        // Null entries in the read list are skipped.
        if (op && op->name == name) return op;
    }
    return nullptr;
}

std::expected<std::unique_ptr<graph_t>, std::string> load(const project_t& project) {
    const std::string text = project.text();
    auto root = serial::toml_parse_string(text);
    // Returns an error both for text that fails to parse and for an empty result, with the whole
    // snippet attached for diagnosis.
    if (!root || !*root) return std::unexpected("the snippet does not parse:\n" + text);
    auto graph = std::make_unique<graph_t>();
    const progress_callback_t no_progress;
    auto read = datamodel_read_graph(graph->ctx, **root, graph->ops, &no_progress);
    // The reader's error text is passed through unchanged, and the load-error tests compare
    // against it.
    if (!read) return std::unexpected(read.error());
    // A snippet the reader takes in only partly (a key form it does not know) would otherwise load
    // as a graph without the operator under test, and the test would fail far from the cause.
    for (const std::string& name : project.op_names()) {
        if (!graph->find(name))
            return std::unexpected("the operator " + name + " was not read from the snippet:\n" + text);
    }
    return graph;
}

// ---- frames ----------------------------------------------------------------------------------

image_t paint(int width, int height, const std::function<float4(int x, int y)>& paint) {
    image_t image(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) image.at(x, y) = paint(x, y);
    }
    return image;
}

image_t test_card(int width, int height) {
    // For 160 x 90: the dot centre is (48, 31.5) with radius 3 measured at pixel centres, and the
    // line is row 60 from x 16 to 79. The stripes cover x 112 to 143 and y 22 to 66, four pixels
    // wide, starting black at x 112. Red rises from 0.02 at the top to 0.10 at the bottom.
    const float dot_x = width * 0.3f;
    const float dot_y = height * 0.35f;
    const int line_y = height * 2 / 3;
    return paint(width, height, [&](int x, int y) {
        const float fx = x + 0.5f;
        const float fy = y + 0.5f;
        float4 colour(0.02f + 0.08f * fy / height, 0.03f + 0.05f * fy / height, 0.12f, 1.0f);
        if ((fx - dot_x) * (fx - dot_x) + (fy - dot_y) * (fy - dot_y) <= 9.0f) colour = float4(8.0f, 8.0f, 8.0f, 1.0f);
        if (y == line_y && x >= width / 10 && x < width / 2) colour = float4(4.0f, 3.0f, 1.5f, 1.0f);
        if (x >= width * 7 / 10 && x < width * 9 / 10 && y >= height / 4 && y < height * 3 / 4) {
            colour = ((x / 4) % 2) ? float4(1.0f, 1.0f, 1.0f, 1.0f) : float4(0.0f, 0.0f, 0.0f, 1.0f);
        }
        return colour;
    });
}

frame_t::frame_t(int width, int height)
    : target(make_target(width, height, DXGI_FORMAT_R16G16B16A16_FLOAT, DXGI_FORMAT_R24G8_TYPELESS)) {
    // ctx points into the target this frame owns, so the context is only good while the frame
    // lives.
    ctx.target = target.get();
    ctx.camera = std::make_shared<camera_context_t>();
}

void frame_t::run(graph_t& graph, const std::string& first, int frames, int64_t start, int64_t step) {
    auto op = graph.find(first);
    ASSERT_NE(op, nullptr) << first;
    ASSERT_NE(target, nullptr);
    std::shared_ptr<texture2d_t> picture;
    // A picture is made only for an input with a width. Its pixel count must equal width times
    // height.
    if (input.width > 0) {
        ASSERT_EQ(input.pixels.size(), static_cast<std::size_t>(input.width) * input.height);
        picture = make_float_texture(input.width, input.height, input.pixels);
    }
    for (int frame = 0; frame < frames; ++frame) {
        g_graphics->begin_frame();
        // As the main loop does: a program rebuilt before this frame shows it for one frame only.
        g_shader_manager->update();
        for (const auto& each : graph.ops) each->begin_frame();
        const float clear[4] = {clear_colour.x, clear_colour.y, clear_colour.z, clear_colour.w};
        // Cleared to clear_colour every frame; an input picture is then copied over the whole
        // target.
        g_graphics->clear_render_target(*target, clear);
        if (picture) g_shader_manager->copy(picture.get(), target.get(), 1.0f);

        ctx.frame_count = frame;
        ctx.prev_engine_time = ctx.engine_time;
        // With start 0 and the default step, frame 2 runs at 33'333'334 with a delta of
        // 16'666'667. Frame 0 always has a delta of 0, and its prev_engine_time is whatever the
        // context last held.
        ctx.engine_time = start + step * frame;
        ctx.local_time = ctx.engine_time;
        ctx.delta_time = frame == 0 ? 0 : step;
        ctx.system_time = ctx.engine_time;
        op->execute_triggered(ctx);
    }
}

image_t shoot(const project_t& project, const std::string& first, frame_t& frame, int64_t time) {
    auto graph = load(project);
    EXPECT_TRUE(graph) << graph.error();
    // A snippet that fails to load still reports through EXPECT_TRUE above and yields an empty
    // image, and no frame is run.
    if (!graph) return {};
    frame.run(**graph, first, 1, time);
    return frame.read();
}

// ---- small checks ----------------------------------------------------------------------------

std::shared_ptr<graph_test::op_test_t> observe(op_base_t& op) {
    auto observer = std::make_shared<graph_test::op_test_t>("observer");
    EXPECT_TRUE(observer->post_init().has_value());
    EXPECT_NE(op.trigger_output, nullptr) << op.name << " has no trigger output";
    // Without a trigger output, the observer is returned unconnected after the failure above.
    if (op.trigger_output) graph_test::connect(op.trigger_output, observer->trigger_input);
    return observer;
}

::testing::AssertionResult close_to(const float4& actual, const float4& expected, float tolerance) {
    const float a[4] = {actual.x, actual.y, actual.z, actual.w};
    const float e[4] = {expected.x, expected.y, expected.z, expected.w};
    for (int i = 0; i < 4; ++i) {
        // Written as a negated <= so that a NaN channel fails too.
        if (!(std::fabs(a[i] - e[i]) <= tolerance)) {
            return ::testing::AssertionFailure()
                   << fmt::format("({}, {}, {}, {}) is not within {} of ({}, {}, {}, {})", a[0], a[1], a[2], a[3],
                                  tolerance, e[0], e[1], e[2], e[3]);
        }
    }
    return ::testing::AssertionSuccess();
}

}  // namespace effects_test
