/*
 * Tests datamodel_t as a whole: the state after creation and reset, a failed load, and loading a
 * show through project_utils with progress reports. It also covers running frames in engine order
 * and the parameter queries. datamodel_service_t points g_datamodel at the datamodel under test
 * only while a load runs, because project loading hands its table to that global. run_frame calls
 * begin_frame on every operator, then executes the global parameters, then the root, and the
 * execution traces are compared against that order.
 */
#include "app/project_utils.h"
#include "graph_test_support.h"
#include "log_capture.h"
#include "ops/op_container.h"
#include "ops/op_parameter/op_parameter.h"
#include "ops/op_sequence.h"
#include "ops/op_timedsequence.h"

#include <gtest/gtest.h>

namespace {

using graph_test::find_op;
using graph_test::op_test_t;

// Makes `datamodel` the service that project loading hands its table to, while it lives.
class datamodel_service_t {
public:
    // Saves the previous global and restores it on destruction; copying is deleted so the restore
    // happens exactly once.
    explicit datamodel_service_t(datamodel_t* datamodel) : saved_(g_datamodel) { g_datamodel = datamodel; }
    ~datamodel_service_t() { g_datamodel = saved_; }
    datamodel_service_t(const datamodel_service_t&) = delete;
    datamodel_service_t& operator=(const datamodel_service_t&) = delete;

private:
    datamodel_t* saved_;
};

// One frame as the engine runs it: every operator reset, the global parameters, then the root.
void run_frame(datamodel_t& datamodel, const op_frame_ctx_t& ctx) {
    // Kind 0 returns every operator here, so every one is reset before anything executes; the
    // global parameters run before the root, which puts "Sel" first in the frame trace.
    for (const auto& op : datamodel.get_ops(0)) op->begin_frame();
    for (const auto& parameter : datamodel.get_global_parameters(0)) parameter->execute(ctx);
    datamodel.get_root()->execute(ctx);
}

TEST(datamodel, create_gives_an_empty_root_with_its_main_loop) {
    auto datamodel = graph_test::make_datamodel();
    const auto ops = datamodel->get_ops(0);
    ASSERT_EQ(ops.size(), 2u);
    EXPECT_EQ(ops[0], datamodel->get_root());
    EXPECT_EQ(ops[0]->get_name(), "main");
    EXPECT_EQ(ops[1], datamodel->get_root()->mainloop);
    EXPECT_EQ(ops[1]->get_kind(), op_kind_mainloop);
    EXPECT_EQ(datamodel->get_ops(op_kind_container).size(), 1u);
    EXPECT_EQ(datamodel->get_children(datamodel->get_root(), op_kind_mainloop).size(), 1u);
    EXPECT_TRUE(datamodel->get_root()->trigger_input);

    // Reset builds a fresh root and main loop, so the two operators come back under a new root
    // pointer.
    ASSERT_TRUE(datamodel->reset().has_value());
    EXPECT_EQ(datamodel->get_ops(0).size(), 2u);
    EXPECT_NE(datamodel->get_root(), ops[0]);
}

TEST(datamodel, a_failed_load_leaves_the_datamodel_empty) {
    auto datamodel = graph_test::make_datamodel();
    deserialize_context_t ctx;
    const progress_callback_t none;
    // A null record fails at the first id field and leaves neither operators nor a root behind.
    auto result = datamodel->load(ctx, serial::null_value, &none);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "Error reading id field");
    EXPECT_TRUE(datamodel->get_ops(0).empty());
    EXPECT_FALSE(datamodel->get_root());
}

// The show: containers, flow operators, parameters and test operators that use triggers.
class show_test : public ::testing::Test {
protected:
    void SetUp() override {
        datamodel = graph_test::make_datamodel();
        // The service only lives for SetUp: the load reaches this datamodel through g_datamodel,
        // and the previous global is back in place before any test body runs.
        datamodel_service_t service(datamodel.get());
        const project_utils::progress_fn_t record_progress = [this](int current, int total) {
            progress.emplace_back(current, total);
        };
        auto loaded = project_utils::load_from_string(graph_test::read_data_file("show.toml"), &record_progress);
        ASSERT_TRUE(loaded.has_value()) << loaded.error();
        ops = datamodel->get_ops(0);
    }

    graph_test::test_kind_t stand_in;
    std::unique_ptr<datamodel_t> datamodel;
    std::vector<std::pair<int, int>> progress;
    std::vector<std::shared_ptr<op_base_t>> ops;
};

