// The image-based lighting maps: the cube against a projection of the image worked out on the
// CPU (and as the hardware samples it), the prefiltered levels and the irradiance of that image
// against their integrals on the CPU and of a constant environment against the constant, the BRDF
// table against the same integration on the CPU, the roughness of every level, and a build whose
// image is missing.

#include "ops/ibl_maps.h"

#include "core/filesystem.h"
#include "effects_harness.h"
#include "graphics/cpu_image.h"
#include "graphics/graphics.h"
#include "ibl_test_support.h"
#include "shader/shader_manager.h"
#include "shader/shader_program.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace effects_test {
namespace {

const path_utils::path_t pattern_hdr("/assets/ops/op_effects_test/ibl_pattern.hdr");
const path_utils::path_t constant_hdr("/assets/ops/op_effects_test/ibl_constant.hdr");
const float4 constant_radiance(0.5f, 1.0f, 2.0f, 1.0f);

TEST(ibl_maps, level_roughness_steps_by_a_tenth_over_eleven_levels) {
    struct case_t {
        int level, levels;
        float roughness;
    };
    const case_t cases[] = {{0, 11, 0.0f}, {1, 11, 0.1f}, {5, 11, 0.5f}, {10, 11, 1.0f}, {1, 2, 1.0f}, {1, 1, 1.0f}};
    for (const case_t& c : cases) {
        EXPECT_FLOAT_EQ(ibl_level_roughness(c.level, c.levels), c.roughness) << c.level << " of " << c.levels;
    }
}

// The HDR image as the GPU gets it: the same decoder, four floats a texel.
image_t decode_hdr(const path_utils::path_t& path) {
    auto bytes = g_filesystem->read_file(path);
    EXPECT_TRUE(bytes.has_value()) << path.full_path;
    if (!bytes) return {};
    const decoded_image_t decoded = decode_image_for_texture(*bytes);
    EXPECT_TRUE(decoded.is_float);
    image_t image(decoded.width, decoded.height);
    std::memcpy(image.pixels.data(), decoded.pixels.get(), image.pixels.size() * sizeof(float4));
    return image;
}

struct built_maps_t {
    std::unique_ptr<ibl_maps_t> maps;
    image_t source;
};

built_maps_t build_maps(const path_utils::path_t& hdr) {
    built_maps_t built{std::make_unique<ibl_maps_t>(), decode_hdr(hdr)};
    auto result = built.maps->build(hdr);
    EXPECT_TRUE(result.has_value()) << result.error();
    return built;
}

// The BRDF table against the same integration on the CPU.
void expect_brdf_table(const ibl_maps_t& maps) {
    ASSERT_NE(maps.brdf_lut, nullptr);
    EXPECT_EQ(desc_of(maps.brdf_lut->color->texture_.Get()).Format, DXGI_FORMAT_R16G16_FLOAT);
    const image_t lut = read_target(*maps.brdf_lut);
    ASSERT_EQ(lut.width, 256);
    ASSERT_EQ(lut.height, 256);
    int far_off = 0;
    for (int y = 0; y < 256; ++y) {
        for (int x = 0; x < 256; ++x) {
            const float2 expected = integrate_brdf((x + 0.5f) / 256.0f, (y + 0.5f) / 256.0f);
            const float4& got = lut.at(x, y);
            // Toward grazing angles the integrand divides by a cosine near zero: allow a share.
            const float tolerance_x = 3e-3f + 0.01f * expected.x;
            const float tolerance_y = 3e-3f + 0.01f * expected.y;
            if (std::fabs(got.x - expected.x) > tolerance_x || std::fabs(got.y - expected.y) > tolerance_y) {
                if (++far_off <= 5)
                    ADD_FAILURE() << x << ", " << y << ": " << got.x << ", " << got.y << " for " << expected.x << ", "
                                  << expected.y;
            }
        }
    }
    EXPECT_EQ(far_off, 0);
    // A smooth surface seen head-on reflects just what its F0 says.
    EXPECT_NEAR(lut.at(255, 0).x, 1.0f, 0.01f);
    EXPECT_NEAR(lut.at(255, 0).y, 0.0f, 0.01f);
}

// About 8 x 8 texels of every face of a cube level of `size` texels a side, with their directions.
struct lattice_texel_t {
    int face = 0, x = 0, y = 0;
    float3 direction;
};

std::vector<lattice_texel_t> texel_lattice(int size) {
    const int step = std::max(size / 8, 1);
    std::vector<lattice_texel_t> texels;
    for (int face = 0; face < 6; ++face) {
        for (int y = step / 2; y < size; y += step) {
            for (int x = step / 2; x < size; x += step)
                texels.push_back({face, x, y, cube_texel_direction(face, x, y, size)});
        }
    }
    return texels;
}

// The largest difference of any colour channel between the texels of one level of `cube` and
// what `expected` holds for each.
float largest_difference(ID3D11Texture2D* cube, int level, int size, const std::vector<lattice_texel_t>& texels,
                         const std::vector<float3>& expected) {
    std::vector<image_t> faces;
    for (int face = 0; face < 6; ++face) {
        faces.push_back(read_texture_level(cube, level, face));
        EXPECT_EQ(faces.back().width, size) << "level " << level;
        if (faces.back().width != size) return std::numeric_limits<float>::infinity();
    }
    float largest = 0.0f;
    for (std::size_t i = 0; i < texels.size(); ++i) {
        const float4& got = faces[static_cast<std::size_t>(texels[i].face)].at(texels[i].x, texels[i].y);
        const float3& want = expected[i];
        largest = std::max({largest, std::fabs(got.x - want.x), std::fabs(got.y - want.y), std::fabs(got.z - want.z)});
    }
    return largest;
}

// Every prefiltered level against the source's converged reflection at the level's roughness.
// The GPU reads each of its few samples from the mip level whose texels are as large as the
// sample's share of the lobe, which widens the lobe a little more the rougher the level is.
void expect_prefiltered_levels(const ibl_maps_t& maps, const image_t& source) {
    for (int level = 1; level < 11; ++level) {
        const float roughness = ibl_level_roughness(level, 11);
        const int size = 1024 >> level;
        const std::vector<lattice_texel_t> texels = texel_lattice(size);
        std::vector<float3> expected;
        for (const lattice_texel_t& texel : texels)
            expected.push_back(prefiltered_radiance(source, texel.direction, roughness));
        EXPECT_LE(largest_difference(maps.rt_env_map_->color->texture_.Get(), level, size, texels, expected),
                  0.05f + 0.06f * roughness)
            << "level " << level;
    }
}

// The irradiance against the cosine-weighted mean, over a grid of directions finer than its
// own, of the level of the specular cube that it gathers from (level 4, smooth enough for a
// coarse grid), that level read by the hardware.
void expect_irradiance(const ibl_maps_t& maps) {
    constexpr float source_level = 4.0f;
    const std::vector<lattice_texel_t> texels = texel_lattice(ibl_irradiance_size);
    std::vector<std::vector<weighted_direction_t>> grids;
    std::vector<float4> directions;
    for (const lattice_texel_t& texel : texels) {
        grids.push_back(cosine_weighted_grid(texel.direction));
        for (const weighted_direction_t& point : grids.back()) {
            directions.emplace_back(point.direction.x, point.direction.y, point.direction.z, source_level);
        }
    }
    const std::vector<float4> samples = sample_cube(*maps.rt_env_map_, directions);
    ASSERT_EQ(samples.size(), directions.size());
    std::vector<float3> expected;
    std::size_t next = 0;
    for (const auto& grid : grids) {
        float3 mean;
        for (const weighted_direction_t& point : grid) {
            const float4& sample = samples[next++];
            mean = mean + point.weight * float3(sample.x, sample.y, sample.z);
        }
        expected.push_back(mean);
    }
    EXPECT_LE(largest_difference(maps.irradiance->color->texture_.Get(), 0, ibl_irradiance_size, texels, expected),
              5e-3f);
}

TEST_F(effects, ibl_maps_from_an_image_project_and_filter_it_as_worked_out_on_the_cpu_and_hold_the_brdf_table) {
    const built_maps_t built = build_maps(pattern_hdr);
    const ibl_maps_t& maps = *built.maps;
    ASSERT_TRUE(maps.complete());
    const D3D11_TEXTURE2D_DESC env = desc_of(maps.rt_env_map_->color->texture_.Get());
    EXPECT_EQ(env.Width, 1024u);
    EXPECT_EQ(env.ArraySize, 6u);
    EXPECT_EQ(env.MipLevels, 11u);
    EXPECT_EQ(env.Format, DXGI_FORMAT_R16G16B16A16_FLOAT);

    // Level 0 of every face, at a lattice of texels and along the edges.
    for (int face = 0; face < 6; ++face) {
        const image_t level = read_texture_level(maps.rt_env_map_->color->texture_.Get(), 0, face);
        ASSERT_EQ(level.width, 1024);
        int checked = 0;
        for (int y = 0; y < 1024; y += (y == 0 || y >= 1023 - 31) ? 1 : 31) {
            for (int x = 0; x < 1024; x += 37) {
                const float3 direction = cube_texel_direction(face, x, y, 1024);
                const float4 expected = sample_equirect(built.source, direction);
                ASSERT_TRUE(close_to(level.at(x, y), expected, 5e-3f))
                    << "face " << face << " texel " << x << ", " << y;
                ++checked;
            }
        }
        EXPECT_GT(checked, 1000);
    }

    // Sampled as a cube by the hardware, every direction shows the image's colour there.
    const std::vector<float4> directions = probe_directions(0.0f);
    const std::vector<float4> samples = sample_cube(*maps.rt_env_map_, directions);
    ASSERT_EQ(samples.size(), directions.size());
    for (std::size_t i = 0; i < directions.size(); ++i) {
        const float3 d(directions[i].x, directions[i].y, directions[i].z);
        EXPECT_TRUE(close_to(samples[i], sample_equirect(built.source, normalize(d)), 1e-2f)) << i;
    }
    expect_prefiltered_levels(maps, built.source);
    expect_irradiance(maps);
    expect_brdf_table(maps);
}

TEST_F(effects, ibl_maps_of_a_constant_environment_are_that_constant_and_a_missing_image_makes_none) {
    ibl_maps_t maps;
    auto missing = maps.build(path_utils::path_t("/assets/ops/op_effects_test/no_such_sky.hdr"));
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), "Unable to load image: /assets/ops/op_effects_test/no_such_sky.hdr");
    EXPECT_EQ(maps.rt_env_map_, nullptr);
    EXPECT_EQ(maps.irradiance, nullptr);
    EXPECT_EQ(maps.brdf_lut, nullptr);
    EXPECT_FALSE(maps.complete());
    ASSERT_NE(maps.equirect2cube, nullptr);
    ASSERT_NE(maps.spbrdf, nullptr);
    EXPECT_GE(maps.group_id, 0);
    const shader_program_t* compiled = maps.spmap.get();

    // A second build keeps the programs it has.
    ASSERT_TRUE(maps.build(constant_hdr).has_value());
    EXPECT_EQ(maps.spmap.get(), compiled);
    ASSERT_TRUE(maps.complete());

    ID3D11Texture2D* env = maps.rt_env_map_->color->texture_.Get();
    for (int level = 0; level < 11; ++level) {
        for (int face = 0; face < 6; ++face) {
            const image_t texels = read_texture_level(env, level, face);
            ASSERT_EQ(texels.width, 1024 >> level);
            const int step = level == 0 ? 29 : 1;
            for (int i = 0; i < static_cast<int>(texels.pixels.size()); i += step) {
                ASSERT_TRUE(close_to(texels.pixels[static_cast<std::size_t>(i)], constant_radiance, 2e-3f))
                    << "level " << level << " face " << face << " texel " << i;
            }
        }
    }
    const D3D11_TEXTURE2D_DESC irradiance = desc_of(maps.irradiance->color->texture_.Get());
    EXPECT_EQ(irradiance.Width, 32u);
    EXPECT_EQ(irradiance.MipLevels, 1u);
    for (int face = 0; face < 6; ++face) {
        const image_t texels = read_texture_level(maps.irradiance->color->texture_.Get(), 0, face);
        for (const float4& texel : texels.pixels) ASSERT_TRUE(close_to(texel, constant_radiance, 2e-3f)) << face;
    }
}

TEST_F(effects_probe, ibl_prefilter_levels_get_a_tenth_more_roughness_each_and_halve_their_size) {
    ibl_maps_t maps;
    ASSERT_TRUE(maps.build(constant_hdr).has_value());
    ID3D11Texture2D* env = maps.rt_env_map_->color->texture_.Get();
    for (int level = 1; level < 11; ++level) {
        const float roughness = 0.1f * static_cast<float>(level);
        const int size = 1024 >> level;
        for (int face = 0; face < 6; ++face) {
            const image_t texels = read_texture_level(env, level, face);
            ASSERT_EQ(texels.width, size);
            for (const float4& texel : texels.pixels) {
                ASSERT_TRUE(
                    close_to(texel, float4(roughness, static_cast<float>(face), static_cast<float>(size), 1.0f), 2e-3f))
                    << "level " << level << " face " << face;
            }
        }
    }
    // Level 0 is the sharp environment.
    EXPECT_TRUE(close_to(read_texture_level(env, 0, 3).at(500, 17), constant_radiance, 2e-3f));
}

}  // namespace
}  // namespace effects_test
