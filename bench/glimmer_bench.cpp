// Frame times of the sample production "Glimmer" against a bare loop (run by hand, not a test).
// Both start the player's own services over the production's project and archive (app_t, as the
// player starts), in a 1024 x 576 window, then time each of `frames` frames:
//   glimmer_bench.exe show [frames]   the show at times spread evenly over its length, the
//                                     engine's clock set before each frame, with its music
//                                     playing and the sound system updating as in the player
//   glimmer_bench.exe opening [frames] the show's first frames as the player plays them (music
//                                     started, the clock running): the first shown frame
//                                     against the median of the opening block's frames
//   glimmer_bench.exe bare [frames]   begin the frame, clear the engine's frame target, copy it
//                                     to the back buffer and present: the floor of a frame
//   glimmer_bench.exe sound [updates] the sound system's update alone, with the music playing:
//                                     wall and main-thread CPU time per update
//   glimmer_bench.exe start           start-up alone, then exit: its phases apart (operator
//                                     records, warm-up frames, pre-warm, waiting for the GPU)
//   glimmer_bench.exe memory [frames] the show's frames as "show" plays them, its device counted
//                                     by the tests' failure-injecting device: the bytes the live
//                                     buffers and textures asked for at their peak, and the shader
//                                     objects made and how many distinct byte codes (stages)
//                                     they were made from
// A third argument picks the frame size by one of the player's "-r" presets (576, a 1024 x 576
// window, by default; 720 for 1280 x 720).
// Each frame mode prints the mean and the 99th percentile of its frame times in milliseconds,
// and the first frame's time. Run from the build tree under Wine with a display, e.g. paired,
// one after the other:
//   scripts/with-wine.sh scripts/wine-run.sh build/win/bench/glimmer_bench.exe show 300
//   scripts/with-wine.sh scripts/wine-run.sh build/win/bench/glimmer_bench.exe bare 300

#include "anim/rocket_manager.h"
#include "app/app.h"
#include "engine/engine.h"
#include "faulty_d3d11_device.h"
#include "graphics/graphics.h"
#include "process_exit.h"
#include "shader/shader_manager.h"
#include "sound/soundsystem.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr double show_seconds = 73.5;

void present_engine_frame() {
    std::shared_ptr<render_target_t> frame = g_engine->get_render_target();
    const float4 black(0.0f, 0.0f, 0.0f, 1.0f);
    g_shader_manager->copy_aspect(frame.get(), g_graphics->get_backbuffer_target(), &black);
    g_graphics->present();
}

void show_frame(double seconds) {
    g_graphics->begin_frame();
    g_shader_manager->update();
    g_soundsystem->update();
    g_rocket_manager->update();
    g_engine->seek(seconds);
    g_engine->update();
    present_engine_frame();
}

void playing_frame() {
    g_graphics->begin_frame();
    g_shader_manager->update();
    g_soundsystem->update();
    g_rocket_manager->update();
    g_engine->update();
    present_engine_frame();
}