TEST_F(show_test, loads_into_a_linked_post_initialised_graph) {
    std::vector<std::pair<int, int>> expected;
    // The show holds ten operators and progress is reported once per operator, as (0, 10) through
    // (9, 10).
    for (int i = 0; i < 10; ++i) expected.emplace_back(i, 10);
    EXPECT_EQ(progress, expected);
    ASSERT_EQ(ops.size(), 10u);

    auto root = datamodel->get_root();
    ASSERT_TRUE(root);
    EXPECT_EQ(root, ops[0]);
    EXPECT_EQ(root->mainloop, ops[1]);
    EXPECT_EQ(root->children.size(), 3u);

    auto seq = find_op<op_sequence_t>(ops, "seq");
    auto ts = find_op<op_timedsequence_t>(ops, "ts");
    auto a = find_op<op_test_t>(ops, "A");
    auto d = find_op<op_test_t>(ops, "D");
    ASSERT_TRUE(seq && ts && a && d);
    EXPECT_EQ(seq->outputs.size(), 16u);
    EXPECT_EQ(ts->triggers.size(), 16u);
    EXPECT_TRUE(ts->triggers[1]->is_connected_to(d->trigger_input.get()));  // the loaded "Trigger 2"
    EXPECT_EQ(ts->blend_time->value, 0.5f);                                 // restored from the record
    EXPECT_EQ(a->amount, a->vars.at(0));                                    // the record's var became the setting
    EXPECT_EQ(a->amount->max, 10.0f);
    EXPECT_EQ(a->trigger_output->name, "Trigger Out");
    EXPECT_EQ(a->trigger_output->owner, a.get());

    const auto globals = datamodel->get_global_parameters(0);
    ASSERT_EQ(globals.size(), 1u);
    EXPECT_EQ(globals[0]->get_name(), "Sel");
    // The float filter still finds "Sel", so the one global parameter is float-typed.
    EXPECT_EQ(datamodel->get_global_parameters(op_var_type_float).size(), 1u);
    EXPECT_EQ(datamodel->get_children(root, op_kind_timedsequence).at(0), ts);
}

TEST_F(show_test, a_frame_pulls_once_pushes_every_time_and_routes_through_the_flow_operators) {
    graph_test::execution_trace_t trace;
    // "Sel" runs first as a global parameter; B appears twice because both routes reach it. Over
    // two frames A sees two values and B four, while C is never reached.
    const std::vector<std::string> frame = {"Sel", "main", "mainloop", "seq", "A", "P", "B", "ts", "D", "B"};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        // Cleared per frame so each frame's trace is compared on its own.
        trace.names.clear();
        run_frame(*datamodel, op_frame_ctx_t());
        EXPECT_EQ(trace.names, frame);
    }
    EXPECT_EQ(find_op<op_test_t>(ops, "A")->seen, (std::vector<float>{2.5f, 2.5f}));
    EXPECT_EQ(find_op<op_test_t>(ops, "B")->seen, (std::vector<float>{2.5f, 2.5f, 2.5f, 2.5f}));
    EXPECT_TRUE(find_op<op_test_t>(ops, "C")->seen.empty());
    EXPECT_EQ(find_op<op_timedsequence_t>(ops, "ts")->current->value, 1);
}

TEST(datamodel, a_loaded_trigger_cycle_and_a_container_without_main_loop_do_not_stop_the_frame) {
    log_capture_t log;
    graph_test::test_kind_t stand_in;
    graph_test::execution_trace_t trace;
    auto datamodel = graph_test::make_datamodel();
    deserialize_context_t ctx;
    // Builds a show by hand: loop triggers x, x triggers y, and y feeds back into x and into the
    // container "empty", which has no main loop. The load itself succeeds.
    auto root = graph_test::parse(
        "[datamodel]\n"
        "root-container = {op-id={id=0x80000001, type-name=\"container\", name=\"main\"}}\n"
        "[[datamodel.ops]]\nop-id = {id=1}\nname = \"main\"\n"
        "children = [{op-id={id=0x80000002, type-name=\"mainloop\", name=\"loop\"}}, "
        "{op-id={id=0x80000005, type-name=\"container\", name=\"empty\"}}]\n"
        "[[datamodel.ops]]\nop-id = {id=2}\nname = \"loop\"\n"
        "outputs = [{slot-id={id=0x80000001, dir=2, chan-type=1, name=\"Trigger Out\"}, op-id={id=2}}]\n"
        "[[datamodel.ops]]\nop-id = {id=0x80000003, type-name=\"shader\", name=\"x\"}\nname = \"x\"\n"
        "inputs = [{slot-id={id=0x80000002, dir=1, chan-type=1, name=\"Trigger In\"}, op-id={id=3}}]\n"
        "outputs = [{slot-id={id=0x80000003, dir=2, chan-type=1, name=\"Trigger Out\"}, op-id={id=3}}]\n"
        "[[datamodel.ops]]\nop-id = {id=0x80000004, type-name=\"shader\", name=\"y\"}\nname = \"y\"\n"
        "inputs = [{slot-id={id=0x80000004, dir=1, chan-type=1, name=\"Trigger In\"}, op-id={id=4}}]\n"
        "outputs = [{slot-id={id=0x80000005, dir=2, chan-type=1, name=\"Trigger Out\"}, op-id={id=4}}]\n"
        "[[datamodel.ops]]\nop-id = {id=5}\nname = \"empty\"\n"
        "inputs = [{slot-id={id=0x80000006, dir=1, chan-type=1, name=\"Trigger In\"}, op-id={id=5}}]\n"
        "[[datamodel.cons]]\nfrom = {slot-id={id=1}}\nto = {slot-id={id=2}}\n"
        "[[datamodel.cons]]\nfrom = {slot-id={id=3}}\nto = {slot-id={id=4}}\n"
        "[[datamodel.cons]]\nfrom = {slot-id={id=5}}\nto = {slot-id={id=2}}\n"
        "[[datamodel.cons]]\nfrom = {slot-id={id=5}}\nto = {slot-id={id=6}}\n");
    const progress_callback_t none;
    ASSERT_TRUE(datamodel->load(ctx, *root->get_object("datamodel"), &none).has_value());
    run_frame(*datamodel, op_frame_ctx_t());
    run_frame(*datamodel, op_frame_ctx_t());
    // Each frame runs every operator once: y's trigger back into x is cut rather than re-running
    // x, and "empty" executes but runs nothing inside it. Across both frames each warning is
    // logged only once.
    const std::vector<std::string> frame = {"main", "loop", "x", "y", "empty"};
    std::vector<std::string> expected = frame;
    expected.insert(expected.end(), frame.begin(), frame.end());
    EXPECT_EQ(trace.names, expected);
    std::vector<std::string> warnings;
    for (const auto& line : log.lines()) warnings.push_back(line.message);
    EXPECT_EQ(warnings, (std::vector<std::string>{"Trigger cycle through operator x: not executed again while it runs",
                                                  "Container empty has no main loop: nothing in it runs"}));
}

