#pragma once

#include "core/math_types.h"
#include "core/seams.h"

// A perspective camera: placement and lens, filled by the engine, camera scripts and operators.
// The field names are the ones camera scripts see.
struct camera_context_t {
    float3 pos{0.0f, 0.0f, -10.0f};
    float3 target{0.0f, 0.0f, 0.0f};
    float3 up{0.0f, 1.0f, 0.0f};
    float fov = 1.0471976f;  // vertical field of view, radians (pi / 3)
    float near_plane = 0.1f;
    float far_plane = 1000.0f;
    float focus = 20.0f;  // focus distance for depth of field

    camera_context_t() = default;

    // The aspect ratio is the one of the engine's resolution preset (see camera_aspect_ratio).
    float4x4 projection_matrix() const;
    float4x4 projection_matrix(float aspect) const;

    // View first, then projection.
    float4x4 view_projection_matrix() const;
    float4x4 view_projection_matrix(float aspect) const;
};

float camera_aspect_ratio();
