/*
 * Checks that the vector, color and matrix types keep a fixed memory layout and that their
 * arithmetic gives known results. The static asserts pin sizes and offsets at compile time. The
 * gtest cases compare results exactly or within a tolerance. The cases assume row vectors
 * multiplied on the left of a matrix: translation sits in row 3, and a product applies its left
 * operand first. axis_angle_quat builds the quaternions, stored as (x, y, z, w), that the
 * rotation, affine, to_quat and decompose tests take as input.
 */
#include "core/math_types.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <type_traits>

// Constant buffers and mesh data are copied byte for byte from these types.
static_assert(sizeof(float2) == 8 && sizeof(float3) == 12 && sizeof(float4) == 16);
// color is four floats with alpha last, at byte 12.
static_assert(sizeof(color) == 16 && offsetof(color, a) == 12);
static_assert(sizeof(float3x3) == 36 && sizeof(float4x4) == 64);
static_assert(sizeof(int2_t<int>) == 8 && sizeof(int3_t<int>) == 12 && sizeof(int4_t<int>) == 16);
// These offsets show the components are packed with no padding between them.
static_assert(offsetof(float3, z) == 8 && offsetof(float4, w) == 12 && offsetof(int4_t<int>, w) == 12);
static_assert(std::is_standard_layout_v<float4x4> && std::is_trivially_copyable_v<float4x4>);
static_assert(std::is_trivially_copyable_v<float3> && std::is_trivially_copyable_v<color>);
static_assert(std::is_trivially_copyable_v<int4_t<int>> && std::is_trivially_copyable_v<float3x3>);

namespace {

// The default for every expect_near; the inverse tests loosen it to 1e-4.
constexpr float tolerance = 1e-5f;

// Checks each component separately, so a failure names the component that is off.
void expect_near(const float3& actual, const float3& expected, float tol = tolerance) {
    EXPECT_NEAR(actual.x, expected.x, tol);
    EXPECT_NEAR(actual.y, expected.y, tol);
    EXPECT_NEAR(actual.z, expected.z, tol);
}

void expect_near(const float4& actual, const float4& expected, float tol = tolerance) {
    EXPECT_NEAR(actual.x, expected.x, tol);
    EXPECT_NEAR(actual.y, expected.y, tol);
    EXPECT_NEAR(actual.z, expected.z, tol);
    EXPECT_NEAR(actual.w, expected.w, tol);
}

// Walks all 16 elements and tags each failure with its row and column.
void expect_near(const float4x4& actual, const float4x4& expected, float tol = tolerance) {
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            EXPECT_NEAR(actual(r, c), expected(r, c), tol) << "element (" << r << ", " << c << ")";
        }
    }
}

// The axis is normalized first, so any nonzero length works. The vector part is sin(angle/2) times
// the axis and w is cos(angle/2). For example, a quarter turn about z, 1.5707964, gives about (0,
// 0, 0.7071, 0.7071).
float4 axis_angle_quat(const float3& axis, float angle) {
    const float3 n = normalize(axis);
    return float4(std::sin(angle * 0.5f) * n, std::cos(angle * 0.5f));
}

}  // namespace

TEST(math_types, matrix_memory_is_row_major_with_translation_in_row_3) {
    // The constructor fills the matrix row by row, so the arguments in order land at raw offsets 0
    // to 15.
    const float4x4 m(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const float* raw = &m.m[0][0];
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(raw[i], static_cast<float>(i));
    }
    const float4x4 t = float4x4_translation(float3(7, 8, 9));
    EXPECT_EQ(raw[12], 12.0f);
    // Translation lands in row 3, so a row vector (x, y, z, 1) times t picks it up.
    EXPECT_EQ(t(3, 0), 7.0f);
    EXPECT_EQ(t(3, 2), 9.0f);
    // Default construction gives the identity, and the same holds for float3x3.
    EXPECT_EQ(float4x4(), float4x4::identity());
    EXPECT_EQ(float3x3()(1, 1), 1.0f);
    EXPECT_EQ(float3x3()(0, 1), 0.0f);
}

