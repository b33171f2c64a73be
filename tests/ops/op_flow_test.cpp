/*
 * Tests how the sequence and timed sequence operators fan triggers out, using op_test_t probes
 * that record their names and the contexts they receive. A sequence has 16 outputs, slot 0 being
 * its trigger output; it fires them by slot index, and within one slot in link order. An output
 * present before post_init keeps its slot and its links. The timed sequence fires its trigger
 * output and then one of 16 triggers chosen by the clamped Current input, pushes its blend factor
 * every frame, and restores stored settings within their ranges.
 */
#include "graph_test_support.h"
#include "ops/op_sequence.h"
#include "ops/op_timedsequence.h"

#include <gtest/gtest.h>

namespace {

using graph_test::connect;
using graph_test::op_test_t;

// post_init gives the probe the trigger input that connect needs; failures use EXPECT because
// ASSERT cannot be used in a function that returns a value.
std::shared_ptr<op_test_t> make_op(const std::string& name) {
    auto op = std::make_shared<op_test_t>(name);
    EXPECT_TRUE(op->post_init().has_value());
    return op;
}

TEST(op_sequence, fires_its_outputs_in_order_with_a_copy_of_the_context) {
    graph_test::execution_trace_t trace;
    auto sequence = std::make_shared<op_sequence_t>("seq");
    ASSERT_TRUE(sequence->post_init().has_value());
    ASSERT_EQ(sequence->outputs.size(), 16u);
    EXPECT_EQ(sequence->outputs[0], sequence->trigger_output);
    EXPECT_EQ(sequence->outputs[1]->name, "trigger 1");
    EXPECT_EQ(sequence->outputs[15]->name, "trigger 15");
    EXPECT_EQ(sequence->get_type_name(), "op_sequence");

    auto first = make_op("first");
    auto second = make_op("second");
    auto both = make_op("both");
    // Links are made out of slot order: slot 2 first, then two links on slot 0, then slot 15. The
    // expected trace shows that firing follows the slot index and then link order within a slot.
    connect(sequence->outputs[2], second->trigger_input);  // "trigger 2"
    connect(sequence->outputs[0], first->trigger_input);
    connect(sequence->outputs[0], both->trigger_input);
    connect(sequence->outputs[15], both->trigger_input);

    const op_frame_ctx_t ctx;
    sequence->execute(ctx);
    // seq itself, slot 0's first and both, slot 2's second, then slot 15's both again.
    EXPECT_EQ(trace.names, (std::vector<std::string>{"seq", "first", "both", "second", "both"}));
    ASSERT_EQ(second->contexts.size(), 1u);
    // second saw a context at a different address, so the sequence passes on a copy rather than
    // ctx itself.
    EXPECT_NE(second->contexts[0], &ctx);
    EXPECT_EQ(both->seen.size(), 2u);
}

TEST(op_sequence, loaded_outputs_are_kept_with_their_links) {
    auto sequence = std::make_shared<op_sequence_t>("seq");
    // An output named "trigger 3" is pushed into the base outputs before post_init, as a loaded
    // output would be. post_init must reuse this object at index 3; a fresh one would drop the
    // link to target.
    auto loaded = std::make_shared<op_slot_output_trigger_t>("trigger 3", 0, sequence.get());
    sequence->op_base_t::outputs.push_back(loaded);
    auto target = make_op("t");
    connect(loaded, target->trigger_input);
    ASSERT_TRUE(sequence->post_init().has_value());
    EXPECT_EQ(sequence->outputs[3], loaded);
    sequence->execute(op_frame_ctx_t());
    EXPECT_EQ(target->seen.size(), 1u);
}

// Builds a post-initialised timed sequence with probe "out" on its trigger output and probes t1 to
// t16 on its triggers, trigger i going to t(i+1).
struct timed_fixture_t {
    timed_fixture_t() {
        timed = std::make_shared<op_timedsequence_t>("ts");
        EXPECT_TRUE(timed->post_init().has_value());
        out = make_op("out");
        connect(timed->trigger_output, out->trigger_input);
        for (int i = 0; i < 16; ++i) {
            targets.push_back(make_op("t" + std::to_string(i + 1)));
            connect(timed->triggers[static_cast<std::size_t>(i)], targets.back()->trigger_input);
        }
    }
    std::shared_ptr<op_timedsequence_t> timed;
    std::shared_ptr<op_test_t> out;
    std::vector<std::shared_ptr<op_test_t>> targets;
};

TEST(op_timedsequence, fires_trigger_out_and_then_the_output_current_names) {
    // Current is clamped to 0..15: 20 fires t16, -1 fires t1, and 7 fires t8.
    const std::pair<int, const char*> cases[] = {{0, "t1"}, {15, "t16"}, {20, "t16"}, {-1, "t1"}, {7, "t8"}};
    for (const auto& [current, fired] : cases) {
        SCOPED_TRACE(current);
        timed_fixture_t f;
        graph_test::execution_trace_t trace;
        // A free value output feeds Current, so the value reaches the operator through the input
        // link rather than the setting.
        auto feeder = std::make_shared<op_slot_output_value_t>("v", op_var_type_int);
        connect(feeder, f.timed->current_input);
        feeder->set_value(op_var_value_t(current));
        f.timed->execute(op_frame_ctx_t());
        // ts runs first, then its trigger output, then the chosen trigger.
        EXPECT_EQ(trace.names, (std::vector<std::string>{"ts", "out", fired}));
    }
}

TEST(op_timedsequence, declares_its_settings_and_pushes_the_blend_factor) {
    timed_fixture_t f;
    EXPECT_EQ(f.timed->get_type_name(), "op_timedsequence");
    EXPECT_EQ(f.timed->triggers.size(), 16u);
    EXPECT_EQ(f.timed->triggers[15]->name, "Trigger 16");
    EXPECT_EQ(f.timed->current_input->name, "Current");
    EXPECT_EQ(f.timed->current_input->chan_subtype, op_var_type_int);
    // Current goes up to 15, so it can index all 16 triggers; Blend Time defaults to 0.25 with a
    // maximum of 5.
    EXPECT_EQ(f.timed->current->max, 15);
    EXPECT_EQ(f.timed->blend_time->value, 0.25f);
    EXPECT_EQ(f.timed->blend_time->max, 5.0f);
    EXPECT_EQ(f.timed->script_names.count("blendFactor"), 1u);
    // Three settings are stored automatically, and blendFactor is also reachable under that script
    // name.
    EXPECT_EQ(f.timed->auto_serializers.size(), 3u);

    auto consumer =
        std::make_shared<op_slot_input_value_t>("x", op_var_type_float, nullptr, std::make_shared<op_var_float_t>("x"));
    connect(f.timed->blend_factor_output, consumer);
    // Runs two frames with changed cleared before each, so seeing it set again shows the factor,
    // 1.0 here, is pushed every frame and not only once.
    for (int frame = 0; frame < 2; ++frame) {
        consumer->changed = false;
        f.timed->begin_frame();
        f.timed->execute(op_frame_ctx_t());
        EXPECT_EQ(std::static_pointer_cast<op_var_float_t>(consumer->var)->value, 1.0f);
        EXPECT_TRUE(consumer->changed);
    }
}

TEST(op_timedsequence, a_stored_current_and_blend_time_are_restored) {
    auto timed = std::make_shared<op_timedsequence_t>("ts");
    // Stored values are applied in post_init: current 3 lies in range, while blend-time 9.0 is
    // above its maximum and comes back as 5.0.
    timed->auto_serializer_values = {{"current", op_var_value_t(3)}, {"blend-time", op_var_value_t(9.0f)}};
    ASSERT_TRUE(timed->post_init().has_value());
    EXPECT_EQ(timed->current->value, 3);
    EXPECT_EQ(timed->blend_time->value, 5.0f);
}

}  // namespace
