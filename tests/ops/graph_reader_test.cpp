#include "graph_test_support.h"
#include "log_capture.h"
#include "ops/op_container.h"
#include "ops/op_parameter/op_parameter.h"

#include <gtest/gtest.h>

namespace {

const char* const root_prefix =
    "[datamodel]\n"
    "root-container = {op-id={id=0x80000001, type-name=\"container\", name=\"main\"}}\n"
    "[[datamodel.ops]]\nop-id = {id=1}\nname = \"main\"\n";

struct loaded_t {
    std::unique_ptr<datamodel_t> datamodel = graph_test::make_datamodel();
    deserialize_context_t ctx;
    std::vector<std::pair<int, int>> progress;
    std::expected<void, std::string> result;
};

// Loads the "datamodel" table of `text` into a new datamodel.
std::unique_ptr<loaded_t> load(const std::string& text) {
    auto loaded = std::make_unique<loaded_t>();
    auto root = graph_test::parse(text);
    const progress_callback_t progress = [&loaded](int current, int total) {
        loaded->progress.emplace_back(current, total);
    };
    loaded->result = loaded->datamodel->load(loaded->ctx, *root->get_object("datamodel"), &progress);
    return loaded;
}

TEST(graph_reader, every_error_text_is_reached) {
    struct case_t {
        const char* name;
        const char* text;  // after the root prefix unless it starts with "[datamodel]"
        const char* error;
    };
    const case_t cases[] = {
        {"no root container", "[datamodel]\nops = []\n", "Error reading id field"},
        {"an op record without id", "[[datamodel.ops]]\nname = \"x\"\n", "Error reading id field"},
        {"an undefined op", "[[datamodel.ops]]\nop-id = {id=5}\nname = \"x\"\n", "Unable to find op for id: 5"},
        {"an undefined parent", "[[datamodel.ops]]\nop-id = {id=1}\nparent = {op-id={id=4}}\nname = \"x\"\n",
         "Unable to find op for id: 4"},
        // A reference to an operator whose definition comes later in the file.
        {"a parent defined further on",
         "[[datamodel.ops]]\nop-id = {id=0x80000002, type-name=\"container\", name=\"inner\"}\n"
         "parent = {op-id={id=3}}\nname = \"inner\"\n"
         "[[datamodel.ops]]\nop-id = {id=0x80000003, type-name=\"container\", name=\"outer\"}\nname = \"outer\"\n",
         "Unable to find op for id: 3 (the record of \"inner\" refers to an operator defined after it, \"outer\")"},
        {"a reference defined inside a later record",
         "[[datamodel.ops]]\nop-id = {id=0x80000002, type-name=\"parameter\", name=\"p\"}\nname = \"p\"\n"
         "param-type = 6\nref = {op-id={id=4}}\n"
         "[[datamodel.ops]]\nop-id = {id=0x80000003, type-name=\"sequence\", name=\"s\"}\nname = \"s\"\n"
         "outputs = [{slot-id={id=0x80000001, dir=2, chan-type=1}, "
         "op-id={id=0x80000004, type-name=\"parameter\", name=\"q\"}}]\n",
         "Unable to find op for id: 4 (the record of \"p\" refers to an operator defined after it, \"q\")"},
        {"a record of an operator defined later",
         "[[datamodel.ops]]\nop-id = {id=2}\nname = \"x\"\n"
         "[[datamodel.ops]]\nop-id = {id=0x80000002, type-name=\"sequence\", name=\"s\"}\nname = \"s\"\n",
         "Unable to find op for id: 2 (the record of \"x\" refers to an operator defined after it, \"s\")"},
        {"a misspelt type",
         "[[datamodel.ops]]\nop-id = {id=0x80000002, class-name=\"op_blom\", type-name=\"blom\", name=\"b\"}\nname = "
         "\"b\"\n",
         "Unknown operator class/type: op_blom, blom"},
        {"a kind whose operator is not built",
         "[[datamodel.ops]]\nop-id = {id=0x80000002, class-name=\"op_bloom\", type-name=\"bloom\", name=\"b\"}\nname = "
         "\"b\"\n",
         "Unknown operator class/type: op_bloom, bloom"},
        {"a var without id", "vars = [{name=\"v\"}]\n", "Error finding var id"},
        {"a var id of -1", "vars = [{var-id={id=-1}}]\n", "Error finding var id"},
        {"an undefined var", "vars = [{var-id={id=3}}]\n", "Unable to find var for id: 3"},
        {"an unknown var type", "vars = [{var-id={id=0x80000001, type-name=\"double\", name=\"v\"}}]\n",
         "Unknown var type: double for var: v"},
        {"a float3x3 var", "vars = [{var-id={id=0x80000001, type-name=\"float3x3\", name=\"m\"}}]\n",
         "Unsupported var type: 11 float3x3"},
        {"a slot without id", "inputs = [{op-id={id=1}}]\n", "Error finding slot id"},
        {"an undefined slot", "inputs = [{slot-id={id=7}, op-id={id=1}}]\n", "Unable to find slot for id: 7"},
        {"an unknown slot direction", "inputs = [{slot-id={id=0x80000001, dir=3, chan-type=1}, op-id={id=1}}]\n",
         "Unknown slot direction: 3"},
        {"a slot under the wrong list",
         "outputs = [{slot-id={id=0x80000001, dir=1, chan-type=1, name=\"Trigger In\"}, op-id={id=1}}]\n",
         "Slot direction mismatch for slot: Trigger In"},
        {"a record without name", "[[datamodel.ops]]\nop-id = {id=0x80000002, type-name=\"sequence\"}\n",
         "Error finding name"},
        {"a connection from an input",
         "inputs = [{slot-id={id=0x80000001, dir=1, chan-type=1}, op-id={id=1}}]\n"
         "[[datamodel.cons]]\nfrom = {slot-id={id=1}}\nto = {slot-id={id=1}}\n",
         "Invalid connection: from slot 1 to slot 1"},
        {"a connection to no slot",
         "outputs = [{slot-id={id=0x80000001, dir=2, chan-type=1}, op-id={id=1}}]\n"
         "[[datamodel.cons]]\nfrom = {slot-id={id=1}}\nto = {slot-id={id=0}}\n",
         "Invalid connection: from slot 1 to slot 0"},
        {"a connection from an undefined slot", "[[datamodel.cons]]\nfrom = {slot-id={id=4}}\nto = {slot-id={id=0}}\n",
         "Unable to find slot for id: 4"},
        {"a connection without ids", "[[datamodel.cons]]\nfrom = {}\nto = {}\n", "Error finding slot id"},
        {"a root that is no container",
         "[datamodel]\nroot-container = {op-id={id=0x80000001, type-name=\"sequence\", name=\"seq\"}}\n",
         "Root container is not a container: seq"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log_capture_t log;
        const std::string text =
            std::string(c.text).starts_with("[datamodel]") ? c.text : root_prefix + std::string(c.text);
        auto loaded = load(text);
        ASSERT_FALSE(loaded->result.has_value());
        EXPECT_EQ(loaded->result.error(), c.error);
    }
}

TEST(graph_reader, an_empty_graph_loads_without_progress) {
    auto loaded =
        load("[datamodel]\nroot-container = {op-id={id=0x80000001, type-name=\"container\", name=\"main\"}}\n");
    ASSERT_TRUE(loaded->result.has_value()) << loaded->result.error();
    EXPECT_TRUE(loaded->progress.empty());
    EXPECT_TRUE(loaded->datamodel->get_ops(0).empty());
    ASSERT_TRUE(loaded->datamodel->get_root());
    EXPECT_FALSE(loaded->datamodel->get_root()->trigger_input);  // never initialised
}

TEST(graph_reader, records_are_read_in_order_with_progress_and_references_resolve) {
    auto loaded =
        load(std::string(root_prefix) +
             "vars = [{var-id={id=0x80000001, type-name=\"float\", name=\"Gain\"}, name=\"Gain\", value=0.5}, "
             "{var-id={id=0}}]\n"
             "inputs = [{slot-id={id=0}, op-id={id=1}}]\n"
             "[[datamodel.ops]]\nop-id = {id=0x80000002, type-name=\"sequence\", name=\"s\"}\nname = \"seq\"\n"
             "[[datamodel.ops]]\nop-id = {id=0x80000003, type-name=\"parameter\", name=\"p\"}\nname = \"p\"\n"
             "param-type = 6\nvars = [{var-id={id=1}, name=\"Gain\", value=0.75}]\n");
    ASSERT_TRUE(loaded->result.has_value()) << loaded->result.error();
    EXPECT_EQ(loaded->progress, (std::vector<std::pair<int, int>>{{0, 3}, {1, 3}, {2, 3}}));
    const auto ops = loaded->datamodel->get_ops(0);
    ASSERT_EQ(ops.size(), 3u);
    EXPECT_EQ(ops[0], loaded->datamodel->get_root());   // the root's own record: the same operator
    EXPECT_EQ(ops[1]->get_name(), "seq");               // the record's name replaces the definition's
    EXPECT_EQ(ops[2]->vars.at(0), ops[0]->vars.at(0));  // a var shared by reference, read twice
    EXPECT_EQ(std::static_pointer_cast<op_var_float_t>(ops[0]->vars[0])->value, 0.75f);
    EXPECT_EQ(loaded->ctx.ops.size(), 3u);
    for (const auto& op : ops) EXPECT_TRUE(op->trigger_input || !op->uses_triggers()) << op->get_name();
}

TEST(graph_reader, connections_fan_out_and_a_second_link_into_a_data_input_replaces_the_first) {
    log_capture_t log;
    auto loaded =
        load(std::string(root_prefix) +
             "[[datamodel.ops]]\nop-id = {id=0x80000002, type-name=\"parameter\", name=\"a\"}\nname = \"a\"\n"
             "param-type = 6\noutputs = [{slot-id={id=0x80000001, dir=2, chan-type=2, chan-subtype=6, "
             "name=\"out\"}, op-id={id=2}}]\n"
             "[[datamodel.ops]]\nop-id = {id=0x80000003, type-name=\"parameter\", name=\"b\"}\nname = \"b\"\n"
             "param-type = 6\noutputs = [{slot-id={id=0x80000002, dir=2, chan-type=2, chan-subtype=6, "
             "name=\"out\"}, op-id={id=3}}]\n"
             "inputs = [{slot-id={id=0x80000003, dir=1, chan-type=2, chan-subtype=6, name=\"b\"}, op-id={id=3}, "
             "var={var-id={id=0x80000001, type-name=\"float\", name=\"b\"}}}]\n"
             "[[datamodel.ops]]\nop-id = {id=0x80000004, type-name=\"parameter\", name=\"c\"}\nname = \"c\"\n"
             "param-type = 6\ninputs = [{slot-id={id=0x80000004, dir=1, chan-type=2, chan-subtype=6, "
             "name=\"c\"}, op-id={id=4}, var={var-id={id=0x80000002, type-name=\"float\", name=\"c\"}}}]\n"
             "[[datamodel.cons]]\nfrom = {slot-id={id=1}}\nto = {slot-id={id=3}}\n"
             "[[datamodel.cons]]\nfrom = {slot-id={id=1}}\nto = {slot-id={id=4}}\n"
             "[[datamodel.cons]]\nfrom = {slot-id={id=2}}\nto = {slot-id={id=4}}\n");
    ASSERT_TRUE(loaded->result.has_value()) << loaded->result.error();
    auto a_out = std::static_pointer_cast<op_slot_output_t>(loaded->ctx.slots.at(1));
    auto b_out = std::static_pointer_cast<op_slot_output_t>(loaded->ctx.slots.at(2));
    auto b_in = std::static_pointer_cast<op_slot_input_t>(loaded->ctx.slots.at(3));
    auto c_in = std::static_pointer_cast<op_slot_input_t>(loaded->ctx.slots.at(4));
    EXPECT_EQ(a_out->get_connections().size(), 1u);  // fanned out to b and c, then c went to b's output
    EXPECT_TRUE(a_out->is_connected_to(b_in.get()));
    EXPECT_TRUE(c_in->is_connected_to(b_out.get()));
    EXPECT_TRUE(b_out->is_connected_to(c_in.get()));
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].level, logger::WRN);
    EXPECT_EQ(log.lines()[0].message,
              "Input slot c was connected twice; the connection from slot out replaces the one from slot out");
}

