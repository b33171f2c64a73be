// Operator-graph benchmark (run by hand, Release build): loads a generated project of 5,000
// operators and 20,000 connections (parse, read, link, post_init), then evaluates 1,000 frames the
// way the engine does (begin_frame on every operator, the global parameters, the root container).
// The effect operators are stand-ins that do no GPU work: the figures are the graph's own cost.
//
// The graph: root container and main loop; a sequence fanning out to 16 sequences, whose 256
// outputs each start a trigger chain of 15 effect operators (3,840); 1,141 parameters feeding
// 16,143 of the effect operators' value inputs.

#include "core/serializer_toml.h"
#include "ops/datamodel.h"
#include "ops/op_base.h"
#include "ops/op_container.h"
#include "ops/op_factory.h"
#include "process_exit.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

// The sizes must add up to 5,000 operators: 2 (root and loop) + 1 top sequence + 16 mid sequences
// + 3,840 effects + 1,141 parameters. Changing one changes `parameters`, which takes up the rest.
constexpr int mid_sequences = 16;
constexpr int chain_length = 15;
// Each mid sequence has 16 trigger outputs, and each output starts one chain: 16 × 16 = 256
// chains.
constexpr int chains = mid_sequences * 16;
constexpr int effects = chains * chain_length;
constexpr int amounts = 5;
constexpr int total_ops = 5000;
// For example, 5000 − 2 − 1 − 16 − 3840 = 1141. A negative result would leave no parameters for
// the connection loop in generate_project to feed.
constexpr int parameters = total_ops - 2 - 1 - mid_sequences - effects;
constexpr int total_connections = 20000;

class op_bench_effect_t final : public op_base_t {
public:
    explicit op_bench_effect_t(const std::string& name_) : op_base_t(op_kind_shader, name_) {}
    std::string get_type_name() const override { return "op_bench_effect"; }

    // The base post_init runs first; if it fails, its error is returned before any input is added.
    // The five float inputs are then added in order, so the slot names "Amount 0".."Amount 4" that
    // write_effect writes can match them.
    std::expected<void, std::string> post_init() override {
        if (auto base = op_base_t::post_init(); !base) return base;
        for (int i = 0; i < amounts; ++i) {
            settings[i] =
                add_var(var_desc_t<float>(fmt::format("Amount {}", i), 0.0f).with_range(-1e6f, 1e6f).with_input());
        }
        return {};
    }

    // The five inputs are read into `sum` so the parameter links are actually used each frame.
    // Firing the trigger output afterwards passes control to the next effect in the chain.
    void execute(const op_frame_ctx_t& ctx) override {
        op_base_t::execute(ctx);
        for (const auto& setting : settings) sum += setting->value;
        fire_trigger_output(ctx);
    }

    std::shared_ptr<op_var_float_t> settings[amounts];
    double sum = 0.0;
};

std::shared_ptr<op_base_t> make_effect(const std::string& name) {
    return std::make_shared<op_bench_effect_t>(name);
}

// Writes the project text; ids are handed out in order.
class project_writer_t {
public:
    // The project is built as one TOML text with every record appended in order.
    std::string text = "[datamodel]\n";
    // Counts every connect() call. generate_project keeps adding parameter links until this
    // reaches total_connections.
    int connections = 0;

    // Operators, slots and variables have their own counters, each handing out 1, 2, 3 and so on.
    int op() { return ++op_id_; }
    int slot() { return ++slot_id_; }
    int var() { return ++var_id_; }

    // Sets the top bit on an id, e.g. 5 gives "0x80000005"; records are declared with ids in this
    // form.
    static std::string define(int id) { return fmt::format("0x{:08x}", 0x80000000u | static_cast<unsigned>(id)); }

    std::string trigger_slot(int id, int dir, const std::string& name, int owner) {
        return fmt::format("{{slot-id={{id={}, dir={}, chan-type=1, name=\"{}\"}}, op-id={{id={}}}}}", define(id), dir,
                           name, owner);
    }

    void connect(int from, int to) {
        text += fmt::format("[[datamodel.cons]]\nfrom = {{slot-id={{id={}}}}}\nto = {{slot-id={{id={}}}}}\n", from, to);
        ++connections;
    }

private:
    int op_id_ = 0;
    int slot_id_ = 0;
    int var_id_ = 0;
};

