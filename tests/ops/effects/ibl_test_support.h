#pragma once

// What the image-based lighting tests work out on the CPU: the directions of cube texels, the
// equirectangular projection sampled the way the GPU's linear wrapping sampler does, the
// split-sum BRDF integration, the prefiltered and irradiance maps of an environment, and a cube
// read on the GPU along chosen directions.

#include "effects_harness.h"
#include "graphics/graphics.h"
#include "particle_test_support.h"
#include "shader/shader_manager.h"
#include "shader/shader_program.h"

#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

namespace effects_test {

inline constexpr float ibl_pi = 3.14159265f;

// The direction through texel (x, y) of `face` of a cube of `size` texels a side, normalised;
// faces in Direct3D's order (+X, -X, +Y, -Y, +Z, -Z), (0, 0) a face's top-left texel.
inline float3 cube_texel_direction(int face, int x, int y, int size) {
    const float px = (static_cast<float>(x) + 0.5f) / static_cast<float>(size) * 2.0f - 1.0f;
    const float py = (static_cast<float>(y) + 0.5f) / static_cast<float>(size) * 2.0f - 1.0f;
    const float3 directions[6] = {{1.0f, -py, -px}, {-1.0f, -py, px}, {px, 1.0f, py},
                                  {px, -1.0f, -py}, {px, -py, 1.0f},  {-px, -py, -1.0f}};
    return normalize(directions[face]);
}

// The image's colour in a unit direction: u turns round the y axis (0.5 along +x), v from the
// zenith (0) to the nadir (1), filtered bilinearly with wrapping on both axes.
inline float4 sample_equirect(const image_t& image, const float3& d) {
    const float u = std::atan2(d.z, d.x) / (2.0f * ibl_pi) + 0.5f;
    const float v = std::acos(std::fmax(-1.0f, std::fmin(1.0f, d.y))) / ibl_pi;
    const float x = u * static_cast<float>(image.width) - 0.5f;
    const float y = v * static_cast<float>(image.height) - 0.5f;
    const float x0 = std::floor(x);
    const float y0 = std::floor(y);
    const float fx = x - x0;
    const float fy = y - y0;
    auto texel = [&](int tx, int ty) {
        tx = ((tx % image.width) + image.width) % image.width;
        ty = ((ty % image.height) + image.height) % image.height;
        return image.at(tx, ty);
    };
    auto mix = [](const float4& a, const float4& b, float t) {
        return float4(a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t, a.w + (b.w - a.w) * t);
    };
    const int ix = static_cast<int>(x0);
    const int iy = static_cast<int>(y0);
    const float4 top = mix(texel(ix, iy), texel(ix + 1, iy), fx);
    const float4 bottom = mix(texel(ix, iy + 1), texel(ix + 1, iy + 1), fx);
    float4 result = mix(top, bottom, fy);
    result.w = 1.0f;
    return result;
}

// The four horizontal axes, two directions near the poles (the poles themselves have no
// longitude) and a spiral of directions over the whole sphere, each with the mip level to read
// (w).
inline std::vector<float4> probe_directions(float level) {
    std::vector<float4> directions = {{1, 0, 0, level},           {-1, 0, 0, level},
                                      {0.2f, 0.96f, 0.1f, level}, {0.1f, -0.96f, -0.2f, level},
                                      {0, 0, 1, level},           {0, 0, -1, level}};
    constexpr int spiral = 58;
    for (int i = 0; i < spiral; ++i) {
        const float y = 1.0f - 2.0f * (static_cast<float>(i) + 0.5f) / spiral;
        const float r = std::sqrt(1.0f - y * y);
        const float angle = 2.39996323f * static_cast<float>(i);
        directions.push_back({r * std::cos(angle), y, r * std::sin(angle), level});
    }
    return directions;
}

// The cube of `target` sampled by the GPU along each direction at its level (linear filtering).
inline std::vector<float4> sample_cube(const render_target_t& target, const std::vector<float4>& directions) {
    g_shader_manager->begin_shader_program_group({.name = "ibl probe", .vars = {}});
    compile_shader_program_cfg_t request;
    request.metafile = path_utils::path_t("/assets/ops/op_effects_test/ibl_probe.toml");
    request.name = "sample-cube";
    auto program = g_shader_manager->compile_shader_program(request);
    EXPECT_TRUE(program.has_value()) << program.error();
    EXPECT_TRUE(g_shader_manager->end_shader_program_group(false, {}).has_value());
    if (!program) return {};

    const int count = static_cast<int>(directions.size());
    structured_buffer_cfg_t input;
    input.count = count;
    input.stride = sizeof(float4);
    input.view_flags = buffer_view_srv;
    input.data = directions.data();
    auto in = g_graphics->create_structured_buffer(input);
    structured_buffer_cfg_t output;
    output.count = count;
    output.stride = sizeof(float4);
    output.view_flags = buffer_view_uav;
    auto out = g_graphics->create_structured_buffer(output);
    EXPECT_TRUE(in && out);
    if (!in || !out) return {};

    ID3D11UnorderedAccessView* uavs[] = {(*out)->uav.Get()};
    ID3D11ShaderResourceView* srvs[] = {target.color->srv_.Get(), (*in)->srv.Get()};
    dispatch_desc_t desc;
    desc.x = static_cast<uint32_t>(count);
    desc.uavs = uavs;
    desc.srvs = srvs;
    desc.unbind_after = true;
    (*program)->dispatch(desc);
    g_shader_manager->remove_shader_program_group((*program)->group_id);
    return read_records<float4>((*out)->buffer.Get());
}

// ---- the split-sum BRDF integration, step for step as spbrdf.hlsl does it ---------------------

inline float2 hammersley(uint32_t i, uint32_t n) {
    uint32_t bits = i;
    bits = (bits << 16u) | (bits >> 16u);
    bits = ((bits & 0x55555555u) << 1u) | ((bits & 0xAAAAAAAAu) >> 1u);
    bits = ((bits & 0x33333333u) << 2u) | ((bits & 0xCCCCCCCCu) >> 2u);
    bits = ((bits & 0x0F0F0F0Fu) << 4u) | ((bits & 0xF0F0F0F0u) >> 4u);
    bits = ((bits & 0x00FF00FFu) << 8u) | ((bits & 0xFF00FF00u) >> 8u);
    return {static_cast<float>(i) / static_cast<float>(n), static_cast<float>(bits) * 2.3283064365386963e-10f};
}

// The GGX half vector for xi around the normal +z, in the tangent frame the shader builds for
// that normal (tangent -y, bitangent +x).
inline float3 ggx_half_vector(const float2& xi, float roughness) {
    const float a = roughness * roughness;
    const float phi = 2.0f * ibl_pi * xi.x;
    const float cos_theta = std::sqrt((1.0f - xi.y) / (1.0f + (a * a - 1.0f) * xi.y));
    const float sin_theta = std::sqrt(1.0f - cos_theta * cos_theta);
    return normalize(float3(sin_theta * std::sin(phi), -sin_theta * std::cos(phi), cos_theta));
}

inline float2 integrate_brdf(float n_dot_v, float roughness) {
    constexpr uint32_t samples = 128;
    const float3 v(std::sqrt(1.0f - n_dot_v * n_dot_v), 0.0f, n_dot_v);
    const float k = roughness * roughness * 0.5f;
    auto g1 = [k](float n_dot_x) { return n_dot_x / (n_dot_x * (1.0f - k) + k); };
    float scale = 0.0f;
    float bias = 0.0f;
    for (uint32_t i = 0; i < samples; ++i) {
        const float3 h = ggx_half_vector(hammersley(i, samples), roughness);
        const float3 l = normalize(2.0f * dot(v, h) * h - v);
        const float n_dot_l = std::fmax(0.0f, std::fmin(1.0f, l.z));
        const float n_dot_h = std::fmax(0.0f, std::fmin(1.0f, h.z));
        const float v_dot_h = std::fmax(0.0f, std::fmin(1.0f, dot(v, h)));
        if (n_dot_l > 0.0f) {
            const float g_vis = g1(n_dot_v) * g1(n_dot_l) * v_dot_h / std::fmax(n_dot_h * n_dot_v, 1e-6f);
            const float fc = std::pow(1.0f - v_dot_h, 5.0f);
            scale += (1.0f - fc) * g_vis;
            bias += fc * g_vis;
        }
    }
    return {scale / samples, bias / samples};
}

// ---- the environment's lighting maps, converged on the CPU ---------------------------------------

// The colour of `image` in direction d, without alpha.
inline float3 environment_rgb(const image_t& image, const float3& d) {
    const float4 c = sample_equirect(image, d);
    return {c.x, c.y, c.z};
}

// Two unit vectors perpendicular to the unit vector n and to each other.
inline std::pair<float3, float3> tangents_of(const float3& n) {
    const float3 helper = std::fabs(n.y) < 0.999f ? float3(0.0f, 1.0f, 0.0f) : float3(1.0f, 0.0f, 0.0f);
    const float3 tangent = normalize(cross(helper, n));
    return {tangent, cross(n, tangent)};
}

// What a mirror of `roughness` seen along its normal n reflects of the environment: the light
// of the directions the GGX distribution reflects n into, each weighted by its cosine to n.
// Enough samples for a smooth image to converge, read from the image itself (no mip levels).
inline float3 prefiltered_radiance(const image_t& image, const float3& n, float roughness) {
    constexpr uint32_t samples = 1024;
    const auto [tangent, bitangent] = tangents_of(n);
    float3 sum;
    float weight = 0.0f;
    for (uint32_t i = 0; i < samples; ++i) {
        const float3 local = ggx_half_vector(hammersley(i, samples), std::fmax(roughness, 0.02f));
        const float3 h = local.x * tangent + local.y * bitangent + local.z * n;
        const float3 l = normalize(2.0f * dot(n, h) * h - n);
        const float n_dot_l = dot(n, l);
        if (n_dot_l <= 0.0f) continue;
        sum = sum + n_dot_l * environment_rgb(image, l);
        weight += n_dot_l;
    }
    return sum / weight;
}

// A grid of directions over the hemisphere around n, each with its weight in a cosine-weighted
// mean: the weights sum to 1.
struct weighted_direction_t {
    float3 direction;
    float weight = 0.0f;
};
inline std::vector<weighted_direction_t> cosine_weighted_grid(const float3& n) {
    constexpr int azimuth_steps = 64;
    constexpr int elevation_steps = 16;
    const auto [tangent, bitangent] = tangents_of(n);
    std::vector<weighted_direction_t> grid;
    float total = 0.0f;
    for (int a = 0; a < azimuth_steps; ++a) {
        const float phi = (static_cast<float>(a) + 0.5f) * 2.0f * ibl_pi / azimuth_steps;
        for (int e = 0; e < elevation_steps; ++e) {
            const float theta = (static_cast<float>(e) + 0.5f) * 0.5f * ibl_pi / elevation_steps;
            const float3 l = (std::sin(theta) * std::cos(phi)) * tangent +
                             (std::sin(theta) * std::sin(phi)) * bitangent + std::cos(theta) * n;
            grid.push_back({l, std::cos(theta) * std::sin(theta)});
            total += grid.back().weight;
        }
    }
    for (weighted_direction_t& point : grid) point.weight /= total;
    return grid;
}

}  // namespace effects_test
