// The parameter operator in every evaluation mode, loaded from a project as the player loads one
// and run frame by frame as the engine runs it; its helpers' conversions and ranges; its scripts.

#include "anim/anim_curves.h"
#include "anim/rocket_manager.h"
#include "anim/sync_tracks.h"
#include "log_capture.h"
#include "op_parameter_test_support.h"
#include "ops/op_parameter/op_script.h"
#include "ops/op_parameter/param_helpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace {

using namespace parameter_test;

// Settings as the project stores them.
std::string mode(int m) {
    // The doubled braces are fmt escapes for literal braces, so mode(3) yields
    // {name="evaluation-mode", type=2, value=3}. The cases below use 0 for Value, 1 for Animated,
    // 2 for Rocket, 3 for Script and 4 for Reference, and use 7 as a mode outside those.
    return fmt::format("{{name=\"evaluation-mode\", type=2, value={}}}", m);
}
// Boolean settings are stored with type=1. Appending this one to a parameter's settings makes it
// evaluate on the frame's local time instead of the engine time.
const std::string local_time = "{name=\"use-local-time\", type=1, value=true}";
// A global parameter names its sync track "Global:{name}" instead of taking the name from its
// first consumer. On local time it sees a local time of 0.
const std::string global = "{name=\"global-parameter\", type=1, value=true}";

// Builds a one-channel curve. `more` is spliced in right after "easing=0", so it must begin with
// ", ". In the cases below, interpolation 0 gives nothing, 1 is cubic with an easing, 2 is step, 3
// is linear and 4 is Catmull-Rom.
std::string curve(int interpolation, const std::string& keys, const std::string& more = "") {
    return fmt::format("anim = {{interpolation={}, easing=0{}, channels=[{{keys=[{}]}}]}}\n", interpolation, more,
                       keys);
}
// Rises from 0 at 0 s to 10 at 1 s. Linear reads give 2.5 at 0.25 s, and after the last key they
// hold at 10 unless a repeat is set.
const std::string ramp = "{time=0.0, value=0.0}, {time=1.0, value=10.0}";
// A Lua pattern whose matching once nested 300000 calls deep and overflowed the C stack.
const std::string deep_pattern = "string.find(string.rep('a', 300000), string.rep('a?', 300000))";
// Four keys on one straight line of slope 10. This gives Catmull-Rom neighbours on both sides, and
// past the last key it reads 22.734375 at 2.25 s.
const std::string line =
    "{time=0.0, value=0.0}, {time=1.0, value=10.0}, {time=2.0, value=20.0}, {time=3.0, value=30.0}";

// A linear curve with one list of keys per channel.
std::string channels(std::initializer_list<const char*> keys) {
    // Each channel gets "{keys=[...]}", separated by ", " except before the first. An empty string
    // gives a channel with no keys, "{keys=[]}".
    std::string list;
    for (const char* k : keys) list += fmt::format("{}{{keys=[{}]}}", list.empty() ? "" : ", ", k);
    // The interpolation is fixed at 3, so every channel built here is linear.
    return fmt::format("anim = {{interpolation=3, easing=0, channels=[{}]}}\n", list);
}
// At the frames' engine times 0.25, 0.5, 1 and 2.25: falls gives 3, 2, 0, 0; seven 7; rises 5, 10, 20, 20.
const char* const falls = "{time=0.0, value=4.0}, {time=1.0, value=0.0}";
// A single key, so the channel reads 7 at every time.
const char* const seven = "{time=0.0, value=7.0}";
const char* const rises = "{time=0.0, value=0.0}, {time=1.0, value=20.0}";

// A stored value of the parameter `name`: its setting of the same name.
std::string stored(const std::string& name, int type, const std::string& value) {
    // For example, stored("vec", op_var_type_float3, "{x=1.0, y=2.0, z=3.0}") gives the setting
    // named vec whose value is that table.
    return fmt::format("{{name=\"{}\", type={}, value={}}}", name, type, value);
}

// Wraps an expression as the plain tick form, whose only argument is the time t.
std::string tick(const std::string& expression) {
    // The expression is pasted in unchecked, so a broken one surfaces as a load error of the
    // script.
    return "function tick(t) return " + expression + " end\n";
}

// Engine and local times of the frames every parameter runs through; the fourth repeats the third.
const frame_t frames[] = {{0.25f, 0.1f}, {0.5f, 0.2f}, {1.0f, 0.3f}, {1.0f, 0.3f}, {2.25f, 0.4f}};

// One parameter of the shared production, paired with the texts its sink must show.
struct production_case_t {
    param_case_t param;
    // Holds one entry per frame in `frames`, so there are five, including the repeated frame,
    // which must show its cached value again.
    std::vector<std::string> expected;  // what its sink holds after each frame
};

// Gives one copy of `value` for each of the five frames.
std::vector<std::string> every_frame(const char* value) {
    return std::vector<std::string>(std::size(frames), value);
}

// A parameter in "Value" mode with its stored value (in the project's form) and its text.
production_case_t stored_case(const std::string& name, int type, const std::string& value, const char* expected) {
    // Evaluation mode 0 plus the stored setting under the parameter's own name, so the sink shows
    // the stored value, unchanged, on every frame.
    return {{name, type, mode(0) + ", " + stored(name, type, value)}, every_frame(expected)};
}

template <typename T>
std::shared_ptr<T> find(datamodel_t& datamodel, const std::string& name) {
    // Searches only the ops that get_ops(0) returns, and returns at the first name match. If that
    // op has a different type, the cast yields null rather than the search moving on.
    for (const auto& op : datamodel.get_ops(0)) {
        if (op->name == name) return std::dynamic_pointer_cast<T>(op);
    }
    return nullptr;
}

