#pragma once

// One window, device, file system (a test archive mounted) and task scheduler for a whole test
// program, installed in the globals the services read; a test environment starts and stops it.

#include "graphics_test_support.h"

#include "core/filesystem.h"
#include "shader/shader_manager.h"
#include "task_scheduler.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

struct gpu_world_t {
    graphics_ptr graphics;
    std::unique_ptr<filesystem_impl_t> filesystem;
    std::unique_ptr<enki::TaskScheduler> scheduler;

    void start(const std::string& archive, int width, int height) {
        filesystem = std::make_unique<filesystem_impl_t>();
        auto mounted = filesystem->mount_archive(archive);
        ASSERT_TRUE(mounted.has_value()) << mounted.error();
        g_filesystem = filesystem.get();
        scheduler = std::make_unique<enki::TaskScheduler>();
        scheduler->Initialize();
        g_task_scheduler = scheduler.get();
        graphics = make_graphics(width, height, 11);
        g_graphics = graphics.get();
    }

    // Also deletes the shader manager a test may have made: it holds objects of the device.
    void stop() {
        delete g_shader_manager;
        g_shader_manager = nullptr;
        scheduler->StopThreads(true);
        g_task_scheduler = nullptr;
        g_graphics = nullptr;
        graphics.reset();
        g_filesystem = nullptr;
        filesystem.reset();
    }
};

// A shader-readable texture of float4 texels (width x height of them, row by row).
inline std::shared_ptr<texture2d_t> make_float_texture(int width, int height, const std::vector<float4>& texels) {
    texture_cfg_t cfg;
    cfg.width = width;
    cfg.height = height;
    cfg.format = DXGI_FORMAT_R32G32B32A32_FLOAT;
    cfg.shader_resource_view = true;
    cfg.data = texels.data();
    auto texture = g_graphics->create_texture(cfg);
    EXPECT_TRUE(texture.has_value()) << texture.error();
    return texture ? *texture : nullptr;
}