struct sequence_slots_t {
    int in;
    std::vector<int> outs;  // "Trigger Out", then "trigger 1".."trigger 15"
};

// The sequence's ids are taken in a fixed order: the operator, then its input slot, then its 16
// output slots.
sequence_slots_t write_sequence(project_writer_t& w, const std::string& name) {
    const int id = w.op();
    sequence_slots_t slots{w.slot(), {}};
    std::string outputs;
    for (int n = 0; n < 16; ++n) {
        slots.outs.push_back(w.slot());
        if (n) outputs += ", ";
        outputs += w.trigger_slot(slots.outs.back(), 2, n == 0 ? "Trigger Out" : fmt::format("trigger {}", n), id);
    }
    w.text += fmt::format("[[datamodel.ops]]\nop-id = {{id={}, type-name=\"sequence\", name=\"{}\"}}\nname = \"{}\"\n",
                          project_writer_t::define(id), name, name);
    w.text += fmt::format("inputs = [{}]\noutputs = [{}]\n", w.trigger_slot(slots.in, 1, "Trigger In", id), outputs);
    return slots;
}

struct effect_slots_t {
    int in, out;
    std::vector<int> amounts;
};

// Slots are taken in the order in, out, then one per amount. The variable ids come from their own
// counter.
effect_slots_t write_effect(project_writer_t& w, int index) {
    const int id = w.op();
    effect_slots_t slots{w.slot(), w.slot(), {}};
    std::string inputs = w.trigger_slot(slots.in, 1, "Trigger In", id);
    for (int i = 0; i < amounts; ++i) {
        slots.amounts.push_back(w.slot());
        inputs += fmt::format(
            ", {{slot-id={{id={}, dir=1, chan-type=2, chan-subtype=6, name=\"Amount {}\"}}, op-id={{id={}}}, "
            "var={{var-id={{id={}, type-name=\"float\", name=\"Amount {}\"}}}}}}",
            project_writer_t::define(slots.amounts.back()), i, id, project_writer_t::define(w.var()), i);
    }
    const std::string name = fmt::format("effect {}", index);
    w.text += fmt::format("[[datamodel.ops]]\nop-id = {{id={}, type-name=\"shader\", name=\"{}\"}}\nname = \"{}\"\n",
                          project_writer_t::define(id), name, name);
    w.text += fmt::format("inputs = [{}]\noutputs = [{}]\n", inputs, w.trigger_slot(slots.out, 2, "Trigger Out", id));
    return slots;
}

// The value written is index % 7 plus 0.5; for example, p9 gets 2.5.
int write_parameter(project_writer_t& w, int index) {
    const int id = w.op();
    const int out = w.slot();
    const std::string name = fmt::format("p{}", index);
    w.text += fmt::format(
        "[[datamodel.ops]]\nop-id = {{id={}, type-name=\"parameter\", name=\"{}\"}}\nname = \"{}\"\nparam-type = 6\n"
        "outputs = [{{slot-id={{id={}, dir=2, chan-type=2, chan-subtype=6, name=\"out\"}}, op-id={{id={}}}}}]\n"
        "auto-serializer = [{{name=\"{}\", type=6, value={}.5}}]\n",
        project_writer_t::define(id), name, name, project_writer_t::define(out), id, name, index % 7);
    return out;
}

