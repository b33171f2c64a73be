/*
 * Implements the row-vector matrix routines declared in the header: products, transpose, inverse,
 * point and direction transforms, builders for scale, rotation, translation, view and projection
 * matrices, and the way back from a matrix to scale, quaternion and translation. The composite
 * builders (the affine pair, look_at, look_to) are made from the primitives through
 * float4x4_multiply, so each product in them lists its steps in the order they act on a point.
 * Decompose uses the row lengths and float4x4_to_quat helpers in turn.
 */
#include "core/math_types.h"

// Element (i, j) is row i of a dotted with column j of b; with row vectors p x (a x b) = (p x a) x
// b, which is why a acts first.
float4x4 float4x4_multiply(const float4x4& a, const float4x4& b) {
    float4x4 r = float4x4::zero();
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            r.m[i][j] = a.m[i][0] * b.m[0][j] + a.m[i][1] * b.m[1][j] + a.m[i][2] * b.m[2][j] + a.m[i][3] * b.m[3][j];
        }
    }
    return r;
}

float4x4 float4x4_transpose(const float4x4& m) {
    // The start value does not matter: the loop overwrites all sixteen elements.
    float4x4 r;
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            r.m[i][j] = m.m[j][i];
        }
    }
    return r;
}

// Cofactor expansion through the twelve 2x2 minors of the top and bottom row pairs.
float4x4 float4x4_inverse(const float4x4& m, float* determinant) {
    const float a00 = m.m[0][0], a01 = m.m[0][1], a02 = m.m[0][2], a03 = m.m[0][3];
    const float a10 = m.m[1][0], a11 = m.m[1][1], a12 = m.m[1][2], a13 = m.m[1][3];
    const float a20 = m.m[2][0], a21 = m.m[2][1], a22 = m.m[2][2], a23 = m.m[2][3];
    const float a30 = m.m[3][0], a31 = m.m[3][1], a32 = m.m[3][2], a33 = m.m[3][3];

    const float b00 = a00 * a11 - a01 * a10;
    const float b01 = a00 * a12 - a02 * a10;
    const float b02 = a00 * a13 - a03 * a10;
    const float b03 = a01 * a12 - a02 * a11;
    const float b04 = a01 * a13 - a03 * a11;
    const float b05 = a02 * a13 - a03 * a12;
    const float b06 = a20 * a31 - a21 * a30;
    const float b07 = a20 * a32 - a22 * a30;
    const float b08 = a20 * a33 - a23 * a30;
    const float b09 = a21 * a32 - a22 * a31;
    const float b10 = a21 * a33 - a23 * a31;
    const float b11 = a22 * a33 - a23 * a32;

    // Laplace expansion pairing each top minor with its complementary bottom minor; for the
    // identity only b00 and b11 are 1, giving det = 1.
    const float det = b00 * b11 - b01 * b10 + b02 * b09 + b03 * b08 - b04 * b07 + b05 * b06;
    if (determinant) {
        *determinant = det;
    }
    // The determinant is written out before this division, so a caller still reads it when it is 0
    // and s becomes infinite.
    const float s = 1.0f / det;

    // Each element is a 3x3 cofactor placed transposed (the adjugate), scaled by 1/det; for the
    // identity the first term is a11 * b11 = 1.
    return float4x4((a11 * b11 - a12 * b10 + a13 * b09) * s, (a02 * b10 - a01 * b11 - a03 * b09) * s,
                    (a31 * b05 - a32 * b04 + a33 * b03) * s, (a22 * b04 - a21 * b05 - a23 * b03) * s,
                    (a12 * b08 - a10 * b11 - a13 * b07) * s, (a00 * b11 - a02 * b08 + a03 * b07) * s,
                    (a32 * b02 - a30 * b05 - a33 * b01) * s, (a20 * b05 - a22 * b02 + a23 * b01) * s,
                    (a10 * b10 - a11 * b08 + a13 * b06) * s, (a01 * b08 - a00 * b10 - a03 * b06) * s,
                    (a30 * b04 - a31 * b02 + a33 * b00) * s, (a21 * b02 - a20 * b04 - a23 * b00) * s,
                    (a11 * b07 - a10 * b09 - a12 * b06) * s, (a00 * b09 - a01 * b07 + a02 * b06) * s,
                    (a31 * b01 - a30 * b03 - a32 * b00) * s, (a20 * b03 - a21 * b01 + a22 * b00) * s);
}

