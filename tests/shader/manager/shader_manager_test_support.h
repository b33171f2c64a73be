#pragma once

// What the manager's device tests share: one window, device, file system (the test archive of
// the sample production's shaders) and task scheduler for the whole program, one manager made
// from them, and render targets and textures of float4 texels with read-back.

#include "core/filesystem.h"
#include "graphics/graphics_test_support.h"
#include "shader/shader_manager.h"
#include "task_scheduler.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

// The window's client area, so the back buffer's size: wide enough for the loading screen's bar.
inline constexpr int test_window_width = 320;
inline constexpr int test_window_height = 180;

// Set up once by the test environment, with the test archive mounted.
using shader_manager_test_world_t = gpu_world_t;
shader_manager_test_world_t& test_world();

// The manager of every test that does not make its own; made on first use.
shader_manager_impl_t& shared_manager();

// A file system rooted at a fresh empty folder, installed as g_filesystem while it lives; the
// test archive is mounted only when asked for.
class scoped_test_filesystem_t {
public:
    explicit scoped_test_filesystem_t(bool mount_test_archive);
    ~scoped_test_filesystem_t();
    const std::filesystem::path& root() const { return root_; }
    // Writes a file below the root (parents made), with its modification time `age_seconds` from
    // now (negative: in the past).
    void write(const std::string& asset_path, const std::string& text, long long age_seconds = 0);

private:
    std::filesystem::path root_;
    std::unique_ptr<filesystem_impl_t> filesystem_;
    filesystem_t* saved_ = nullptr;
};

// Takes ownership of a manager made by create.
using manager_ptr = std::unique_ptr<shader_manager_t>;

std::shared_ptr<texture2d_t> make_uniform_texture(int width, int height, const float4& texel);
// Rows packed, top row first.
inline std::vector<float4> read_float_texels(const texture2d_t& texture) {
    return read_float4_texels(texture.texture_.Get());
}

// The test's expectation of a texel, with a tolerance for the GPU's arithmetic.
::testing::AssertionResult texel_near(const float4& actual, const float4& expected, float tolerance = 1e-5f);
