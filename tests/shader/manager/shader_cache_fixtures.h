/*
 * make_cache_entry builds an object-API entry, pack_cache serializes a whole cache through a
 * FlatBufferBuilder, and pack_entries wraps a list of entries in a cache first.
 */
#pragma once

// Shader caches made in memory: entries with just enough reflection to be complete, packed into
// the file format.

#include "shader_cache_generated.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

inline std::shared_ptr<serial::ShaderCacheEntryT> make_cache_entry(const std::string& key, int64_t timestamp,
                                                                   uint8_t marker = 1) {
    auto entry = std::make_shared<serial::ShaderCacheEntryT>();
    entry->key = key;
    // The marker first byte lets a test tell which of two entries with one key came back.
    entry->bytecode = {marker, 2, 3, 4};
    entry->timestamp = timestamp;
    entry->reflection = std::make_shared<serial::ShaderReflectionT>();
    entry->reflection->desc = std::make_unique<serial::ShaderDescT>();
    // Only keys starting with "cs:" get a 64x1x1 thread-group size; other stages get none.
    if (key.starts_with("cs:"))
        entry->reflection->thread_group_size = std::make_unique<serial::ThreadGroupSize>(64, 1, 1);
    return entry;
}

inline std::vector<uint8_t> pack_cache(const serial::ShaderCacheT& cache) {
    flatbuffers::FlatBufferBuilder builder;
    builder.Finish(serial::ShaderCache::Pack(builder, &cache));
    // The finished bytes are copied out, because the builder owns its buffer and frees it on
    // return.
    return {builder.GetBufferPointer(), builder.GetBufferPointer() + builder.GetSize()};
}

inline std::vector<uint8_t> pack_entries(const std::vector<std::shared_ptr<serial::ShaderCacheEntryT>>& entries) {
    serial::ShaderCacheT cache;
    cache.entries = entries;
    return pack_cache(cache);
}