TEST(math_types, constructors_and_constants) {
    EXPECT_EQ(float4(float3(1, 2, 3), 4), float4(1, 2, 3, 4));
    EXPECT_EQ(color(0.1f, 0.2f, 0.3f).a, 1.0f);
    EXPECT_EQ((int2_t<int>(1, 2)), (int2_t<int>(1, 2)));
    EXPECT_NE((int2_t<int>(1, 2)), (int2_t<int>(1, 3)));
    EXPECT_EQ(float_max, 3.4028235e38f);
    // One float step below the float nearest to pi.
    EXPECT_EQ(deg_to_rad(180.0f), 3.1415925f);
    EXPECT_EQ(deg_to_rad(180.0f), std::nextafter(3.14159274f, 0.0f));
    EXPECT_EQ(deg_to_rad(90.0f), 0.5f * 3.1415925f);
}

// Equality compares components with plain ==, with no tolerance: NaN never matches, a one-ulp step
// differs, and +0 equals -0.
TEST(math_types, equality_is_exact_and_nan_is_unequal) {
    const float nan = std::nanf("");
    EXPECT_FALSE(float3(nan, nan, nan) == float3(nan, nan, nan));
    EXPECT_FALSE(float2(nan, 0) == float2(nan, 0));
    EXPECT_FALSE(float3(1, 2, 3) == float3(1, 2, std::nextafter(3.0f, 4.0f)));
    EXPECT_TRUE(float3(1, 2, 3) == float3(1, 2, 3));
    EXPECT_TRUE(float3(0.0f, 0, 0) == float3(-0.0f, 0, 0));
}

TEST(math_types, vector_operations) {
    const float3 a(1, 2, 3), b(4, -5, 6);
    EXPECT_EQ(a + b, float3(5, -3, 9));
    EXPECT_EQ(a - b, float3(-3, 7, -3));
    EXPECT_EQ(2.0f * a, float3(2, 4, 6));
    EXPECT_EQ(b / 2.0f, float3(2, -2.5f, 3));
    // Worked numbers: 4 - 10 + 18 = 12. The cross product is (2*6 - 3*(-5), 3*4 - 1*6, 1*(-5) -
    // 2*4) = (27, 6, -13), and the length is sqrt(4 + 9 + 36) = 7.
    EXPECT_EQ(dot(a, b), 12.0f);
    EXPECT_EQ(cross(float3(1, 0, 0), float3(0, 1, 0)), float3(0, 0, 1));
    EXPECT_EQ(cross(a, b), float3(27, 6, -13));
    EXPECT_EQ(length(float3(2, 3, 6)), 7.0f);
    expect_near(normalize(float3(0, 3, 4)), float3(0, 0.6f, 0.8f));
    EXPECT_EQ(lerp(a, b, 0.0f), a);
    EXPECT_EQ(lerp(a, b, 1.0f), b);
    EXPECT_EQ(lerp(a, b, 0.5f), float3(2.5f, -1.5f, 4.5f));
    // No zero test: callers receive the non-finite result.
    EXPECT_FALSE(std::isfinite(normalize(float3()).x));
}

