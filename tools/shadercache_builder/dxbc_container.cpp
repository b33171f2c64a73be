/*
 * Gives bounds-checked little-endian reads over a byte span and uses them to split a DXBC
 * container into chunk views by tag. chunk_reader_t never throws: an out-of-range read yields 0 or
 * empty text and keeps only the first error, so callers read many fields and check ok() once.
 * parse_container validates the header, then reads each chunk's offset, tag and size and stores a
 * subspan of the input under its tag. container_t::find then returns the first requested tag that
 * is present.
 */
#include "dxbc_container.h"

#include <fmt/format.h>

#include <cstring>

namespace dxbc {

chunk_reader_t::chunk_reader_t(std::span<const uint8_t> data, std::string_view chunk_name)
    : data_(data), name_(chunk_name) {}

bool chunk_reader_t::in_range(size_t offset, size_t length) {
    // Written as length <= size - offset after checking offset <= size, so a huge offset or length
    // cannot wrap around the way offset + length could.
    if (offset <= data_.size() && length <= data_.size() - offset) {
        return true;
    }
    fail(fmt::format("read of {} bytes at offset {} past the end ({} bytes)", length, offset, data_.size()));
    return false;
}

void chunk_reader_t::fail(std::string message) {
    // Only the first failure is kept, prefixed with the chunk name, so errors that follow from an
    // earlier bad read do not hide its cause.
    if (error_.empty()) {
        error_ = fmt::format("{} chunk: {}", name_, message);
    }
}

uint8_t chunk_reader_t::u8(size_t offset) {
    return in_range(offset, 1) ? data_[offset] : 0;
}

uint16_t chunk_reader_t::u16(size_t offset) {
    if (!in_range(offset, 2)) {
        return 0;
    }
    return uint16_t(data_[offset] | (data_[offset + 1] << 8));
}

uint32_t chunk_reader_t::u32(size_t offset) {
    if (!in_range(offset, 4)) {
        return 0;
    }
    return uint32_t(data_[offset]) | (uint32_t(data_[offset + 1]) << 8) | (uint32_t(data_[offset + 2]) << 16) |
           (uint32_t(data_[offset + 3]) << 24);
}

std::string chunk_reader_t::str(size_t offset) {
    if (!in_range(offset, 1)) {
        return {};
    }
    // The terminator is searched for only up to the end of the chunk, so text that runs off the
    // end fails instead of being read beyond it.
    const void* end = std::memchr(data_.data() + offset, 0, data_.size() - offset);
    if (!end) {
        fail(fmt::format("text at offset {} is not terminated", offset));
        return {};
    }
    return std::string(reinterpret_cast<const char*>(data_.data() + offset),
                       static_cast<const uint8_t*>(end) - (data_.data() + offset));
}

std::span<const uint8_t> container_t::find(std::initializer_list<std::string_view> tags, std::string* found_tag) const {
    // Tags are tried in the order given, which lets callers rank alternative chunk names, such as
    // SHEX before SHDR.
    for (auto tag : tags) {
        if (auto it = chunks.find(tag); it != chunks.end()) {
            if (found_tag) {
                *found_tag = it->first;
            }
            return it->second;
        }
    }
    return {};
}

std::expected<container_t, std::string> parse_container(std::span<const uint8_t> bytecode) {
    // Header: "DXBC", 16-byte checksum, version 1, total size, chunk count, chunk offsets.
    chunk_reader_t reader(bytecode, "DXBC");
    if (bytecode.size() < 32 || std::memcmp(bytecode.data(), "DXBC", 4) != 0) {
        return std::unexpected("not a DXBC container");
    }
    const uint32_t total_size = reader.u32(24);
    if (total_size != bytecode.size()) {
        return std::unexpected(
            fmt::format("DXBC size field {} differs from the {} bytes written", total_size, bytecode.size()));
    }
    const uint32_t count = reader.u32(28);
    container_t container;
    // The loop also stops as soon as a read fails; that failure is returned after the loop.
    for (uint32_t i = 0; i < count && reader.ok(); ++i) {
        const uint32_t offset = reader.u32(32 + size_t(i) * 4);
        // When this read succeeds, offset + 8 lies inside the container, so bytecode.size() -
        // offset - 8 below cannot wrap.
        const uint32_t size = reader.u32(size_t(offset) + 4);
        if (!reader.ok() || size > bytecode.size() - offset - 8) {
            return std::unexpected(fmt::format("DXBC chunk {} lies outside the container", i));
        }
        std::string tag(reinterpret_cast<const char*>(bytecode.data() + offset), 4);
        // A duplicate tag is refused rather than letting a later chunk replace an earlier one.
        if (!container.chunks.emplace(tag, bytecode.subspan(offset + 8, size)).second) {
            return std::unexpected(fmt::format("DXBC chunk {} appears twice", tag));
        }
    }
    if (!reader.ok()) {
        return std::unexpected(reader.error());
    }
    return container;
}

}  // namespace dxbc
