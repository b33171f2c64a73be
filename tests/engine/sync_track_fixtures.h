#pragma once

// Track files written the way the sync-track reader expects them, as hex text for a project's
// "rocket" table.

#include "anim/sync_tracks.h"

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace sync_fixture {

inline void append_bytes(std::vector<uint8_t>& out, const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    out.insert(out.end(), bytes, bytes + size);
}

// A track file announcing `count` keys and holding `keys` (pass a count that differs to lie).
inline std::vector<uint8_t> track_file(int32_t count, std::initializer_list<track_key_t> keys) {
    std::vector<uint8_t> file;
    append_bytes(file, &count, 4);
    for (const track_key_t& key : keys) {
        append_bytes(file, &key.row, 4);
        append_bytes(file, &key.value, 4);
        const auto interpolation = static_cast<uint8_t>(key.interpolation);
        append_bytes(file, &interpolation, 1);
    }
    return file;
}

inline std::vector<uint8_t> track_file(std::initializer_list<track_key_t> keys) {
    return track_file(static_cast<int32_t>(keys.size()), keys);
}

inline std::string hex(const std::vector<uint8_t>& bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (const uint8_t b : bytes) {
        text.push_back(digits[b >> 4]);
        text.push_back(digits[b & 15]);
    }
    return text;
}

// One element of a "rocket" table's "tracks" list, in TOML.
inline std::string track_entry(const std::string& track_name, const std::vector<uint8_t>& file) {
    return "[[rocket.tracks]]\nname = \"" + track_file_path("ROCKET", track_name) + "\"\ndata = \"" + hex(file) +
           "\"\n";
}

}  // namespace sync_fixture