std::vector<production_case_t> production_cases() {
    // The float type is the most common one below, so it gets a short alias.
    const auto f = op_var_type_float;
    // All cases load into one production and run the same frames. Reference cases may therefore
    // name other cases; ref_linear, for example, follows the parameter "linear".
    return {
        // Value
        {{"value", f, mode(0) + ", {name=\"value\", type=6, value=2.5}"}, {"2.5", "2.5", "2.5", "2.5", "2.5"}},
        // Animated: each interpolation, easings, repeats, kinds, local time
        {{"linear", f, mode(1), curve(3, ramp)}, {"2.5", "5", "10", "10", "10"}},
        {{"step", f, mode(1), curve(2, ramp)}, {"0", "0", "0", "0", "10"}},
        {{"cubic_in", f, mode(1), curve(1, ramp, ", easing=1")}, {"0.15625", "1.25", "10", "10", "10"}},
        {{"cubic_in_out", f, mode(1), curve(1, ramp, ", easing=3")}, {"0.625", "5", "10", "10", "10"}},
        {{"loop", f, mode(1), curve(3, ramp, ", repeat=1")}, {"2.5", "5", "0", "0", "2.5"}},
        {{"ping_pong", f, mode(1), curve(3, ramp, ", repeat=2")}, {"2.5", "5", "10", "10", "2.5"}},
        {{"catmull_rom", f, mode(1), curve(4, line)}, {"1.796875", "4.375", "10", "10", "22.734375"}},
        {{"none", f, mode(1), curve(0, ramp)}, {"0", "0", "0", "0", "0"}},
        {{"no_keys", f, mode(1), "anim = {interpolation=3}\n"}, {"0", "0", "0", "0", "0"}},
        {{"int_curve", op_var_type_int, mode(1), curve(3, ramp)}, {"3", "5", "10", "10", "10"}},
        {{"bool_curve", op_var_type_bool, mode(1),
          "anim = {channels=[{keys=[{time=0.0, value=-1.0}, {time=1.0, value=1.0}]}]}\n"},
         {"false", "false", "true", "true", "true"}},
        {{"pair_curve", op_var_type_float2, mode(1), curve(3, ramp)},
         {"(2.5, 0)", "(5, 0)", "(10, 0)", "(10, 0)", "(10, 0)"}},
        {{"color_curve", op_var_type_color, mode(1), curve(3, ramp)},
         {"(2.5, 0, 0, 1)", "(5, 0, 0, 1)", "(10, 0, 0, 1)", "(10, 0, 0, 1)", "(10, 0, 0, 1)"}},
        // No key in any channel: the zero value of the type, a colour's alpha 0 included. (The
        // curve's own default, alpha 1, only fills the channels beside a keyed one.)
        {{"color_no_keys", op_var_type_color, mode(1), "anim = {interpolation=3}\n"}, every_frame("(0, 0, 0, 0)")},
        {{"color_empty_channels", op_var_type_color, mode(1), channels({"", "", "", ""})}, every_frame("(0, 0, 0, 0)")},
        {{"float4_no_keys", op_var_type_float4, mode(1), channels({"", "", "", ""})}, every_frame("(0, 0, 0, 0)")},
        {{"int2_no_keys", op_var_type_int2, mode(1), "anim = {interpolation=2}\n"}, every_frame("(0, 0)")},
        {{"local", f, mode(1) + ", " + local_time, curve(3, ramp)}, {"1", "2", "3", "3", "4"}},
        // Script
        {{"double", f, mode(3), "", tick("2 * t")}, {"0.5", "1", "2", "2", "4.5"}},
        {{"double_local", f, mode(3) + ", " + local_time, "", tick("2 * t")}, {"0.2", "0.4", "0.6", "0.6", "0.8"}},
        {{"times", op_var_type_float3, mode(3), "",
          "function tick_ex(s) return float3.new(s.t, s.engine_time, s.dt * 60) end"},
         {"(0.1, 0.25, 1)", "(0.2, 0.5, 1)", "(0.3, 1, 1)", "(0.3, 1, 1)", "(0.4, 2.25, 1)"}},
        {{"counter", op_var_type_int, mode(3), "",
          "function init(s) s.count = 10 * s.engine_time end\n"
          "function tick_ex(s) s.count = s.count + 1 return s.count end"},
         {"3", "4", "5", "5", "6"}},
        {{"tick_wins", f, mode(3), "",
          "function init(s) state = s end\nfunction tick(t) return state.system_time end\n"
          "function tick_ex(s) return -1 end"},
         {"1.25", "1.5", "2", "2", "3.25"}},
        {{"third_fails", f, mode(3), "",
          "local n = 0\nfunction tick(t) n = n + 1 if n == 3 then error('third call') end return 10 * n end"},
         {"10", "20", "20", "20", "0"}},
        {{"init_fails", f, mode(3) + ", {name=\"init_fails\", type=6, value=7}", "",
          "function init(s) error('no init') end\nfunction tick(t) return 1 end"},
         {"7", "0", "0", "0", "0"}},
        {{"missing_script", f, mode(3), "curr-script = \"/scripts/nothing_here.lua\"\n"}, {"0", "0", "0", "0", "0"}},
        // A pattern of 150 items matches; the deep one fails as a script error.
        {{"deep_pattern", f, mode(3), "",
          "local n = 0\nfunction tick(t)\n  n = n + 1\n  if n == 2 then " + deep_pattern +
              " end\n  return select(2, string.find(string.rep('a', 150), string.rep('a?', 150)))\nend"},
         {"150", "150", "0", "0", "0"}},
        {{"exits", f, mode(3), "", tick("os.exit(3)")}, {"0", "0", "0", "0", "0"}},
        {{"state_trap", f, mode(3), "",
          "function tick_ex(s)\n"
          "  for k in pairs(s) do rawset(s, k, nil) end\n"
          "  setmetatable(s, {__newindex = function() error('read only') end})\n"
          "  return 5\n"
          "end"},
         {"5", "5", "0", "0", "0"}},
        {{"swapped_metatable", op_var_type_float2, mode(3), "",
          "function tick(t)\n"
          "  local v = float2.new(1, 2)\n"
          "  debug.setmetatable(v, debug.getmetatable(float3.new(0, 0, 0)))\n"
          "  return v\n"
          "end"},
         {"(1, 2)", "(1, 2)", "(1, 2)", "(1, 2)", "(1, 2)"}},
        // The vector, int vector and colour types: stored values, a curve per channel, scripts that
        // compute with vectors
        stored_case("int2_value", op_var_type_int2, "{x=1, y=-2}", "(1, -2)"),
        stored_case("int3_value", op_var_type_int3, "{x=1, y=2, z=3}", "(1, 2, 3)"),
        stored_case("int4_value", op_var_type_int4, "{x=1, y=2, z=3, w=-4}", "(1, 2, 3, -4)"),
        stored_case("float2_value", op_var_type_float2, "{x=0.5, y=-1.5}", "(0.5, -1.5)"),
        stored_case("float4_value", op_var_type_float4, "{x=0.5, y=1.0, z=2.0, w=4.0}", "(0.5, 1, 2, 4)"),
        stored_case("color_value", op_var_type_color, "{r=1.0, g=0.5, b=0.25, a=0.5}", "(1, 0.5, 0.25, 0.5)"),
        {{"int2_keys", op_var_type_int2, mode(1), channels({falls, rises})},
         {"(3, 5)", "(2, 10)", "(0, 20)", "(0, 20)", "(0, 20)"}},
        {{"int3_keys", op_var_type_int3, mode(1), channels({falls, seven, rises})},
         {"(3, 7, 5)", "(2, 7, 10)", "(0, 7, 20)", "(0, 7, 20)", "(0, 7, 20)"}},
        {{"int4_keys", op_var_type_int4, mode(1), channels({falls, seven, rises, falls})},
         {"(3, 7, 5, 3)", "(2, 7, 10, 2)", "(0, 7, 20, 0)", "(0, 7, 20, 0)", "(0, 7, 20, 0)"}},
        {{"float2_keys", op_var_type_float2, mode(1), channels({falls, rises})},
         {"(3, 5)", "(2, 10)", "(0, 20)", "(0, 20)", "(0, 20)"}},
        {{"float4_keys", op_var_type_float4, mode(1), channels({ramp.c_str(), falls, seven, rises})},
         {"(2.5, 3, 7, 5)", "(5, 2, 7, 10)", "(10, 0, 7, 20)", "(10, 0, 7, 20)", "(10, 0, 7, 20)"}},
        {{"color_keys", op_var_type_color, mode(1), channels({ramp.c_str(), falls, seven, rises})},
         {"(2.5, 3, 7, 5)", "(5, 2, 7, 10)", "(10, 0, 7, 20)", "(10, 0, 7, 20)", "(10, 0, 7, 20)"}},
        {{"float2_script", op_var_type_float2, mode(3), "", tick("2 * float2.new(t, 1) - float2.new(0, 3)")},
         {"(0.5, -1)", "(1, -1)", "(2, -1)", "(2, -1)", "(4.5, -1)"}},
        {{"float3_script", op_var_type_float3, mode(3), "",
          tick("float3.new(t, 0, 0):cross(float3.new(0, 1, 0)) - float3.new(0, 0, 2 - float3.new(0, 3, 4):length())")},
         {"(0, 0, 3.25)", "(0, 0, 3.5)", "(0, 0, 4)", "(0, 0, 4)", "(0, 0, 5.25)"}},
        {{"float4_script", op_var_type_float4, mode(3), "",
          tick("float4.new(t, 0, 0, 1) + 2 * float4.new(0, t, 0, 0)")},
         {"(0.25, 0.5, 0, 1)", "(0.5, 1, 0, 1)", "(1, 2, 0, 1)", "(1, 2, 0, 1)", "(2.25, 4.5, 0, 1)"}},
        {{"color_script", op_var_type_color, mode(3), "",
          "function tick(t) local c = color.new(t, 0, 1) c.g = 2 * c.r c.a = 0.5 return c end"},
         {"(0.25, 0.5, 1, 0.5)", "(0.5, 1, 1, 0.5)", "(1, 2, 1, 0.5)", "(1, 2, 1, 0.5)", "(2.25, 4.5, 1, 0.5)"}},
        // Reference
        {{"ref_linear", f, mode(4), "ref = {ref:linear}\n"}, {"2.5", "5", "10", "10", "10"}},
        {{"ref_local", f, mode(4), "ref = {ref:local}\n"}, {"1", "2", "3", "3", "4"}},
        {{"ref_script", f, mode(4), "ref = {ref:double}\n"}, {"0.5", "1", "2", "2", "4.5"}},
        {{"ref_nothing", f, mode(4)}, {"0", "0", "0", "0", "0"}},
        {{"ref_cycle_a", f, mode(4), "ref = {ref:ref_cycle_b}\n"}, {"0", "0", "0", "0", "0"}},
        {{"ref_cycle_b", f, mode(4), "ref = {ref:ref_cycle_a}\n"}, {"0", "0", "0", "0", "0"}},
        {{"ref_self", f, mode(4), "ref = {ref:ref_self}\n"}, {"0", "0", "0", "0", "0"}},
        {{"ref_int3", op_var_type_int3, mode(4), "ref = {ref:int3_value}\n"}, every_frame("(1, 2, 3)")},
        {{"ref_int4", op_var_type_int4, mode(4), "ref = {ref:int4_keys}\n"},
         {"(3, 7, 5, 3)", "(2, 7, 10, 2)", "(0, 7, 20, 0)", "(0, 7, 20, 0)", "(0, 7, 20, 0)"}},
        {{"ref_float2", op_var_type_float2, mode(4), "ref = {ref:float2_script}\n"},
         {"(0.5, -1)", "(1, -1)", "(2, -1)", "(2, -1)", "(4.5, -1)"}},
        // A colour and a vector of its size stand for each other.
        {{"ref_color_as_float3", op_var_type_float3, mode(4), "ref = {ref:color_value}\n"},
         every_frame("(1, 0.5, 0.25)")},
        {{"ref_float4_as_color", op_var_type_color, mode(4), "ref = {ref:float4_value}\n"},
         every_frame("(0.5, 1, 2, 4)")},
        // Other modes, and a global parameter on local time (the engine's local time is 0)
        {{"mode_7", f, mode(7) + ", {name=\"mode_7\", type=6, value=3}"}, {"0", "0", "0", "0", "0"}},
        {{"mode_7_color", op_var_type_color, mode(7)},
         {"(0, 0, 0, 0)", "(0, 0, 0, 0)", "(0, 0, 0, 0)", "(0, 0, 0, 0)", "(0, 0, 0, 0)"}},
        {{"global_local", f, mode(1) + ", " + local_time + ", " + global, curve(3, ramp, ", repeat=0")},
         {"0", "0", "0", "0", "0"}},
        {{"global_engine", f, mode(1) + ", " + global, curve(3, ramp)}, {"2.5", "5", "10", "10", "10"}},
    };
}

