#pragma once

// The records that ask the shader manager for programs: one program (by metadata file and name,
// or by naming its stages), and a program group whose programs share operator vars and one
// completion callback.

#include "core/path_utils.h"
#include "shader/shader_cache_key.h"

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class shader_program_t;
class op_var_base_t;

struct shader_stage_cfg_t {
    path_utils::path_t file;  // empty: the program has no such stage
    std::string entry;
    std::string profile;  // empty: the stage's default ("vs_5_0", ...)
};

using program_compiled_callback_t =
    std::function<std::expected<void, std::string>(int, const std::vector<std::shared_ptr<shader_program_t>>&)>;

struct compile_shader_program_cfg_t {
    path_utils::path_t metafile;
    std::string name;
    shader_stage_cfg_t vertex;
    shader_stage_cfg_t geometry;
    shader_stage_cfg_t pixel;
    shader_stage_cfg_t compute;
    std::vector<shader_define_t> defines;
    bool call_on_first_compile = false;
    program_compiled_callback_t on_compiled;
};

struct shader_program_group_cfg_t {
    std::string name;
    std::unordered_map<std::string, std::shared_ptr<op_var_base_t>> vars;
};

// "vs_5_0", "gs_5_0", "ps_5_0" or "cs_5_0" for stage kinds 1, 2, 4, 8; empty otherwise.
std::string default_shader_profile(int stage_kind);

// "{metafile full path}:{name}": the key under which the manager keeps a program's var values.
std::string make_program_key(const path_utils::path_t& metafile, const std::string& name);
