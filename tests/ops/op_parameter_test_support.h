/*
 * Builds small test productions of parameter operators and runs their frames. production_t turns a
 * table of param_case_t into project text and writes any scripts into a fresh temporary folder.
 * While it lives, it points g_filesystem at that folder. Writing the text also fills sink_types,
 * so loading turns each "shader" op into an op_sink_t of its parameter's type, but only while a
 * sink_kind_t lives. The sink_kind_t must therefore still exist when load() is called. run_frame
 * then drives the loaded graph, and each sink appends what its input variable holds to seen.
 */
#pragma once

// Helpers of the parameter tests: a sink operator with one value input of a chosen type, a
// production written from a table of parameters (project text and script files in a folder of
// its own), and the frames the engine would run.

#include "core/filesystem.h"
#include "core/serializer_toml.h"
#include "core/utils.h"
#include "ops/datamodel.h"
#include "ops/op_base.h"
#include "ops/op_factory.h"
#include "ops/op_parameter/op_parameter.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace parameter_test {

// The text of a value, for comparing with a table: "2.5", "(1, 2)", "true", "none".
inline std::string text(const op_var_value_t& v) {
    // Each type has a fixed text form, and any type not listed gives "none". A float4x4 always
    // gives "matrix" without its contents, and a color prints r, g, b, a in the same form as a
    // float4.
    switch (v.type) {
        case op_var_type_bool:
            return v.get<bool>() ? "true" : "false";
        case op_var_type_int:
            return fmt::format("{}", v.get<int32_t>());
        case op_var_type_int2: {
            auto i = v.get<int2_t<int>>();
            return fmt::format("({}, {})", i.x, i.y);
        }
        case op_var_type_int3: {
            auto i = v.get<int3_t<int>>();
            return fmt::format("({}, {}, {})", i.x, i.y, i.z);
        }
        case op_var_type_int4: {
            auto i = v.get<int4_t<int>>();
            return fmt::format("({}, {}, {}, {})", i.x, i.y, i.z, i.w);
        }
        case op_var_type_float:
            // fmt prints the shortest text that reads back as the same float, so 2.5f gives "2.5"
            // and 0.1f gives "0.1".
            return fmt::format("{}", v.get<float>());
        case op_var_type_float2: {
            auto f = v.get<float2>();
            return fmt::format("({}, {})", f.x, f.y);
        }
        case op_var_type_float3: {
            auto f = v.get<float3>();
            return fmt::format("({}, {}, {})", f.x, f.y, f.z);
        }
        case op_var_type_float4: {
            auto f = v.get<float4>();
            return fmt::format("({}, {}, {}, {})", f.x, f.y, f.z, f.w);
        }
        case op_var_type_color: {
            auto c = v.get<color>();
            return fmt::format("({}, {}, {}, {})", c.r, c.g, c.b, c.a);
        }
        case op_var_type_float4x4:
            return "matrix";
        default:
            return "none";
    }
}

// Consumes one value through its input "In"; records what its variable holds each time it runs.
class op_sink_t : public op_base_t {
public:
    // type_ is one of the op_var_type_* values; min_ and max_ are limits that only the ranged
    // numeric types apply.
    op_sink_t(const std::string& name_, int type_, std::optional<float> min_ = {}, std::optional<float> max_ = {})
        : op_base_t(op_kind_shader, name_), type(type_), min(min_), max(max_) {}

    std::string get_type_name() const override { return "op_sink"; }
    bool uses_triggers() const override { return false; }

    // Bool and color inputs get no limits. Any type not listed here leaves in null, and execute
    // then records a default value.
    std::expected<void, std::string> post_init() override {
        switch (type) {
            case op_var_type_bool:
                in = add_var(var_desc_t<bool>("In", false).with_input());
                break;
            case op_var_type_int:
                in = add_var(ranged<int32_t>());
                break;
            case op_var_type_int2:
                in = add_var(ranged<int2_t<int>>());
                break;
            case op_var_type_int3:
                in = add_var(ranged<int3_t<int>>());
                break;
            case op_var_type_int4:
                in = add_var(ranged<int4_t<int>>());
                break;
            case op_var_type_float:
                in = add_var(ranged<float>());
                break;
            case op_var_type_float2:
                in = add_var(ranged<float2>());
                break;
            case op_var_type_float3:
                in = add_var(ranged<float3>());
                break;
            case op_var_type_float4:
                in = add_var(ranged<float4>());
                break;
            case op_var_type_color:
                in = add_var(var_desc_t<color>("In", {}).with_input());
                break;
            default:
                break;
        }
        return {};
    }