std::string generate_project() {
    project_writer_t w;
    const int root = w.op();
    const int loop = w.op();
    const int loop_out = w.slot();
    // The root container and the main loop come first; the loop's only output is what starts the
    // whole trigger tree.
    w.text += fmt::format(
        "root-container = {{op-id={{id={}, type-name=\"container\", name=\"main\"}}}}\n"
        "[[datamodel.ops]]\nop-id = {{id={}}}\nname = \"main\"\n"
        "mainloop = {{op-id={{id={}, type-name=\"mainloop\", name=\"loop\"}}}}\n"
        "[[datamodel.ops]]\nop-id = {{id={}}}\nname = \"loop\"\noutputs = [{}]\n",
        project_writer_t::define(root), root, project_writer_t::define(loop), loop,
        w.trigger_slot(loop_out, 2, "Trigger Out", loop));

    const sequence_slots_t top = write_sequence(w, "top");
    w.connect(loop_out, top.in);
    // The effects are kept in order so that parameter links can address them later by index.
    std::vector<effect_slots_t> effect_slots;
    for (int m = 0; m < mid_sequences; ++m) {
        const sequence_slots_t mid = write_sequence(w, fmt::format("mid {}", m));
        // All 16 outputs of the top sequence are used, including its first, "Trigger Out", one for
        // each mid sequence.
        w.connect(top.outs[static_cast<std::size_t>(m)], mid.in);
        for (int out : mid.outs) {
            int previous = out;
            for (int e = 0; e < chain_length; ++e) {
                effect_slots.push_back(write_effect(w, static_cast<int>(effect_slots.size())));
                // The first effect hangs on the sequence output, and each later one on the
                // previous effect's output. The last effect's output stays unconnected.
                w.connect(previous, effect_slots.back().in);
                previous = effect_slots.back().out;
            }
        }
    }
    std::vector<int> parameter_outs;
    for (int p = 0; p < parameters; ++p) parameter_outs.push_back(write_parameter(w, p));
    // The earlier links are 1 + 16 + 3,840 = 3,857, so this loop adds 16,143. i % effects walks
    // through the effects and i / effects picks the amount: inputs 0–3 of every effect are fed,
    // and input 4 only for i from 15,360 to 16,142 (783 effects). The largest index, 16,142 /
    // 3,840 = 4, stays below `amounts`.
    for (int i = 0; w.connections < total_connections; ++i) {
        const auto& effect = effect_slots[static_cast<std::size_t>(i % effects)];
        w.connect(parameter_outs[static_cast<std::size_t>(i % parameters)],
                  effect.amounts[static_cast<std::size_t>(i / effects)]);
    }
    return w.text;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int run_bench() {
    // Operators of shader kind are now made as op_bench_effect_t, so the effect records load
    // without GPU work.
    set_op_maker(op_kind_shader, &make_effect);
    // Generating the text is kept outside the timed sections.
    const std::string text = generate_project();

    auto start = std::chrono::steady_clock::now();
    auto parsed = serial::toml_parse_string(text);
    const double parse_s = seconds_since(start);

    std::unique_ptr<datamodel_t> datamodel(*datamodel_impl_t::create());
    start = std::chrono::steady_clock::now();
    {
        // The context lives only for the load and is destroyed before the load time is taken.
        deserialize_context_t ctx;
        const progress_callback_t none;
        if (auto loaded = datamodel->load(ctx, *(*parsed)->get_object("datamodel"), &none); !loaded) {
            std::fprintf(stderr, "load failed: %s\n", loaded.error().c_str());
            return 1;
        }
    }
    const double load_s = seconds_since(start);
    // Kept for the count of operators that ran after the frames.
    const auto ops = datamodel->get_ops(0);

    constexpr int frames = 1000;
    const op_frame_ctx_t ctx;
    start = std::chrono::steady_clock::now();
    // Each frame clears per-frame state on every operator first, then runs the global parameters
    // so their values are ready, then runs the root. The trigger tree runs from the root.
    for (int frame = 0; frame < frames; ++frame) {
        for (const auto& op : datamodel->get_ops(0)) op->begin_frame();
        for (const auto& parameter : datamodel->get_global_parameters(0)) parameter->execute(ctx);
        datamodel->get_root()->execute(ctx);
    }
    const double run_s = seconds_since(start);

    int executed = 0;
    for (const auto& op : ops) executed += op->executed ? 1 : 0;
    // The connection count printed here is the fixed target, not a count taken from the loaded
    // model.
    std::printf("project text: %.1f MiB, %zu operators, 20000 connections\n",
                static_cast<double>(text.size()) / (1024.0 * 1024.0), ops.size());
    std::printf("parse: %.1f ms, read + link + post_init: %.1f ms\n", parse_s * 1e3, load_s * 1e3);
    // The time per operator divides the whole run by frames and by the number of operators. For
    // example, 1 s over 1,000 frames and 5,000 operators gives 200 ns.
    std::printf("%d frames: %.1f ms per frame, %.1f ns per operator per frame (%d operators ran per frame)\n", frames,
                run_s * 1e3 / frames, run_s * 1e9 / frames / static_cast<double>(ops.size()), executed);
    // Fails unless every operator ran, so a broken link or chain shows up as a nonzero exit.
    return executed == static_cast<int>(ops.size()) ? 0 : 1;
}

}  // namespace

int main() {
    return end_process(run_bench());
}
