#pragma once

// Helpers of the operator-graph tests: a recording operator, an execution trace and a
// project-text loader.

#include "core/filesystem.h"
#include "core/serializer_toml.h"
#include "ops/datamodel.h"
#include "ops/deserialize_context.h"
#include "ops/op_base.h"
#include "ops/op_factory.h"
#include "test_paths.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace graph_test {

// Records what it saw each time it ran. With triggers it fires its "Trigger Out" at the end, as an
// effect operator does; without, it is pulled like a parameter.
class op_test_t : public op_base_t {
public:
    explicit op_test_t(const std::string& name_, bool triggers = true)
        : op_base_t(op_kind_shader, name_), triggers_(triggers) {}

    std::string get_type_name() const override { return "op_test"; }
    bool uses_triggers() const override { return triggers_; }

    std::expected<void, std::string> post_init() override {
        if (auto base = op_base_t::post_init(); !base) return base;
        amount = add_var(var_desc_t<float>("Amount", 0.0f).with_input().stored());
        return {};
    }

    void execute(const op_frame_ctx_t& ctx) override {
        op_base_t::execute(ctx);
        seen.push_back(amount ? amount->value : -1.0f);
        contexts.push_back(&ctx);
        if (triggers_) fire_trigger_output(ctx);
    }

    std::shared_ptr<op_var_float_t> amount;
    std::vector<float> seen;
    std::vector<const op_frame_ctx_t*> contexts;

private:
    bool triggers_;
};

inline std::shared_ptr<op_base_t> make_test_op(const std::string& name) {
    return std::make_shared<op_test_t>(name);
}

// While it lives, project files make op_test_t for the type name "shader".
class test_kind_t {
public:
    test_kind_t() { set_op_maker(op_kind_shader, &make_test_op); }
    ~test_kind_t() { set_op_maker(op_kind_shader, nullptr); }
    test_kind_t(const test_kind_t&) = delete;
    test_kind_t& operator=(const test_kind_t&) = delete;
};

// The names of the operators in the order their execution began (each operator's work is marked
// for frame debuggers; the trace listens there).
class execution_trace_t {
public:
    execution_trace_t() : saved_(g_gpu_event_hooks) {
        names_ = &names;
        g_gpu_event_hooks = {[](const std::string& name) { names_->push_back(name); }, [] {}};
    }
    ~execution_trace_t() {
        g_gpu_event_hooks = saved_;
        names_ = nullptr;
    }
    execution_trace_t(const execution_trace_t&) = delete;
    execution_trace_t& operator=(const execution_trace_t&) = delete;

    std::vector<std::string> names;

private:
    static inline std::vector<std::string>* names_ = nullptr;
    gpu_event_hooks_t saved_;
};

// While it lives, the files the graph reads come from `root` (the test data folder by default).
class data_files_t {
public:
    explicit data_files_t(const std::string& root = ZEMO_TEST_DATA_DIR) : previous_(g_filesystem) {
        files_.set_root_dir(root);
        g_filesystem = &files_;
    }
    ~data_files_t() { g_filesystem = previous_; }
    data_files_t(const data_files_t&) = delete;
    data_files_t& operator=(const data_files_t&) = delete;

private:
    filesystem_impl_t files_;
    filesystem_t* previous_;
};

inline std::unique_ptr<serial::value_t> parse(const std::string& text) {
    auto root = serial::toml_parse_string(text);
    EXPECT_TRUE(root.has_value());
    return std::move(*root);
}

inline std::string read_data_file(const std::string& name) {
    std::string path = std::string(ZEMO_TEST_DATA_DIR) + "/" + name;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    EXPECT_NE(file, nullptr) << path;
    std::string text;
    if (!file) return text;
    char buffer[4096];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof(buffer), file)) > 0) text.append(buffer, got);
    std::fclose(file);
    return text;
}

inline std::unique_ptr<datamodel_t> make_datamodel() {
    auto made = datamodel_impl_t::create();
    EXPECT_TRUE(made.has_value());
    return std::unique_ptr<datamodel_t>(made.value_or(nullptr));
}

// The operator of that name in the list, cast to its class.
template <typename T>
std::shared_ptr<T> find_op(const std::vector<std::shared_ptr<op_base_t>>& ops, const std::string& name) {
    for (const auto& op : ops) {
        if (op && op->name == name) return std::dynamic_pointer_cast<T>(op);
    }
    return nullptr;
}

// Links two slots as the project reader does.
inline void connect(const std::shared_ptr<op_slot_output_t>& output, const std::shared_ptr<op_slot_input_t>& input) {
    link_slots(output, input);
}

}  // namespace graph_test