// Loads every case at once, plays all the frames, and only then reads the sinks. A case that
// failed or looped can therefore not stop the others from being checked.
TEST(op_parameter, every_mode_of_a_loaded_production) {
    const auto cases = production_cases();
    // Only the parameter halves go to the production; the expected texts stay in `cases` for the
    // checks.
    std::vector<param_case_t> params;
    for (const auto& c : cases) params.push_back(c.param);
    sink_kind_t sinks;
    production_t production(params);
    // Created before the load, so it also captures load-time messages such as the init failure and
    // the reference cycles.
    log_capture_t capture;

    auto loaded = production.load();
    // On a failed load, the loader's own message is printed with the assertion.
    ASSERT_TRUE(loaded) << loaded.error();
    auto& datamodel = *loaded;

    // Every parameter sees the same five (engine, local) times, in order. The fourth frame repeats
    // the third's time.
    for (const auto& frame : frames) run_frame(*datamodel, frame);

    for (const auto& c : cases) {
        // The production names each parameter's sink "s_" followed by the parameter's name.
        auto sink = find<op_sink_t>(*datamodel, "s_" + c.param.name);
        ASSERT_TRUE(sink) << c.param.name;
        // Exactly one value per frame: a frame whose time repeats still hands on a value, the
        // cached one.
        ASSERT_EQ(sink->seen.size(), std::size(frames)) << c.param.name;
        for (std::size_t i = 0; i < std::size(frames); ++i) {
            // For example, cubic_in at 0.25 s gives 0.25³ · 10 = 0.15625, and counter starts from
            // 10 · 0.25 = 2.5 plus 1 = 3.5, which is handed on as the int 3.
            EXPECT_EQ(text(sink->seen[i]), c.expected[i]) << c.param.name << ", frame " << i;
        }
    }

    // Each failure is logged once, in the scripts' words; nothing ended the process.
    const auto count = [&](const std::string& part) {
        // Counts captured lines whose message contains `part`. The checks rely on these counts to
        // show that each failure was reported once and not once per frame.
        return std::count_if(capture.lines().begin(), capture.lines().end(),
                             [&](const captured_line_t& line) { return line.message.find(part) != std::string::npos; });
    };
    // These four break in a tick call. The failing frame hands on the previous value, and every
    // later frame gives 0.
    EXPECT_EQ(count("Error calling op script tick: "), 4);  // third_fails, deep_pattern, exits, state_trap
    EXPECT_EQ(count("Error calling op script tick: /scripts/third_fails.lua:2: third call\nstack traceback:"), 1);
    // os.exit is not reachable from a script: calling it is a Lua error, and the process keeps
    // running.
    EXPECT_EQ(count("attempt to call field 'exit' (a nil value)"), 1);
    EXPECT_EQ(count("Error calling op script init: /scripts/init_fails.lua:1: no init"), 1);
    EXPECT_EQ(count("Error calling op script tick: /scripts/deep_pattern.lua:4: pattern too complex\nstack traceback:"),
              1);
    // The ring of ref_cycle_a and ref_cycle_b gives one message, and ref_self gives the other.
    EXPECT_EQ(count("is reached again through its own references"), 2);  // one cycle, and the self reference
    // The missing script is not logged under this text at play time; its error is kept in the
    // script's error_text, as a later test shows.
    EXPECT_EQ(count("Script file not found"), 0);
}

