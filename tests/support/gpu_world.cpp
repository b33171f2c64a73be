/*
 * Starts the test services in order (file system, task scheduler, window and device, then the
 * optional ones) and publishes each in its global as soon as it exists. stop() undoes them in
 * reverse order and clears each global before its owner is released. The owns_ flags let stop()
 * clear the resolution source and effect factory only when start() installed them.
 */
#include "gpu_world.h"

#include "core/seams.h"
#include "ops/op_effects.h"
#include "shader/shader_manager.h"

std::expected<void, std::string> gpu_world_t::start(const std::string& archive, const gpu_world_cfg_t& cfg) {
    filesystem = std::make_unique<filesystem_impl_t>();
    if (auto mounted = filesystem->mount_archive(archive); !mounted) return mounted;
    g_filesystem = filesystem.get();
    scheduler = std::make_unique<enki::TaskScheduler>();
    scheduler->Initialize();
    g_task_scheduler = scheduler.get();
    window_graphics_t made = create_window_graphics(cfg.width, cfg.height, cfg.window_flags);
    graphics = std::move(made.graphics);
    g_graphics = graphics.get();
    // The graphics are kept and published before this check, so a failed start still leaves them
    // for stop() to release.
    if (!made.initialised) return made.initialised;
    if (cfg.shader_manager) {
        auto manager = shader_manager_impl_t::create();
        if (!manager) return std::unexpected(manager.error());
        g_shader_manager = *manager;
    }
    if (cfg.engine_resolution) {
        set_engine_resolution_source([size = int2_t<int>(cfg.width, cfg.height)] { return size; });
        owns_resolution_ = true;
    }
    if (cfg.effect_operators) {
        g_op_effect_maker = &make_effect_op;
        owns_effect_maker_ = true;
    }
    return {};
}

void gpu_world_t::stop() {
    // filesystem is the first thing start() makes, so its absence means start() never ran or
    // stop() already did.
    if (!filesystem) return;
    if (owns_effect_maker_) g_op_effect_maker = nullptr;
    if (owns_resolution_) set_engine_resolution_source(nullptr);
    owns_effect_maker_ = owns_resolution_ = false;
    delete g_shader_manager;
    g_shader_manager = nullptr;
    if (scheduler) scheduler->StopThreads(true);
    scheduler.reset();
    g_task_scheduler = nullptr;
    g_graphics = nullptr;
    graphics.reset();
    g_filesystem = nullptr;
    filesystem.reset();
}