namespace {

// Component j is v dotted with column j of m, the row-vector product v x m.
float4 row_times_matrix(const float4& v, const float4x4& m) {
    float4 r;
    r.x = v.x * m.m[0][0] + v.y * m.m[1][0] + v.z * m.m[2][0] + v.w * m.m[3][0];
    r.y = v.x * m.m[0][1] + v.y * m.m[1][1] + v.z * m.m[2][1] + v.w * m.m[3][1];
    r.z = v.x * m.m[0][2] + v.y * m.m[1][2] + v.z * m.m[2][2] + v.w * m.m[3][2];
    r.w = v.x * m.m[0][3] + v.y * m.m[1][3] + v.z * m.m[2][3] + v.w * m.m[3][3];
    return r;
}

// With row vectors, row i of the upper 3x3 is where axis i lands, so its length is that axis'
// scale: scaling(2, 3, 4) gives (2, 3, 4). Lengths are never negative.
float3 row_length3(const float4x4& m) {
    const auto row_len = [&](int r) { return length(float3(m.m[r][0], m.m[r][1], m.m[r][2])); };
    return {row_len(0), row_len(1), row_len(2)};
}

// View matrix from an orthonormal basis (right, up, forward) and the eye position.
float4x4 view_from_basis(const float3& r, const float3& u, const float3& f, const float3& eye) {
    // The basis goes into columns, so a point's view x, y, z are its dots with r, u, f; row 3
    // subtracts the eye's. With the identity basis and eye (0, 0, -5), the world origin lands at
    // view (0, 0, 5).
    return float4x4(r.x, u.x, f.x, 0.0f, r.y, u.y, f.y, 0.0f, r.z, u.z, f.z, 0.0f, -dot(r, eye), -dot(u, eye),
                    -dot(f, eye), 1.0f);
}

}  // namespace

float3 float3_transform_coord(const float3& v, const float4x4& m) {
    const float4 r = row_times_matrix(float4(v, 1.0f), m);
    // For affine matrices w stays 1; for a projection w holds view z and this is the perspective
    // divide. A w of 0 gives non-finite components.
    return float3(r.x, r.y, r.z) / r.w;
}

float3 float3_transform_normal(const float3& v, const float4x4& m) {
    // With w = 0 row 3 contributes nothing, so translation is ignored.
    const float4 r = row_times_matrix(float4(v, 0.0f), m);
    return {r.x, r.y, r.z};
}

float4x4 float4x4_scaling(const float3& s) {
    return float4x4(s.x, 0.0f, 0.0f, 0.0f, 0.0f, s.y, 0.0f, 0.0f, 0.0f, 0.0f, s.z, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f);
}

float4x4 float4x4_translation(const float3& t) {
    // Starts as the identity; only row 3 is written.
    float4x4 r;
    r.m[3][0] = t.x;
    r.m[3][1] = t.y;
    r.m[3][2] = t.z;
    return r;
}

float4x4 float4x4_rotation_quaternion(const float4& q) {
    const float xx = q.x * q.x, yy = q.y * q.y, zz = q.z * q.z;
    const float xy = q.x * q.y, xz = q.x * q.z, yz = q.y * q.z;
    const float wx = q.w * q.x, wy = q.w * q.y, wz = q.w * q.z;
    // Unit-quaternion rotation laid out for row vectors. For 90 degrees about z, wz = zz = 0.5, so
    // row 0 is (0, 1, 0): +x turns to +y.
    return float4x4(1.0f - 2.0f * (yy + zz), 2.0f * (xy + wz), 2.0f * (xz - wy), 0.0f, 2.0f * (xy - wz),
                    1.0f - 2.0f * (xx + zz), 2.0f * (yz + wx), 0.0f, 2.0f * (xz + wy), 2.0f * (yz - wx),
                    1.0f - 2.0f * (xx + yy), 0.0f, 0.0f, 0.0f, 0.0f, 1.0f);
}