// Sync tracks by name, each a ramp of its own slope: value = slope * seconds.
class fake_rocket_t : public rocket_manager_t {
public:
    // Takes no track data: the slopes are set directly by the test.
    std::expected<void, std::string> load(const serial::value_t&) override { return {}; }
    void update() override {}
    // Records every name asked for, so the test can count reads. A name with no slope reads 0,
    // which is why rk_missing shows 0 instead of its stored 4.
    float get_track_value(const std::string& name, float seconds) override {
        asked.push_back(name);
        const auto found = slopes.find(name);
        return found == slopes.end() ? 0.0f : found->second * seconds;
    }
    // Only float, int and float2 are answered. Any other type gets the empty value, which is how
    // the colour keeps its stored value.
    void get_var_value(op_var_value_t& out, const std::string& name, int var_type, float seconds) override {
        switch (var_type) {
            case op_var_type_float:
                out = op_var_value_t(get_track_value(name, seconds));
                break;
            case op_var_type_int:
                // The cast truncates toward zero, so rk_int with slope 4 gives 1, 2, 4 and 9 at
                // the four times.
                out = op_var_value_t(static_cast<int32_t>(get_track_value(name, seconds)));
                break;
            case op_var_type_float2:
                // A float2 reads two tracks, name.x and name.y. With slopes 1 and -1, at 0.25 s
                // that is (0.25, -0.25).
                out = op_var_value_t(
                    float2(get_track_value(name + ".x", seconds), get_track_value(name + ".y", seconds)));
                break;
            default:
                out = op_var_value_t();
                break;
        }
    }
    std::map<std::string, float> slopes;
    std::vector<std::string> asked;
};

// "Rocket" mode reads the sync tracks named "{first consumer}:{name}" ("Global:{name}" for a
// global parameter); a colour has no track and keeps its value; without a manager nothing changes.
TEST(op_parameter, rocket_mode_reads_the_sync_tracks) {
    // Local to the test, so the global pointer must be restored before it goes out of scope.
    fake_rocket_t rocket;
    rocket.slopes = {{"s_rk:rk", 10.0f},
                     {"s_rk2:rk2.x", 1.0f},
                     {"s_rk2:rk2.y", -1.0f},
                     {"s_rk_int:rk_int", 4.0f},
                     {"Global:rk_global", 100.0f}};
    // The manager is a process-wide global, so the previous one is saved and put back at the end.
    rocket_manager_t* const saved = g_rocket_manager;
    g_rocket_manager = &rocket;

    sink_kind_t sinks;
    production_t production({{"rk", op_var_type_float, mode(2)},
                             {"rk2", op_var_type_float2, mode(2)},
                             {"rk_int", op_var_type_int, mode(2)},
                             {"rk_color", op_var_type_color,
                              mode(2) + ", {name=\"rk_color\", type=10, value={r=1.0, g=0.5, b=0.25, a=1.0}}"},
                             {"rk_missing", op_var_type_float, mode(2) + ", {name=\"rk_missing\", type=6, value=4.0}"},
                             {"rk_global", op_var_type_float, mode(2) + ", " + global}});
    // The sync track names are fixed during the load, from the links to the sinks.
    auto loaded = production.load();
    ASSERT_TRUE(loaded) << loaded.error();
    auto& datamodel = *loaded;
    for (const auto& frame : frames) run_frame(*datamodel, frame);
    // A sixth frame with no manager: every parameter repeats its last value. For rk that is 22.5
    // again at 3 s instead of 30.
    g_rocket_manager = nullptr;
    run_frame(*datamodel, {3.0f, 0.0f});
    // Restored before any assertion can end the test early.
    g_rocket_manager = saved;

    // Six values each: the five frames plus the frame played with no manager.
    const std::pair<const char*, std::vector<std::string>> expected[] = {
        {"rk", {"2.5", "5", "10", "10", "22.5", "22.5"}},
        {"rk2", {"(0.25, -0.25)", "(0.5, -0.5)", "(1, -1)", "(1, -1)", "(2.25, -2.25)", "(2.25, -2.25)"}},
        {"rk_int", {"1", "2", "4", "4", "9", "9"}},
        {"rk_color",
         {"(1, 0.5, 0.25, 1)", "(1, 0.5, 0.25, 1)", "(1, 0.5, 0.25, 1)", "(1, 0.5, 0.25, 1)", "(1, 0.5, 0.25, 1)",
          "(1, 0.5, 0.25, 1)"}},
        {"rk_missing", {"0", "0", "0", "0", "0", "0"}},
        {"rk_global", {"25", "50", "100", "100", "225", "225"}},
    };
    for (const auto& [name, values] : expected) {
        auto sink = find<op_sink_t>(*datamodel, std::string("s_") + name);
        // One check covers both a missing sink and a wrong number of values, and reports the
        // parameter's name.
        ASSERT_TRUE(sink && sink->seen.size() == values.size()) << name;
        for (std::size_t i = 0; i < values.size(); ++i) {
            EXPECT_EQ(text(sink->seen[i]), values[i]) << name << ", frame " << i;
        }
    }
    // The track name is "{first consumer}:{name}", without the .x/.y suffix that the float2 reads
    // add.
    EXPECT_EQ(find<op_parameter_t>(*datamodel, "rk2")->track_name, "s_rk2:rk2");
    EXPECT_EQ(find<op_parameter_t>(*datamodel, "rk_global")->track_name, "Global:rk_global");
    // One read per distinct time: the repeated frame asked nothing.
    EXPECT_EQ(std::count(rocket.asked.begin(), rocket.asked.end(), "s_rk:rk"), 4);
}

