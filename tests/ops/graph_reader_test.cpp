/*
 * Tests how datamodel_t::load turns a TOML "datamodel" table of operator records, slot and var
 * definitions, and connection records into a graph. Each case is written as TOML text, mostly
 * appended to root_prefix or looped_root, and passed through the local load helper, which keeps
 * the load context and every progress call. Failed loads are checked by their exact error string
 * and warnings by the lines log_capture_t collects. Successful loads are then inspected through
 * the context's id maps (ctx.ops, ctx.slots) and the datamodel's operator list, or run for a frame
 * under an execution trace to see which operators ran and how often.
 */
#include "core/utils.h"
#include "graph_test_support.h"
#include "log_capture.h"
#include "ops/op_container.h"
#include "ops/op_parameter/op_parameter.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <set>

namespace {

// Defines the root container "main" in root-container and then opens main's own record
// (op-id={id=1}), so text appended without a new [[datamodel.ops]] header adds keys to main's
// record: "vars = [...]" in a case becomes main's vars.
const char* const root_prefix =
    "[datamodel]\n"
    "root-container = {op-id={id=0x80000001, type-name=\"container\", name=\"main\"}}\n"
    "[[datamodel.ops]]\nop-id = {id=1}\nname = \"main\"\n";

// Keeps the load context alongside the datamodel so tests can look up operators and slots by id
// after load returns, and keeps every progress call in order.
struct loaded_t {
    std::unique_ptr<datamodel_t> datamodel = graph_test::make_datamodel();
    deserialize_context_t ctx;
    std::vector<std::pair<int, int>> progress;
    std::expected<void, std::string> result;
};

// Loads the "datamodel" table of `text` into a new datamodel.
std::unique_ptr<loaded_t> load(const std::string& text) {
    // The progress lambda captures this local by reference; it is only called inside load below,
    // before the pointer is returned, so the capture stays valid for every call.
    auto loaded = std::make_unique<loaded_t>();
    auto root = graph_test::parse(text);
    // Appends each (current, total) pair; a file with three operator records gives {0,3}, {1,3},
    // {2,3}, as the ordering test expects.
    const progress_callback_t progress = [&loaded](int current, int total) {
        loaded->progress.emplace_back(current, total);
    };
    loaded->result = loaded->datamodel->load(loaded->ctx, *root->get_object("datamodel"), &progress);
    return loaded;
}

// Every case must fail to load, and the error must match its text character for character, so
// rewording a message in the reader breaks this table.
TEST(graph_reader, every_error_text_is_reached) {
    struct case_t {
        const char* name;
        const char* text;  // after the root prefix unless it starts with "[datamodel]"
        const char* error;
    };
    // Records whose op-id carries type-name and name define an operator; others name it by the
    // bare number, so {id=0x80000003, ...} is later referred to as {id=3}, and a bare number whose
    // definition comes later in the file is an error.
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
    // SCOPED_TRACE puts the case name in any failure message, since all cases share one loop.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh capture per case keeps one case's log lines out of the next.
        log_capture_t log;
        // Only cases that start their own [datamodel] table skip the prefix; "no root container"
        // does this so that no root-container key exists at all.
        const std::string text =
            std::string(c.text).starts_with("[datamodel]") ? c.text : root_prefix + std::string(c.text);
        auto loaded = load(text);
        ASSERT_FALSE(loaded->result.has_value());
        EXPECT_EQ(loaded->result.error(), c.error);
    }
}

// The graph of the table below: the root's main loop "loop" fires slot 1, "Trigger Out".
const char* const looped_root =
    R"([datamodel]
root-container = {op-id={id=0x80000001, type-name="container", name="main"}}
[[datamodel.ops]]
op-id = {id=1}
name = "main"
mainloop = {op-id={id=0x80000002, type-name="mainloop", name="loop"}}
[[datamodel.ops]]
op-id = {id=2}
name = "loop"
outputs = [{slot-id={id=0x80000001, dir=2, chan-type=1, name="Trigger Out"}, op-id={id=2}}]
)";

// A test operator "x" (op 3) with its "Trigger In" (slot 2), and the link that runs it.
const char* const x_record = R"([[datamodel.ops]]
op-id = {id=0x80000003, type-name="shader", name="x"}
name = "x"
inputs = [{slot-id={id=0x80000002, dir=1, chan-type=1, name="Trigger In"}, op-id={id=3}}]
)";
// Links slot 1, the loop's "Trigger Out", to slot 2, x's "Trigger In", so x runs each frame after
// the loop.
const char* const loop_to_x = "[[datamodel.cons]]\nfrom = {slot-id={id=1}}\nto = {slot-id={id=2}}\n";

