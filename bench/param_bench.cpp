// Parameter benchmark (run by hand, Release build). Each run is one whole process, to be timed
// paired against another run:
//   param_bench frames <mode> <parameters> <frames>  one sink pulls each parameter, every frame at a
//                                                     new time; mode: value, animated, rocket,
//                                                     script, reference; 0 frames: the set-up alone
//   param_bench tick <calls>                          a scripted parameter's tick, <calls> times
//   param_bench pcall <calls>                         the same Lua function by a bare lua_pcall
//   param_bench bake <curves> <seconds>               spring tables of that many curves for a
//                                                     soundtrack of that length; 0 seconds: set-up

#include "anim/anim_curves.h"
#include "anim/rocket_manager.h"
#include "anim/sync_tracks.h"
#include "core/serializer_toml.h"
#include "ops/op_base.h"
#include "ops/op_factory.h"
#include "ops/op_parameter/op_parameter.h"
#include "ops/op_parameter/op_script.h"
#include "process_exit.h"
#include "script/lua_binding.h"
#include "script/lua_utils.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Doubles its argument. Script mode, "tick" and "pcall" all run this same Lua, so their times can
// be compared.
const char* const tick_script = "function tick(t) return t * 2 end\n";

// Has one float input, "In", linked to a parameter's output slot. Each execute adds the current
// value to sum, so the printed total depends on every value pulled.
class op_bench_sink_t final : public op_base_t {
public:
    explicit op_bench_sink_t(const std::string& name_) : op_base_t(op_kind_shader, name_) {}
    std::string get_type_name() const override { return "op_bench_sink"; }
    bool uses_triggers() const override { return false; }
    std::expected<void, std::string> post_init() override {
        in = add_var(var_desc_t<float>("In", 0.0f).with_range(-1e9f, 1e9f).with_input(&slot));
        return {};
    }
    void execute(const op_frame_ctx_t& ctx) override {
        op_base_t::execute(ctx);
        sum += in->value;
    }
    std::shared_ptr<op_var_float_t> in;
    std::shared_ptr<op_slot_input_value_t> slot;
    double sum = 0.0;
};

// The position in the list becomes the mode number. run_frames passes it on as the parameter's
// evaluation mode and compares it with op_parameter_t::evaluation_rocket, so the order has to
// follow those values. An unknown name gives -1, which leads to the usage text.
int mode_of(const char* name) {
    const char* const modes[] = {"value", "animated", "rocket", "script", "reference"};
    for (int i = 0; i < 5; ++i) {
        if (std::strcmp(name, modes[i]) == 0) return i;
    }
    return -1;
}

// The script is attached before post_init, and only in script mode. Any failure of post_init ends
// the process. Every mode gets the same linear curve through (0, 0), (1, 10), (2, -5) and (60, 3),
// so at t = 0.5 it gives 5.
std::shared_ptr<op_parameter_t> make_parameter(const std::string& name, int mode) {
    auto parameter = std::make_shared<op_parameter_t>(name);
    parameter->param_type = op_var_type_float;
    if (mode == op_parameter_t::evaluation_script) {
        parameter->script = std::make_shared<op_parameter_t::op_script_t>();
        parameter->script->load_text(tick_script, "@bench.lua");
    }
    if (!parameter->post_init()) std::exit(1);
    parameter->evaluation_mode_var->set(mode);
    parameter->anim->interpolation = anim_interpolation_linear;
    parameter->anim->channels[0].keys = {{0.0f, 0.0f}, {1.0f, 10.0f}, {2.0f, -5.0f}, {60.0f, 3.0f}};
    return parameter;
}

// For "rocket": one ramp track per parameter, named as its sink makes it ("s{i}:p{i}"), as the
// project carries them.
std::unique_ptr<rocket_manager_t> make_tracks(int count) {
    // Builds TOML text holding one [[rocket.tracks]] table per parameter. Its data is the byte
    // list written as lowercase hex, two digits per byte with the high nibble first.
    std::string text;
    for (int i = 0; i < count; ++i) {
        // Two keys of (row, value, linear): row 0 at 0, row 1200 (60 s) at 600.
        const unsigned char bytes[] = {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0xb0, 0x04, 0, 0, 0, 0, 0x16, 0x44, 1};
        static constexpr char digits[] = "0123456789abcdef";
        std::string hex;
        for (const unsigned char b : bytes) {
            // The byte 200 becomes "c8": 200 >> 4 = 12 picks 'c', and 200 & 15 = 8 picks '8'.
            hex += digits[b >> 4];
            hex += digits[b & 15];
        }
        // The track name combines sink "s{i}" with parameter "p{i}", so each parameter finds its
        // own track.
        text += "[[rocket.tracks]]\nname = \"" +
                track_file_path("ROCKET", "s" + std::to_string(i) + ":p" + std::to_string(i)) + "\"\ndata = \"" + hex +
                "\"\n";
    }
    auto parsed = serial::toml_parse_string(text);
    auto made = create_rocket_manager();
    if (!parsed || !made) std::exit(1);
    // The manager object that create_rocket_manager returns is owned from here by this unique_ptr.
    std::unique_ptr<rocket_manager_t> manager(*made);
    if (!manager->load(*(*parsed)->get_object("rocket"))) std::exit(1);
    return manager;
}