    // The base execute runs before the value is read, so seen gets the variable's value after that
    // call. There is one entry per call.
    void execute(const op_frame_ctx_t& ctx) override {
        op_base_t::execute(ctx);
        seen.push_back(in ? in->get_value() : op_var_value_t());
    }

    // The sink's value slot is the first input that casts to a value slot; null if there is none.
    std::shared_ptr<op_slot_input_value_t> input() const {
        for (const auto& slot : inputs) {
            if (auto value = std::dynamic_pointer_cast<op_slot_input_value_t>(slot)) return value;
        }
        return nullptr;
    }

    int type;
    std::optional<float> min, max;
    std::shared_ptr<op_var_base_t> in;
    std::vector<op_var_value_t> seen;

private:
    // Limits go through static_cast to the descriptor's limit type, so with an integer limit type
    // a max of 2.7 becomes 2.
    template <typename T>
    var_desc_t<T> ranged() {
        var_desc_t<T> desc("In", T{});
        using limit_t = typename var_desc_t<T>::limit_t;
        if (min) desc.min = static_cast<limit_t>(*min);
        if (max) desc.max = static_cast<limit_t>(*max);
        return desc.with_input();
    }
};

// The sinks of a loaded production take their type from this table, by name.
inline std::map<std::string, int>& sink_types() {
    // The map is a single process-wide table shared by every test. production_t::write fills it,
    // and sink_kind_t's destructor empties it.
    static std::map<std::string, int> types;
    return types;
}

// A name missing from the table gives the sink type 0.
inline std::shared_ptr<op_base_t> make_sink(const std::string& name) {
    const auto found = sink_types().find(name);
    return std::make_shared<op_sink_t>(name, found == sink_types().end() ? 0 : found->second);
}

// While it lives, project files make sinks for the type name "shader".
class sink_kind_t {
public:
    // Unregistering and clearing in the destructor keeps one test's makers and sink types out of
    // the next test. Copies are deleted so that only one object undoes the registration.
    sink_kind_t() { set_op_maker(op_kind_shader, &make_sink); }
    ~sink_kind_t() {
        set_op_maker(op_kind_shader, nullptr);
        sink_types().clear();
    }
    sink_kind_t(const sink_kind_t&) = delete;
    sink_kind_t& operator=(const sink_kind_t&) = delete;
};

// One parameter of a test production, with a sink "s_{name}" fed by its "out".
struct param_case_t {
    param_case_t(std::string name_, int type_, std::string settings_ = "", std::string record_ = "",
                 std::string script_ = "")
        : name(std::move(name_)),
          type(type_),
          settings(std::move(settings_)),
          record(std::move(record_)),
          script(std::move(script_)) {}

    std::string name;
    int type = op_var_type_float;
    std::string settings;  // auto-serializer entries, e.g. {name="evaluation-mode", type=2, value=1}
    std::string record;    // more keys of the record: anim, ref, curr-script
    std::string script;    // when not empty: written to /scripts/{name}.lua and named by curr-script
    // When false, write emits neither a sink op nor a connection for this parameter.
    bool sink = true;
};

// A folder of its own with the production's scripts, and the file system rooted there.
class production_t {
public:
    // The steady-clock count names the folder. The previous g_filesystem is saved before being
    // replaced, and the destructor restores it. write comes last because write_file needs root_
    // and the scripts folder.
    explicit production_t(const std::vector<param_case_t>& params) {
        const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        root_ = std::filesystem::temp_directory_path() / ("zemo_params_" + std::to_string(stamp));
        std::filesystem::create_directories(root_ / "scripts");
        filesystem_.set_root_dir(root_.string());
        saved_ = g_filesystem;
        g_filesystem = &filesystem_;
        text_ = write(params);
    }
    ~production_t() {
        g_filesystem = saved_;
        // The error_code overload makes a failed removal silent rather than throwing from the
        // destructor.
        std::error_code error;
        std::filesystem::remove_all(root_, error);
    }
    production_t(const production_t&) = delete;
    production_t& operator=(const production_t&) = delete;