// "x" listing its "Trigger In" (slot 2) `times` times.
std::string x_listing_its_trigger(int times) {
    // The first entry defines slot 2 with its direction, type and name; each later entry is a bare
    // reference to it.
    std::string inputs = "{slot-id={id=0x80000002, dir=1, chan-type=1, name=\"Trigger In\"}, op-id={id=3}}";
    // The loop adds times - 1 references: times = 3 gives one definition and two references, i.e.
    // slot 2 listed three times.
    for (int i = 1; i < times; ++i) inputs += ", {slot-id={id=2}, op-id={id=3}}";
    return "[[datamodel.ops]]\nop-id = {id=0x80000003, type-name=\"shader\", name=\"x\"}\nname = \"x\"\ninputs = [" +
           inputs + "]\n";
}

// "x" with a value input "Amount" (slot 3), and a parameter "p" whose output (slot 4) feeds it.
const char* const x_with_amount = R"([[datamodel.ops]]
op-id = {id=0x80000003, type-name="shader", name="x"}
name = "x"
inputs = [{slot-id={id=0x80000002, dir=1, chan-type=1, name="Trigger In"}, op-id={id=3}}, {slot-id={id=0x80000003, dir=1, chan-type=2, chan-subtype=6, name="Amount"}, op-id={id=3}, var={var-id={id=0x80000001, type-name="float", name="Amount"}}}]
[[datamodel.ops]]
op-id = {id=0x80000004, type-name="parameter", name="p"}
name = "p"
param-type = 6
outputs = [{slot-id={id=0x80000004, dir=2, chan-type=2, chan-subtype=6, name="out"}, op-id={id=4}}]
)";

// One frame as the engine runs it, as the names of the operators in the order they ran.
std::vector<std::string> run_frame(datamodel_t& datamodel) {
    // The trace collects operator names in run order while it lives.
    graph_test::execution_trace_t trace;
    // Every operator gets begin_frame before the root executes, as at the start of an engine
    // frame.
    for (const auto& op : datamodel.get_ops(0)) op->begin_frame();
    datamodel.get_root()->execute(op_frame_ctx_t());
    return trace.names;
}

// No operator lists a slot twice, and no two operators list one slot.
void expect_every_slot_listed_once(const std::vector<std::shared_ptr<op_base_t>>& ops) {
    // Keyed by slot object address, so insert().second is false when the same slot object turns up
    // a second time, whether in one operator or in two.
    std::set<const op_slot_base_t*> listed;
    for (const auto& op : ops) {
        for (const auto& slot : op->inputs) EXPECT_TRUE(listed.insert(slot.get()).second) << op->get_name();
        for (const auto& slot : op->outputs) EXPECT_TRUE(listed.insert(slot.get()).second) << op->get_name();
    }
}