// The same with the player's own manager and track files carried in the project.
TEST(op_parameter, rocket_mode_with_the_project_track_files) {
    // Track files as hex text: a key count, then (row, value, interpolation) keys. 20 rows per
    // second: a linear ramp from 0 at 0 s to 10 at 1 s; and a constant 7.
    const std::string ramp =
        "02000000"
        "00000000"
        "00000000"
        "01"
        "14000000"
        "00002041"
        "01";
    // A single key, so this track reads the same value at every time.
    const std::string seven =
        "01000000"
        "00000000"
        "0000e040"
        "00";
    // Writes one [[rocket.tracks]] TOML entry whose name is the track file's path under "ROCKET"
    // and whose data is the hex text.
    const auto entry = [](const std::string& track, const std::string& hex) {
        return "[[rocket.tracks]]\nname = \"" + track_file_path("ROCKET", track) + "\"\ndata = \"" + hex + "\"\n";
    };
    // Both halves of rk2 get files, the y half with the constant track. The colour and global
    // cases are left out here.
    auto tracks = serial::toml_parse_string(entry("s_rk:rk", ramp) + entry("s_rk2:rk2.x", ramp) +
                                            entry("s_rk2:rk2.y", seven) + entry("s_rk_int:rk_int", ramp));
    ASSERT_TRUE(tracks);
    // The player's own manager replaces the fake. It must load the "rocket" table before any frame
    // reads from it.
    auto made = create_rocket_manager();
    ASSERT_TRUE(made) << made.error();
    std::unique_ptr<rocket_manager_t> manager(*made);
    // The parsed "rocket" object carries the tracks array built by `entry`.
    ASSERT_TRUE(manager->load(*(*tracks)->get_object("rocket")));
    rocket_manager_t* const saved = g_rocket_manager;
    // As in the previous test, the global is swapped in for the frames only.
    g_rocket_manager = manager.get();

    sink_kind_t sinks;
    production_t production({{"rk", op_var_type_float, mode(2)},
                             {"rk2", op_var_type_float2, mode(2)},
                             {"rk_int", op_var_type_int, mode(2)}});
    auto loaded = production.load();
    ASSERT_TRUE(loaded) << loaded.error();
    auto& datamodel = *loaded;
    for (const auto& frame : frames) run_frame(*datamodel, frame);
    // Restored right after the frames, before the checks, so a failed assertion cannot leave it
    // set.
    g_rocket_manager = saved;

    const std::pair<const char*, std::vector<std::string>> expected[] = {
        {"rk", {"2.5", "5", "10", "10", "10"}},
        {"rk2", {"(2.5, 7)", "(5, 7)", "(10, 7)", "(10, 7)", "(10, 7)"}},
        {"rk_int", {"2", "5", "10", "10", "10"}},
    };
    for (const auto& [name, values] : expected) {
        auto sink = find<op_sink_t>(*datamodel, std::string("s_") + name);
        ASSERT_TRUE(sink && sink->seen.size() == values.size()) << name;
        for (std::size_t i = 0; i < values.size(); ++i) {
            EXPECT_EQ(text(sink->seen[i]), values[i]) << name << ", frame " << i;
        }
    }
}

TEST(op_parameter, script_loading_failures_are_logged_at_load) {
    // Each case writes a script file, loads it through a bare parameter named "p", and checks
    // whether it is enabled and what was logged.
    struct load_case_t {
        const char* name;
        std::string script;
        // When set, it must appear inside the one logged line.
        const char* logged;  // empty: nothing from the loader
        bool enabled;
    };
    const load_case_t cases[] = {
        {"fine", tick("1"), "", true},
        {"syntax", "function tick(t) return t +", "Op script loaded with error: /scripts/syntax.lua:1:", false},
        {"top_error", "error('at load')", "Op script loaded with error: /scripts/top_error.lua:1: at load", false},
        {"init_only", "function init(s) print('never') end", "Unable to find a tick or tick_ex function in op script",
         false},
        {"not_functions", "tick = 5", "", true},
        {"bytecode", std::string("\x1bLuaQ\0\1\4\10\4\10\0", 12), "binary chunks are refused", false},
        {"deep_pattern", deep_pattern + "\n" + tick("1"),
         "Op script loaded with error: /scripts/deep_pattern.lua:1: pattern too complex", false},
    };
    // A fresh production per case gives each script file its own project to be found in.
    for (const auto& c : cases) {
        production_t production({});
        production.write_file(std::string("scripts/") + c.name + ".lua", c.script);
        log_capture_t capture;
        op_parameter_t parameter("p");
        // load_script is called directly, with no production load and no frames, so only messages
        // from the loader itself can appear.
        auto script = parameter.load_script(path_utils::path_t(std::string("/scripts/") + c.name + ".lua"));
        // `enabled` tells whether the script can be called at all.
        EXPECT_EQ(script->enabled, c.enabled) << c.name;
        const std::string logged = c.logged;
        std::vector<std::string> lines;
        for (const auto& line : capture.lines()) {
            // "p script" matches inside both "Op script" and "op script", so the filter picks up
            // the loader's messages and skips any others in the capture.
            if (line.message.find("p script") != std::string::npos) lines.push_back(line.message);
        }
        if (logged.empty()) {
            EXPECT_TRUE(lines.empty()) << c.name;
        } else {
            // Exactly one line, so a failure must not be reported twice.
            ASSERT_EQ(lines.size(), 1u) << c.name;
            EXPECT_NE(lines[0].find(logged), std::string::npos) << c.name << ": " << lines[0];
        }
    }

    production_t production({});
    op_parameter_t parameter("p");
    log_capture_t capture;
    // A missing file gives a disabled script whose error_text holds the message, and nothing is
    // logged.
    auto missing = parameter.load_script(path_utils::path_t("/scripts/missing.lua"));
    EXPECT_FALSE(missing->enabled);
    EXPECT_EQ(missing->error_text, "Script file not found: /scripts/missing.lua");
    // The missing file produced none of the loader's messages.
    for (const auto& line : capture.lines())
        EXPECT_EQ(line.message.find("p script"), std::string::npos) << line.message;
}

