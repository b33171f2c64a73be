/*
 * Tests the serial value tree built by toml_parse_string and the serializer_aux helpers that read
 * it. Lookups go by key and kind: a missing key or a wrong kind yields the shared
 * serial::null_value, whose own lookups return null_value again. A chain of get_object calls
 * therefore needs no checks and ends at the caller's default. Composite getters fill a vector or
 * color only when every component it requires has a usable kind. load_var_value reads a record of
 * a type number and a value into op_var_value_t, and log_capture_t captures a warning for any type
 * it does not load.
 */
#include "core/serializer_aux.h"

#include "core/logger.h"
#include "core/serializer_toml.h"
#include "log_capture.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using serial::value_kind_t;
using serial::value_t;

// Returns the root so the test owns the tree. Each check records a failure together with the text
// that was parsed.
std::unique_ptr<value_t> parse(const std::string& text) {
    auto root = serial::toml_parse_string(text);
    EXPECT_TRUE(root.has_value());
    EXPECT_EQ((*root)->kind, value_kind_t::object) << text;
    return std::move(*root);
}

// One member of each kind, shared by the find and getter tests.
const char* const members = R"(
i = 2
f = 2.5
b = true
s = "text"
l = [1, 2.5, "x"]
o = {k = 1}
)";

TEST(value_tree, find_matches_key_and_kind) {
    const auto root = parse(members);
    struct case_t {
        const char* key;
        value_kind_t kind;
        bool found;
    };
    const case_t cases[] = {
        {"i", value_kind_t::integer, true},     {"i", value_kind_t::floating, false},
        {"f", value_kind_t::floating, true},    {"f", value_kind_t::integer, false},
        {"b", value_kind_t::boolean, true},     {"b", value_kind_t::integer, false},
        {"s", value_kind_t::string, true},      {"l", value_kind_t::list, true},
        {"o", value_kind_t::object, true},      {"o", value_kind_t::list, false},
        {"missing", value_kind_t::null, false},
    };
    for (const case_t& c : cases) {
        // A miss returns the address of null_value, whose valid is false, so node can be read
        // without a null check.
        const value_t* node = root->find(c.key, c.kind);
        EXPECT_EQ(node != &serial::null_value, c.found) << c.key;
        EXPECT_EQ(node->valid, c.found) << c.key;
        // has_key ignores the kind.
        EXPECT_EQ(root->has_key(c.key), std::string(c.key) != "missing") << c.key;
    }
}

// get_int takes only integer nodes, while get_float also takes integers, so 2 becomes 2.0.
// get_bool on an integer returns the given default, here true. get_optional_string gives nullopt
// for any node that is not a string.
TEST(value_tree, scalar_getters_take_their_kind_or_the_default) {
    const auto root = parse(members);
    EXPECT_EQ(root->get_int("i", 7), 2);
    EXPECT_EQ(root->get_int("f", 7), 7);  // a float is never read as an int
    EXPECT_EQ(root->get_int("b", 7), 7);
    EXPECT_EQ(root->get_int_or_zero("missing"), 0);
    EXPECT_FLOAT_EQ(root->get_float("f", 9.0f), 2.5f);
    EXPECT_FLOAT_EQ(root->get_float("i", 9.0f), 2.0f);  // an int is read as a float
    EXPECT_FLOAT_EQ(root->get_float("s", 9.0f), 9.0f);
    EXPECT_TRUE(root->get_bool("b", false));
    EXPECT_TRUE(root->get_bool("i", true));  // an int is no bool
    EXPECT_FALSE(root->get_bool("missing", false));
    EXPECT_EQ(root->get_string("s", "d"), "text");
    EXPECT_EQ(root->get_string("i", "d"), "d");
    EXPECT_EQ(root->get_optional_string("s"), std::optional<std::string>("text"));
    EXPECT_EQ(root->get_optional_string("i"), std::nullopt);
}