// A case with a non-empty frame must load with exactly its one warning and then run those
// operators in that order; an empty frame means the load must fail with the message as its error.
TEST(graph_reader, what_the_records_say_twice_is_taken_once_when_plain_and_refused_when_not) {
    struct case_t {
        const char* name;
        std::string records;             // after the looped root
        std::string message;             // the one warning, or the error
        std::vector<std::string> frame;  // what runs in a frame; empty: the load fails with `message`
    };
    // "x" appears once: a link kept more than once would make it run more than once in this list.
    const std::vector<std::string> x_once = {"main", "loop", "x"};
    const std::vector<std::string> refused;
    const case_t cases[] = {
        {"a trigger link listed three times", std::string(x_record) + loop_to_x + loop_to_x + loop_to_x,
         "Connection records 1 and 2 both link slot \"Trigger Out\" (id 1) of \"loop\" to slot \"Trigger In\" (id 2) "
         "of \"x\": linked once (listed 3 times)",
         x_once},
        {"a value link listed twice",
         std::string(x_with_amount) + loop_to_x +
             "[[datamodel.cons]]\nfrom = {slot-id={id=4}}\nto = {slot-id={id=3}}\n"
             "[[datamodel.cons]]\nfrom = {slot-id={id=4}}\nto = {slot-id={id=3}}\n",
         "Connection records 2 and 3 both link slot \"out\" (id 4) of \"p\" to slot \"Amount\" (id 3) of \"x\": "
         "linked once (listed 2 times)",
         {"main", "loop", "x", "p"}},
        {"a slot that one operator lists twice", x_listing_its_trigger(2) + loop_to_x,
         "Operator \"x\" lists the slot \"Trigger In\" (id 2) 2 times: listed once", x_once},
        // Each copy was warned of and erased where it stood: a line per copy, time quadratic in the copies.
        {"a slot that one operator lists 30,000 times", x_listing_its_trigger(30'000) + loop_to_x,
         "Operator \"x\" lists the slot \"Trigger In\" (id 2) 30000 times: listed once", x_once},
        // The later definition took the number: the earlier operator lost every reference after it.
        {"an operator id defined twice",
         std::string(x_record) +
             "[[datamodel.ops]]\nop-id = {id=0x80000003, type-name=\"sequence\", name=\"y\"}\nname = \"y\"\n" +
             loop_to_x,
         "Operator id 3 is defined twice: \"x\" (shader) and \"y\" (sequence)", refused},
        {"two records of one operator", std::string(x_record) + "[[datamodel.ops]]\nop-id = {id=3}\nname = \"x2\"\n",
         "Operator id 3 has two records: \"x\" and \"x2\"", refused},
        // The link went to the value input, which ran "x" as if it were its trigger.
        {"a slot id defined twice within one operator",
         R"([[datamodel.ops]]
op-id = {id=0x80000003, type-name="shader", name="x"}
name = "x"
inputs = [{slot-id={id=0x80000002, dir=1, chan-type=1, name="Trigger In"}, op-id={id=3}}, {slot-id={id=0x80000002, dir=1, chan-type=2, chan-subtype=6, name="Amount"}, op-id={id=3}, var={var-id={id=0x80000001, type-name="float", name="Amount"}}}]
)" + std::string(loop_to_x),
         "Slot id 2 is defined twice: trigger input \"Trigger In\" of \"x\" and value input \"Amount\" of \"x\"",
         refused},
        // The link went to "y"; "x" never ran.
        {"a slot id defined by two operators", std::string(x_record) + R"([[datamodel.ops]]
op-id = {id=0x80000004, type-name="shader", name="y"}
name = "y"
inputs = [{slot-id={id=0x80000002, dir=1, chan-type=1, name="Trigger In"}, op-id={id=4}}]
)" + loop_to_x,
         "Slot id 2 is defined twice: trigger input \"Trigger In\" of \"x\" and trigger input \"Trigger In\" of \"y\"",
         refused},
        // "y" would fire the main loop's output too.
        {"a slot that two operators list", std::string(x_record) + R"([[datamodel.ops]]
op-id = {id=0x80000004, type-name="shader", name="y"}
name = "y"
outputs = [{slot-id={id=1}, op-id={id=4}}]
)" + loop_to_x,
         "The slot \"Trigger Out\" (id 1) is listed by two operators: \"loop\" and \"y\"", refused},
        {"a var id defined twice",
         R"([[datamodel.ops]]
op-id = {id=0x80000003, type-name="shader", name="x"}
name = "x"
vars = [{var-id={id=0x80000001, type-name="float", name="Amount"}, name="Amount"}, {var-id={id=0x80000001, type-name="int", name="Count"}, name="Count"}]
)",
         "Var id 1 is defined twice: \"Amount\" (float) and \"Count\" (int)", refused},
        // Fired through its value input as well as its trigger, "x" ran twice a frame.
        {"a trigger output linked to a value input",
         std::string(x_with_amount) + loop_to_x +
             "[[datamodel.cons]]\nfrom = {slot-id={id=1}}\nto = {slot-id={id=3}}\n",
         "Connection record 2 joins a trigger output, slot \"Trigger Out\" (id 1) of \"loop\", to a value input, slot "
         "\"Amount\" (id 3) of \"x\": the slots carry different types",
         refused},
        {"a value output linked to a trigger input",
         std::string(x_with_amount) + "[[datamodel.cons]]\nfrom = {slot-id={id=4}}\nto = {slot-id={id=2}}\n",
         "Connection record 1 joins a value output, slot \"out\" (id 4) of \"p\", to a trigger input, slot "
         "\"Trigger In\" (id 2) of \"x\": the slots carry different types",
         refused},
    };
    graph_test::test_kind_t stand_in;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log_capture_t log;
        auto loaded = load(looped_root + c.records);
        if (c.frame.empty()) {
            // A load that succeeded compares as "loaded", so it fails against the expected error
            // text instead of reading an absent error.
            EXPECT_EQ(loaded->result ? std::string("loaded") : loaded->result.error(), c.message);
            continue;
        }
        // A refused load where a warning was expected is reported, and the case skipped.
        if (!loaded->result) {
            ADD_FAILURE() << loaded->result.error();
            continue;
        }
        // Exactly one warning: a second line, such as one per removed copy, fails the case.
        EXPECT_EQ(log.warnings(), std::vector<std::string>{c.message});
        EXPECT_EQ(run_frame(*loaded->datamodel), c.frame);
        // Checks that removing repeated listings left each slot object listed by one operator,
        // once.
        expect_every_slot_listed_once(loaded->datamodel->get_ops(0));
    }
}

