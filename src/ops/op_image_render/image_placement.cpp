/*
 * Turns placement settings into a scale and a quad transform for the image render operator,
 * fitting a picture into a frame with or without keeping its aspect ratio.
 */
#include "ops/op_image_render/image_placement.h"

#include <cmath>

float2 fit_size_to_aspect(const float2& size, float aspect) {
    // If the full width would need more height than there is, the height bounds the fit: 1920x1080
    // with aspect 4/3 gives 1440x1080, while aspect 2 gives 1920x960.
    if (size.x / aspect > size.y) return {size.y * aspect, size.y};
    return {size.x, size.x / aspect};
}

float2 image_scale(const image_placement_t& placement, const float2& texture, const float2& engine) {
    if (placement.resize_to_engine) {
        if (placement.preserve_aspect) {
            // Dividing the fitted size by the texture's size gives equal factors: an 800x600
            // texture in 1920x1080 fits to 1440x1080, a scale of 1.8 on both axes.
            const float2 fitted = fit_size_to_aspect(engine, texture.x / texture.y);
            return {fitted.x / texture.x, fitted.y / texture.y};
        }
        return {engine.x / texture.x, engine.y / texture.y};
    }
    if (placement.uniform) return {placement.uniform_scale, placement.uniform_scale};
    return placement.scale;
}

float4x4 image_transform(const float2& scale, float rotation, const float2& position) {
    float4x4 s;
    s.m[0][0] = scale.x;
    s.m[1][1] = scale.y;
    const float c = std::cos(rotation);
    const float n = std::sin(rotation);
    float4x4 r;
    r.m[0][0] = c;
    r.m[0][1] = n;
    r.m[1][0] = -n;
    r.m[1][1] = c;
    float4x4 t;
    t.m[3][0] = position.x;
    t.m[3][1] = position.y;
    // Translation sits in the fourth row, so points are row vectors multiplied on the left, and
    // s·r·t applies the scale first, then the rotation, then the move.
    return float4x4_multiply(float4x4_multiply(s, r), t);
}
