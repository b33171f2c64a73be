/*
 * Checks that op_var_value_t keeps its variant alternative and its type tag in step. Each
 * constructor must set both, typed access must answer only for the alternative held, and copy and
 * assignment must carry the tag along. Compile-time checks pin the enum numbers and rule out
 * constructions that would land in the wrong alternative.
 */
#include "core/op_var_value.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <type_traits>

// Stored in project files: the numbers must not move.
static_assert(op_var_type_bool == 1 && op_var_type_int4 == 5 && op_var_type_float4 == 9);
static_assert(op_var_type_color == 10 && op_var_type_float3x3 == 11 && op_var_type_float4x4 == 12);
static_assert(sizeof(op_var_type_t) == 4);
// No var holds a float3x3, and a pointer must not turn into a bool value.
static_assert(!std::is_constructible_v<op_var_value_t, float3x3>);
static_assert(!std::is_constructible_v<op_var_value_t, const char*>);

// One row per alternative. The variant index and the type tag are checked separately because they
// stop matching after float4, and no row uses index 10.
struct value_case {
    const char* name;
    op_var_value_t value;
    std::size_t index;
    op_var_type_t type;
};

TEST(op_var_value, each_value_type_has_its_alternative_and_type) {
    const value_case cases[] = {
        {"empty", op_var_value_t(), 0, op_var_type_none},
        {"bool", op_var_value_t(true), 1, op_var_type_bool},
        {"int", op_var_value_t(-7), 2, op_var_type_int},
        {"int2", op_var_value_t(int2_t<int>(1, 2)), 3, op_var_type_int2},
        {"int3", op_var_value_t(int3_t<int>(1, 2, 3)), 4, op_var_type_int3},
        {"int4", op_var_value_t(int4_t<int>(1, 2, 3, 4)), 5, op_var_type_int4},
        {"float", op_var_value_t(1.5f), 6, op_var_type_float},
        {"float2", op_var_value_t(float2(1, 2)), 7, op_var_type_float2},
        {"float3", op_var_value_t(float3(1, 2, 3)), 8, op_var_type_float3},
        {"float4", op_var_value_t(float4(1, 2, 3, 4)), 9, op_var_type_float4},
        // the last three alternatives do not follow the type numbers
        {"float4x4", op_var_value_t(float4x4()), 11, op_var_type_float4x4},
        {"color", op_var_value_t(color(1, 0, 0)), 12, op_var_type_color},
    };
    for (const value_case& c : cases) {
        // Labels every failure with the row's name, since the loop gives no other clue which row
        // failed.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.value.index(), c.index);
        EXPECT_EQ(c.value.type, c.type);
    }
}

// get_if returns nullptr for any alternative other than the one held: float4 on a color, bool on
// an int, int on a bool, and int on an empty value. get returns the held value unchanged.
TEST(op_var_value, typed_access_reads_only_the_held_alternative) {
    const op_var_value_t v(color(0.1f, 0.2f, 0.3f, 0.4f));
    ASSERT_NE(v.get_if<color>(), nullptr);
    EXPECT_EQ(v.get<color>(), color(0.1f, 0.2f, 0.3f, 0.4f));
    EXPECT_EQ(v.get_if<float4>(), nullptr);
    EXPECT_EQ(op_var_value_t(7).get_if<bool>(), nullptr);
    EXPECT_EQ(op_var_value_t(true).get_if<int32_t>(), nullptr);
    EXPECT_EQ(op_var_value_t(7).get<int32_t>(), 7);
    EXPECT_EQ(op_var_value_t().get_if<int32_t>(), nullptr);
}

// Both copy construction and assignment over a value of another alternative must move the index
// and the tag together.
TEST(op_var_value, copies_carry_the_type) {
    const op_var_value_t original(float3(1, 2, 3));
    const op_var_value_t copy(original);
    EXPECT_EQ(copy.index(), 8u);
    EXPECT_EQ(copy.type, op_var_type_float3);
    EXPECT_EQ(copy.get<float3>(), float3(1, 2, 3));

    op_var_value_t assigned(true);
    assigned = original;
    EXPECT_EQ(assigned.index(), 8u);
    EXPECT_EQ(assigned.type, op_var_type_float3);

    // Assigning a default value resets both to the empty state: index 0 and op_var_type_none.
    assigned = op_var_value_t();
    EXPECT_EQ(assigned.index(), 0u);
    EXPECT_EQ(assigned.type, op_var_type_none);
}
