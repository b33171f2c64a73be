/*
 * Maps a stage kind to its shader model 5.0 compile profile, or to an empty string for any other
 * kind, and joins a metadata file's full path and a program name into one key.
 */
#include "shader/shader_program_cfg.h"

#include <fmt/format.h>

std::string default_shader_profile(int stage_kind) {
    switch (stage_kind) {
        case shader_stage_vertex:
            return "vs_5_0";
        case shader_stage_geometry:
            return "gs_5_0";
        case shader_stage_pixel:
            return "ps_5_0";
        case shader_stage_compute:
            return "cs_5_0";
        default:
            return {};
    }
}

// For example, metafile "fx/blur.meta" and name "h" give the key "fx/blur.meta:h".
std::string make_program_key(const path_utils::path_t& metafile, const std::string& name) {
    return fmt::format("{}:{}", metafile.full_path, name);
}
