#pragma once

// Where the image render operator puts a picture: its scale and the transform of its quad, in
// pixels of the engine's resolution with the origin at the frame's centre and y upwards.
// Platform-free.

#include "core/math_types.h"

// The largest rectangle of the aspect ratio `aspect` (width / height) inside `size`: how any
// picture is fitted into a frame, for the layers above as well.
float2 fit_size_to_aspect(const float2& size, float aspect);

struct image_placement_t {
    bool resize_to_engine = true;
    bool preserve_aspect = true;  // when resized to the engine's resolution
    bool uniform = true;          // else `scale` per axis
    float uniform_scale = 1.0f;
    float2 scale{1.0f, 1.0f};
};

// The scale of a texture of `texture` pixels: fitted to (or stretched over) the engine's
// resolution, or the settings' own.
float2 image_scale(const image_placement_t& placement, const float2& texture, const float2& engine);

// Scale, then the rotation about the quad's centre (radians, counter-clockwise), then the move to
// `position`.
float4x4 image_transform(const float2& scale, float rotation, const float2& position);