// A value link hands the output's values to the input's var, which drops those of a type it does not
// take: such a link is made as listed, with a warning naming both slots. Subtype 0 carries any type.
TEST(graph_reader, a_value_link_between_types_that_do_not_convert_is_made_with_a_warning) {
    // Checks that a value link between subtypes is still made, with an exact warning only where
    // the input cannot take the output's type.
    struct case_t {
        const char* name;
        int from;             // the subtype of the output
        int to;               // the subtype of the input
        std::string warning;  // empty: none
    };
    // Builds the exact warning; the output's type name appears twice because the message also says
    // which type the input refuses.
    const auto warning = [](const char* from, const char* to) {
        return fmt::format(
            "Connection record 2 joins slot \"out\" (id 4) of \"y\" ({}) to slot \"In\" (id 3) of \"x\" ({}): "
            "the input takes no {} value, so the link feeds it nothing",
            from, to, from);
    };
    const case_t cases[] = {
        {"a float3 output into a float input", op_var_type_float3, op_var_type_float, warning("float3", "float")},
        {"an int output into a float input", op_var_type_int, op_var_type_float, warning("int", "float")},
        {"a float output into an int input", op_var_type_float, op_var_type_int, warning("float", "int")},
        {"a float2 output into a float3 input", op_var_type_float2, op_var_type_float3, warning("float2", "float3")},
        {"an output of a type without a name", 13, op_var_type_float, warning("type 13", "float")},
        {"a float output into a float input", op_var_type_float, op_var_type_float, ""},
        {"a colour output into a float3 input", op_var_type_color, op_var_type_float3, ""},
        {"a float4 output into a colour input", op_var_type_float4, op_var_type_color, ""},
        {"an output of any type", 0, op_var_type_float, ""},
        {"an input of any type", op_var_type_float3, 0, ""},
    };
    graph_test::test_kind_t stand_in;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // When var_type_name gives an empty text, the input's var is declared as float.
        const std::string var_type = *var_type_name(c.to) ? var_type_name(c.to) : "float";
        // Doubled braces are literal braces to fmt; the three placeholders are, in order, the
        // input's subtype, its var type and the output's subtype.
        const std::string records = fmt::format(
            R"([[datamodel.ops]]
op-id = {{id=0x80000003, type-name="shader", name="x"}}
name = "x"
inputs = [{{slot-id={{id=0x80000002, dir=1, chan-type=1, name="Trigger In"}}, op-id={{id=3}}}}, {{slot-id={{id=0x80000003, dir=1, chan-type=2, chan-subtype={}, name="In"}}, op-id={{id=3}}, var={{var-id={{id=0x80000001, type-name="{}", name="In"}}}}}}]
[[datamodel.ops]]
op-id = {{id=0x80000004, type-name="shader", name="y"}}
name = "y"
outputs = [{{slot-id={{id=0x80000004, dir=2, chan-type=2, chan-subtype={}, name="out"}}, op-id={{id=4}}}}]
[[datamodel.cons]]
from = {{slot-id={{id=1}}}}
to = {{slot-id={{id=2}}}}
[[datamodel.cons]]
from = {{slot-id={{id=4}}}}
to = {{slot-id={{id=3}}}}
)",
            c.to, var_type, c.from);
        // Captured after the records are built and before load, so only warnings from the load are
        // compared.
        log_capture_t log;
        auto loaded = load(looped_root + records);
        ASSERT_TRUE(loaded->result.has_value()) << loaded->result.error();
        EXPECT_EQ(log.warnings(), c.warning.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.warning});
        // Slot 3 is x's "In" and slot 4 is y's "out": the link exists in every case, warned of or
        // not.
        EXPECT_TRUE(loaded->ctx.slots.at(3)->is_connected_to(loaded->ctx.slots.at(4).get()));
    }
}