// In rocket mode the tracks are made and installed as g_rocket_manager before any parameter
// exists. Every parameter's ref points at the same animated target. With 0 frames, only the set-up
// runs.
int run_frames(int mode, int count, int frames) {
    std::unique_ptr<rocket_manager_t> tracks;
    if (mode == op_parameter_t::evaluation_rocket) {
        tracks = make_tracks(count);
        g_rocket_manager = tracks.get();
    }
    std::vector<std::shared_ptr<op_parameter_t>> parameters;
    std::vector<std::shared_ptr<op_bench_sink_t>> sinks;
    auto target = make_parameter("target", op_parameter_t::evaluation_animated);
    for (int i = 0; i < count; ++i) {
        auto parameter = make_parameter("p" + std::to_string(i), mode);
        parameter->ref = target;
        auto sink = std::make_shared<op_bench_sink_t>("s" + std::to_string(i));
        if (!sink->post_init()) return 1;
        link_slots(parameter->out_slot, sink->slot);
        parameters.push_back(parameter);
        sinks.push_back(sink);
    }
    op_frame_ctx_t ctx;
    for (int frame = 0; frame < frames; ++frame) {
        // Steps of 16,666,667 ns, about 60 frames a second. A 32-bit product would overflow from
        // frame 129 on (129 x 16,666,667 = 2,150,000,043), hence int64_t.
        ctx.engine_time = int64_t{frame} * 16666667;
        // Every frame begins the target, then each parameter, then each sink, before that sink
        // executes.
        target->begin_frame();
        for (const auto& parameter : parameters) parameter->begin_frame();
        for (const auto& sink : sinks) {
            sink->begin_frame();
            sink->execute(ctx);
        }
    }
    double sum = 0.0;
    for (const auto& sink : sinks) sum += sink->sum;
    std::printf("%d parameters, %d frames, sum %g\n", count, frames, sum);
    // Cleared before tracks goes out of scope, so the global does not outlive the manager.
    g_rocket_manager = nullptr;
    return 0;
}

// Calls the tick through op_script_t. Calls that return no result add nothing. The exit status
// reports whether the script is still enabled at the end.
int run_ticks(int calls) {
    op_parameter_t::op_script_t script;
    script.load_text(tick_script, "@bench.lua");
    double sum = 0.0;
    for (int i = 0; i < calls; ++i) {
        if (auto result = script.tick(static_cast<float>(i))) sum += result->number;
    }
    std::printf("%d ticks, sum %g\n", calls, sum);
    return script.enabled ? 0 : 1;
}

// The same function called through the bare Lua API, as a baseline for run_ticks. Running the
// loaded chunk defines the global tick, and tick is then left on the stack.
int run_pcalls(int calls) {
    lua::state_t state;
    lua_State* L = state.get();
    lua_utils::init_state(L);
    if (luaL_loadbuffer(L, tick_script, std::strlen(tick_script), "@bench.lua") || lua_pcall(L, 0, 0, 0)) return 1;
    lua_getfield(L, LUA_GLOBALSINDEX, "tick");
    double sum = 0.0;
    for (int i = 0; i < calls; ++i) {
        // lua_pcall pops the function it calls, so a copy is pushed each time. Popping the single
        // result keeps the stack at one entry.
        lua_pushvalue(L, -1);
        // The argument is cast to float first, as in run_ticks, so both benches pass the same
        // values.
        lua_pushnumber(L, static_cast<float>(i));
        if (lua_pcall(L, 1, 1, 0) != 0) return 1;
        sum += lua_tonumber(L, -1);
        lua_pop(L, 1);
    }
    std::printf("%d pcalls, sum %g\n", calls, sum);
    return 0;
}

// Each iteration bakes a new curve from scratch. The length is in nanoseconds, computed in 64
// bits: 3 s is already 3,000,000,000, which is beyond a 32-bit int. An empty table adds 0, for
// example with 0 seconds.
int run_bakes(int curves, int seconds) {
    double sum = 0.0;
    for (int i = 0; i < curves; ++i) {
        op_var_animation_t curve("c", op_var_type_float, op_var_value_t(0.0f));
        curve.interpolation = anim_interpolation_spring;
        curve.channels[0].keys = {{0.0f, 0.0f}, {1.0f, 1.0f}, {30.0f, -2.0f}, {90.0f, 4.0f}, {150.0f, 0.5f}};
        curve.bake(int64_t{seconds} * 1000000000);
        sum += curve.spring_table.empty() ? 0.0 : curve.spring_table.back()[0];
    }
    std::printf("%d bakes, sum %g\n", curves, sum);
    return 0;
}

int run_bench(int argc, char** argv) {
    const std::string what = argc > 1 ? argv[1] : "";
    // Each command needs an exact argument count. Anything else, or an unknown mode, prints the
    // usage and returns 2.
    if (what == "frames" && argc == 5 && mode_of(argv[2]) >= 0) {
        return run_frames(mode_of(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]));
    }
    if (what == "tick" && argc == 3) return run_ticks(std::atoi(argv[2]));
    if (what == "pcall" && argc == 3) return run_pcalls(std::atoi(argv[2]));
    if (what == "bake" && argc == 4) return run_bakes(std::atoi(argv[2]), std::atoi(argv[3]));
    std::fprintf(stderr,
                 "usage: param_bench frames value|animated|rocket|script|reference <parameters> <frames>\n"
                 "       param_bench tick|pcall <calls>\n"
                 "       param_bench bake <curves> <seconds>\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    return end_process(run_bench(argc, argv));
}
