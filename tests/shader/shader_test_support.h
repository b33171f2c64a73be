/*
 * Loads the test shader cache once from a file and finds entries in it by the key a stage would
 * use. A missing, empty or unverifiable file yields an empty cache, so every lookup then returns
 * null.
 */
#pragma once

// Shared pieces of the shader tests: the fixture cache, found by key, and small record builders.

#include "shader/shader_cache_key.h"
#include "shader_cache_generated.h"
#include "test_paths.h"

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace shader_test {

// The fixture cache, read and verified once per test program.
inline const serial::ShaderCacheT& fixture_cache() {
    // The static is built on the first call and shared by every later call.
    static const std::unique_ptr<serial::ShaderCacheT> cache = [] {
        std::ifstream in(SHADER_TEST_CACHE, std::ios::binary);
        std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
        flatbuffers::Verifier verifier(bytes.data(), bytes.size());
        if (bytes.empty() || !serial::VerifyShaderCacheBuffer(verifier)) {
            return std::make_unique<serial::ShaderCacheT>();
        }
        return std::unique_ptr<serial::ShaderCacheT>(serial::UnPackShaderCache(bytes.data()));
    }();
    return *cache;
}

inline std::shared_ptr<serial::ShaderCacheEntryT> fixture_entry(int kind, const std::string& file,
                                                                const std::string& entry) {
    // The key is built with an empty fourth argument; entries are searched in order, null entries
    // are skipped, and the first equal key wins.
    const std::string key = make_shader_cache_key(kind, file, entry, {});
    for (const auto& cached : fixture_cache().entries) {
        if (cached && cached->key == key) return cached;
    }
    return nullptr;
}

inline constexpr const char* passes_hlsl = "/assets/shaders/passes.hlsl";
inline constexpr const char* system_hlsl = "/assets/shaders/system.hlsl";
inline constexpr const char* paths_hlsl = "/assets/shaders/paths.hlsl";

}  // namespace shader_test