void bare_frame() {
    g_graphics->begin_frame();
    const float clear[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    g_graphics->clear_render_target(*g_engine->get_render_target(), clear);
    present_engine_frame();
}

void report(const char* what, std::vector<double> ms) {
    if (ms.empty()) return;
    const double first = ms.front();
    double sum = 0.0;
    for (double m : ms) sum += m;
    std::sort(ms.begin(), ms.end());
    const std::size_t p99 = std::min(ms.size() - 1, static_cast<std::size_t>(ms.size() * 0.99));
    std::printf("%s: %zu frames, mean %.2f ms, median %.2f ms, p99 %.2f ms, first %.2f ms\n", what, ms.size(),
                sum / ms.size(), ms[ms.size() / 2], ms[p99], first);
}

double main_thread_cpu_ms() {
    FILETIME created, exited, kernel, user;
    if (!GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user)) return 0.0;
    auto ticks = [](const FILETIME& t) { return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
    return static_cast<double>(ticks(kernel) + ticks(user)) / 10000.0;
}

// The sound system's per-frame work alone: one FFT read per size and the FFT textures' update.
void time_sound_updates(int updates) {
    const double cpu_before = main_thread_cpu_ms();
    const auto begin = std::chrono::steady_clock::now();
    for (int i = 0; i < updates; ++i) g_soundsystem->update();
    const double wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
    std::printf("sound: %d updates, wall %.3f ms, main-thread CPU %.3f ms per update\n", updates, wall / updates,
                (main_thread_cpu_ms() - cpu_before) / updates);
}

double mib(std::int64_t bytes) {
    return static_cast<double>(bytes) / (1024.0 * 1024.0);
}

void report_device_memory() {
    const faulty_d3d11::resource_bytes_t peak = faulty_d3d11::peak_resource_bytes();
    const faulty_d3d11::resource_bytes_t now = faulty_d3d11::live_resource_bytes();
    const faulty_d3d11::shader_counts_t shaders = faulty_d3d11::shaders_made();
    std::printf(
        "memory: live buffers and textures asked for %.1f MiB at the peak (buffers %.1f MiB, %.1f MiB of "
        "them structured; textures %.1f MiB), %.1f MiB after the last frame; %d shader objects made from %d "
        "distinct byte codes\n",
        mib(peak.total()), mib(peak.buffers), mib(peak.structured_buffers), mib(peak.textures), mib(now.total()),
        shaders.objects, shaders.distinct_codes);
}

void report_startup(const startup_phases_t& phases) {
    std::printf("start: records %.1f ms, warm-up frames %.1f ms, pre-warm %.1f ms, GPU drain %.1f ms\n",
                phases.records_ms, phases.warm_up_ms, phases.prewarm_ms, phases.gpu_drain_ms);
}

int run_bench(int argc, char** argv) {
    const char* mode = argc > 1 ? argv[1] : "show";
    const int frames = argc > 2 ? std::max(1, std::atoi(argv[2])) : 300;
    const bool show = std::strcmp(mode, "show") == 0;
    const bool bare = std::strcmp(mode, "bare") == 0;
    const bool sound = std::strcmp(mode, "sound") == 0;
    const bool opening = std::strcmp(mode, "opening") == 0;
    const bool memory = std::strcmp(mode, "memory") == 0;
    if (!show && !bare && !sound && !opening && !memory && std::strcmp(mode, "start") != 0) {
        std::fprintf(stderr, "usage: glimmer_bench show|opening|bare|sound|start|memory [frames [height]]\n");
        return 2;
    }
    // Only here: the other modes time the device as the player has it.
    if (memory) faulty_d3d11::install();
    // The frame size by its height (a preset of "-r"): memory that grows with it is held
    // per frame-sized target, the rest does not depend on the frame.
    const int height = argc > 3 ? std::max(16, std::atoi(argv[3])) : 576;
    const std::wstring options = L"-w -r " + std::to_wstring(height);
    app_t app;
    if (auto started = app.init(GetModuleHandleA(nullptr), options.c_str()); !started) {
        std::fprintf(stderr, "start-up failed: %s\n", started.error().c_str());
        app.shutdown();
        return 1;
    }
    report_startup(app.startup_phases());
    if (show || sound || opening || memory) g_engine->play();
    if (sound) time_sound_updates(frames);
    std::vector<double> ms;
    if (show || bare || opening || memory) {
        for (int i = 0; i < frames; ++i) {
            const auto begin = std::chrono::steady_clock::now();
            if (show || memory) {
                show_frame(show_seconds * i / frames);
            } else if (opening) {
                playing_frame();
            } else {
                bare_frame();
            }
            ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count());
        }
    }
    report(mode, ms);
    if (memory) report_device_memory();
    app.shutdown();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return end_process(run_bench(argc, argv));
}
