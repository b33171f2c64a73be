#pragma once

// Compiles one shader stage with vkd3d-compiler into DXBC bytecode.

#include "shader/shader_cache_key.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

struct compile_job_t {
    std::filesystem::path compiler;  // vkd3d-compiler (or a wrapper running it)
    std::filesystem::path source;    // absolute disk path of the HLSL source
    std::string entry;
    std::string profile;
    std::vector<shader_define_t> defines;  // written as #define lines in this order
    std::filesystem::path work_dir;        // empty folder owned by this job
};

struct compile_output_t {
    std::vector<uint8_t> bytecode;
    std::string messages;  // the compiler's warnings, if any
};

std::expected<compile_output_t, std::string> compile_stage(const compile_job_t& job);