TEST(math_types, product_applies_the_left_matrix_first) {
    const float4x4 scale = float4x4_scaling(float3(2, 2, 2));
    const float4x4 move = float4x4_translation(float3(1, 0, 0));
    const float3 p(1, 1, 1);
    // Scale first: (1,1,1) becomes (2,2,2), then (3,2,2). In the reverse order it moves to
    // (2,1,1), then scales to (4,2,2).
    expect_near(float3_transform_coord(p, float4x4_multiply(scale, move)), float3(3, 2, 2));
    expect_near(float3_transform_coord(p, float4x4_multiply(move, scale)), float3(4, 2, 2));

    const float4x4 a(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
    const float4x4 b(2, 0, 0, 1, 0, 3, 0, 0, 1, 0, 1, 0, 0, 0, 0, 1);
    // Worked element: row 0 of a, (1,2,3,4), times column 0 of b, (2,0,1,0), gives 2 + 3 = 5.
    EXPECT_EQ(float4x4_multiply(a, b), float4x4(5, 6, 3, 5, 17, 18, 7, 13, 29, 30, 11, 21, 41, 42, 15, 29));
    EXPECT_EQ(float4x4_multiply(a, float4x4()), a);
}

TEST(math_types, transpose_swaps_rows_and_columns) {
    const float4x4 a(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
    EXPECT_EQ(float4x4_transpose(a), float4x4(1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 4, 8, 12, 16));
    EXPECT_EQ(float4x4_transpose(float4x4_transpose(a)), a);
}

TEST(math_types, transform_coord_divides_by_w_and_normal_ignores_translation) {
    float4x4 m = float4x4_translation(float3(10, 20, 30));
    m(3, 3) = 2.0f;
    // The row vector (2,4,6,1) gives (12, 24, 36, 2), and dividing by w = 2 gives (6, 12, 18).
    // transform_normal uses only the upper 3x3, so it neither translates nor divides.
    EXPECT_EQ(float3_transform_coord(float3(2, 4, 6), m), float3(6, 12, 18));
    EXPECT_EQ(float3_transform_normal(float3(2, 4, 6), m), float3(2, 4, 6));
    EXPECT_EQ(float3_transform_normal(float3(1, 0, 0), float4x4_scaling(float3(3, 4, 5))), float3(3, 0, 0));
}

TEST(math_types, inverse_times_matrix_is_identity) {
    const float4x4 cases[] = {
        float4x4(),
        float4x4_affine(float3(2, 3, 0.5f), axis_angle_quat(float3(1, 2, 3), 0.7f), float3(4, -5, 6)),
        float4x4_look_at(float3(3, 4, -10), float3(1, 0, 2), float3(0, 1, 0)),
        float4x4_perspective(1.0f, 16.0f / 9.0f, 0.1f, 100.0f),
        float4x4_multiply(float4x4_look_at(float3(0, 2, -5), float3(), float3(0, 1, 0)),
                          float4x4_perspective(0.9f, 1.5f, 0.5f, 50.0f)),
        float4x4(2, 1, 0, 3, 0, 1, 4, 1, 1, 0, 3, 2, 5, 2, 1, 1),
    };
    // Both product orders must give the identity, for a view, a projection, their product and a
    // general matrix.
    for (const float4x4& m : cases) {
        float det = 0.0f;
        const float4x4 inv = float4x4_inverse(m, &det);
        EXPECT_NE(det, 0.0f);
        expect_near(float4x4_multiply(inv, m), float4x4(), 1e-4f);
        expect_near(float4x4_multiply(m, inv), float4x4(), 1e-4f);
    }
}

TEST(math_types, inverse_reports_the_determinant) {
    float det = 0.0f;
    const float4x4 inv = float4x4_inverse(float4x4_scaling(float3(2, 3, 4)), &det);
    // A diagonal scaling has determinant 2*3*4 = 24, and its inverse scales by the reciprocals.
    EXPECT_FLOAT_EQ(det, 24.0f);
    expect_near(inv, float4x4_scaling(float3(0.5f, 1.0f / 3.0f, 0.25f)));

    float4x4 singular = float4x4::identity();
    singular(2, 2) = 0.0f;
    // With a zero on the diagonal the reported determinant is exactly 0. The returned matrix is
    // not checked in that case.
    float4x4_inverse(singular, &det);
    EXPECT_EQ(det, 0.0f);
    float4x4_inverse(singular);  // the determinant output is optional
}

// right, up_axis and forward are expected as columns 0, 1 and 2 of the matrix.
struct look_at_case {
    const char* name;
    float3 eye, target, up;
    float3 right, up_axis, forward;
};

TEST(math_types, look_at_basis_and_fallbacks) {
    // Every expected basis matches right = cross(up, forward). For example, looking along +x with
    // up +y gives (0, 0, -1).
    const look_at_case cases[] = {
        {"default camera", {0, 0, -10}, {0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
        {"tilted up vector", {0, 0, -10}, {0, 0, 0}, {0, 5, 5}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
        {"looking along x", {0, 0, 0}, {3, 0, 0}, {0, 1, 0}, {0, 0, -1}, {0, 1, 0}, {1, 0, 0}},
        // up parallel to the view direction falls back to the world y axis
        {"up along view", {0, 0, 0}, {0, 0, 5}, {0, 0, 3}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
        // looking along y: the world y axis vanishes too and the world z axis is used
        {"looking up", {0, 0, 0}, {0, 5, 0}, {0, 1, 0}, {-1, 0, 0}, {0, 0, 1}, {0, 1, 0}},
    };
    for (const look_at_case& c : cases) {
        SCOPED_TRACE(c.name);
        const float4x4 m = float4x4_look_at(c.eye, c.target, c.up);
        expect_near(float3(m(0, 0), m(1, 0), m(2, 0)), c.right);
        expect_near(float3(m(0, 1), m(1, 1), m(2, 1)), c.up_axis);
        expect_near(float3(m(0, 2), m(1, 2), m(2, 2)), c.forward);
        // Column 3 stays (0, 0, 0, 1), so transform_coord divides by 1.
        EXPECT_EQ(m(0, 3), 0.0f);
        EXPECT_EQ(m(3, 3), 1.0f);
        // The eye lands on the origin of view space, the target straight ahead on +z.
        expect_near(float3_transform_coord(c.eye, m), float3());
        expect_near(float3_transform_coord(c.target, m), float3(0, 0, length(c.target - c.eye)));
    }
    const float4x4 m = float4x4_look_at(float3(0, 0, -10), float3(), float3(0, 1, 0));
    // An eye at z = -10 looking at the origin needs +10 in row 3 to move it to the origin.
    EXPECT_EQ(float3(m(3, 0), m(3, 1), m(3, 2)), float3(0, 0, 10));
}

TEST(math_types, look_to_matches_look_at_towards_the_same_point) {
    const float3 eye(-3, 4, 8), target(1, -2, 0), up(0, 1, 0);
    // look_to takes a direction instead of a point, so passing target - eye must rebuild the same
    // matrix.
    expect_near(float4x4_look_to(eye, target - eye, up), float4x4_look_at(eye, target, up));
}

TEST(math_types, orthographic_projections) {
    // Worked: width 20 and height 10 give 2/20 = 0.1 and 2/10 = 0.2. Depth scales by 1/(far -
    // near) = 1/999.9 and is offset by -near/(far - near), so z = near maps to 0.
    const float4x4 o = float4x4_orthographic(20.0f, 10.0f, 0.1f, 1000.0f);
    EXPECT_FLOAT_EQ(o(0, 0), 0.1f);
    EXPECT_FLOAT_EQ(o(1, 1), 0.2f);
    EXPECT_FLOAT_EQ(o(2, 2), 1.0f / 999.9f);
    EXPECT_FLOAT_EQ(o(3, 2), 0.1f / -999.9f);
    EXPECT_EQ(o(3, 3), 1.0f);
    EXPECT_EQ(o(2, 3), 0.0f);
    expect_near(float3_transform_coord(float3(10, 5, 0.1f), o), float3(1, 1, 0));
    expect_near(float3_transform_coord(float3(-10, -5, 1000), o), float3(-1, -1, 1));

    expect_near(float4x4_orthographic_off_center(-10, 10, -5, 5, 0.1f, 1000.0f), o);
    // The box x 2..6, y -1..3, z 5..15 maps to the unit cube. Its centre (4, 1, 10) lands at (0,
    // 0, 0.5), since depth runs 0..1 rather than -1..1.
    const float4x4 off = float4x4_orthographic_off_center(2, 6, -1, 3, 5, 15);
    expect_near(float3_transform_coord(float3(2, -1, 5), off), float3(-1, -1, 0));
    expect_near(float3_transform_coord(float3(6, 3, 15), off), float3(1, 1, 1));
    expect_near(float3_transform_coord(float3(4, 1, 10), off), float3(0, 0, 0.5f));
}

TEST(math_types, perspective_maps_near_to_0_and_far_to_1) {
    // The field of view is vertical: p(1,1) = 1/tan(1.2/2), and the aspect 2 halves it for x.
    // Entry (2,3) = 1 copies z into w, so transform_coord divides by depth.
    const float4x4 p = float4x4_perspective(1.2f, 2.0f, 0.5f, 200.0f);
    EXPECT_EQ(p(2, 3), 1.0f);
    EXPECT_EQ(p(3, 3), 0.0f);
    EXPECT_FLOAT_EQ(p(1, 1), 1.0f / std::tan(0.6f));
    EXPECT_FLOAT_EQ(p(0, 0), p(1, 1) / 2.0f);
    EXPECT_NEAR(float3_transform_coord(float3(0, 0, 0.5f), p).z, 0.0f, 1e-6f);
    EXPECT_NEAR(float3_transform_coord(float3(0, 0, 200.0f), p).z, 1.0f, 1e-6f);
    // The top edge of the view at any distance lands on y = 1.
    const float d = 10.0f;
    EXPECT_NEAR(float3_transform_coord(float3(0, d * std::tan(0.6f), d), p).y, 1.0f, 1e-5f);
}

TEST(math_types, rotation_about_z_turns_x_towards_y) {
    const float a = 0.4f;
    // Row 0 holds (cos a, sin a), so the x axis turns toward +y for a positive angle.
    const float4x4 expected(std::cos(a), std::sin(a), 0, 0, -std::sin(a), std::cos(a), 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
    expect_near(float4x4_rotation_normal(float3(0, 0, 1), a), expected);
    expect_near(float4x4_rotation_quaternion(axis_angle_quat(float3(0, 0, 1), a)), expected);
    const float3 axis = normalize(float3(1, -2, 3));
    // On an arbitrary axis, the axis-angle and quaternion builders must agree.
    expect_near(float4x4_rotation_normal(axis, 1.3f), float4x4_rotation_quaternion(axis_angle_quat(axis, 1.3f)));
    expect_near(float3_transform_normal(float3(1, 0, 0), float4x4_rotation_normal(float3(0, 0, 1), 1.5707964f)),
                float3(0, 1, 0));
}

TEST(math_types, affine_is_scale_then_rotation_then_translation) {
    const float4 quarter_turn_z = axis_angle_quat(float3(0, 0, 1), 1.5707964f);
    const float4x4 m = float4x4_affine(float3(2, 2, 2), quarter_turn_z, float3(1, 2, 3));
    // Worked by hand: x scales to 2, turns onto +y, then moves by (1, 2, 3).
    expect_near(m, float4x4(0, 2, 0, 0, -2, 0, 0, 0, 0, 0, 2, 0, 1, 2, 3, 1));
    expect_near(float3_transform_coord(float3(1, 0, 0), m), float3(1, 4, 3));

    // The identity quaternion (0,0,0,1) leaves only the scale on the diagonal and the translation
    // in row 3.
    const float4x4 scaled = float4x4_affine(float3(1, 2, 3), float4(0, 0, 0, 1), float3(4, 5, 6));
    EXPECT_EQ(scaled, float4x4(1, 0, 0, 0, 0, 2, 0, 0, 0, 0, 3, 0, 4, 5, 6, 1));
}

TEST(math_types, affine_transformation_rotates_about_its_origin) {
    const float4 quarter_turn_z = axis_angle_quat(float3(0, 0, 1), 1.5707964f);
    const float4x4 m =
        float4x4_affine_transformation(float3(1, 1, 1), float3(1, 0, 0), quarter_turn_z, float3(0, 0, 5));
    // The rotation pivots on (1,0,0), so that point only translates. The point (2,0,0) is 1 unit
    // from the pivot; that offset turns onto +y, giving (1, 1, 0) and then (1, 1, 5).
    expect_near(float3_transform_coord(float3(1, 0, 0), m), float3(1, 0, 5));
    expect_near(float3_transform_coord(float3(2, 0, 0), m), float3(1, 1, 5));
    // With the pivot at the origin this must equal float4x4_affine.
    expect_near(float4x4_affine_transformation(float3(2, 3, 4), float3(), quarter_turn_z, float3(1, 2, 3)),
                float4x4_affine(float3(2, 3, 4), quarter_turn_z, float3(1, 2, 3)));
}

struct to_quat_case {
    const char* name;
    float4x4 m;
    float4 expected;
};

TEST(math_types, to_quat_covers_every_branch) {
    // The identity has trace 3. Each half turn has trace -1 and forces a different diagonal
    // branch, the one for its axis.
    const to_quat_case cases[] = {
        {"identity", float4x4(), {0, 0, 0, 1}},
        {"half turn about x", float4x4(1, 0, 0, 0, 0, -1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1), {1, 0, 0, 0}},
        {"half turn about y", float4x4(-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1), {0, 1, 0, 0}},
        {"half turn about z", float4x4(-1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1), {0, 0, 1, 0}},
    };
    for (const to_quat_case& c : cases) {
        SCOPED_TRACE(c.name);
        expect_near(float4x4_to_quat(c.m), c.expected);
    }
    // Turns of more than 90 degrees send the trace below 0 and through the diagonal branches.
    const float3 axes[] = {{1, 0.2f, 0.1f}, {0.1f, 1, 0.3f}, {0.2f, 0.1f, 1}, {1, 1, 1}};
    for (const float3& axis : axes) {
        // Each angle is below pi, so w = cos(angle/2) stays positive. The round trip is therefore
        // compared with q itself and not -q.
        for (const float angle : {0.3f, 2.0f, 3.0f}) {
            const float4 q = axis_angle_quat(axis, angle);
            expect_near(float4x4_to_quat(float4x4_rotation_quaternion(q)), q, 1e-5f);
        }
    }
}

TEST(math_types, decompose_returns_the_parts_of_an_affine_matrix) {
    const float3 s(2, 0.5f, 3);
    const float4 r = axis_angle_quat(float3(1, 2, -1), 0.8f);
    const float3 t(-4, 5, 6);
    float3 scale, translation;
    float4 rotation;
    ASSERT_TRUE(float4x4_decompose(float4x4_affine(s, r, t), &scale, &rotation, &translation));
    expect_near(scale, s);
    expect_near(rotation, r);
    expect_near(translation, t);
    // All three outputs may be null, and the call still reports success.
    EXPECT_TRUE(float4x4_decompose(float4x4_affine(s, r, t), nullptr, nullptr, nullptr));
}

TEST(math_types, decompose_of_a_zero_row_writes_no_rotation) {
    float4x4 m = float4x4_affine(float3(2, 2, 2), float4(0, 0, 0, 1), float3(7, 8, 9));
    // Zeroing row 1 leaves a zero y scale, from which no rotation can be recovered.
    m(1, 0) = m(1, 1) = m(1, 2) = 0.0f;
    float3 scale, translation;
    float4 rotation(9, 9, 9, 9);
    // On failure, scale and translation are still written, but the rotation keeps its sentinel 9s.
    EXPECT_FALSE(float4x4_decompose(m, &scale, &rotation, &translation));
    EXPECT_EQ(scale, float3(2, 0, 2));
    EXPECT_EQ(translation, float3(7, 8, 9));
    EXPECT_EQ(rotation, float4(9, 9, 9, 9));
}
