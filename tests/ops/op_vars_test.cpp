/*
 * Checks the typed vars. It covers clamping on set, which value types set_value accepts, the
 * changed and dirty flags, how get_value and write_value expose the held value, reading a var from
 * a TOML record, and making a var of a given type with create_op_var. Each test builds vars
 * directly or from a parsed record through a fresh deserialize_context_t, with no operator around
 * them.
 */
#include "core/op_vars.h"

#include "core/serializer_toml.h"
#include "core/utils.h"
#include "ops/deserialize_context.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace {

// Returns the parsed root of TOML text for the deserialize tests.
std::unique_ptr<serial::value_t> parse(const std::string& text) {
    auto root = serial::toml_parse_string(text);
    EXPECT_TRUE(root.has_value());
    return std::move(*root);
}

// The upper limit is tested before the lower one. With min 5 above max 3, an input of 4 is above
// max and becomes 3. An input of 2 is not above max, so the min test raises it to 5. NaN fails
// both comparisons and is kept. last_value follows value.
TEST(op_vars, clamping_tests_the_upper_limit_first_and_lets_nan_through) {
    struct case_t {
        const char* name;
        std::optional<float> min, max;
        float in, out;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const case_t cases[] = {
        {"above max", 0.0f, 15.0f, 20.0f, 15.0f},
        {"below min", 0.0f, 15.0f, -3.0f, 0.0f},
        {"inside", 0.0f, 15.0f, 7.0f, 7.0f},
        {"min above max, above max", 5.0f, 3.0f, 4.0f, 3.0f},
        {"min above max, below max", 5.0f, 3.0f, 2.0f, 5.0f},
        {"min only", 1.0f, std::nullopt, -4.0f, 1.0f},
        {"max only", std::nullopt, 1.0f, 4.0f, 1.0f},
        {"max only, below", std::nullopt, 1.0f, -4.0f, -4.0f},
        {"no limits", std::nullopt, std::nullopt, 1e30f, 1e30f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        op_var_float_t var("v");
        var.min = c.min;
        var.max = c.max;
        var.set(c.in);
        EXPECT_EQ(var.value, c.out);
        EXPECT_EQ(var.last_value, c.out);
    }
    op_var_float_t var("v");
    var.min = 0.0f;
    var.max = 1.0f;
    var.set(nan);
    EXPECT_TRUE(std::isnan(var.value));
}

// Vector vars use one scalar range for every component, so {2, -1, 0.5} under 0 to 1 becomes {1,
// 0, 0.5}.
TEST(op_vars, vector_vars_clamp_every_component_with_the_scalar_limits) {
    op_var_float3_t f3("f3");
    f3.set_range(0.0f, 1.0f);
    f3.set({2.0f, -1.0f, 0.5f});
    EXPECT_EQ(f3.value, float3(1.0f, 0.0f, 0.5f));

    op_var_float4_t f4("f4");
    f4.set_range(0.0f, 1.0f);
    f4.set({2.0f, -1.0f, 0.5f, 3.0f});
    EXPECT_EQ(f4.value, float4(1.0f, 0.0f, 0.5f, 1.0f));

    op_var_int3_t i3("i3");
    i3.set_range(0, 1);
    i3.set({2, -1, 1});
    EXPECT_EQ(i3.value, int3_t<int>(1, 0, 1));

    op_var_int_t i("i");
    i.set(20);
    i.set_range(0, 15);
    EXPECT_EQ(i.value, 15);  // set_range clamps the held value at once
}

// A value of the wrong type is ignored and the old value stays. The exceptions are colour from
// float3 (alpha 1) or float4, and float3 or float4 from colour. Nothing converts between int and
// float, and an empty value is ignored too.
TEST(op_vars, set_value_takes_its_own_type_and_the_colour_conversions_only) {
    op_var_color_t colour("c");
    colour.set_value(op_var_value_t(float3(0.2f, 0.4f, 0.6f)));
    EXPECT_EQ(colour.value, color(0.2f, 0.4f, 0.6f, 1.0f));
    colour.set_value(op_var_value_t(float4(0.1f, 0.2f, 0.3f, 0.4f)));
    EXPECT_EQ(colour.value, color(0.1f, 0.2f, 0.3f, 0.4f));
    colour.set_value(op_var_value_t(7));
    EXPECT_EQ(colour.value, color(0.1f, 0.2f, 0.3f, 0.4f));

    op_var_float3_t f3("f3");
    f3.set_value(op_var_value_t(color(0.5f, 0.25f, 0.125f, 0.0f)));
    EXPECT_EQ(f3.value, float3(0.5f, 0.25f, 0.125f));
    op_var_float4_t f4("f4");
    f4.set_value(op_var_value_t(color(0.5f, 0.25f, 0.125f, 0.75f)));
    EXPECT_EQ(f4.value, float4(0.5f, 0.25f, 0.125f, 0.75f));

    op_var_float_t f("f", 1.5f);
    f.set_value(op_var_value_t(3));
    EXPECT_EQ(f.value, 1.5f);
    op_var_int_t i("i", 4);
    i.set_value(op_var_value_t(3.0f));
    i.set_value(op_var_value_t());
    EXPECT_EQ(i.value, 4);
    op_var_float2_t f2("f2");
    f2.set_value(op_var_value_t(float3(1.0f, 2.0f, 3.0f)));
    EXPECT_EQ(f2.value, float2());
}

// The graph reader warns of a value link between types by op_var_type_takes: it says what the vars do.
TEST(op_vars, op_var_type_takes_says_which_values_each_var_takes) {
    // Every pair of types is tried on a freshly created var, which starts with changed false. So
    // changed afterwards tells whether set_value accepted the value, and that has to agree with
    // op_var_type_takes.
    for (int to = op_var_type_bool; to <= op_var_type_float4x4; ++to) {
        if (!create_op_var(to, "v")) continue;  // no var holds a float3x3
        for (int from = op_var_type_bool; from <= op_var_type_float4x4; ++from) {
            SCOPED_TRACE(std::string(var_type_name(from)) + " into " + var_type_name(to));
            auto var = *create_op_var(to, "v");
            var->set_value(make_default_var_value(from));
            EXPECT_EQ(var->changed, op_var_type_takes(to, from));
        }
    }
}

// Giving a default raises both flags at construction. Every set raises them, even when the value
// is the same. reset_to_default does nothing without a default.
TEST(op_vars, construction_sets_the_flags_and_every_write_raises_them) {
    op_var_int_t named("n");
    EXPECT_FALSE(named.changed);
    EXPECT_FALSE(named.dirty);
    EXPECT_FALSE(named.default_value.has_value());
    EXPECT_TRUE(named.visible);
    EXPECT_TRUE(named.enabled);

    op_var_int_t with_default("d", 3);
    EXPECT_TRUE(with_default.changed);
    EXPECT_TRUE(with_default.dirty);
    EXPECT_EQ(with_default.default_value, 3);

    named.set(1);
    EXPECT_TRUE(named.changed);
    EXPECT_TRUE(named.dirty);
    named.set(1);
    EXPECT_TRUE(named.changed);

    named.set_range(0, 10);
    named.set(8);
    named.reset_to_default();  // no default: nothing
    EXPECT_EQ(named.value, 8);
    with_default.set(9);
    with_default.reset_to_default();
    EXPECT_EQ(with_default.value, 3);
}

// The variant index and the type carried in the value have to agree for each var class. The base
// class version returns an empty value at index 0, and a new matrix var holds float4x4::zero().
TEST(op_vars, get_value_reports_the_type_of_the_var) {
    struct case_t {
        std::shared_ptr<op_var_base_t> var;
        std::size_t index;
        op_var_type_t type;
    };
    const case_t cases[] = {
        {std::make_shared<op_var_bool_t>("b"), 1, op_var_type_bool},
        {std::make_shared<op_var_int2_t>("i2"), 3, op_var_type_int2},
        {std::make_shared<op_var_float_t>("f"), 6, op_var_type_float},
        {std::make_shared<op_var_color_t>("c"), 12, op_var_type_color},
        {std::make_shared<op_var_float4x4_t>("m"), 11, op_var_type_float4x4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.var->name);
        EXPECT_EQ(c.var->type, c.type);
        EXPECT_EQ(c.var->get_value().index(), c.index);
        EXPECT_EQ(c.var->get_value().type, c.type);
    }
    const op_var_base_t* base = cases[0].var.get();
    EXPECT_EQ(base->op_var_base_t::get_value().index(), 0u);
    EXPECT_EQ(std::make_shared<op_var_float4x4_t>("m")->value, float4x4::zero());
}

// The buffer is filled with 0xAB first, so any byte past each type's size that is no longer 0xAB
// shows an overrun. Sizes run from 1 byte for bool to 64 for the matrix.
TEST(op_vars, write_value_copies_the_raw_value_bytes) {
    struct case_t {
        std::shared_ptr<op_var_base_t> var;
        std::size_t size;
    };
    const case_t cases[] = {
        {std::make_shared<op_var_bool_t>("b", true), 1}, {std::make_shared<op_var_int_t>("i", 7), 4},
        {std::make_shared<op_var_int2_t>("i2"), 8},      {std::make_shared<op_var_int3_t>("i3"), 12},
        {std::make_shared<op_var_int4_t>("i4"), 16},     {std::make_shared<op_var_float_t>("f", 2.0f), 4},
        {std::make_shared<op_var_float2_t>("f2"), 8},    {std::make_shared<op_var_float3_t>("f3"), 12},
        {std::make_shared<op_var_float4_t>("f4"), 16},   {std::make_shared<op_var_color_t>("c", color(1, 2, 3, 4)), 16},
        {std::make_shared<op_var_float4x4_t>("m"), 64},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.var->name);
        unsigned char buffer[80];
        std::memset(buffer, 0xAB, sizeof(buffer));
        c.var->write_value(buffer);
        for (std::size_t i = c.size; i < sizeof(buffer); ++i) ASSERT_EQ(buffer[i], 0xAB) << "byte " << i;
    }
    auto colour = std::make_shared<op_var_color_t>("c", color(1, 2, 3, 4));
    float written[4];
    colour->write_value(written);
    EXPECT_EQ(written[0], 1.0f);
    EXPECT_EQ(written[3], 4.0f);
    unsigned char flag = 0;
    op_var_bool_t("b", true).write_value(&flag);
    EXPECT_EQ(flag, 1);
}

// A record's value is taken as it stands, without its limits. That is why 20 stays above max 15
// until the next set clamps it.
TEST(op_vars, deserialize_reads_the_record_without_clamping) {
    deserialize_context_t ctx;
    auto root = parse(
        "a = {name=\"Amount\", visible=false, value=20, max-value=15}\n"
        "b = {value=1.5, min-value=2, max-value=\"x\"}\n"
        "c = {name=\"Tint\", value={r=0.5, g=0.25, b=1.0}}\n"
        "m = {name=\"M\", value=[1, 2, 3]}\n"
        "v = {name=\"V\", value={x=1, y=2, z=3}}\n");

    op_var_int_t amount("x");
    ASSERT_TRUE(amount.deserialize(ctx, *root->get_object("a")).has_value());
    EXPECT_EQ(amount.name, "Amount");
    EXPECT_FALSE(amount.visible);
    EXPECT_TRUE(amount.enabled);
    EXPECT_EQ(amount.value, 20);
    EXPECT_EQ(amount.max, 15);
    EXPECT_FALSE(amount.min.has_value());
    EXPECT_TRUE(amount.changed);
    EXPECT_TRUE(amount.dirty);
    amount.set(20);
    EXPECT_EQ(amount.value, 15);

    op_var_float_t nameless("kept");
    nameless.max = 9.0f;
    ASSERT_TRUE(nameless.deserialize(ctx, *root->get_object("b")).has_value());
    // Because the record's name always wins, a record without a name leaves the var with an empty
    // one.
    EXPECT_EQ(nameless.name, "");  // the record's name always wins, even when missing
    EXPECT_EQ(nameless.value, 1.5f);
    EXPECT_EQ(nameless.min, 2.0f);
    EXPECT_EQ(nameless.max, 0.0f);  // present but unreadable

    op_var_color_t tint("t");
    ASSERT_TRUE(tint.deserialize(ctx, *root->get_object("c")).has_value());
    // The record's colour has no alpha, so alpha becomes 1.
    EXPECT_EQ(tint.value, color(0.5f, 0.25f, 1.0f, 1.0f));

    op_var_float4x4_t matrix("m");
    ASSERT_TRUE(matrix.deserialize(ctx, *root->get_object("m")).has_value());
    // An array is not a readable matrix, so the matrix stays zero.
    EXPECT_EQ(matrix.value, float4x4::zero());

    op_var_float3_t vector("v");
    ASSERT_TRUE(vector.deserialize(ctx, *root->get_object("v")).has_value());
    EXPECT_EQ(vector.value, float3(1.0f, 2.0f, 3.0f));

    op_var_bool_t missing("flag");
    // A null record still succeeds: value and visibility keep their defaults.
    ASSERT_TRUE(missing.deserialize(ctx, serial::null_value).has_value());
    EXPECT_FALSE(missing.value);
    EXPECT_TRUE(missing.visible);
}

TEST(op_vars, create_op_var_makes_the_class_of_the_type) {
    // Types 1 to 12 each make a var of that type with changed false, except float3x3, which is an
    // error. Types outside that span give an error with an empty type name.
    for (int type = 1; type <= 12; ++type) {
        SCOPED_TRACE(type);
        auto var = create_op_var(type, "v");
        if (type == op_var_type_float3x3) {
            ASSERT_FALSE(var.has_value());
            EXPECT_EQ(var.error(), "Unsupported var type: 11 float3x3");
            continue;
        }
        ASSERT_TRUE(var.has_value());
        EXPECT_EQ((*var)->type, type);
        EXPECT_EQ((*var)->name, "v");
        EXPECT_FALSE((*var)->changed);
    }
    EXPECT_EQ(create_op_var(0, "v").error(), "Unsupported var type: 0 ");
    EXPECT_EQ(create_op_var(13, "v").error(), "Unsupported var type: 13 ");
}

}  // namespace