    const std::string& project_text() const { return text_; }
    // The graph, read as the player reads a project; the reader's error when it fails.
    std::expected<std::unique_ptr<datamodel_t>, std::string> load() const {
        auto project = serial::toml_parse_string(text_);
        if (!project) return std::unexpected(project.error());
        auto made = datamodel_impl_t::create();
        if (!made) return std::unexpected(made.error());
        std::unique_ptr<datamodel_t> datamodel(*made);
        deserialize_context_t ctx;
        const progress_callback_t progress;
        if (auto loaded = datamodel->load(ctx, *(*project)->get_object("datamodel"), &progress); !loaded) {
            return std::unexpected(loaded.error());
        }
        return datamodel;
    }
    // Binary mode writes contents byte for byte; the file is created or truncated under root_.
    void write_file(const std::string& relative, const std::string& contents) const {
        std::ofstream(root_ / relative, std::ios::binary) << contents;
    }

private:
    // Every parameter gets its op id, counting from 10, before any record is written, so a
    // {ref:NAME} can name a later parameter. Sinks take ids after all parameters. Slot ids count
    // from 10 in the order of each output and then its sink's input. For parameters a and b with
    // sinks: a=10, b=11; a.out=10, s_a=12, s_a.In=11; b.out=12, s_b=13, s_b.In=13.
    std::string write(const std::vector<param_case_t>& params) {
        std::string ops, cons;
        int op_id = 10, slot_id = 10;
        std::map<std::string, int> ids;
        std::set<std::string> defined;
        for (const auto& p : params) ids[p.name] = op_id++;
        for (const auto& p : params) {
            const int id = ids[p.name];
            const int out = slot_id++;
            std::string record = p.record;
            // The script's path is added as curr-script after the record's own keys.
            if (!p.script.empty()) {
                write_file("scripts/" + p.name + ".lua", p.script);
                record += fmt::format("curr-script = \"/scripts/{}.lua\"\n", p.name);
            }
            // "ref" names another parameter of the table by name: {ref:NAME}. A parameter not read
            // yet is defined by the reference, as the editor writes it.
            const std::string self =
                defined.insert(p.name).second ? parameter_id(id, p.name, true) : parameter_id(id, p.name, false);
            for (const auto& [other, other_id] : ids) {
                const std::string marker = "{ref:" + other + "}";
                // Each search restarts from the front, which ends because the replacement no
                // longer contains the marker. Only the first mention of a name anywhere carries
                // its full definition.
                for (auto at = record.find(marker); at != std::string::npos; at = record.find(marker)) {
                    const bool define = defined.insert(other).second;
                    record.replace(at, marker.size(), "{op-id=" + parameter_id(other_id, other, define) + "}");
                }
            }
            // The output slot is defined here with the high bit set, e.g. out 10 becomes
            // 0x8000000a. Its chan-subtype is the parameter's type, and its op-id points back at
            // the parameter.
            ops += fmt::format(
                "[[datamodel.ops]]\nop-id = {}\n"
                "name = \"{}\"\nparam-type = {}\nauto-serializer = [{}]\n{}"
                "outputs = [{{slot-id={{id=0x{:08x}, dir=2, chan-type=2, chan-subtype={}, name=\"out\"}}, "
                "op-id={{id={}}}}}]\n\n",
                self, p.name, p.type, p.settings, record, out | 0x80000000u, p.type, id);
            if (!p.sink) continue;
            const std::string sink = "s_" + p.name;
            // The type is stored under the sink's name, so make_sink gives the sink the same type
            // as the parameter's output.
            sink_types()[sink] = p.type;
            const int sink_id = op_id++;
            const int in = slot_id++;
            // The "shader" type name is what sink_kind_t's maker turns into an op_sink_t. The
            // input var reuses the slot's id with the high bit, and its type name comes from
            // var_type_name.
            ops += fmt::format(
                "[[datamodel.ops]]\nop-id = {{id=0x{:08x}, type-name=\"shader\", name=\"{}\"}}\nname = \"{}\"\n"
                "inputs = [{{slot-id={{id=0x{:08x}, dir=1, chan-type=2, chan-subtype={}, name=\"In\"}}, "
                "op-id={{id={}}}, "
                "var={{var-id={{id=0x{:08x}, type-name=\"{}\", name=\"In\"}}}}}}]\n\n",
                sink_id | 0x80000000u, sink, sink, in | 0x80000000u, p.type, sink_id, in | 0x80000000u,
                var_type_name(p.type));
            // A connection refers to both slots by their bare ids, which the definitions above
            // made known.
            cons += fmt::format("[[datamodel.cons]]\nfrom = {{slot-id={{id={}}}}}\nto = {{slot-id={{id={}}}}}\n\n", out,
                                in);
        }
        // The fixed header defines the root container (id 1) and mainloop (id 2) ahead of all
        // generated ops. Every connection follows the full list of ops.
        return "[datamodel]\n"
               "root-container = {op-id={id=0x80000001, type-name=\"container\", name=\"main\"}}\n\n"
               "[[datamodel.ops]]\nop-id = {id=1}\nname = \"main\"\n"
               "mainloop = {op-id={id=0x80000002, type-name=\"mainloop\", name=\"mainloop\"}}\n\n"
               "[[datamodel.ops]]\nop-id = {id=2}\nname = \"mainloop\"\n\n" +
               ops + cons;
    }

