/*
 * Tests the shared operator behaviour of op_base_t through op_test_t and a float op_parameter_t:
 * reading a record's name, vars, slots and auto-serializer entries, creating trigger slots in
 * post_init, and running frames. Every operator is prepared with begin_frame before it executes,
 * and execution_trace_t records the order in which operators begin their work, so tests compare
 * that order as well as the values each op_test_t saw. A value feeder runs at most once per frame
 * however many consumers read it, while a trigger target runs once per firing that reaches it.
 * Further cases cover cycle cutting, slot pruning, input compatibility and unlinking on
 * destruction.
 */
#include "graph_test_support.h"
#include "log_capture.h"
#include "ops/op_parameter/op_parameter.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using graph_test::connect;
using graph_test::op_test_t;

// post_init must run before the operator is used: it adds the Amount input and, when triggers is
// true, the Trigger In and Trigger Out slots the tests connect.
std::shared_ptr<op_test_t> make_op(const std::string& name, bool triggers = true) {
    auto op = std::make_shared<op_test_t>(name, triggers);
    EXPECT_TRUE(op->post_init().has_value());
    return op;
}

// param_type is chosen before post_init runs, and the value var is then cast to a float var, which
// holds only for the float type.
std::shared_ptr<op_parameter_t> make_float_parameter(const std::string& name, float value) {
    auto op = std::make_shared<op_parameter_t>(name);
    op->param_type = op_var_type_float;
    EXPECT_TRUE(op->post_init().has_value());
    std::static_pointer_cast<op_var_float_t>(op->value_var)->set(value);
    return op;
}

// Counts only warning-level lines whose message contains part anywhere, so a shorter part also
// matches longer messages.
int count_warnings(log_capture_t& log, const std::string& part) {
    return static_cast<int>(std::count_if(log.lines().begin(), log.lines().end(), [&](const captured_line_t& line) {
        return line.level == logger::WRN && line.message.find(part) != std::string::npos;
    }));
}

