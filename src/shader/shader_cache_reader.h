#pragma once

// The shader cache in memory: the entries of "/tmp/shadercache.bin" unpacked from their
// FlatBuffers form, and the lookup of one stage's entry by key and age. Platform-free: the
// shader manager adds the file read, the lock and the source file's time.

#include "shader_cache_generated.h"

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

using shader_cache_entry_ptr = std::shared_ptr<serial::ShaderCacheEntryT>;
using shader_cache_list_t = std::vector<shader_cache_entry_ptr>;

// The file's bytes come from outside the program: the whole buffer is verified before anything
// is read from it, and a buffer that is not a shader cache is an error (the caller then runs with
// an empty cache). Entries whose reflection lacks what a stage build reads (descriptions, counts
// that match their lists, a compute stage's thread-group size) are left out with a warning, so
// their stages fail to build with a clear error instead of reading missing records.
std::expected<shader_cache_list_t, std::string> unpack_shader_cache(std::span<const uint8_t> bytes);

// Why an entry cannot serve a stage build; empty when it can.
std::string incomplete_cache_entry_reason(const serial::ShaderCacheEntryT& entry);

// The first entry of `cache` with exactly this key. When that entry is older than its source
// (`source_time`, seconds since 1970), it is taken out of the cache for good and nothing is
// returned, even if a later entry has the same key: the next lookup finds that one.
shader_cache_entry_ptr take_cache_entry(shader_cache_list_t& cache, std::string_view key, int64_t source_time);
