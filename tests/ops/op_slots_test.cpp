/*
 * Checks the slot classes. It covers their defaults, how a link behaves once its partner is
 * destroyed, disconnecting one link or all of them, reading slot fields from a record, how value
 * and texture pushes reach inputs, and what link_slots does when a second output is linked into an
 * input. Links are made with graph_test::connect, and the slots hold their partners through links
 * that can expire, so the tests create partners inside inner scopes and let them die.
 */
#include "ops/op_slots.h"

#include "core/op_vars.h"
#include "graph_test_support.h"

#include <gtest/gtest.h>

namespace {

using graph_test::connect;

// Trigger slots of subtype 0 with no owner, for tests that only care about links.
std::shared_ptr<op_slot_output_trigger_t> output(const char* name = "out") {
    return std::make_shared<op_slot_output_trigger_t>(name, 0);
}
std::shared_ptr<op_slot_input_trigger_t> input(const char* name = "in") {
    return std::make_shared<op_slot_input_trigger_t>(name, 0);
}

// The defaults every slot starts with: active, unchanged, state 0, no wildcards, and many
// connections allowed.
TEST(op_slots, construction_sets_the_common_fields) {
    op_slot_input_value_t value("Yaw", 6);
    EXPECT_EQ(value.dir, op_slot_dir_input);
    EXPECT_EQ(value.chan_type, op_chan_type_value);
    EXPECT_EQ(value.chan_subtype, 6);
    EXPECT_FALSE(value.chan_type_wildcard);
    EXPECT_FALSE(value.subtype_wildcard);
    EXPECT_EQ(value.state, 0);
    EXPECT_TRUE(value.active);
    EXPECT_FALSE(value.changed);
    EXPECT_TRUE(value.allow_multiple_connections);
    // A stream output starts with one channel, and a mesh output accepts any subtype.
    EXPECT_EQ(op_slot_output_stream_t("s", 0).num_channels, 1);
    EXPECT_TRUE(op_slot_output_mesh_t("m", 0).subtype_wildcard);
}

// The two directions count expired links differently, as the two halves of this test show.
TEST(op_slots, a_dead_partner_drops_out_of_the_connections) {
    auto out = output();
    {
        auto in = input();
        connect(out, in);
        EXPECT_TRUE(in->is_connected());
        EXPECT_TRUE(in->is_connected_to(out.get()));
        EXPECT_TRUE(out->is_connected_to(in.get()));
        ASSERT_EQ(out->get_connections().size(), 1u);
    }
    // An output counts expired links as connections until it is disconnected.
    EXPECT_TRUE(out->is_connected());
    // get_connections leaves out expired partners even though is_connected above still counts
    // them.
    EXPECT_TRUE(out->get_connections().empty());
    EXPECT_EQ(out->first_connected_op(), nullptr);

    auto in = input();
    {
        auto gone = output();
        connect(gone, in);
    }
    // An input whose only output has died no longer reports itself as connected, unlike the output
    // in the first half.
    EXPECT_FALSE(in->is_connected());
    EXPECT_TRUE(in->get_connections().empty());
}

// first_connected_op looks at the first live link. While a is alive its missing owner gives
// nullptr; the function does not move on to b. Only after a dies does b's owner come back.
TEST(op_slots, first_connected_op_skips_an_expired_first_link) {
    graph_test::op_test_t owner("B");
    auto out = output();
    auto b = std::make_shared<op_slot_input_trigger_t>("in", 0, &owner);
    {
        auto a = input();
        connect(out, a);
        connect(out, b);
        EXPECT_EQ(out->first_connected_op(), nullptr);  // a has no owner
    }
    EXPECT_EQ(out->first_connected_op(), &owner);
}

// Disconnecting resets a wildcard output to op_chan_type_any with subtype 0. The typed input keeps
// its own type.
TEST(op_slots, do_disconnect_unlinks_both_sides_and_resets_wildcards) {
    auto any_out = std::make_shared<op_slot_output_t>("any", op_chan_type_any, 0, nullptr);
    auto typed_in = std::make_shared<op_slot_input_value_t>("v", 6);
    connect(any_out, typed_in);
    any_out->chan_type = op_chan_type_value;  // took the type of its partner
    any_out->chan_subtype = 6;
    any_out->do_disconnect(typed_in);
    EXPECT_FALSE(typed_in->is_connected());
    EXPECT_TRUE(any_out->links.empty());
    EXPECT_EQ(any_out->chan_type, op_chan_type_any);
    EXPECT_EQ(any_out->chan_subtype, 0);
    EXPECT_EQ(typed_in->chan_type, op_chan_type_value);
    EXPECT_EQ(typed_in->chan_subtype, 6);
}

// Pairs are listed output first in the order the links were made, whichever side disconnect_all is
// called on. A slot with no links returns an empty list.
TEST(op_slots, disconnect_all_returns_the_removed_pairs_output_first) {
    auto lone = input();
    EXPECT_TRUE(lone->disconnect_all().empty());

    auto out = output();
    std::vector<std::shared_ptr<op_slot_input_trigger_t>> ins = {input("a"), input("b"), input("c")};
    for (const auto& in : ins) connect(out, in);
    const auto pairs = out->disconnect_all();
    ASSERT_EQ(pairs.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(pairs[i].first, out);
        EXPECT_EQ(pairs[i].second, ins[i]);
        EXPECT_FALSE(ins[i]->is_connected());
    }
    EXPECT_FALSE(out->is_connected());

    auto other = output();
    connect(other, ins[0]);
    const auto single = ins[0]->disconnect_all();
    ASSERT_EQ(single.size(), 1u);
    EXPECT_EQ(single[0].first, other);
    EXPECT_TRUE(other->links.empty());
}

// Fields missing from a record keep the values the slot already had. The owner is found through
// the op-id in ctx.ops, so the container op must be read before any slot.
TEST(op_slots, deserialize_keeps_fields_the_record_leaves_out) {
    auto root = graph_test::parse(
        "plain = {op-id={id=1}}\n"
        "full = {op-id={id=1}, state=3, active=false, allow-multiple-connections=false, num-channels=4}\n"
        "novar = {op-id={id=1}}\n"
        "[[ops]]\nop-id = {id=0x80000001, type-name=\"container\", name=\"c\"}\n");
    deserialize_context_t ctx;
    ASSERT_TRUE(ctx.read_op(**root->get_list("ops").begin()).has_value());

    op_slot_input_stream_t plain("s", 0);
    plain.state = 9;
    plain.active = false;
    ASSERT_TRUE(plain.deserialize(ctx, *root->get_object("plain")).has_value());
    EXPECT_EQ(plain.state, 9);
    EXPECT_FALSE(plain.active);
    EXPECT_EQ(plain.num_channels, 1);
    EXPECT_EQ(plain.owner, ctx.ops[1].get());

    op_slot_output_stream_t full("s", 0);
    ASSERT_TRUE(full.deserialize(ctx, *root->get_object("full")).has_value());
    EXPECT_EQ(full.state, 3);
    EXPECT_FALSE(full.active);
    EXPECT_FALSE(full.allow_multiple_connections);
    EXPECT_EQ(full.num_channels, 4);

    op_slot_input_value_t value("v", 6);
    auto missing_var = value.deserialize(ctx, *root->get_object("novar"));
    ASSERT_FALSE(missing_var.has_value());
    // A value input also needs a var id. Its error comes after the owner has been set.
    EXPECT_EQ(missing_var.error(), "Error finding var id");
    EXPECT_EQ(value.owner, ctx.ops[1].get());  // read before the error

    op_slot_input_trigger_t ownerless("t", 0);
    EXPECT_EQ(ownerless.deserialize(ctx, serial::null_value).error(), "Error reading id field");
}

// A push reaches every live input, but only value inputs take the value. A float goes into a float
// var, and an int var ignores it while its slot is still marked changed. A slot with no var and a
// trigger input stay unchanged. get_input_connections filters by slot type, so it counts three
// value inputs and four inputs in all.
TEST(op_slots, pushes_reach_every_live_input_and_mark_it_changed) {
    auto out = std::make_shared<op_slot_output_value_t>("v", 6);
    auto float_var = std::make_shared<op_var_float_t>("f");
    auto int_var = std::make_shared<op_var_int_t>("i", 4);
    auto into_float = std::make_shared<op_slot_input_value_t>("a", 6, nullptr, float_var);
    auto into_int = std::make_shared<op_slot_input_value_t>("b", 2, nullptr, int_var);
    auto without_var = std::make_shared<op_slot_input_value_t>("c", 6);
    auto trigger = input();  // a link the project file did not check
    for (const std::shared_ptr<op_slot_input_t>& in :
         std::vector<std::shared_ptr<op_slot_input_t>>{into_float, into_int, without_var, trigger}) {
        connect(out, in);
    }
    out->set_value(op_var_value_t(2.5f));
    EXPECT_EQ(float_var->value, 2.5f);
    EXPECT_TRUE(into_float->changed);
    EXPECT_EQ(int_var->value, 4);    // a float does not go into an int var...
    EXPECT_TRUE(into_int->changed);  // ...but it still arrived
    EXPECT_FALSE(without_var->changed);
    EXPECT_FALSE(trigger->changed);
    EXPECT_EQ(out->get_input_connections<op_slot_input_value_t>().size(), 3u);
    EXPECT_EQ(out->get_input_connections<op_slot_input_t>().size(), 4u);

    auto tex_out = std::make_shared<op_slot_output_texture_t>("t", 0);
    auto tex_in = std::make_shared<op_slot_input_texture_t>("t", 0);
    connect(tex_out, tex_in);
    // The flipbook info is copied into the linked input even when the texture is null.
    tex_out->set_texture(nullptr, flipbook_info_t{1, 4, 2, 8, 0.5f});
    EXPECT_TRUE(tex_in->changed);
    EXPECT_EQ(tex_in->flipbook.count, 8);
    EXPECT_EQ(tex_in->flipbook.duration, 0.5f);
    std::make_shared<op_slot_output_texture_t>("t", 0)->set_texture(nullptr, {});  // nothing linked: nothing happens
}

// A data input has room for one link, so link_slots unlinks the old output and returns it. A
// trigger input takes both links and returns nullptr.
TEST(op_slots, a_second_link_into_a_data_input_replaces_the_first_but_triggers_fan_in) {
    auto first = std::make_shared<op_slot_output_value_t>("a", 6);
    auto second = std::make_shared<op_slot_output_value_t>("b", 6);
    auto var = std::make_shared<op_var_float_t>("f");
    auto in = std::make_shared<op_slot_input_value_t>("v", 6, nullptr, var);
    EXPECT_EQ(link_slots(first, in), nullptr);
    EXPECT_EQ(link_slots(second, in), first);
    EXPECT_TRUE(first->links.empty());
    EXPECT_TRUE(in->is_connected_to(second.get()));
    // The displaced output is no longer linked, so its push leaves the var at 0.
    first->set_value(op_var_value_t(9.0f));
    EXPECT_EQ(var->value, 0.0f);

    auto fire_a = output("a");
    auto fire_b = output("b");
    auto trigger_in = input();
    link_slots(fire_a, trigger_in);
    EXPECT_EQ(link_slots(fire_b, trigger_in), nullptr);
    EXPECT_TRUE(fire_a->is_connected_to(trigger_in.get()));
    EXPECT_TRUE(fire_b->is_connected_to(trigger_in.get()));
    EXPECT_TRUE(trigger_in->is_connected_to(fire_b.get()));
}

}  // namespace
