#pragma once

// Plain vector, matrix and colour values shared by the whole program.
//
// Conventions every user relies on:
// - float4x4 is row-major (element (r, c) at index 4r + c) and used with row vectors: a point p
//   is transformed as p x M, translation sits in row 3, and float4x4_multiply(a, b) applies a
//   first. The memory layout is the one the shaders' constant buffers and the mesh data expect.
// - Coordinates are left-handed (+z forward, +y up, +x right); projections map depth to [0, 1]
//   and put the view-space z into w.
// - Angles are radians; quaternions are float4 (x, y, z, w) with w the scalar part.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

struct float2 {
    float x = 0.0f;
    float y = 0.0f;

    constexpr float2() = default;
    constexpr float2(float x_, float y_) : x(x_), y(y_) {}

    // Exact comparison: a NaN component makes two values unequal.
    constexpr bool operator==(const float2&) const = default;
};

struct float3 {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;

    constexpr float3() = default;
    constexpr float3(float x_, float y_, float z_) : x(x_), y(y_), z(z_) {}

    constexpr bool operator==(const float3&) const = default;
};

struct float4 {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    float w = 0.0f;

    constexpr float4() = default;
    constexpr float4(float x_, float y_, float z_, float w_) : x(x_), y(y_), z(z_), w(w_) {}
    constexpr float4(const float3& v, float w_) : x(v.x), y(v.y), z(v.z), w(w_) {}

    constexpr bool operator==(const float4&) const = default;
};

struct color {
    float r = 0.0f;
    float g = 0.0f;
    float b = 0.0f;
    float a = 0.0f;

    constexpr color() = default;
    constexpr color(float r_, float g_, float b_, float a_ = 1.0f) : r(r_), g(g_), b(b_), a(a_) {}

    constexpr bool operator==(const color&) const = default;
};

// The default value is the identity, so a freshly made transform changes nothing.
struct float3x3 {
    float m[3][3] = {{1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 1.0f}};

    constexpr float3x3() = default;
    constexpr float3x3(float m00, float m01, float m02, float m10, float m11, float m12, float m20, float m21,
                       float m22)
        : m{{m00, m01, m02}, {m10, m11, m12}, {m20, m21, m22}} {}

    static constexpr float3x3 identity() { return float3x3(); }

    constexpr float& operator()(int row, int col) { return m[row][col]; }
    constexpr float operator()(int row, int col) const { return m[row][col]; }

    constexpr bool operator==(const float3x3&) const = default;
};

struct float4x4 {
    float m[4][4] = {
        {1.0f, 0.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 0.0f, 1.0f}};

    constexpr float4x4() = default;
    constexpr float4x4(float m00, float m01, float m02, float m03, float m10, float m11, float m12, float m13,
                       float m20, float m21, float m22, float m23, float m30, float m31, float m32, float m33)
        : m{{m00, m01, m02, m03}, {m10, m11, m12, m13}, {m20, m21, m22, m23}, {m30, m31, m32, m33}} {}

    static constexpr float4x4 identity() { return float4x4(); }
    static constexpr float4x4 zero() { return float4x4(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0); }

    constexpr float& operator()(int row, int col) { return m[row][col]; }
    constexpr float operator()(int row, int col) const { return m[row][col]; }

    constexpr bool operator==(const float4x4&) const = default;
};

template <typename T>
struct int2_t {
    T x{};
    T y{};

    constexpr int2_t() = default;
    constexpr int2_t(T x_, T y_) : x(x_), y(y_) {}

    constexpr bool operator==(const int2_t&) const = default;
};

template <typename T>
struct int3_t {
    T x{};
    T y{};
    T z{};

    constexpr int3_t() = default;
    constexpr int3_t(T x_, T y_, T z_) : x(x_), y(y_), z(z_) {}

    constexpr bool operator==(const int3_t&) const = default;
};

template <typename T>
struct int4_t {
    T x{};
    T y{};
    T z{};
    T w{};

    constexpr int4_t() = default;
    constexpr int4_t(T x_, T y_, T z_, T w_) : x(x_), y(y_), z(z_), w(w_) {}

    constexpr bool operator==(const int4_t&) const = default;
};

// ---- scalar helpers --------------------------------------------------------------------------

inline constexpr float float_max = std::numeric_limits<float>::max();