// A script's result converted to the parameter's type.
TEST(param_helpers, script_results_by_type) {
    // One case per script result: the parameter's type, the Lua expression its tick returns, and
    // the sink's expected text.
    struct conversion_case_t {
        int type;
        const char* expression;
        const char* expected;
    };
    // Ints truncate toward zero (2.7 to 2), clamp to the int32 range (1e300 to 2147483647), and
    // make NaN 0. Strings are not coerced, and any value of another vector type gives that type's
    // zero value.
    const conversion_case_t cases[] = {
        {op_var_type_int, "2.7", "2"},
        {op_var_type_int, "-2.7", "-2"},
        {op_var_type_int, "3", "3"},
        {op_var_type_int, "'3'", "0"},
        {op_var_type_int, "1e300", "2147483647"},
        {op_var_type_int, "-1e300", "-2147483648"},
        {op_var_type_int, "0/0", "0"},
        // Whole numbers beyond a float's 24 bits stay exact; any other goes through float.
        {op_var_type_int, "16777217", "16777217"},
        {op_var_type_int, "-16777217", "-16777217"},
        {op_var_type_int, "2147483647", "2147483647"},
        {op_var_type_int, "16777217.5", "16777218"},
        {op_var_type_bool, "true", "true"},
        {op_var_type_bool, "1", "false"},
        {op_var_type_float, "'2'", "0"},
        {op_var_type_float, "nil", "0"},
        {op_var_type_float, "{}", "0"},
        {op_var_type_color, "color.new(1, 0, 0)", "(1, 0, 0, 1)"},
        {op_var_type_color, "float4.new(1, 0, 0, 1)", "(0, 0, 0, 0)"},
        {op_var_type_float3, "float3.new(1, 2, 3)", "(1, 2, 3)"},
        {op_var_type_float4, "float3.new(1, 2, 3)", "(0, 0, 0, 0)"},
        {op_var_type_float2, "newproxy()", "(0, 0)"},
        {op_var_type_int2, "float2.new(1, 2)", "(0, 0)"},
        {op_var_type_int3, "float3.new(1, 2, 3)", "(0, 0, 0)"},
        {op_var_type_int4, "float4.new(1, 2, 3, 4)", "(0, 0, 0, 0)"},
        {op_var_type_float2, "float3.new(1, 2, 3)", "(0, 0)"},
        {op_var_type_float4, "color.new(1, 2, 3)", "(0, 0, 0, 0)"},
    };
    std::vector<param_case_t> params;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // Each case becomes a Script-mode parameter named c0, c1, and so on, with its sink named
        // s_c0, s_c1, and so on.
        params.push_back({fmt::format("c{}", i), cases[i].type, mode(3), "", tick(cases[i].expression)});
    }
    sink_kind_t sinks;
    production_t production(params);
    auto loaded = production.load();
    ASSERT_TRUE(loaded) << loaded.error();
    auto& datamodel = *loaded;
    // One frame is enough: every tick here ignores t.
    run_frame(*datamodel, {1.0f, 1.0f});
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        auto sink = find<op_sink_t>(*datamodel, fmt::format("s_c{}", i));
        ASSERT_TRUE(sink && !sink->seen.empty());
        // The message names the expression, since the cases' names are only indexes.
        EXPECT_EQ(text(sink->seen.back()), cases[i].expected) << cases[i].expression;
    }
}

// Set-ups that load but cannot hand on what the project gives them: each says so once, however
// many frames it plays.
TEST(op_parameter, set_ups_that_play_wrong_warn_once) {
    // A parameter that loads but cannot hand on its value, together with the warning it must give.
    struct warning_case_t {
        param_case_t param;
        const char* warning;  // null: none of its own
        // Whether the production gives the parameter a sink. The odd type and the matrix have
        // none.
        bool sink;
    };
    const warning_case_t cases[] = {
        {{"odd", 99, mode(0)}, "Parameter odd has the unknown type 99: it hands on no value", false},
        {{"matrix", op_var_type_float4x4, mode(1), curve(3, ramp)},
         "Parameter matrix is a float4x4, which cannot be animated: its curve is ignored",
         false},
        {{"vec", op_var_type_float3, mode(0) + ", " + stored("vec", op_var_type_float3, "{x=1.0, y=2.0, z=3.0}")},
         nullptr,
         true},
        {{"by_vec", op_var_type_float, mode(4) + ", " + stored("by_vec", op_var_type_float, "5.0"),
          "ref = {ref:vec}\n"},
         "Parameter by_vec (float) refers to parameter vec (float3), whose values it cannot take: it gives the zero "
         "value",
         true},
        {{"nan", op_var_type_float, mode(3), "", tick("0 / 0")}, "Op script /scripts/nan.lua returned NaN", true},
        {{"nan_vector", op_var_type_float3, mode(3), "", tick("float3.new(1, 0 / 0, t)")},
         "Op script /scripts/nan_vector.lua returned NaN",
         true},
    };
    std::vector<param_case_t> params;
    for (const auto& c : cases) {
        params.push_back(c.param);
        // Overrides the production's default with this case's sink flag.
        params.back().sink = c.sink;
    }
    sink_kind_t sinks;
    production_t production(params);
    log_capture_t capture;
    auto loaded = production.load();
    ASSERT_TRUE(loaded) << loaded.error();
    for (const auto& frame : frames) run_frame(**loaded, frame);

    std::vector<std::string> warnings;
    for (const auto& line : capture.lines()) {
        // Only warnings count: the loader's information and error lines are left out.
        if (line.level == logger::WRN) warnings.push_back(line.message);
    }
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        if (c.warning) expected.push_back(c.warning);
    }
    // The warnings are sorted on both sides so their order does not matter. Exact equality still
    // makes any repeat over the five frames a failure.
    std::sort(warnings.begin(), warnings.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(warnings, expected);

    // What the consumers got meanwhile: the zero value in place of the stored 5; NaN as it came.
    const std::pair<const char*, const char*> last_values[] = {
        {"s_by_vec", "0"}, {"s_nan", "nan"}, {"s_nan_vector", "(1, nan, 2.25)"}};
    for (const auto& [sink_name, value] : last_values) {
        auto sink = find<op_sink_t>(**loaded, sink_name);
        ASSERT_TRUE(sink && !sink->seen.empty()) << sink_name;
        // The sign of a NaN is the processor's business.
        std::string got = text(sink->seen.back());
        // Removes the minus from every "-nan" so that both signs of NaN compare equal to "nan".
        for (auto at = got.find("-nan"); at != std::string::npos; at = got.find("-nan")) got.erase(at, 1);
        EXPECT_EQ(got, value) << sink_name;
    }
}

