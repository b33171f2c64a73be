#pragma once

// Builds the shader cache file from stage manifests: compiles every stage, reflects its
// bytecode and writes the entries under the keys the player looks them up by.

#include "shader_cache_generated.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

struct builder_options_t {
    std::filesystem::path compiler;                // vkd3d-compiler
    std::filesystem::path root;                    // asset root: /x/y.hlsl is <root>/x/y.hlsl
    std::vector<std::filesystem::path> manifests;  // stage lists
    std::filesystem::path output;                  // the cache file
    std::filesystem::path depfile;                 // optional Makefile-style dependency list
    unsigned jobs = 1;                             // stages compiled at once
};

// Packs a cache into its file bytes; equal caches give equal bytes.
std::vector<uint8_t> pack_shader_cache(const serial::ShaderCacheT& cache);

std::expected<void, std::string> build_shader_cache(const builder_options_t& options);