TEST(value_tree, lookups_chain_through_the_null_node) {
    // The dotted table header builds the nested objects a and b. A missing key at any depth falls
    // through to null_value, so get_object_or_error still returns a filled optional that holds
    // null_value.
    const auto root = parse("[a.b]\nc = 5");
    EXPECT_EQ(root->get_object("a")->get_object("b")->get_int("c", 0), 5);
    EXPECT_EQ(root->get_object("x")->get_object("y")->get_int("c", 3), 3);
    EXPECT_EQ(root->get_object("x")->get_string("name", "none"), "none");
    EXPECT_EQ(root->get_object("x"), &serial::null_value);
    EXPECT_EQ(serial::null_value.get_object("x"), &serial::null_value);
    EXPECT_TRUE(serial::null_value.get_list("x").empty());
    auto held = root->get_object_or_error("missing");
    ASSERT_TRUE(held.has_value());
    EXPECT_EQ(*held, &serial::null_value);
    EXPECT_EQ(*root->get_object_or_error("a"), root->get_object("a"));
}

// get_list yields items in document order, and an array of tables yields object nodes. A key
// holding an object and a missing key both give an empty range.
TEST(value_tree, lists_iterate_in_document_order) {
    const auto root = parse("l = [3, 1, 2]\no = {a = 1}\n[[t]]\nn = 1\n[[t]]\nn = 2");
    std::vector<int> seen;
    for (const value_t* item : root->get_list("l")) seen.push_back(item->scalar.i);
    EXPECT_EQ(seen, (std::vector<int>{3, 1, 2}));

    std::vector<int> tables;
    for (const value_t* item : root->get_list("t")) {
        EXPECT_EQ(item->kind, value_kind_t::object);
        tables.push_back(item->get_int("n", 0));
    }
    EXPECT_EQ(tables, (std::vector<int>{1, 2}));

    EXPECT_TRUE(root->get_list("o").empty());  // an object is not a list
    EXPECT_EQ(root->get_list("missing").begin(), root->get_list("missing").end());
}

// Some of these members lack a component or hold a component of the wrong kind, and notable is a
// plain number rather than a table.
const char* const composites = R"(
i2 = {x = 1, y = 2}
i3 = {x = 1, y = 2, z = 3}
i4 = {x = 1, y = 2, z = 3, w = 4}
i4f = {x = 1, y = 2, z = 3.0, w = 4}
f2 = {x = 1.5, y = 2}
f3 = {x = 1.5, y = 2.5, z = 3}
f3xy = {x = 1.5, y = 2.5}
f4 = {x = 1, y = 2, z = 3, w = 4.5}
f4s = {x = 1, y = 2, z = 3, w = "4"}
rgb = {r = 1, g = 0.5, b = 0}
rgba = {r = 1, g = 0.5, b = 0, a = 0.25}
rg = {r = 1, g = 0.5, a = 1}
rgbs = {r = 1, g = 0.5, b = 0, a = "x"}
notable = 5
)";