// Each case reads into a fresh operator first named "before" and registered as op id 1, so slot
// records with op-id 1 resolve to it; a successful read renames it to "x".
TEST(op_base, deserialize_reads_the_common_keys_and_stops_at_the_first_error) {
    struct case_t {
        const char* name;
        const char* record;
        const char* error;  // nullptr: success
        std::size_t vars, inputs, outputs;
    };
    const case_t cases[] = {
        {"no name: nothing else is read", "vars = [{var-id={id=0x80000001, type-name=\"int\", name=\"a\"}}]",
         "Error finding name", 0, 0, 0},
        {"a name that is no string", "name = 3", "Error finding name", 0, 0, 0},
        {"unknown var: the vars before it stay",
         "name = \"x\"\nvars = [{var-id={id=0x80000001, type-name=\"int\", name=\"a\"}}, {var-id={id=9}}]",
         "Unable to find var for id: 9", 1, 0, 0},
        {"var id 0 is skipped", "name = \"x\"\nvars = [{var-id={id=0}}, {var-id={id=0x80000002, type-name=\"bool\"}}]",
         nullptr, 1, 0, 0},
        {"an output listed as an input",
         "name = \"x\"\ninputs = [{slot-id={id=0x80000001, dir=2, chan-type=1, name=\"Out\"}, op-id={id=1}}]",
         "Slot direction mismatch for slot: Out", 0, 0, 0},
        {"a slot of an unknown channel type is skipped",
         "name = \"x\"\noutputs = [{slot-id={id=0x80000001, dir=2, chan-type=9}}, {slot-id={id=0x80000002, dir=2, "
         "chan-type=1, name=\"Trigger Out\"}, op-id={id=1}}]",
         nullptr, 0, 0, 1},
        {"a slot without owner", "name = \"x\"\ninputs = [{slot-id={id=0x80000001, dir=1, chan-type=1}}]",
         "Error reading id field", 0, 0, 0},
        {"slots of both directions",
         "name = \"x\"\ninputs = [{slot-id={id=0x80000001, dir=1, chan-type=2, chan-subtype=6, name=\"v\"}, "
         "op-id={id=1}, var={var-id={id=0x80000003, type-name=\"float\", name=\"v\"}}}]\n"
         "outputs = [{slot-id={id=0x80000002, dir=2, chan-type=4, name=\"t\"}, op-id={id=1}}]",
         nullptr, 0, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log_capture_t log;
        deserialize_context_t ctx;
        auto op = std::make_shared<op_test_t>("before");
        ctx.ops[1] = op;
        auto root = graph_test::parse(c.record);
        auto read = op->deserialize(ctx, *root);
        if (c.error) {
            ASSERT_FALSE(read.has_value());
            EXPECT_EQ(read.error(), c.error);
        } else {
            ASSERT_TRUE(read.has_value()) << read.error();
            EXPECT_EQ(op->name, "x");
        }
        // The counts are checked on failures too: entries read before the failing one stay, as the
        // unknown var case keeps its first var, while a missing name stops reading before any var.
        EXPECT_EQ(op->vars.size(), c.vars);
        EXPECT_EQ(op->inputs.size(), c.inputs);
        EXPECT_EQ(op->outputs.size(), c.outputs);
    }
}

// Entries without a name or with an empty name are dropped, as is the type 12 entry. The second
// "blend-time" replaces the first, leaving 0.75, and the color given as r, g, b gets alpha 1, so
// two entries remain.
TEST(op_base, auto_serializer_entries_are_stored_by_key_and_unreadable_ones_skipped) {
    log_capture_t log;
    deserialize_context_t ctx;
    auto root = graph_test::parse(
        "name = \"x\"\nauto-serializer = [{name=\"blend-time\", type=6, value=0.5}, {type=6, value=1.0}, "
        "{name=\"\", type=6, value=1.0}, {name=\"m\", type=12, value=1.0}, {name=\"blend-time\", type=6, value=0.75}, "
        "{name=\"tint\", type=10, value={r=1.0, g=0.5, b=0.0}}]");
    op_test_t op("x");
    ASSERT_TRUE(op.deserialize(ctx, *root).has_value());
    ASSERT_EQ(op.auto_serializer_values.size(), 2u);
    EXPECT_EQ(op.auto_serializer_values["blend-time"].get<float>(), 0.75f);
    EXPECT_EQ(op.auto_serializer_values["tint"].get<color>(), color(1.0f, 0.5f, 0.0f, 1.0f));
}

// Three operators: a fresh one that uses triggers, one that does not, and one whose loaded record
// already holds a Trigger In slot.
TEST(op_base, post_init_makes_trigger_slots_only_for_operators_that_use_triggers) {
    auto op = make_op("A");
    ASSERT_TRUE(op->trigger_input && op->trigger_output);
    EXPECT_EQ(op->trigger_input->name, "Trigger In");
    EXPECT_TRUE(op->trigger_input->allow_multiple_connections);
    EXPECT_EQ(op->trigger_output->name, "Trigger Out");
    EXPECT_FALSE(op->trigger_output->allow_multiple_connections);
    EXPECT_EQ(op->trigger_input->owner, op.get());

    // Without triggers, post_init creates neither trigger slot and leaves a loaded slot named
    // Trigger In untouched.
    auto pulled = std::make_shared<op_test_t>("P", false);
    auto loaded = std::make_shared<op_slot_input_trigger_t>("Trigger In", 0, pulled.get());
    pulled->inputs.push_back(loaded);
    ASSERT_TRUE(pulled->post_init().has_value());
    EXPECT_FALSE(pulled->trigger_input);
    EXPECT_FALSE(pulled->trigger_output);
    EXPECT_EQ(pulled->outputs.size(), 0u);
    EXPECT_EQ(pulled->inputs.front(), loaded);  // the loaded slot stays as loaded

    // A loaded Trigger In is taken as trigger_input instead of a second one being made, so the
    // record's allow_multiple_connections flag wins over the default true checked above.
    auto reused = std::make_shared<op_test_t>("R");
    auto record_in = std::make_shared<op_slot_input_trigger_t>("Trigger In", 0, reused.get());
    record_in->allow_multiple_connections = false;
    reused->inputs.push_back(record_in);
    ASSERT_TRUE(reused->post_init().has_value());
    EXPECT_EQ(reused->trigger_input, record_in);
    EXPECT_FALSE(reused->trigger_input->allow_multiple_connections);  // the record's flag is kept
    EXPECT_EQ(std::count_if(reused->inputs.begin(), reused->inputs.end(),
                            [](const auto& slot) { return slot->name == "Trigger In"; }),
              1);
    // The asset path is built from the type name "op_test" and the given file name.
    EXPECT_EQ(reused->get_asset_path("x.toml").full_path, "/assets/ops/op_test/x.toml");
}

// Over two frames the trigger chain source, first, second, twice is run from source. first and
// second both read parameter P, and twice is reached both from first and from second.
TEST(op_base, a_feeder_is_pulled_once_per_frame_and_a_trigger_chain_runs_every_time) {
    graph_test::execution_trace_t trace;
    auto source = make_op("source");
    auto first = make_op("first");
    auto second = make_op("second");
    auto twice = make_op("twice");
    auto parameter = make_float_parameter("P", 2.5f);
    auto upstream_trigger_op = make_op("upstream");
    auto fed_by_trigger_op = upstream_trigger_op->add_value_output_slot(op_base_t::slot_desc_t("v", 6, true, true));

    connect(source->trigger_output, first->trigger_input);
    connect(first->trigger_output, second->trigger_input);
    connect(first->trigger_output, twice->trigger_input);
    connect(second->trigger_output, twice->trigger_input);  // reached through two outputs
    connect(parameter->out_slot, first->inputs.back());     // "Amount" of first
    connect(parameter->out_slot, second->inputs.back());    // and of second
    connect(fed_by_trigger_op, twice->inputs.back());       // an operator that uses triggers is never pulled

    // begin_frame on every operator clears the per-frame state, so the second frame repeats the
    // first instead of finding everything already executed.
    for (int frame = 0; frame < 2; ++frame) {
        for (op_base_t* op : std::initializer_list<op_base_t*>{source.get(), first.get(), second.get(), twice.get(),
                                                               parameter.get(), upstream_trigger_op.get()}) {
            op->begin_frame();
        }
        source->execute(op_frame_ctx_t());
    }
    // Names are recorded as each operator begins, so P, pulled while first reads its Amount,
    // follows first. second finds P already run this frame and does not pull it, and twice appears
    // once for each trigger that reaches it.
    const std::vector<std::string> frame = {"source", "first", "P", "second", "twice", "twice"};
    std::vector<std::string> expected = frame;
    expected.insert(expected.end(), frame.begin(), frame.end());
    EXPECT_EQ(trace.names, expected);
    EXPECT_EQ(first->seen, (std::vector<float>{2.5f, 2.5f}));
    EXPECT_EQ(second->seen, (std::vector<float>{2.5f, 2.5f}));
    // twice keeps a value for each run: two per frame over two frames.
    EXPECT_EQ(twice->seen.size(), 4u);
    EXPECT_FALSE(upstream_trigger_op->executed);
}

// When the engine runs P itself before the consumer in the same frame, the consumer reads its
// value without starting it again, so P appears only once.
TEST(op_base, a_parameter_the_engine_ran_is_not_pulled_again) {
    graph_test::execution_trace_t trace;
    auto parameter = make_float_parameter("P", 1.0f);
    auto consumer = make_op("C");
    connect(parameter->out_slot, consumer->inputs.back());
    parameter->begin_frame();
    consumer->begin_frame();
    op_frame_ctx_t ctx;
    parameter->execute(ctx);
    consumer->execute(ctx);
    EXPECT_EQ(trace.names, (std::vector<std::string>{"P", "C"}));
    EXPECT_EQ(consumer->frame_ctx.dof_focus, 20.0f);
    EXPECT_TRUE(consumer->executed);
    // begin_frame clears executed, which lets the consumer run again in the next frame.
    consumer->begin_frame();
    EXPECT_FALSE(consumer->executed);
}

// A, B and C form a loop of triggers; execute_triggered enters A with the guard, and the loop is
// stopped when it returns to A, so each operator runs once per frame.
TEST(op_base, a_trigger_cycle_is_cut_with_one_warning) {
    log_capture_t log;
    graph_test::execution_trace_t trace;
    auto a = make_op("A");
    auto b = make_op("B");
    auto c = make_op("C");
    connect(a->trigger_output, b->trigger_input);
    connect(b->trigger_output, c->trigger_input);
    connect(c->trigger_output, a->trigger_input);
    for (int frame = 0; frame < 3; ++frame) {
        for (auto* op : {a.get(), b.get(), c.get()}) op->begin_frame();
        a->execute_triggered(op_frame_ctx_t());
    }
    EXPECT_EQ(a->seen.size(), 3u);
    EXPECT_EQ(b->seen.size(), 3u);
    EXPECT_EQ(c->seen.size(), 3u);
    // The warning names A, where the loop was entered, and is logged once across all three frames;
    // the broader count shows that no other cycle warning was logged.
    EXPECT_EQ(count_warnings(log, "Trigger cycle through operator A"), 1);
    EXPECT_EQ(count_warnings(log, "Trigger cycle"), 1);

    // Entered without the guard (as the engine enters a container), the cycle still ends.
    auto self = make_op("self");
    connect(self->trigger_output, self->trigger_input);
    self->execute(op_frame_ctx_t());
    // self runs once when entered and once more from its own trigger, and then the cycle is cut,
    // which gives two values.
    EXPECT_EQ(self->seen.size(), 2u);
}

// Firing with no connection, or from an operator without trigger slots, does nothing.
TEST(op_base, fire_without_live_connections_does_nothing) {
    auto lonely = make_op("lonely");
    lonely->fire_trigger_output(op_frame_ctx_t());
    auto pulled = make_op("pulled", false);
    pulled->fire_trigger_output(op_frame_ctx_t());
    {
        // gone is destroyed at the end of this block, so the link made here no longer reaches a
        // live operator, and lonely's run below ends after recording its own value.
        auto gone = make_op("gone");
        connect(lonely->trigger_output, gone->trigger_input);
    }
    lonely->execute(op_frame_ctx_t());
    EXPECT_EQ(lonely->seen.size(), 1u);
}

// Pruning one inactive, unconnected slot takes its var along, and with the var every other slot
// bound to it, even a connected one, whose partners are then disconnected.
TEST(op_base, begin_frame_prunes_inactive_unconnected_slots_with_their_vars) {
    auto op = std::make_shared<op_test_t>("A");
    auto shared = std::make_shared<op_var_float_t>("Shared");
    op->vars.push_back(shared);
    ASSERT_TRUE(op->post_init().has_value());
    // Two declarations of one record var: an input and an output, then a second input, all bound to it.
    std::shared_ptr<op_slot_input_value_t> first_in, second_in;
    std::shared_ptr<op_slot_output_value_t> out;
    op->add_var(op_base_t::var_desc_t<float>("Shared", 0.0f).with_input(&first_in).with_output(&out));
    first_in->name = "renamed";  // so that the next declaration makes its own slot
    op->add_var(op_base_t::var_desc_t<float>("Shared", 0.0f).with_input(&second_in));
    ASSERT_NE(first_in, second_in);

    auto feeder = make_float_parameter("P", 1.0f);
    connect(feeder->out_slot, second_in);  // connected, but bound to the var the pruned slot takes along
    auto consumer = make_op("C");
    auto value_in = std::make_shared<op_slot_input_value_t>("x", 6, consumer.get(), consumer->amount);
    consumer->inputs.push_back(value_in);
    connect(out, value_in);

    // Only first_in is inactive; marking trigger_input changed lets the check below show that
    // begin_frame clears changed on the inputs it keeps.
    first_in->active = false;
    op->trigger_input->changed = true;
    op->begin_frame();

    EXPECT_TRUE(std::find(op->inputs.begin(), op->inputs.end(), first_in) == op->inputs.end());
    EXPECT_TRUE(std::find(op->inputs.begin(), op->inputs.end(), second_in) == op->inputs.end());
    EXPECT_TRUE(std::find(op->outputs.begin(), op->outputs.end(), out) == op->outputs.end());
    EXPECT_TRUE(std::find(op->vars.begin(), op->vars.end(), shared) == op->vars.end());
    EXPECT_FALSE(second_in->is_connected());
    EXPECT_FALSE(value_in->is_connected());
    // No input binding still refers to Shared, and output_bindings ends empty once out is gone.
    for (const auto& binding : op->input_bindings) EXPECT_NE(binding.var, shared);
    EXPECT_TRUE(op->output_bindings.empty());
    for (const auto& slot : op->inputs) EXPECT_FALSE(slot->changed);
    EXPECT_EQ(op->inputs.size(), 2u);  // "Trigger In" and "Amount"
}

// Slots are added by hand without post_init: "any" with subtype 0, "float" and "taken float" with
// 6, "float2" with 7, and a trigger input. "taken float" is already fed from elsewhere.
TEST(op_base, compatible_inputs_match_channel_and_subtype) {
    auto op = std::make_shared<op_test_t>("A");
    auto add_in = [&](const char* name, int subtype) {
        auto slot = std::make_shared<op_slot_input_value_t>(name, subtype, op.get());
        op->inputs.push_back(slot);
        return slot;
    };
    add_in("any", 0);
    add_in("float", 6);
    add_in("float2", 7);
    auto taken = add_in("taken float", 6);
    op->inputs.push_back(std::make_shared<op_slot_input_trigger_t>("trigger", 0, op.get()));
    auto elsewhere = std::make_shared<op_slot_output_value_t>("elsewhere", 6);
    connect(elsewhere, taken);

    auto names = [&](const std::shared_ptr<op_slot_output_t>& output) {
        std::vector<std::string> result;
        for (const auto& slot : op->get_compatible_inputs(output)) result.push_back(slot->name);
        return result;
    };
    // A subtype 6 output matches the free subtype 0 and 6 inputs but not the connected one. A
    // subtype 0 output matches "float" and "float2" but not "any", and a trigger output matches
    // only the trigger input.
    EXPECT_EQ(names(std::make_shared<op_slot_output_value_t>("v", 6)), (std::vector<std::string>{"any", "float"}));
    EXPECT_EQ(names(std::make_shared<op_slot_output_value_t>("v", 0)), (std::vector<std::string>{"float", "float2"}));
    EXPECT_EQ(names(std::make_shared<op_slot_output_trigger_t>("t", 0)), (std::vector<std::string>{"trigger"}));
}

TEST(op_base, destroying_an_operator_unlinks_its_partners) {
    auto consumer = make_op("C");
    {
        auto producer = make_op("P");
        connect(producer->trigger_output, consumer->trigger_input);
        ASSERT_TRUE(consumer->trigger_input->is_connected());
    }
    // Destroying the producer at the end of the block disconnected the consumer's Trigger In.
    EXPECT_FALSE(consumer->trigger_input->is_connected());

    // The same holds from the output side: a target destroyed at the end of the block unlinks
    // itself from out.
    auto out = std::make_shared<op_slot_output_trigger_t>("o", 0);
    {
        auto target = make_op("T");
        connect(out, target->trigger_input);
    }
    EXPECT_FALSE(out->is_connected());  // disconnected, not merely expired
}

}  // namespace