// Makes test operators for the kinds that draw, which this program does not build, while it lives.
class effect_stand_ins_t {
public:
    // Covers each kind from op_kind_bloom up to but not including op_kind_count; the destructor
    // clears the same range, so later tests see those kinds without makers again.
    effect_stand_ins_t() {
        for (int kind = op_kind_bloom; kind < op_kind_count; ++kind) set_op_maker(kind, &graph_test::make_test_op);
    }
    ~effect_stand_ins_t() {
        for (int kind = op_kind_bloom; kind < op_kind_count; ++kind) set_op_maker(kind, nullptr);
    }
    effect_stand_ins_t(const effect_stand_ins_t&) = delete;
    effect_stand_ins_t& operator=(const effect_stand_ins_t&) = delete;
};

// Once per link, a hundred copies of the Dawn loop's link to the cloud ran the cloud, and all it
// triggers, a hundred and one times a frame: start-up never reached the show.
TEST(graph_reader, the_sample_project_with_a_link_listed_a_hundred_more_times_links_it_once) {
    // The production project sits three directories above the test data directory.
    const std::string production = std::string(ZEMO_TEST_DATA_DIR) + "/../../../production";
    graph_test::data_files_t files(production);  // the main loops' camera scripts, the parameters' scripts
    const std::string project = graph_test::read_data_file("../../../production/project.toml");
    // Must match the project file's own spelling, spaces included, or find fails and the ASSERT
    // below stops the test.
    const std::string link = "[[datamodel.cons]]\nfrom = {slot-id = {id = 3}}\nto = {slot-id = {id = 4}}\n";
    const std::size_t at = project.find(link);
    ASSERT_NE(at, std::string::npos);
    std::string copies;
    for (int i = 0; i < 100; ++i) copies += "\n" + link;
    std::string repeated = project;
    // Inserted right after the first listing, giving 101 listings of one link, the count the
    // warning reports.
    repeated.insert(at + link.size(), copies);

    // The project holds operators of drawing kinds; without makers for them its load would fail.
    effect_stand_ins_t stand_ins;
    {
        // The unmodified project loads with no warnings, so the single warning below comes only
        // from the inserted copies.
        log_capture_t log;
        auto loaded = load(project);
        ASSERT_TRUE(loaded->result.has_value()) << loaded->result.error();
        EXPECT_EQ(log.warnings(), std::vector<std::string>{});
    }
    log_capture_t log;
    auto loaded = load(repeated);
    ASSERT_TRUE(loaded->result.has_value()) << loaded->result.error();
    EXPECT_EQ(log.warnings(),
              std::vector<std::string>{"Connection records 1 and 2 both link slot \"Trigger Out\" (id 3) of "
                                       "\"Dawn Loop\" to slot \"Trigger In\" (id 4) of \"Cloud\": linked "
                                       "once (listed 101 times)"});
    // dynamic_pointer_cast yields null on a wrong type, which the ASSERT catches before any use.
    auto dawn_out = std::dynamic_pointer_cast<op_slot_output_t>(loaded->ctx.slots.at(3));
    auto cloud = std::dynamic_pointer_cast<graph_test::op_test_t>(loaded->ctx.ops.at(4));
    ASSERT_TRUE(dawn_out && cloud);
    EXPECT_EQ(dawn_out->links.size(), 1u);
    for (const auto& op : loaded->datamodel->get_ops(0)) op->begin_frame();
    // Fires only the Dawn Loop's output; a link kept 101 times would run the cloud 101 times and
    // seen.size() would be 101.
    op_base_t::execute_linked_owners(*dawn_out, op_frame_ctx_t());
    EXPECT_EQ(cloud->seen.size(), 1u);
}

TEST(graph_reader, an_empty_graph_loads_without_progress) {
    // Only the root-container key, no operator records: load must succeed, make no progress calls,
    // and still produce a root.
    auto loaded =
        load("[datamodel]\nroot-container = {op-id={id=0x80000001, type-name=\"container\", name=\"main\"}}\n");
    ASSERT_TRUE(loaded->result.has_value()) << loaded->result.error();
    EXPECT_TRUE(loaded->progress.empty());
    EXPECT_TRUE(loaded->datamodel->get_ops(0).empty());
    ASSERT_TRUE(loaded->datamodel->get_root());
    EXPECT_FALSE(loaded->datamodel->get_root()->trigger_input);  // never initialised
}

