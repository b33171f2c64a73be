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
