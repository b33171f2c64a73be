/*
 * Builds a camera's projection and view-projection matrices from its lens and placement. The
 * overloads without an aspect ask the function installed in g_camera_aspect_provider, and use a
 * square aspect of 1.0 while none is installed.
 */
#include "core/camera.h"

camera_aspect_provider_t g_camera_aspect_provider = nullptr;

float camera_aspect_ratio() {
    return g_camera_aspect_provider ? g_camera_aspect_provider() : 1.0f;
}

float4x4 camera_context_t::projection_matrix() const {
    return projection_matrix(camera_aspect_ratio());
}

float4x4 camera_context_t::projection_matrix(float aspect) const {
    return float4x4_perspective(fov, aspect, near_plane, far_plane);
}

float4x4 camera_context_t::view_projection_matrix() const {
    return view_projection_matrix(camera_aspect_ratio());
}

float4x4 camera_context_t::view_projection_matrix(float aspect) const {
    return float4x4_multiply(float4x4_look_at(pos, target, up), projection_matrix(aspect));
}
