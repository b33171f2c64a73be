#pragma once

// One window, device, file system (a data archive mounted) and task scheduler for a whole test
// program or benchmark, installed in the globals the services read; optionally a shader manager,
// the effect operators' factory and an engine resolution of the frame size. A test environment or
// fixture starts and stops it; a benchmark holds one for its run.

#include "core/filesystem.h"
#include "gpu_window.h"
#include "task_scheduler.h"

#include <expected>
#include <memory>
#include <string>

struct gpu_world_cfg_t {
    int width = 64;
    int height = 64;
    unsigned window_flags = window_flag_windowed | window_flag_popup | window_flag_centred;
    bool shader_manager = false;     // installs a new g_shader_manager
    bool effect_operators = false;   // the effect kinds in the operator factory
    bool engine_resolution = false;  // the engine resolution is the window's size
};

class gpu_world_t {
public:
    gpu_world_t() = default;
    ~gpu_world_t() { stop(); }
    gpu_world_t(const gpu_world_t&) = delete;
    gpu_world_t& operator=(const gpu_world_t&) = delete;

    // The first error of a service that does not start; what started stays until stop().
    std::expected<void, std::string> start(const std::string& archive, const gpu_world_cfg_t& cfg);
    std::expected<void, std::string> start(const std::string& archive, int width, int height) {
        return start(archive, gpu_world_cfg_t{.width = width, .height = height});
    }
    // Also deletes the shader manager a test may have made: it holds objects of the device. Does
    // nothing when nothing runs.
    void stop();

    graphics_ptr graphics;
    std::unique_ptr<filesystem_impl_t> filesystem;
    std::unique_ptr<enki::TaskScheduler> scheduler;

private:
    bool owns_resolution_ = false;
    bool owns_effect_maker_ = false;
};
