#pragma once

// Bounds-checked access to a DXBC container (the bytecode format of Direct3D 10/11 shaders)
// and its chunks.

#include <cstdint>
#include <expected>
#include <map>
#include <span>
#include <string>
#include <string_view>

namespace dxbc {

// Reads little-endian values at offsets inside one chunk. A read outside the chunk returns 0 and
// records the first such failure, so a parser can read a whole record and check once.
class chunk_reader_t {
public:
    chunk_reader_t(std::span<const uint8_t> data, std::string_view chunk_name);

    uint8_t u8(size_t offset);
    uint16_t u16(size_t offset);
    uint32_t u32(size_t offset);
    // NUL-terminated text at offset; the terminator must lie inside the chunk.
    std::string str(size_t offset);
    // Records a failure of the caller's own (first failure wins).
    void fail(std::string message);

    size_t size() const { return data_.size(); }
    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }

private:
    bool in_range(size_t offset, size_t length);

    std::span<const uint8_t> data_;
    std::string name_;
    std::string error_;
};

struct container_t {
    std::map<std::string, std::span<const uint8_t>, std::less<>> chunks;

    // The chunk of the first tag present, empty when none is.
    std::span<const uint8_t> find(std::initializer_list<std::string_view> tags, std::string* found_tag = nullptr) const;
};

// Splits a DXBC container into its chunks (views into bytecode, which must outlive the result).
std::expected<container_t, std::string> parse_container(std::span<const uint8_t> bytecode);

}  // namespace dxbc
