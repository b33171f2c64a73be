#pragma once

// The key under which a shader stage is stored in, and looked up from, the shader cache.
// Shared by the player (lookup) and the cache builder (writing): both sides must produce the
// same bytes, including the order of the defines after duplicates are merged.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct shader_define_t {
    std::string key;
    std::string value;

    bool operator==(const shader_define_t&) const = default;
};

// Stage kinds, equal to the graphics layer's stage bits.
inline constexpr int shader_stage_vertex = 1;
inline constexpr int shader_stage_geometry = 2;
inline constexpr int shader_stage_pixel = 4;
inline constexpr int shader_stage_compute = 8;

// "vs:", "gs:", "ps:" or "cs:"; empty for any other kind.
std::string_view shader_stage_key_prefix(int stage_kind);

// 64-bit FNV-1a of the bytes of a define key (the merge's bucket hash).
uint64_t shader_define_hash(std::string_view key);

// One define per key, the last value winning, in the iteration order of the program manager's
// define map. That order is part of every cache key, so it is reproduced exactly (see .cpp).
std::vector<shader_define_t> merge_shader_defines(std::span<const shader_define_t> defines);

// Stage prefix, the source path lower-cased with '/' separators and a leading '/', "::", the
// entry point, then "&KEY:VALUE;KEY:VALUE..." when there are defines. The defines are taken in
// the order given: pass them through merge_shader_defines first. An unknown stage kind gives an
// empty key, which matches no entry.
std::string make_shader_cache_key(int stage_kind, std::string_view source_path, std::string_view entry_point,
                                  std::span<const shader_define_t> defines);