// Int getters need integer components, so z = 3.0 makes i4f fail. Float getters also take
// integers, as y = 2 in f2 shows. A color needs r, g and b, and alpha defaults to 1. rg has a but
// no b, so it gets the default. Each try_ variant returns nullopt wherever the matching get_
// variant would return the default.
TEST(value_tree, composite_getters_take_all_components_or_none) {
    const auto root = parse(composites);
    const int2_t<int> d2(-1, -1);
    const int3_t<int> d3(-1, -1, -1);
    const int4_t<int> d4(-1, -1, -1, -1);
    EXPECT_EQ(root->get_int2("i2", d2), int2_t<int>(1, 2));
    EXPECT_EQ(root->get_int2("f2", d2), d2);  // float components are not ints
    EXPECT_EQ(root->get_int3("i3", d3), int3_t<int>(1, 2, 3));
    EXPECT_EQ(root->get_int3("i2", d3), d3);
    EXPECT_EQ(root->get_int4("i4", d4), int4_t<int>(1, 2, 3, 4));
    EXPECT_EQ(root->try_get_int4("i4f"), std::nullopt);
    EXPECT_EQ(root->get_int4("notable", d4), d4);

    const float3 f3_default(-1, -1, -1);
    EXPECT_EQ(root->get_float2("f2", {}), float2(1.5f, 2.0f));
    EXPECT_EQ(root->get_float2("missing", float2(7, 8)), float2(7, 8));
    EXPECT_EQ(root->get_float3("f3", f3_default), float3(1.5f, 2.5f, 3.0f));
    EXPECT_EQ(root->get_float3("f3xy", f3_default), f3_default);  // no z: no partly filled vector
    EXPECT_EQ(root->try_get_float3("f3xy"), std::nullopt);
    EXPECT_EQ(root->get_float4("f4", {}), float4(1, 2, 3, 4.5f));
    EXPECT_EQ(root->try_get_float4("f4s"), std::nullopt);

    const color c_default(9, 9, 9, 9);
    EXPECT_EQ(root->get_color("rgb", c_default), color(1.0f, 0.5f, 0.0f, 1.0f));
    EXPECT_EQ(root->get_color("rgba", c_default), color(1.0f, 0.5f, 0.0f, 0.25f));
    EXPECT_EQ(root->get_color("rg", c_default), c_default);
    EXPECT_EQ(root->try_get_color("rgbs"), std::nullopt);
}

// get_path always returns a filled optional: an empty path for a missing key or a non-string
// member. read_path overwrites its target even when the key is missing, leaving the target empty.
TEST(value_tree, paths_are_always_made) {
    const auto root = parse("p = \"Textures\\Foo.PNG\"\nn = 3");
    EXPECT_EQ(root->get_path("p")->str(), "textures/foo.png");
    ASSERT_TRUE(root->get_path("missing").has_value());
    EXPECT_TRUE(root->get_path("missing")->empty());
    EXPECT_TRUE(root->get_path("n")->empty());

    path_utils::path_t path(std::string("old/name.txt"));
    root->read_path("p", path);
    EXPECT_EQ(path.name, "foo");
    root->read_path("missing", path);
    EXPECT_TRUE(path.empty());
}

// Each of four threads adds (3 + 1) 2000 times, giving 8000, and writes only its own slot of sums.
// This shows one tree, null_value included, giving the same results to concurrent readers.
TEST(value_tree, trees_are_read_from_many_threads) {
    const auto root = parse(composites);
    std::vector<std::thread> threads;
    std::vector<int> sums(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i)
                sums[t] += root->get_int3("i3", {}).z + root->get_object("no")->get_int("x", 1);
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int sum : sums) EXPECT_EQ(sum, 8000);
}

TEST(value_tree, replacing_a_member_frees_the_old_one) {
    auto root = std::make_unique<value_t>(value_kind_t::object);
    auto first = std::make_unique<value_t>(value_kind_t::list);
    first->items.push_back(std::make_unique<value_t>(value_kind_t::integer));
    // insert_or_assign on the same key destroys the first unique_ptr along with the list and the
    // item it owns.
    root->children.insert_or_assign("k", std::move(first));
    root->children.insert_or_assign("k", std::make_unique<value_t>(value_kind_t::string));
    EXPECT_EQ(root->find("k", value_kind_t::string)->kind, value_kind_t::string);
    // Under the address sanitizer a leak or double free of the replaced list fails the run.
}

// ---- typed value records ----------------------------------------------------------------------

// Each test logs into its own logger.
class var_record_test : public ::testing::Test {
protected:
    // Made before each test and destroyed after it. Its lines() can be cleared between cases.
    log_capture_t log_;
};

struct record_case_t {
    const char* record;
    op_var_value_t expected;
};

