/*
 * Pure arithmetic behind the shader manager's passes: where an aspect-keeping copy places its quad
 * and what the quad's vertices are, which stage and constants a blend mode gets, the ordered
 * dispatch list of the GPU sort, and the values in the random resources. Nothing here touches a
 * device. The only state is the random_t that the three makers draw from, so the order they are
 * called in fixes every value.
 */
#include "shader/shader_manager_common.h"

#include <algorithm>
#include <cmath>

std::optional<aspect_quad_t> fit_aspect_quad(float sw, float sh, float w, float h) {
    // Written so that NaN sizes fail too.
    if (!(sw > 0.0f && sh > 0.0f && w > 0.0f && h > 0.0f)) return std::nullopt;
    const float source_aspect = sw / sh;
    const float target_aspect = w / h;
    aspect_quad_t quad;
    if (target_aspect > source_aspect) {
        // For 4:3 into 1920x1080 the width is 1080 * 4/3 = 1440, so d = 480 / 1920 = 0.25 and x
        // runs from -0.75 to 0.75; d, both bars together as a fraction of w, is also one bar's
        // width in clip units.
        const float fitted_width = w / source_aspect > h ? h * source_aspect : w;
        const float d = (w - fitted_width) / w;
        quad.x0 = d - 1.0f;
        quad.x1 = 1.0f - d;
    } else if (source_aspect > target_aspect) {
        // 16:9 into 1080x1080 gives 607.5, so e = 0.4375 and y runs from -0.5625 to 0.5625; equal
        // ratios skip both branches and keep the full -1..1 quad.
        const float fitted_height = std::min(h, w / source_aspect);
        const float e = (h - fitted_height) / h;
        quad.y0 = e - 1.0f;
        quad.y1 = 1.0f - e;
    }
    return quad;
}

std::vector<quad_vertex_t> aspect_quad_vertices(const aspect_quad_t& quad) {
    return {
        {{quad.x0, quad.y0, 0.0f, 1.0f}, {0.0f, 1.0f}},
        {{quad.x0, quad.y1, 0.0f, 1.0f}, {0.0f, 0.0f}},
        {{quad.x1, quad.y1, 0.0f, 1.0f}, {1.0f, 0.0f}},
        {{quad.x1, quad.y0, 0.0f, 1.0f}, {1.0f, 1.0f}},
    };
}

blend_setup_t blend_setup_for_mode(int mode, float2 params) {
    static constexpr blend_pass_t passes_by_mode[] = {
        blend_pass_t::add,        blend_pass_t::mask,     blend_pass_t::add,    blend_pass_t::blend,
        blend_pass_t::multiply,   blend_pass_t::screen,   blend_pass_t::darken, blend_pass_t::lighten,
        blend_pass_t::difference, blend_pass_t::negation, blend_pass_t::lerp,
    };
    constexpr int mode_count = static_cast<int>(std::size(passes_by_mode));
    // Modes 0 and 2 both add, and out-of-range modes, negative ones included, fall back to add;
    // mode 4 with params (0.5, 0.8) gives multiply and (0.5, 0.8, 1, 1).
    const blend_pass_t pass = mode >= 0 && mode < mode_count ? passes_by_mode[mode] : blend_pass_t::add;
    return {pass, {mode != 0 ? params.x : 0.0f, params.y, 1.0f, 1.0f}};
}

namespace {

// The programs read the parameters as unsigned: a step of 2^31 has the mask 2^32 - 1, which
// an int holds as -1.
int as_shader_int(uint64_t value) {
    return static_cast<int>(static_cast<uint32_t>(value));
}

}  // namespace

std::vector<sort_pass_t> plan_gpu_sort(uint32_t count) {
    std::vector<sort_pass_t> passes{{sort_program_kind_t::sort, {}, count}};
    if (count <= gpu_sort_block_size) return passes;
    // Count 2000: the block sort, then step (512, 1023, -1, 0) and an inner pass over 2048, then
    // steps (1024, 2047, -1, 0) and (512, 512, 1, 0) and an inner pass over 2048, after which 2000
    // <= 2048 stops the loop.
    for (uint64_t presorted = gpu_sort_block_size;; presorted *= 2) {
        const bool last = count <= 2 * presorted;
        uint64_t width = 2 * presorted;
        while (width < count) width *= 2;
        // Halves down to 512, the block size; the in-block pass follows.
        for (uint64_t step = presorted; step > gpu_sort_block_size / 2; step /= 2) {
            const int4_t<int> job = step == presorted
                                        ? int4_t<int>(as_shader_int(step), as_shader_int(2 * step - 1), -1, 0)
                                        : int4_t<int>(as_shader_int(step), as_shader_int(step), 1, 0);
            passes.push_back({sort_program_kind_t::step, job, width});
        }
        passes.push_back({sort_program_kind_t::inner, {}, width});
        if (last) break;
    }
    return passes;
}

std::vector<float4> make_random_values(random_t& rng, int count) {
    std::vector<float4> values(static_cast<size_t>(std::max(count, 0)));
    for (float4& value : values) {
        value.x = rng.uniform();
        value.y = rng.uniform();
        value.z = rng.gaussian(1.0f);
        value.w = rng.gaussian(1.0f);
    }
    return values;
}

std::vector<float4> make_hemisphere_directions(random_t& rng, int count) {
    // One float step below the float nearest to 2 pi, on purpose: changing it changes every texel.
    constexpr float two_pi = 6.283185f;
    std::vector<float4> values(static_cast<size_t>(std::max(count, 0)));
    for (float4& value : values) {
        const float u1 = rng.uniform();
        const float u2 = rng.uniform();
        const float r = std::sqrt(u1);
        const float phi = two_pi * u2;
        // x^2 + y^2 = u1 and z^2 = 1 - u1, so each direction has length 1.
        value = {r * std::cos(phi), r * std::sin(phi), std::sqrt(std::max(1.0f - u1, 0.0f)), 0.0f};
    }
    return values;
}

std::vector<float4> make_unit_directions(random_t& rng, int count) {
    std::vector<float4> values;
    values.reserve(static_cast<size_t>(std::max(count, 0)));
    // Draws three at a time until count are kept, so how many draws are used depends on the
    // rejections.
    while (static_cast<int>(values.size()) < count) {
        const float x = rng.uniform();
        const float y = rng.uniform();
        const float z = rng.uniform();
        const float length = std::sqrt((x * x + y * y) + z * z);
        // A point at the origin has no direction: it is drawn again like one outside the sphere.
        if (length >= 1.0f || length == 0.0f) continue;
        const float inverse = 1.0f / length;
        values.push_back({x * inverse, y * inverse, z * inverse, 0.0f});
    }
    return values;
}