// A script that runs out of memory, as it loads or in a tick, leaves nothing of what it built for
// the rest of the show.
TEST(op_script, memory_of_a_script_that_ran_out_is_given_back) {
    // A Lua allocator with a 16 MiB budget. Growth past the cap returns null, which Lua reports as
    // "not enough memory". Shrinking and freeing always succeed.
    struct capped_t {
        std::size_t used = 0;
        std::size_t cap = std::size_t{16} << 20;
        // Follows the lua_Alloc contract: a new size of 0 frees the block, and any other size
        // reallocates it.
        static void* alloc(void* self, void* block, std::size_t old_size, std::size_t new_size) {
            auto& c = *static_cast<capped_t*>(self);
            if (new_size == 0) {
                std::free(block);
                // Freed memory is taken off the running total, so memory collected after the error
                // is counted as given back.
                c.used -= old_size;
                return nullptr;
            }
            // Only growth is checked: a shrink must never fail, or Lua would be left with a block
            // it cannot trust.
            if (new_size > old_size && c.used + (new_size - old_size) > c.cap) return nullptr;
            void* moved = std::realloc(block, new_size);
            // The total changes only when realloc succeeded. A failed move leaves the old block,
            // and the total, as they were.
            if (moved) c.used = c.used - old_size + new_size;
            return moved;
        }
    };
    // Appends up to 1e9 integers, far past the cap, so the loop always ends in a memory error.
    const std::string fill = "local t = {} for i = 1, 1e9 do t[i] = i end ";
    const std::pair<const char*, std::string> cases[] = {
        {"at load", fill + "function tick(t) return 1 end"},
        {"in a tick", "function tick(t) " + fill + "end"},
    };
    for (const auto& [when, script_text] : cases) {
        SCOPED_TRACE(when);
        capped_t memory;
        // The script gets the capped allocator and a budget of its own for each case.
        op_parameter_t::op_script_t script(&capped_t::alloc, &memory);
        lua_State* L = script.lua_state.get();
        ASSERT_TRUE(L);
        // The baseline in kilobytes, taken before the script's text is loaded.
        const int before = lua_gc(L, LUA_GCCOUNT, 0);
        log_capture_t capture;
        // The "=" chunk name makes Lua use "oom" as given in its messages.
        script.load_text(script_text, "=oom");
        // The "at load" case is already disabled here. The "in a tick" case loads and fails only
        // on its first call.
        if (script.enabled) {
            EXPECT_FALSE(script.tick(1.0f));
        }
        EXPECT_FALSE(script.enabled);
        // The error text is Lua's own memory message, with no location or traceback added.
        EXPECT_EQ(script.error_text, "not enough memory");
        // In kilobytes: the little a loaded script keeps, against the megabytes it had built.
        EXPECT_LT(lua_gc(L, LUA_GCCOUNT, 0), before + 64);
    }
}

// A parameter built by hand, feeding sinks with ranges.
struct ranged_graph_t {
    // The type must be set before post_init, which builds the value variable and helper for it.
    explicit ranged_graph_t(int type = op_var_type_float) : parameter(std::make_shared<op_parameter_t>("P")) {
        parameter->param_type = type;
    }
    std::shared_ptr<op_sink_t> add_sink(std::optional<float> min, std::optional<float> max) {
        // Sinks are named sink0, sink1, and so on, take the parameter's type, and carry optional
        // lower and upper bounds.
        auto sink = std::make_shared<op_sink_t>(fmt::format("sink{}", sinks.size()), parameter->param_type, min, max);
        EXPECT_TRUE(sink->post_init());
        sinks.push_back(sink);
        return sink;
    }
    // Call after every add_sink and before run: the links are made here, and the range comes from
    // the linked consumers.
    void finish() {
        ASSERT_TRUE(parameter->post_init());
        for (const auto& sink : sinks) link_slots(parameter->out_slot, sink->input());
    }
    std::pair<std::string, std::string> run(const op_var_value_t& stored) {
        // Sets the stored value, which the run then clamps into the range. The test reads it back
        // from value_var.
        parameter->value_var->set_value(stored);
        // A new time each run: the same time would hand on the cached value.
        parameter->begin_frame();
        // Times 1, 2, 3 and so on, one per call, so no run can fall on a cached time.
        parameter->execute(make_ctx({static_cast<float>(++runs), 0.0f}, 0.0f));
        op_var_value_t lo, hi;
        // "none" stands for a parameter with no range, whose value goes through unclamped.
        if (!parameter->param_helper->get_range(lo, hi)) return {"none", "none"};
        return {text(lo), text(hi)};
    }

    std::shared_ptr<op_parameter_t> parameter;
    std::vector<std::shared_ptr<op_sink_t>> sinks;
    int runs = 0;
};

TEST(param_helpers, range_is_the_intersection_of_the_consumers_and_the_local_range) {
    ranged_graph_t graph;
    auto wide = graph.add_sink(0.0f, 10.0f);
    graph.add_sink(5.0f, 20.0f);
    // A consumer with only one bound adds no constraint, so its minimum of 7 does not narrow the
    // range.
    graph.add_sink(7.0f, std::nullopt);  // one bound: contributes nothing
    graph.finish();
    // [0, 10] ∩ [5, 20] = [5, 10], so the stored 12 becomes 10, in the parameter and at the widest
    // sink alike.
    EXPECT_EQ(graph.run(op_var_value_t(12.0f)), std::make_pair(std::string("5"), std::string("10")));
    EXPECT_EQ(text(graph.parameter->value_var->get_value()), "10");
    EXPECT_EQ(text(wide->in->get_value()), "10");

    graph.parameter->use_local_range_var->set(true);
    // With the local range switched on but not yet set, the range stays [5, 10].
    EXPECT_EQ(graph.run(op_var_value_t(12.0f)), std::make_pair(std::string("5"), std::string("10")));
    graph.parameter->float_range_var->set({6.0f, 8.0f});
    // [5, 10] ∩ [6, 8] = [6, 8], so 12 now becomes 8.
    EXPECT_EQ(graph.run(op_var_value_t(12.0f)), std::make_pair(std::string("6"), std::string("8")));
    EXPECT_EQ(text(graph.parameter->value_var->get_value()), "8");
    // An empty intersection: above the maximum gives the maximum, else below the minimum the minimum.
    graph.parameter->float_range_var->set({30.0f, 40.0f});
    // [5, 10] ∩ [30, 40] leaves the minimum 30 above the maximum 10. 12 is above the maximum, so
    // it becomes 10.
    EXPECT_EQ(graph.run(op_var_value_t(12.0f)), std::make_pair(std::string("30"), std::string("10")));
    EXPECT_EQ(text(graph.parameter->value_var->get_value()), "10");

    ranged_graph_t open;
    open.add_sink(std::nullopt, 3.0f);
    open.finish();
    // A single upper bound gives no range, so 1000 is left as it is.
    EXPECT_EQ(open.run(op_var_value_t(1000.0f)), std::make_pair(std::string("none"), std::string("none")));
    EXPECT_EQ(text(open.parameter->value_var->get_value()), "1000");

    ranged_graph_t ints(op_var_type_int2);
    ints.add_sink(-5.0f, 5.0f);
    ints.finish();
    ints.parameter->use_local_range_var->set(true);
    ints.parameter->int_range_var->set({0, 100});
    // The int range [0, 100] meets the consumer's [-5, 5] in [0, 5], and each component is
    // clamped: (-9, 9) becomes (0, 5).
    EXPECT_EQ(ints.run(op_var_value_t(int2_t<int>(-9, 9))), std::make_pair(std::string("0"), std::string("5")));
    EXPECT_EQ(text(ints.parameter->value_var->get_value()), "(0, 5)");

    ranged_graph_t colors(op_var_type_color);
    colors.add_sink(std::nullopt, std::nullopt);
    colors.finish();
    // A colour's range is none even with a consumer, so 2 in red stays unclamped.
    EXPECT_EQ(colors.run(op_var_value_t(color(2.0f, 0.0f, 0.0f, 1.0f))),
              std::make_pair(std::string("none"), std::string("none")));
}

