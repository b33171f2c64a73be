#pragma once

// Files that a test makes and the world's file system reads under asset paths, for as long as
// the object lives: written into a folder of their own on the disk and mapped there. The file
// system keeps a mapping for good (its map only grows), so every test names its files with asset
// paths of its own; once the folder is gone, a stale mapping reads nothing.

#include "core/filesystem.h"

#include <gtest/gtest.h>
#include <lodepng.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace effects_test {

// A PNG of width x height RGBA pixels (four bytes each, rows from the top).
inline std::vector<uint8_t> encode_png(int width, int height, const std::vector<uint8_t>& rgba) {
    EXPECT_EQ(rgba.size(), static_cast<std::size_t>(width) * height * 4);
    unsigned char* png = nullptr;
    std::size_t size = 0;
    const unsigned error =
        lodepng_encode32(&png, &size, rgba.data(), static_cast<unsigned>(width), static_cast<unsigned>(height));
    EXPECT_EQ(error, 0u) << lodepng_error_text(error);
    std::vector<uint8_t> bytes(png, png + size);
    std::free(png);
    return bytes;
}

class asset_files_t {
public:
    asset_files_t() {
        static std::atomic<int> count{0};
        const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
        dir_ = std::filesystem::temp_directory_path() /
               ("zemo_effects_" + std::to_string(now) + "_" + std::to_string(count++));
        std::filesystem::create_directories(dir_);
    }
    ~asset_files_t() {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    asset_files_t(const asset_files_t&) = delete;
    asset_files_t& operator=(const asset_files_t&) = delete;

    // `asset` is an asset path, "/assets/test/a.png"; later files of the same path replace it.
    void add(const std::string& asset, const std::vector<uint8_t>& bytes) {
        const std::filesystem::path file = dir_ / std::to_string(count_++);
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        ASSERT_TRUE(out.good()) << file.string();
        g_filesystem->set_file_map({{asset, file.generic_string()}});
    }
    void add(const std::string& asset, const std::string& text) {
        add(asset, std::vector<uint8_t>(text.begin(), text.end()));
    }

private:
    std::filesystem::path dir_;
    int count_ = 0;
};

}  // namespace effects_test
