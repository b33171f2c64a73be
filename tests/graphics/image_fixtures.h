#pragma once

// Tiny image files made by the tests themselves (PNG, JPEG, TGA, Radiance HDR), written into a
// temporary folder that a file system can be rooted at.

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace image_fixtures {

inline void append_bytes(void* context, void* data, int size) {
    if (size <= 0) return;
    auto* out = static_cast<std::vector<uint8_t>*>(context);
    const size_t old_size = out->size();
    out->resize(old_size + static_cast<size_t>(size));
    std::memcpy(out->data() + old_size, data, static_cast<size_t>(size));
}

// `pixels` holds width x height pixels of `channels` bytes, rows top to bottom.
inline std::vector<uint8_t> encode_png(int width, int height, int channels, const uint8_t* pixels) {
    std::vector<uint8_t> out;
    stbi_write_png_to_func(append_bytes, &out, width, height, channels, pixels, width * channels);
    return out;
}

inline std::vector<uint8_t> encode_jpeg(int width, int height, int channels, const uint8_t* pixels) {
    std::vector<uint8_t> out;
    stbi_write_jpg_to_func(append_bytes, &out, width, height, channels, pixels, 100);
    return out;
}

inline std::vector<uint8_t> encode_tga(int width, int height, int channels, const uint8_t* pixels) {
    std::vector<uint8_t> out;
    stbi_write_tga_to_func(append_bytes, &out, width, height, channels, pixels);
    return out;
}

// Starts with the signature "#?RADIANCE\n".
inline std::vector<uint8_t> encode_hdr(int width, int height, int channels, const float* pixels) {
    std::vector<uint8_t> out;
    stbi_write_hdr_to_func(append_bytes, &out, width, height, channels, pixels);
    return out;
}

// The same file under the older signature "#?RGBE\n".
inline std::vector<uint8_t> with_rgbe_signature(std::vector<uint8_t> radiance) {
    const std::string old_signature = "#?RADIANCE";
    const std::string new_signature = "#?RGBE";
    radiance.erase(radiance.begin(), radiance.begin() + static_cast<std::ptrdiff_t>(old_signature.size()));
    radiance.insert(radiance.begin(), new_signature.begin(), new_signature.end());
    return radiance;
}

// A valid PNG of 16-bit RGBA pixels, all 0, made by hand: its pixel data may pass 2 GiB, more
// than an encoder here takes in one piece. The zlib stream is one block of fixed codes: a literal
// 0, then copies of 258 bytes at distance 1, then the rest as literals.
class zero_png16_t {
public:
    static std::vector<uint8_t> make(uint32_t width, uint32_t height) {
        zero_png16_t png;
        png.bytes_ = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
        std::vector<uint8_t> header;
        put32(header, width);
        put32(header, height);
        header.insert(header.end(), {16, 6, 0, 0, 0});  // 16 bits, RGBA, deflate, no interlace
        png.chunk("IHDR", header);
        const uint64_t raw = uint64_t{height} * (1 + uint64_t{width} * 8);  // a filter byte a row
        png.chunk("IDAT", zlib_zeros(raw));
        png.chunk("IEND", {});
        return png.bytes_;
    }

private:
    static void put32(std::vector<uint8_t>& out, uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
    }

    static uint32_t crc32(const uint8_t* data, std::size_t size, uint32_t crc) {
        static const std::vector<uint32_t> table = [] {
            std::vector<uint32_t> t(256);
            for (uint32_t n = 0; n < 256; ++n) {
                uint32_t c = n;
                for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
                t[n] = c;
            }
            return t;
        }();
        crc = ~crc;
        for (std::size_t i = 0; i < size; ++i) crc = table[(crc ^ data[i]) & 0xff] ^ (crc >> 8);
        return ~crc;
    }

    void chunk(const char* type, const std::vector<uint8_t>& data) {
        put32(bytes_, static_cast<uint32_t>(data.size()));
        const std::size_t start = bytes_.size();
        bytes_.insert(bytes_.end(), type, type + 4);
        bytes_.insert(bytes_.end(), data.begin(), data.end());
        put32(bytes_, crc32(bytes_.data() + start, bytes_.size() - start, 0));
    }

    // Bits go in from the lowest of each byte; a Huffman code goes in from its highest bit.
    struct bit_writer_t {
        std::vector<uint8_t> out;
        uint64_t pending = 0;
        int count = 0;
        void put(uint32_t bits, int n) {
            pending |= uint64_t{bits} << count;
            for (count += n; count >= 8; count -= 8, pending >>= 8) out.push_back(static_cast<uint8_t>(pending));
        }
        void code(uint32_t code, int n) {
            uint32_t reversed = 0;
            for (int i = 0; i < n; ++i) reversed |= ((code >> i) & 1u) << (n - 1 - i);
            put(reversed, n);
        }
        void flush() {
            if (count > 0) out.push_back(static_cast<uint8_t>(pending));
            pending = 0;
            count = 0;
        }
    };

    static std::vector<uint8_t> zlib_zeros(uint64_t size) {
        bit_writer_t bits;
        bits.out = {0x78, 0x01};
        bits.put(1, 1);  // the last block
        bits.put(1, 2);  // fixed codes
        const uint64_t copies = (size - 1) / 258;
        const uint64_t literals = 1 + (size - 1) % 258;
        bits.code(0x30, 8);                                              // the literal 0, which the copies repeat
        for (uint64_t i = 0; i < copies; ++i) bits.code(0xC5 << 5, 13);  // length 258, then distance 1
        for (uint64_t i = 1; i < literals; ++i) bits.code(0x30, 8);
        bits.code(0, 7);  // end of block
        bits.flush();
        // Adler-32 of zeros: the sum stays 1 and the sum of sums counts the bytes.
        put32(bits.out, static_cast<uint32_t>((size % 65521) << 16 | 1));
        return bits.out;
    }

    std::vector<uint8_t> bytes_;
};

// A fresh folder below the system's temporary folder, removed with everything in it.
class temp_folder_t {
public:
    explicit temp_folder_t(const std::string& tag) {
        const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        path_ = std::filesystem::temp_directory_path() / ("zemo_" + tag + "_" + std::to_string(stamp));
        std::filesystem::create_directories(path_);
    }
    ~temp_folder_t() {
        std::error_code error;
        std::filesystem::remove_all(path_, error);
    }
    temp_folder_t(const temp_folder_t&) = delete;
    temp_folder_t& operator=(const temp_folder_t&) = delete;

    // The folder with '/' separators, as the file system takes its root.
    std::string root() const {
        const std::u8string text = path_.generic_u8string();
        return std::string(text.begin(), text.end());
    }

    void write(const std::string& name, const std::vector<uint8_t>& bytes) const {
        std::ofstream file(path_ / name, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    void remove(const std::string& name) const {
        std::error_code error;
        std::filesystem::remove(path_ / name, error);
    }

private:
    std::filesystem::path path_;
};

}  // namespace image_fixtures