TEST(graph_reader, an_operator_defined_only_by_reference_leaves_no_dangling_owner) {
    log_capture_t log;
    auto datamodel = graph_test::make_datamodel();
    graph_test::test_kind_t stand_in;
    {
        deserialize_context_t ctx;
        auto root = graph_test::parse(
            std::string(root_prefix) +
            "[[datamodel.ops]]\nop-id = {id=0x80000002, type-name=\"shader\", name=\"host\"}\nname = \"host\"\n"
            // The output is listed by "host" but names a parameter that has no record of its own.
            "outputs = [{slot-id={id=0x80000001, dir=2, chan-type=2, chan-subtype=6, name=\"out\"}, "
            "op-id={id=0x80000009, type-name=\"parameter\", name=\"ghost\"}}]\n"
            "[[datamodel.ops]]\nop-id = {id=0x80000003, type-name=\"shader\", name=\"user\"}\nname = \"user\"\n"
            "inputs = [{slot-id={id=0x80000002, dir=1, chan-type=2, chan-subtype=6, name=\"Amount\"}, op-id={id=3}, "
            "var={var-id={id=0x80000001, type-name=\"float\", name=\"Amount\"}}}]\n"
            "[[datamodel.cons]]\nfrom = {slot-id={id=1}}\nto = {slot-id={id=2}}\n");
        const progress_callback_t none;
        ASSERT_TRUE(datamodel->load(ctx, *root->get_object("datamodel"), &none).has_value());
        EXPECT_EQ(ctx.slots.at(1)->owner, nullptr);
    }
    // The load context and with it the ghost are gone; pulling through the slot must not reach it.
    auto user = graph_test::find_op<graph_test::op_test_t>(datamodel->get_ops(0), "user");
    ASSERT_TRUE(user);
    user->begin_frame();
    user->execute(op_frame_ctx_t());
    EXPECT_EQ(user->seen.size(), 1u);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].message,
              "Slot out (id 1) belongs to an operator without a record of its own; it is detached from it");
}

TEST(graph_reader, a_parent_defined_in_a_record_is_tolerated) {
    // The parent of a container record is resolved twice: by the record's reference and by the
    // container. A definition there is made twice; the load goes on.
    auto loaded = load(std::string(root_prefix) +
                       "[[datamodel.ops]]\nop-id = {id=0x80000002, type-name=\"container\", name=\"inner\"}\n"
                       "parent = {op-id={id=0x80000005, type-name=\"container\", name=\"outer\"}}\nname = \"inner\"\n");
    ASSERT_TRUE(loaded->result.has_value()) << loaded->result.error();
    auto inner = std::dynamic_pointer_cast<op_container_t>(loaded->datamodel->get_ops(0).at(1));
    ASSERT_TRUE(inner);
    ASSERT_TRUE(inner->get_parent());
    EXPECT_EQ(inner->get_parent(), loaded->ctx.ops.at(5));
    EXPECT_EQ(inner->get_parent()->get_name(), "outer");
}

}  // namespace
