/*
 * Checks the operator factory and the container operator through their public behaviour. The
 * factory tests take each built kind, map its name to the kind and back, then build an operator
 * and check its kind, name, class type name, starting group, execution flag and weak self pointer.
 * An unknown kind must give an engaged result holding null plus one warning, while a known but
 * unbuilt kind gives null and logs nothing. The container tests cover post_init picking the main
 * loop from its children, create_mainloop, execution with and without a main loop, and that parent
 * and child links form no ownership cycle.
 */
#include "graph_test_support.h"
#include "log_capture.h"
#include "ops/op_container.h"
#include "ops/op_mainloop/op_mainloop.h"
#include "ops/op_parameter/op_parameter.h"
#include "ops/op_sequence.h"
#include "ops/op_timedsequence.h"

#include <gtest/gtest.h>

namespace {

TEST(op_factory, makes_the_built_operators_by_kind) {
    // Each case ties a kind constant to its short registry name and to the class name its object
    // reports; both directions are checked, so the name table and the factory must agree.
    struct case_t {
        int kind;
        const char* type_name;
        const char* class_type_name;
    };
    const case_t cases[] = {
        {op_kind_mainloop, "mainloop", "op_mainloop"},
        {op_kind_sequence, "sequence", "op_sequence"},
        {op_kind_timedsequence, "timedsequence", "op_timedsequence"},
        {op_kind_parameter, "parameter", "op_parameter"},
        {op_kind_container, "container", "op_container"},
    };
    for (const auto& c : cases) {
        // Labels any failure with the type name, so a failing row can be told apart from the
        // others in the loop.
        SCOPED_TRACE(c.type_name);
        EXPECT_EQ(op_type_from_name(c.type_name), c.kind);
        EXPECT_STREQ(op_type_name(c.kind), c.type_name);
        auto op = op_factory(c.kind, "n");
        // The result must be engaged and must also hold a non-null pointer; ASSERT ends the row
        // before the lines below dereference it.
        ASSERT_TRUE(op.has_value() && *op);
        EXPECT_EQ((*op)->get_kind(), c.kind);
        EXPECT_EQ((*op)->get_name(), "n");
        EXPECT_EQ((*op)->get_type_name(), c.class_type_name);
        // A freshly built operator belongs to no group (-1) and has not run yet.
        EXPECT_EQ((*op)->current_group, -1);
        EXPECT_FALSE((*op)->executed);
        // weak_from_this only locks back to the same pointer when the object is owned by a
        // shared_ptr, so this checks that the factory creates it that way.
        EXPECT_EQ((*op)->weak_from_this().lock(), *op);
    }
}

TEST(op_factory, unknown_kinds_warn_and_unbuilt_kinds_give_nothing) {
    // 0, 28 and -1 have no name (type_names_match_exactly shows 0 and 28 giving an empty name).
    // Each must still give an engaged result holding null, plus exactly one warning that contains
    // the kind.
    for (int kind : {0, 28, -1}) {
        // A fresh capture for each kind, so the expected single line belongs to this call alone.
        log_capture_t log;
        auto op = op_factory(kind, "x");
        ASSERT_TRUE(op.has_value());
        EXPECT_EQ(*op, nullptr);
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_EQ(log.lines()[0].level, logger::WRN);
        EXPECT_EQ(log.lines()[0].message, "Calling op_factory with unknown type: " + std::to_string(kind));
    }
    // op_kind_bloom has a name but no built operator: the result is null again, and unlike an
    // unknown kind no line is logged.
    log_capture_t log;
    auto bloom = op_factory(op_kind_bloom, "x");
    ASSERT_TRUE(bloom.has_value());
    EXPECT_EQ(*bloom, nullptr);
    EXPECT_TRUE(log.lines().empty());

    // While this graph_test::test_kind_t object is alive across the call, op_kind_shader yields an
    // operator whose type name is "op_test".
    graph_test::test_kind_t stand_in;
    auto shader = op_factory(op_kind_shader, "x");
    ASSERT_TRUE(shader.has_value() && *shader);
    EXPECT_EQ((*shader)->get_type_name(), "op_test");
}

TEST(op_factory, type_names_match_exactly) {
    // Lookup is exact: a change of case, a prefix or a trailing space fails, and anything
    // unmatched, the empty string included, gives 0.
    const std::pair<const char*, int> cases[] = {
        {"image", 12},   {"container", 5}, {"volumetric", 27}, {"radial_blur", 7}, {"Image", 0},
        {"op_image", 0}, {"", 0},          {"image ", 0},
    };
    for (const auto& [name, kind] : cases) EXPECT_EQ(op_type_from_name(name), kind) << name;
    // Kinds without a name give an empty string, not null, so EXPECT_STREQ can compare them.
    EXPECT_STREQ(op_type_name(0), "");
    EXPECT_STREQ(op_type_name(28), "");
}

TEST(op_container, post_init_takes_the_first_main_loop_child) {
    // A new container has no children, no main loop and no parent.
    auto container = std::make_shared<op_container_t>("main");
    EXPECT_TRUE(container->children.empty());
    EXPECT_FALSE(container->mainloop);
    EXPECT_FALSE(container->get_parent());
    auto parameter = std::make_shared<op_parameter_t>("p");
    auto first = std::make_shared<op_mainloop_t>("first");
    auto second = std::make_shared<op_mainloop_t>("second");
    // Children are set directly, in the order parameter, first, second; post_init must skip the
    // parameter and pick the first main loop, not the last one.
    container->children = {parameter, first, second};
    ASSERT_TRUE(container->post_init().has_value());
    EXPECT_EQ(container->mainloop, first);
    // After post_init the container can be triggered from above but has no trigger output and no
    // outputs at all.
    ASSERT_TRUE(container->trigger_input);
    EXPECT_FALSE(container->trigger_output);
    EXPECT_EQ(container->outputs.size(), 0u);

    // A main loop's own post_init gives it a trigger output; flag_slot_12 stays clear.
    ASSERT_TRUE(first->post_init().has_value());
    EXPECT_FALSE(first->trigger_input);  // a main loop starts chains; nothing triggers it
    EXPECT_TRUE(first->trigger_output);
    EXPECT_FALSE(first->flag_slot_12());
}

TEST(op_container, create_mainloop_adopts_a_new_main_loop_once) {
    auto container = std::make_shared<op_container_t>("main");
    // create_mainloop adds exactly one child named "mainloop" and post-initialises it.
    ASSERT_TRUE(container->create_mainloop().has_value());
    ASSERT_TRUE(container->mainloop);
    EXPECT_EQ(container->mainloop->get_name(), "mainloop");
    EXPECT_EQ(container->mainloop->get_kind(), op_kind_mainloop);
    EXPECT_TRUE(container->mainloop->trigger_output);  // post-initialised
    ASSERT_EQ(container->children.size(), 1u);
    EXPECT_EQ(container->children[0], container->mainloop);
}

TEST(op_container, executing_runs_the_main_loop_or_warns_once_without_one) {
    // trace.names is expected to list the executed operators in order, the container first.
    graph_test::execution_trace_t trace;
    auto container = std::make_shared<op_container_t>("main");
    ASSERT_TRUE(container->post_init().has_value());
    {
        log_capture_t log;
        // Two executions without a main loop produce one warning in total, so the message is given
        // once per container and not once per frame.
        container->execute(op_frame_ctx_t());
        container->execute(op_frame_ctx_t());
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_EQ(log.lines()[0].message, "Container main has no main loop: nothing in it runs");
    }
    ASSERT_TRUE(container->create_mainloop().has_value());
    auto effect = std::make_shared<graph_test::op_test_t>("effect");
    ASSERT_TRUE(effect->post_init().has_value());
    graph_test::connect(container->mainloop->trigger_output, effect->trigger_input);
    // Drops whatever the first two executions recorded, so only the third run is compared.
    trace.names.clear();
    container->execute(op_frame_ctx_t());
    // The container runs, then its main loop, whose trigger output fires effect.
    EXPECT_EQ(trace.names, (std::vector<std::string>{"main", "mainloop", "effect"}));
}

TEST(op_container, parent_and_children_do_not_keep_each_other_alive) {
    // Only weak pointers leave the block, so their expiry shows whether the links alone kept
    // either object alive.
    std::weak_ptr<op_container_t> watch_parent, watch_child;
    {
        auto parent = std::make_shared<op_container_t>("parent");
        auto child = std::make_shared<op_container_t>("child");
        // The parent owns the child through a shared pointer; both expiring proves that
        // child->parent does not own the parent back.
        parent->children.push_back(child);
        child->parent = parent;
        watch_parent = parent;
        watch_child = child;
        EXPECT_EQ(child->get_parent(), parent);
    }
    EXPECT_TRUE(watch_parent.expired());
    EXPECT_TRUE(watch_child.expired());
}

}  // namespace