float4x4 float4x4_rotation_normal(const float3& n, float angle) {
    const float s = std::sin(angle);
    const float c = std::cos(angle);
    const float t = 1.0f - c;
    // Axis-angle form for row vectors: with n = (0, 0, 1) and angle pi/2, row 0 is (0, 1, 0),
    // matching the quaternion builder.
    return float4x4(t * n.x * n.x + c, t * n.x * n.y + s * n.z, t * n.x * n.z - s * n.y, 0.0f, t * n.x * n.y - s * n.z,
                    t * n.y * n.y + c, t * n.y * n.z + s * n.x, 0.0f, t * n.x * n.z + s * n.y, t * n.y * n.z - s * n.x,
                    t * n.z * n.z + c, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f);
}

float4x4 float4x4_affine_transformation(const float3& scale, const float3& rotation_origin, const float4& rotation,
                                        const float3& translation) {
    // The point is scaled first and then shifted, so rotation_origin is measured in scaled space.
    float4x4 m = float4x4_multiply(float4x4_scaling(scale), float4x4_translation(-1.0f * rotation_origin));
    m = float4x4_multiply(m, float4x4_rotation_quaternion(rotation));
    return float4x4_multiply(m, float4x4_translation(rotation_origin + translation));
}

float4x4 float4x4_affine(const float3& scale, const float4& rotation, const float3& translation) {
    // A zero origin makes the two translations collapse into one by `translation`.
    return float4x4_affine_transformation(scale, float3(), rotation, translation);
}

float4x4 float4x4_look_at(const float3& eye, const float3& target, const float3& up) {
    constexpr float degenerate = 1e-6f;
    const float3 f = normalize(target - eye);
    // Removes the part of up along f, leaving it perpendicular to the view direction.
    float3 u = up - dot(up, f) * f;
    // Looking straight down, f = (0, -1, 0) and up = (0, 1, 0): u is zero, the y fallback is zero
    // too, and the z fallback gives (0, 0, 1).
    if (length(u) < degenerate) {
        u = float3(0.0f, 1.0f, 0.0f) - f.y * f;
        if (length(u) < degenerate) {
            u = float3(0.0f, 0.0f, 1.0f) - f.z * f;
        }
    }
    u = normalize(u);
    // cross(u, f) with u = +y and f = +z is +x, the left-handed right axis.
    return view_from_basis(cross(u, f), u, f, eye);
}

float4x4 float4x4_look_to(const float3& eye, const float3& direction, const float3& up) {
    const float3 f = normalize(direction);
    // This builder has no fallback: an up parallel to direction makes the cross product zero and r
    // non-finite. cross(f, r) is already unit length.
    const float3 r = normalize(cross(up, f));
    return view_from_basis(r, cross(f, r), f, eye);
}

float4x4 float4x4_orthographic(float width, float height, float near_z, float far_z) {
    float4x4 r = float4x4::zero();
    r.m[0][0] = 2.0f / width;
    r.m[1][1] = 2.0f / height;
    // With row 2 and row 3 together z maps to (z - near) / (far - near): near 1, far 11, z 6 gives
    // 0.5.
    r.m[2][2] = 1.0f / (far_z - near_z);
    r.m[3][2] = near_z / (near_z - far_z);
    r.m[3][3] = 1.0f;
    return r;
}

