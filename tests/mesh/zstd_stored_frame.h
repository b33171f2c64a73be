#pragma once

// A zstd frame that stores its content uncompressed: the magic, a single-segment header with an
// 8-byte content size, then raw blocks of at most 128 KiB. Any zstd reader accepts it, so tests
// and the cache fuzzer can write caches without a compressor.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace mesh_test {

inline std::vector<uint8_t> zstd_stored_frame(const uint8_t* content, size_t size) {
    std::vector<uint8_t> out = {0x28, 0xB5, 0x2F, 0xFD, 0xE0};
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(static_cast<uint64_t>(size) >> (8 * i)));
    constexpr size_t max_block = 128 * 1024;
    size_t at = 0;
    do {
        const size_t n = size - at < max_block ? size - at : max_block;
        const uint32_t header = (static_cast<uint32_t>(n) << 3) | (at + n == size ? 1u : 0u);
        out.push_back(static_cast<uint8_t>(header));
        out.push_back(static_cast<uint8_t>(header >> 8));
        out.push_back(static_cast<uint8_t>(header >> 16));
        out.insert(out.end(), content + at, content + at + n);
        at += n;
    } while (at < size);
    return out;
}

inline std::vector<uint8_t> zstd_stored_frame(const std::vector<uint8_t>& content) {
    return zstd_stored_frame(content.data(), content.size());
}

}  // namespace mesh_test