TEST(op_parameter, cache_holds_while_the_time_stays) {
    // An unbounded consumer, so no range can clamp the values checked here.
    ranged_graph_t graph;
    auto sink = graph.add_sink(std::nullopt, std::nullopt);
    graph.finish();
    auto& p = *graph.parameter;
    p.value_var->set_value(op_var_value_t(2.5f));
    const op_frame_ctx_t at_one = make_ctx({1.0f, 0.0f}, 0.0f);
    // The first evaluate at engine time 1 computes the value and caches it.
    EXPECT_EQ(text(p.evaluate(at_one)), "2.5");
    p.value_var->set_value(op_var_value_t(4.0f));
    p.evaluation_mode_var->set(op_parameter_t::evaluation_animated);
    // Same time, so the cached 2.5 comes back, although both the mode and the stored value have
    // changed since.
    EXPECT_EQ(text(p.evaluate(at_one)), "2.5");
    // A new time recomputes, now in Animated mode, where a curve without keys gives 0.
    EXPECT_EQ(text(p.evaluate(make_ctx({1.5f, 0.0f}, 0.0f))), "0");  // a curve without keys
}

TEST(op_parameter, track_names) {
    // No consumer: the anim path and the track name depend only on the global flag.
    auto global = std::make_shared<op_parameter_t>("Speed");
    global->param_type = op_var_type_float;
    ASSERT_TRUE(global->post_init());
    global->global_parameter_var->set(true);
    // Set after post_init, the global flag still takes effect: the names come from the current
    // flag.
    EXPECT_EQ(global->get_anim_path(), "Global/Speed");
    EXPECT_EQ(global->track_name, "Global:Speed");

    ranged_graph_t graph;
    // Replaces the graph's default parameter with one named "Speed", with no sinks added.
    graph.parameter = std::make_shared<op_parameter_t>("Speed");
    graph.parameter->param_type = op_var_type_float;
    auto bloom = std::make_shared<op_sink_t>("bloom", op_var_type_float);
    ASSERT_TRUE(bloom->post_init());
    ASSERT_TRUE(graph.parameter->post_init());
    // Without the global flag and with no consumer, there is no anim path.
    EXPECT_EQ(graph.parameter->get_anim_path(), "");
    link_slots(graph.parameter->out_slot, bloom->input());
    // With a consumer, the path and track name are built from that sink's name.
    EXPECT_EQ(graph.parameter->get_anim_path(), "bloom/Speed");
    EXPECT_EQ(graph.parameter->track_name, "bloom:Speed");
    graph.parameter->global_parameter_var->set(true);
    // Once it has a consumer, the flag no longer moves the anim path to Global.
    EXPECT_EQ(graph.parameter->get_anim_path(), "bloom/Speed");
}

TEST(op_parameter, types_without_a_value_path) {
    // Type 0, the two matrix types, and the unknown 99: none of them gets a value variable.
    for (const int type : {0, int{op_var_type_float3x3}, int{op_var_type_float4x4}, 99}) {
        auto p = std::make_shared<op_parameter_t>("odd");
        p->param_type = type;
        ASSERT_TRUE(p->post_init());
        EXPECT_EQ(p->value_var, nullptr);
        // Only float4x4 gets a helper, which is the only way a type here yields a value.
        EXPECT_EQ(p->param_helper != nullptr, type == op_var_type_float4x4);
        for (const int m : {0, 1, 2, 3, 4, 7}) {
            p->evaluation_mode_var->set(m);
            p->begin_frame();
            // Each mode executes at time m and is then evaluated at m + 0.5, so the evaluate
            // cannot be answered from the cache.
            p->execute(make_ctx({static_cast<float>(m), 0.0f}, 0.0f));
            const op_var_value_t value = p->evaluate(make_ctx({static_cast<float>(m) + 0.5f, 0.0f}, 0.0f));
            // A sync track has no matrix form: "Rocket" gives the empty value.
            const bool matrix = type == op_var_type_float4x4 && m != op_parameter_t::evaluation_rocket;
            // float4x4 gives a matrix in every mode except Rocket. Every other type gives the
            // empty value in every mode.
            EXPECT_EQ(text(value), matrix ? "matrix" : "none") << type << " mode " << m;
        }
    }
}

TEST(op_parameter, reference_to_an_operator_that_is_not_a_parameter) {
    sink_kind_t sinks;
    // Operator 12 is the sink of "target" (the parameters are 10 and 11).
    production_t production({{"target", op_var_type_float, mode(1), curve(3, ramp)},
                             {"by_ref", op_var_type_float, mode(4), "ref = {op-id={id=12}}\n"}});
    log_capture_t capture;
    auto loaded = production.load();
    ASSERT_TRUE(loaded) << loaded.error();
    auto& datamodel = *loaded;
    auto by_ref = find<op_parameter_t>(*datamodel, "by_ref");
    ASSERT_TRUE(by_ref);
    // An op that exists but is not a parameter is dropped from ref at load and warned about.
    EXPECT_EQ(by_ref->ref.lock(), nullptr);
    bool warned = false;
    for (const auto& line : capture.lines())
        warned = warned || line.message.find("which is not a parameter") != std::string::npos;
    EXPECT_TRUE(warned);
    // With no reference, the Reference mode gives the zero value.
    run_frame(*datamodel, {0.5f, 0.0f});
    EXPECT_EQ(text(by_ref->value_var->get_value()), "0");

    // An id that names no op at all fails the whole load, not just the one parameter.
    production_t broken({{"dangling", op_var_type_float, mode(4), "ref = {op-id={id=999}}\n"}});
    auto failed = broken.load();
    ASSERT_FALSE(failed);
    // The load error names the missing id.
    EXPECT_EQ(failed.error(), "Unable to find op for id: 999");
}

// Parameters that refer to each other in a ring go with their graph: a reference does not keep the
// parameter it names alive.
TEST(op_parameter, parameters_on_a_reference_cycle_are_freed_with_their_graph) {
    sink_kind_t sinks;
    production_t production({{"ring_a", op_var_type_float, mode(4), "ref = {ref:ring_b}\n"},
                             {"ring_b", op_var_type_float, mode(4), "ref = {ref:ring_a}\n"}});
    log_capture_t capture;
    auto loaded = production.load();
    ASSERT_TRUE(loaded) << loaded.error();
    // Weak pointers, so the test itself does not keep the parameters alive.
    std::weak_ptr<op_parameter_t> a = find<op_parameter_t>(**loaded, "ring_a");
    std::weak_ptr<op_parameter_t> b = find<op_parameter_t>(**loaded, "ring_b");
    ASSERT_FALSE(a.expired() || b.expired());
    // The ring really is set: ring_a's ref resolves to ring_b.
    ASSERT_EQ(a.lock()->ref.lock(), b.lock());
    // One frame, so the cycle is also evaluated before the graph is dropped.
    run_frame(**loaded, {0.5f, 0.0f});
    // Dropping the datamodel must free both parameters. If ref held them strongly, the ring would
    // keep both alive.
    loaded->reset();
    EXPECT_TRUE(a.expired());
    EXPECT_TRUE(b.expired());
}

}  // namespace