// The stored constant is one float step below the float nearest to pi; the production's angles
// were tuned with it, so it is kept rather than replaced by a closer value.
inline constexpr float deg_to_rad(float degrees) {
    return degrees / 180.0f * 3.1415925f;
}

// Truncation toward zero that is defined for every input: values beyond the int32 range give its
// nearest end, NaN gives 0. Times, rows and script numbers come from outside data.
inline constexpr int32_t trunc_to_i32_sat(double v) {
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return std::numeric_limits<int32_t>::max();
    if (v <= -2147483648.0) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

// ---- float3 operations -----------------------------------------------------------------------

constexpr float3 operator+(const float3& a, const float3& b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
constexpr float3 operator-(const float3& a, const float3& b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
constexpr float3 operator*(float s, const float3& v) {
    return {s * v.x, s * v.y, s * v.z};
}
constexpr float3 operator/(const float3& v, float s) {
    return {v.x / s, v.y / s, v.z / s};
}

constexpr float dot(const float3& a, const float3& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

constexpr float3 cross(const float3& a, const float3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

inline float length(const float3& v) {
    return std::sqrt(dot(v, v));
}

// No zero test: a zero vector yields non-finite components, which callers accept.
inline float3 normalize(const float3& v) {
    return (1.0f / length(v)) * v;
}

// (1 - t) a + b t in single precision: the FFT smoothing and the animation curves blend with it.
// Not named lerp: <math.h> brings std::lerp into the global namespace, which rounds differently.
constexpr float lerpf(float a, float b, float t) {
    return (1.0f - t) * a + b * t;
}

constexpr float3 lerp(const float3& a, const float3& b, float t) {
    return {(1.0f - t) * a.x + t * b.x, (1.0f - t) * a.y + t * b.y, (1.0f - t) * a.z + t * b.z};
}

// ---- matrix operations -----------------------------------------------------------------------

float4x4 float4x4_multiply(const float4x4& a, const float4x4& b);
float4x4 float4x4_transpose(const float4x4& m);

// A singular matrix yields non-finite elements; `determinant` (when given) lets callers tell.
float4x4 float4x4_inverse(const float4x4& m, float* determinant = nullptr);

// (x, y, z, 1) x m, divided by the resulting w.
float3 float3_transform_coord(const float3& v, const float4x4& m);
// (x, y, z, 0) x m.
float3 float3_transform_normal(const float3& v, const float4x4& m);

float4x4 float4x4_scaling(const float3& s);
float4x4 float4x4_translation(const float3& t);
// The quaternion is used as given (not normalised), so interpolated keys keep their exact shape.
float4x4 float4x4_rotation_quaternion(const float4& q);
// Rotation by `angle` about the unit axis `normal`.
float4x4 float4x4_rotation_normal(const float3& normal, float angle);

// scale, move by -origin, rotate, move back by +origin, then translate.
float4x4 float4x4_affine_transformation(const float3& scale, const float3& rotation_origin, const float4& rotation,
                                        const float3& translation);
// scaling(S) x rotation(R) x translation(T), rotating about the origin.
float4x4 float4x4_affine(const float3& scale, const float4& rotation, const float3& translation);

// Left-handed view matrix looking from `eye` towards `target`; a degenerate `up` is replaced by
// the world y axis, then by the world z axis.
float4x4 float4x4_look_at(const float3& eye, const float3& target, const float3& up);
// Left-handed view matrix looking from `eye` along `direction`.
float4x4 float4x4_look_to(const float3& eye, const float3& direction, const float3& up);

float4x4 float4x4_orthographic(float width, float height, float near_z, float far_z);
float4x4 float4x4_orthographic_off_center(float left, float right, float bottom, float top, float near_z, float far_z);
// Left-handed perspective from the vertical field of view; near maps to depth 0, far to 1.
float4x4 float4x4_perspective(float fov_y, float aspect, float near_z, float far_z);

// Rotation quaternion of the upper 3x3 part (assumed to be a pure rotation).
float4 float4x4_to_quat(const float4x4& m);

// Splits m into row lengths, rotation and translation. Returns false when a scale is 0; scale and
// translation are still written then, the rotation is not. Any output may be null.
bool float4x4_decompose(const float4x4& m, float3* scale, float4* rotation, float3* translation);