float4x4 float4x4_orthographic_off_center(float left, float right, float bottom, float top, float near_z, float far_z) {
    const float rw = 1.0f / (right - left);
    const float rh = 1.0f / (top - bottom);
    const float range = 1.0f / (far_z - near_z);
    float4x4 r = float4x4::zero();
    // rw + rw is 2 / (right - left); with the offset in row 3, x = left maps to -1 and x = right
    // to 1.
    r.m[0][0] = rw + rw;
    r.m[1][1] = rh + rh;
    r.m[2][2] = range;
    r.m[3][0] = -(left + right) * rw;
    r.m[3][1] = -(top + bottom) * rh;
    r.m[3][2] = -range * near_z;
    r.m[3][3] = 1.0f;
    return r;
}

float4x4 float4x4_perspective(float fov_y, float aspect, float near_z, float far_z) {
    // y is the cotangent of half the field of view: 90 degrees gives 1.
    const float y = 1.0f / std::tan(fov_y * 0.5f);
    float4x4 r = float4x4::zero();
    r.m[0][0] = y / aspect;
    r.m[1][1] = y;
    r.m[2][2] = far_z / (far_z - near_z);
    // Copies view z into w for the divide.
    r.m[2][3] = 1.0f;
    // After the divide, depth is far * (z - near) / (z * (far - near)): near 1, far 11 gives 0 at
    // z = 1 and 1 at z = 11.
    r.m[3][2] = -near_z * far_z / (far_z - near_z);
    return r;
}

float4 float4x4_to_quat(const float4x4& mat) {
    const auto& m = mat.m;
    const float t = m[0][0] + m[1][1] + m[2][2];
    // A trace so small that adding it to 1 changes nothing falls through to the diagonal branches.
    // Here s = 4w: the identity gives s = 4 and (0, 0, 0, 1).
    if (t + 1.0f > 1.0f) {
        const float s = 2.0f * std::sqrt(t + 1.0f);
        return {(m[1][2] - m[2][1]) / s, (m[2][0] - m[0][2]) / s, (m[0][1] - m[1][0]) / s, s / 4.0f};
    }
    // Picks the largest diagonal element so that s, the divisor, is as large as possible; here s =
    // 4x.
    if (m[0][0] >= m[1][1] && m[0][0] >= m[2][2]) {
        const float s = 2.0f * std::sqrt(m[0][0] + 1.0f - m[1][1] - m[2][2]);
        return {s / 4.0f, (m[0][1] + m[1][0]) / s, (m[0][2] + m[2][0]) / s, (m[1][2] - m[2][1]) / s};
    }
    if (m[1][1] >= m[2][2]) {
        const float s = 2.0f * std::sqrt(m[1][1] + 1.0f - m[0][0] - m[2][2]);
        return {(m[0][1] + m[1][0]) / s, s / 4.0f, (m[1][2] + m[2][1]) / s, (m[2][0] - m[0][2]) / s};
    }
    const float s = 2.0f * std::sqrt(m[2][2] + 1.0f - m[0][0] - m[1][1]);
    return {(m[0][2] + m[2][0]) / s, (m[1][2] + m[2][1]) / s, s / 4.0f, (m[0][1] - m[1][0]) / s};
}

bool float4x4_decompose(const float4x4& m, float3* scale, float4* rotation, float3* translation) {
    const float3 s = row_length3(m);
    if (scale) {
        *scale = s;
    }
    if (translation) {
        *translation = float3(m.m[3][0], m.m[3][1], m.m[3][2]);
    }
    // Only an exact zero fails; tiny scales pass and divide.
    if (s.x == 0.0f || s.y == 0.0f || s.z == 0.0f) {
        return false;
    }
    // r starts as the identity; only its upper 3x3 is overwritten, the part float4x4_to_quat
    // reads.
    float4x4 r;
    const float row_scale[3] = {s.x, s.y, s.z};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            // Dividing row i by its length undoes a scale-then-rotate product, leaving the
            // rotation rows.
            r.m[i][j] = m.m[i][j] / row_scale[i];
        }
    }
    if (rotation) {
        *rotation = float4x4_to_quat(r);
    }
    return true;
}
