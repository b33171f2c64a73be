#pragma once

// The test kit of the effect operators, under Wine with a real device:
//   - a world per test archive (device, file system, task scheduler, shader manager), started
//     by a fixture for the tests of one suite;
//   - small project snippets: operator records and the links between them, loaded into a graph
//     as the project loader does (init, deserialize, links, post_init);
//   - a frame target shaped like the engine's, an input picture drawn into it at the start of
//     every frame, frames run from an operator as a trigger runs it, and read-back of the result.
// Screenshots against reference images are in screenshot.h (tests/support).

#include "core/op_frame_ctx.h"
#include "gpu_readback.h"
#include "graph_test_support.h"
#include "graphics/graphics_test_support.h"
#include "ops/deserialize_context.h"
#include "ops/op_base.h"
#include "shader/shader_manager.h"
#include "test_paths.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace effects_test {

// ---- worlds ----------------------------------------------------------------------------------

// The size of the frames of every suite: also the engine resolution that size indexes 1 to 4 and
// the intro's cells divide.
inline constexpr int frame_width = 64;
inline constexpr int frame_height = 36;

void start_world(const char* archive);
void stop_world();
// The engine resolution the world's operators see from now on (the frame size at the start of
// every world); an empty value leaves them without one.
void set_test_resolution(std::optional<int2_t<int>> resolution);

// Starts the world of one archive for the tests of a suite.
template <const char* const& archive>
class world_fixture_t : public ::testing::Test {
protected:
    static void SetUpTestSuite() { start_world(archive); }
    static void TearDownTestSuite() { stop_world(); }
};

// The production's own assets and shaders.
class effects : public world_fixture_t<test_paths::effects_test_archive> {};
// The same with the operators' programs replaced by probes: shaders that write what they were
// given (slots, sizes, constants) so that tests can read it back.
class effects_probe : public world_fixture_t<test_paths::effects_probe_archive> {};
// The production's assets without the images the operators load.
class effects_no_images : public world_fixture_t<test_paths::effects_no_images_archive> {};
// The production's assets with a shader cache that lacks every operator's stages.
class effects_no_stages : public world_fixture_t<test_paths::effects_no_stages_archive> {};

// ---- project snippets ------------------------------------------------------------------------

struct shader_var_t {
    std::string key;    // "cbMain:g_density"
    std::string type;   // "float", "int", ...
    std::string name;   // the setting's name, "Density"
    std::string value;  // TOML, "0.5"
};

// The "datamodel" part of a project: operator records and the links between their slots, with
// the ids a saved project carries.
class project_t {
public:
    // An operator record of that project type name; `keys` is TOML of the record's own keys, one
    // per line.
    project_t& op(const std::string& type_name, const std::string& name, const std::string& keys = {});
    // A link from the output `output` of `from` to the input `input` of `to`; the slots are
    // listed in the operators' records.
    project_t& link(const std::string& from, const std::string& output, const std::string& to, const std::string& input,
                    int chan_type = op_chan_type_trigger);
    // A program record as TOML, {metafile, name, shader-vars}, with fresh var ids.
    std::string program(const std::string& metafile, const std::string& name,
                        const std::vector<shader_var_t>& vars = {});
    // Shorthands: "Trigger Out" of `from` to "Trigger In" of `to`.
    project_t& chain(const std::string& from, const std::string& to) {
        return link(from, "Trigger Out", to, "Trigger In");
    }
    std::string text() const;
    // The names of the operator records, in the order they were added.
    std::vector<std::string> op_names() const;

private:
    struct slot_t {
        std::string op;
        std::string name;
        int dir = 0;
        int chan_type = 0;
        int id = 0;
    };
    struct op_t {
        std::string type_name;
        std::string name;
        std::string keys;
        int id = 0;
    };
    int slot_id(const std::string& op, const std::string& name, int dir, int chan_type);
    const op_t* find_op(const std::string& name) const;

    std::vector<op_t> ops_;
    std::vector<slot_t> slots_;
    std::vector<std::pair<int, int>> links_;
    int next_var_id_ = 1;
};

struct graph_t {
    deserialize_context_t ctx;
    std::vector<std::shared_ptr<op_base_t>> ops;

    std::shared_ptr<op_base_t> find(const std::string& name) const;
    template <typename T>
    std::shared_ptr<T> get(const std::string& name) const {
        return std::dynamic_pointer_cast<T>(find(name));
    }
};

// Reads the snippet as the project loader reads a graph; the first error of any operator.
std::expected<std::unique_ptr<graph_t>, std::string> load(const project_t& project);

// ---- frames ----------------------------------------------------------------------------------

// Pictures read back from the GPU are the test support's.
using ::image_t;

// A picture made by `paint` for each pixel (its integer coordinates).
image_t paint(int width, int height, const std::function<float4(int x, int y)>& paint);

// The size of screenshots: large enough to judge an effect by eye, small enough for the software
// rasteriser.
inline constexpr int shot_width = 160;
inline constexpr int shot_height = 90;

// A test card on a dim blue gradient: a bright dot (8 times white) left of the centre, a bright
// horizontal line (4 times white) in the lower third, and a block of black and white stripes on
// the right. Alpha is 1.
image_t test_card(int width = shot_width, int height = shot_height);

using ::read_target;
using ::read_texture_level;

// A frame target like the engine's (R16G16B16A16_FLOAT with a 24-bit depth and stencil texture)
// and the context that carries it.
class frame_t {
public:
    explicit frame_t(int width = frame_width, int height = frame_height);

    // Runs `frames` frames: each begins the graphics frame, the shader manager's frame and every
    // operator's frame, draws the
    // input (or clears the target), then executes `first` as a trigger executes it. The times
    // advance by `step` nanoseconds per frame from `start`.
    void run(graph_t& graph, const std::string& first, int frames = 1, int64_t start = 0, int64_t step = 16'666'667);
    image_t read() const { return read_target(*target); }

    std::shared_ptr<render_target_t> target;
    op_frame_ctx_t ctx;
    image_t input;  // empty: the target starts each frame cleared to zero
    float4 clear_colour;
};

// Loads the snippet, runs one frame of it from `first` on `frame` at engine time `time` and reads
// the frame back. A snippet that does not load fails the test and gives an empty picture.
image_t shoot(const project_t& project, const std::string& first, frame_t& frame, int64_t time = 0);

// ---- small checks ----------------------------------------------------------------------------

// A recording operator linked behind `op`'s "Trigger Out": what it saw tells whether, and how
// often, `op` fired its trigger.
std::shared_ptr<graph_test::op_test_t> observe(op_base_t& op);

::testing::AssertionResult close_to(const float4& actual, const float4& expected, float tolerance);

}  // namespace effects_test