    // With define, the id has the high bit set and carries type and name; id 10 named "a" gives
    // {id=0x8000000a, type-name="parameter", class-name="op_parameter", name="a"}. Without it, it
    // is just {id=10}.
    static std::string parameter_id(int id, const std::string& name, bool define) {
        if (!define) return fmt::format("{{id={}}}", id);
        return fmt::format("{{id=0x{:08x}, type-name=\"parameter\", class-name=\"op_parameter\", name=\"{}\"}}",
                           id | 0x80000000u, name);
    }

    std::filesystem::path root_;
    filesystem_impl_t filesystem_;
    filesystem_t* saved_ = nullptr;
    std::string text_;
};

// One frame as the engine runs it: begin_frame everywhere, the global parameters with the
// engine's own context (local time 0), then every sink, which pulls its parameter.
struct frame_t {
    // Both times are in seconds.
    float engine;
    float local;
};

// Seconds become nanoseconds through double, so 1.5 gives 1500000000. System time is always engine
// time plus one second.
inline op_frame_ctx_t make_ctx(const frame_t& frame, float delta) {
    op_frame_ctx_t ctx;
    ctx.engine_time = static_cast<int64_t>(static_cast<double>(frame.engine) * 1e9);
    ctx.local_time = static_cast<int64_t>(static_cast<double>(frame.local) * 1e9);
    ctx.delta_time = static_cast<int64_t>(static_cast<double>(delta) * 1e9);
    ctx.system_time = ctx.engine_time + 1000000000;
    return ctx;
}

// The delta is one 60th of a second, about 16.7 ms. begin_frame reaches every op before anything
// executes. Only global parameters and sinks are executed here, and any other op runs only if one
// of them pulls it.
inline void run_frame(datamodel_t& datamodel, const frame_t& frame) {
    const op_frame_ctx_t ctx = make_ctx(frame, 1.0f / 60.0f);
    for (const auto& op : datamodel.get_ops(0)) op->begin_frame();
    op_frame_ctx_t engine_ctx = ctx;
    engine_ctx.local_time = 0;
    for (const auto& parameter : datamodel.get_global_parameters(0)) parameter->execute(engine_ctx);
    for (const auto& op : datamodel.get_ops(0)) {
        if (auto sink = std::dynamic_pointer_cast<op_sink_t>(op)) sink->execute(ctx);
    }
}

}  // namespace parameter_test
