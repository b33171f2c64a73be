// Fuzz entry point of the shader cache reader: the file is verified and unpacked, stale entries
// are taken out, and every entry the reader accepts as complete goes through the reflection
// pass a stage build runs on it, with constant buffers that are never uploaded.

#include "shader/shader_cache_reader.h"
#include "shader/shader_stage_data.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace {

stage_gpu_factory_t fake_gpu() {
    stage_gpu_factory_t gpu;
    gpu.create_constant_buffer = [](int) -> std::expected<std::shared_ptr<constant_buffer_t>, std::string> {
        // Never dereferenced: the pass only keeps the pointer.
        return std::shared_ptr<constant_buffer_t>(reinterpret_cast<constant_buffer_t*>(0x1000), [](auto*) {});
    };
    gpu.sampler_for_name = [](const std::string&) { return static_cast<ID3D11SamplerState*>(nullptr); };
    return gpu;
}

void build_stage(const shader_cache_entry_ptr& entry) {
    if (!entry || !incomplete_cache_entry_reason(*entry).empty()) return;
    shader_stage_data_t stage;
    stage.cache_entry = entry;
    const int kind = entry->key.starts_with("cs:") ? 8 : 4;  // compute or pixel stage
    cached_reflection_t reflection(entry->reflection);
    thread_group_size_t group{};
    (void)apply_reflection(reflection, stage, kind, &group, fake_gpu());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto cache = unpack_shader_cache(std::span<const uint8_t>(data, size));
    if (!cache) {
        if (cache.error().empty()) __builtin_trap();
        return 0;
    }
    for (const shader_cache_entry_ptr& entry : *cache) build_stage(entry);
    if (!cache->empty() && cache->front()) {
        const std::string key = cache->front()->key;
        (void)take_cache_entry(*cache, key, INT64_MAX);
        (void)take_cache_entry(*cache, key, 0);
    }
    return 0;
}