// The type number selects the alternative, from 1 for bool to 10 for color. A value of the wrong
// kind, a missing value or missing components give that type's zero and still count as success. An
// integer is taken for a float, and a color without b becomes all zeros, alpha included. Other
// keys such as name are ignored, and no warning is logged.
TEST_F(var_record_test, reads_each_supported_type) {
    const record_case_t cases[] = {
        {"type = 1\nvalue = true", op_var_value_t(true)},
        {"type = 1\nvalue = 1", op_var_value_t(false)},  // an int is no bool
        {"type = 2\nvalue = -7", op_var_value_t(int32_t{-7})},
        {"type = 2\nvalue = 7.5", op_var_value_t(int32_t{0})},
        {"type = 3\nvalue = {x = 1, y = 2}", op_var_value_t(int2_t<int>(1, 2))},
        {"type = 3\nvalue = {x = 1}", op_var_value_t(int2_t<int>(0, 0))},
        {"type = 4\nvalue = {x = 1, y = 2, z = 3}", op_var_value_t(int3_t<int>(1, 2, 3))},
        {"type = 5\nvalue = {x = 1, y = 2, z = 3, w = 4}", op_var_value_t(int4_t<int>(1, 2, 3, 4))},
        {"type = 6\nvalue = 3", op_var_value_t(3.0f)},
        {"type = 6\nvalue = 0.5", op_var_value_t(0.5f)},
        {"type = 6", op_var_value_t(0.0f)},
        {"type = 7\nvalue = {x = 1, y = 2.5}", op_var_value_t(float2(1, 2.5f))},
        {"type = 8\nvalue = {x = 1, y = 2, z = 3}", op_var_value_t(float3(1, 2, 3))},
        {"type = 9\nvalue = {x = 1, y = 2, z = 3, w = 4}", op_var_value_t(float4(1, 2, 3, 4))},
        {"type = 10\nvalue = {r = 1, g = 0.5, b = 0}", op_var_value_t(color(1, 0.5f, 0, 1))},
        {"type = 10\nvalue = {r = 1, g = 0.5}", op_var_value_t(color(0, 0, 0, 0))},
        {"name = \"tint\"\ntype = 10\nvalue = {r = 1, g = 1, b = 1, a = 0.5}", op_var_value_t(color(1, 1, 1, 0.5f))},
    };
    for (const record_case_t& c : cases) {
        const auto record = parse(c.record);
        op_var_value_t out;
        ASSERT_TRUE(serial::load_var_value(*record, out)) << c.record;
        EXPECT_EQ(out.type, c.expected.type) << c.record;
        EXPECT_EQ(out.value, c.expected.value) << c.record;
    }
    EXPECT_TRUE(log_.lines().empty());
}

// Each failing record returns false, leaves the int 42 in place and logs exactly one WRN line
// naming the number. A missing type and the float 6.0 both read as 0, because the type must be an
// integer member.
TEST_F(var_record_test, unsupported_types_warn_and_leave_the_value) {
    const struct {
        const char* record;
        const char* warning;
    } cases[] = {
        {"type = 12\nvalue = 1", "attempting to load unsupported type: 12"},
        {"type = 11", "attempting to load unsupported type: 11"},
        {"value = 1", "attempting to load unsupported type: 0"},
        {"type = 13", "attempting to load unsupported type: 13"},
        {"type = -1", "attempting to load unsupported type: -1"},
        {"type = 6.0\nvalue = 1.0", "attempting to load unsupported type: 0"},
    };
    for (const auto& c : cases) {
        log_.lines().clear();
        const auto record = parse(c.record);
        op_var_value_t out(int32_t{42});
        EXPECT_FALSE(serial::load_var_value(*record, out)) << c.record;
        EXPECT_EQ(out.type, op_var_type_int) << c.record;
        EXPECT_EQ(out.get<int32_t>(), 42) << c.record;
        ASSERT_EQ(log_.lines().size(), 1u) << c.record;
        EXPECT_EQ(log_.lines()[0].level, logger::WRN);
        EXPECT_EQ(log_.lines()[0].message, c.warning);
    }
}

}  // namespace