TEST(graph_reader, records_are_read_in_order_with_progress_and_references_resolve) {
    // Main defines var 1 "Gain" at 0.5; p's record refers to var 1 and sets 0.75, so both
    // operators hold one var object, which ends at 0.75.
    auto loaded =
        load(std::string(root_prefix) +
             "vars = [{var-id={id=0x80000001, type-name=\"float\", name=\"Gain\"}, name=\"Gain\", value=0.5}, "
             "{var-id={id=0}}]\n"
             "inputs = [{slot-id={id=0}, op-id={id=1}}]\n"
             "[[datamodel.ops]]\nop-id = {id=0x80000002, type-name=\"sequence\", name=\"s\"}\nname = \"seq\"\n"
             "[[datamodel.ops]]\nop-id = {id=0x80000003, type-name=\"parameter\", name=\"p\"}\nname = \"p\"\n"
             "param-type = 6\nvars = [{var-id={id=1}, name=\"Gain\", value=0.75}]\n");
    ASSERT_TRUE(loaded->result.has_value()) << loaded->result.error();
    // Three records (main's, "seq", "p") give one call each, counting from zero, before each
    // record is read.
    EXPECT_EQ(loaded->progress, (std::vector<std::pair<int, int>>{{0, 3}, {1, 3}, {2, 3}}));
    const auto ops = loaded->datamodel->get_ops(0);
    ASSERT_EQ(ops.size(), 3u);
    EXPECT_EQ(ops[0], loaded->datamodel->get_root());   // the root's own record: the same operator
    EXPECT_EQ(ops[1]->get_name(), "seq");               // the record's name replaces the definition's
    EXPECT_EQ(ops[2]->vars.at(0), ops[0]->vars.at(0));  // a var shared by reference, read twice
    EXPECT_EQ(std::static_pointer_cast<op_var_float_t>(ops[0]->vars[0])->value, 0.75f);
    EXPECT_EQ(loaded->ctx.ops.size(), 3u);
    // Each operator that uses triggers has a trigger input after load; those that do not are
    // exempt.
    for (const auto& op : ops) EXPECT_TRUE(op->trigger_input || !op->uses_triggers()) << op->get_name();
}

// Links a.out to b's input and to c's input, then b.out to c's input; the third replaces the
// second because a data input keeps one source, which leaves a.out with one connection.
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
    // Both outputs are named "out", so the replacement message names "out" twice.
    EXPECT_EQ(log.lines()[0].message,
              "Input slot c was connected twice; the connection from slot out replaces the one from slot out");
}

// "ghost" exists only as the owner named in host's output definition and has no record of its own;
// the load must detach slot 1 from it.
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
        // An empty callback: no progress is recorded here.
        const progress_callback_t none;
        ASSERT_TRUE(datamodel->load(ctx, *root->get_object("datamodel"), &none).has_value());
        // Checked while the context still exists, before it and the ghost it holds go away at the
        // end of this block.
        EXPECT_EQ(ctx.slots.at(1)->owner, nullptr);
    }
    // The load context and with it the ghost are gone; pulling through the slot must not reach it.
    auto user = graph_test::find_op<graph_test::op_test_t>(datamodel->get_ops(0), "user");
    ASSERT_TRUE(user);
    user->begin_frame();
    // Running user pulls its Amount input through slot 1 after the context is gone; the test
    // expects user to see one execution.
    user->execute(op_frame_ctx_t());
    EXPECT_EQ(user->seen.size(), 1u);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].message,
              "Slot out (id 1) belongs to an operator without a record of its own; it is detached from it");
}

TEST(graph_reader, a_parent_defined_in_a_record_is_tolerated) {
    // The parent of a container record is resolved twice: by the record's reference and by the
    // container. The definition read again is no second definition: it gives the same operator.
    auto loaded = load(std::string(root_prefix) +
                       "[[datamodel.ops]]\nop-id = {id=0x80000002, type-name=\"container\", name=\"inner\"}\n"
                       "parent = {op-id={id=0x80000005, type-name=\"container\", name=\"outer\"}}\nname = \"inner\"\n");
    ASSERT_TRUE(loaded->result.has_value()) << loaded->result.error();
    auto inner = std::dynamic_pointer_cast<op_container_t>(loaded->datamodel->get_ops(0).at(1));
    ASSERT_TRUE(inner);
    ASSERT_TRUE(inner->get_parent());
    // The parent is the operator the context filed under 5, from the definition 0x80000005 given
    // in the record's parent key.
    EXPECT_EQ(inner->get_parent(), loaded->ctx.ops.at(5));
    EXPECT_EQ(inner->get_parent()->get_name(), "outer");
}

}  // namespace
