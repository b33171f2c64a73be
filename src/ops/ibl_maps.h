#pragma once

// Image-based lighting maps, built once on the GPU from an equirectangular high-dynamic-range
// image: the environment as a cube whose mip levels are prefiltered for ever rougher mirrors
// (level 0 the sharp environment, the last level roughness 1), a small cube of diffuse
// irradiance, and the two-channel look-up table of the split-sum BRDF approximation. Four compute
// programs of our own do the work (assets/shaders/pbr/); nothing of it runs on the CPU.
//
// Windows build only; main thread only.

#include "core/path_utils.h"

#include <expected>
#include <memory>
#include <string>

struct render_target_t;
class shader_program_t;

// The maps' sizes; the shaders know them too (ibl_common.hlsli).
inline constexpr int ibl_environment_size = 1024;
inline constexpr int ibl_irradiance_size = 32;
inline constexpr int ibl_brdf_size = 256;

// The roughness that prefilter level `level` of a chain of `levels` is made for: level times the
// step 1 / max(levels - 1, 1), in single precision.
float ibl_level_roughness(int level, int levels);

struct ibl_maps_t {
    ibl_maps_t() = default;
    // Hands the program group back to the shader manager.
    ~ibl_maps_t();
    ibl_maps_t(const ibl_maps_t&) = delete;
    ibl_maps_t& operator=(const ibl_maps_t&) = delete;

    // Compiles the programs (those not compiled by an earlier build), then makes the maps from
    // the image at `hdr`. The first error is returned; the maps made before it stay, the others
    // stay empty.
    std::expected<void, std::string> build(const path_utils::path_t& hdr);
    // All three maps exist: only then can a surface be lit by them.
    bool complete() const { return rt_env_map_ && irradiance && brdf_lut; }

    std::shared_ptr<shader_program_t> equirect2cube;
    std::shared_ptr<shader_program_t> spmap;
    std::shared_ptr<shader_program_t> irmap;
    std::shared_ptr<shader_program_t> spbrdf;
    int group_id = -1;  // the programs' group "pbr", -1 until a build begins

    std::shared_ptr<render_target_t> rt_env_map_;  // the prefiltered specular cube
    std::shared_ptr<render_target_t> irradiance;
    std::shared_ptr<render_target_t> brdf_lut;

private:
    std::expected<void, std::string> compile_programs();
    std::expected<std::shared_ptr<render_target_t>, std::string> project_environment(const path_utils::path_t& hdr);
    std::expected<void, std::string> prefilter_environment(const render_target_t& unfiltered);
    std::expected<void, std::string> build_irradiance();
    std::expected<void, std::string> build_brdf_lut();
};