// Parameters built by hand: name, type, global, evaluation mode, consumer name.
std::shared_ptr<op_parameter_t> parameter(const std::string& name, int type, bool global, int mode,
                                          const std::shared_ptr<op_test_t>& consumer) {
    // The type is set before post_init, and the global flag and evaluation mode are set after it.
    auto op = std::make_shared<op_parameter_t>(name);
    op->param_type = type;
    EXPECT_TRUE(op->post_init().has_value());
    op->global_parameter_var->set(global);
    op->evaluation_mode_var->set(mode);
    // Feeding a consumer's last input gives the parameter its anim path "b/x" and track name
    // "b:x".
    if (consumer) graph_test::connect(op->out_slot, consumer->inputs.back());
    return op;
}

TEST(datamodel, parameter_queries) {
    auto datamodel = graph_test::make_datamodel();
    auto a = std::make_shared<op_test_t>("a");
    auto b = std::make_shared<op_test_t>("b");
    ASSERT_TRUE(a->post_init().has_value() && b->post_init().has_value());
    auto bx = parameter("x", op_var_type_float, false, op_parameter_t::evaluation_value, b);
    auto ay = parameter("y", op_var_type_int, false, op_parameter_t::evaluation_animated, a);
    auto global_a = parameter("a", op_var_type_float, true, op_parameter_t::evaluation_rocket, nullptr);
    auto global_ref = parameter("r", op_var_type_float, true, op_parameter_t::evaluation_reference, nullptr);
    auto untyped = parameter("u", 0, false, op_parameter_t::evaluation_value, nullptr);
    for (const auto& op : std::vector<std::shared_ptr<op_base_t>>{bx, ay, global_a, global_ref, untyped}) {
        datamodel->add_op(op);
    }
    using list_t = std::vector<std::shared_ptr<op_parameter_t>>;
    EXPECT_EQ(datamodel->get_global_parameters(0), (list_t{global_a, global_ref, untyped}));  // param type 0 matches 0
    // Per these two queries, the global parameters come back for either type, while a non-global
    // one comes back only when its type equals the requested one: untyped for 0, bx for float.
    EXPECT_EQ(datamodel->get_global_parameters(op_var_type_float), (list_t{bx, global_a, global_ref}));
    // Without sorting, kind 0 gives every type in insertion order except global_ref, the one in
    // reference mode; the float query drops ay and untyped too.
    EXPECT_EQ(datamodel->get_parameters(0, false), (list_t{bx, ay, global_a, untyped}));
    EXPECT_EQ(datamodel->get_parameters(op_var_type_float, false), (list_t{bx, global_a}));
    // With true the same set comes back reordered: untyped, ay, bx, global_a.
    EXPECT_EQ(datamodel->get_parameters(0, true), (list_t{untyped, ay, bx, global_a}));
    // The consumer's name leads the path; a global parameter is filed under "Global", and one with
    // neither a consumer nor the global flag has an empty path.
    EXPECT_EQ(bx->get_anim_path(), "b/x");
    EXPECT_EQ(bx->track_name, "b:x");
    EXPECT_EQ(global_a->get_anim_path(), "Global/a");
    EXPECT_EQ(untyped->get_anim_path(), "");
}

}  // namespace
