// Frame times of the sample production "Glimmer" against a bare loop (run by hand, not a test).
// Both start the player's own services over the production's project and archive (app_t, as the
// player starts), in a 1024 x 576 window, then time each of `frames` frames:
//   glimmer_bench.exe show [frames]   the show at times spread evenly over its length, the
//                                     engine's clock set before each frame (no music: the same
//                                     work at the same times in every run)
//   glimmer_bench.exe bare [frames]   begin the frame, clear the engine's frame target, copy it
//                                     to the back buffer and present: the floor of a frame
//   glimmer_bench.exe start           start-up alone (project load and warm-up), then exit
// Each prints the mean and the 99th percentile of its frame times in milliseconds. Run from the
// build tree under Wine with a display, e.g. paired, one after the other:
//   scripts/with-wine.sh scripts/wine-run.sh build/win/bench/glimmer_bench.exe show 300
//   scripts/with-wine.sh scripts/wine-run.sh build/win/bench/glimmer_bench.exe bare 300

#include "core/app.h"
#include "engine/engine.h"
#include "engine/rocket_manager.h"
#include "engine/soundsystem.h"
#include "graphics/graphics.h"
#include "shader/shader_manager.h"
#include "process_exit.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

void bare_frame() {
    g_graphics->begin_frame();
    const float clear[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    g_graphics->clear_render_target(*g_engine->get_render_target(), clear);
    present_engine_frame();
}

void report(const char* what, std::vector<double> ms) {
    if (ms.empty()) return;
    double sum = 0.0;
    for (double m : ms) sum += m;
    std::sort(ms.begin(), ms.end());
    const std::size_t p99 = std::min(ms.size() - 1, static_cast<std::size_t>(ms.size() * 0.99));
    std::printf("%s: %zu frames, mean %.2f ms, p99 %.2f ms\n", what, ms.size(), sum / ms.size(), ms[p99]);
}

int run_bench(int argc, char** argv) {
    const char* mode = argc > 1 ? argv[1] : "show";
    const int frames = argc > 2 ? std::max(1, std::atoi(argv[2])) : 300;
    const bool show = std::strcmp(mode, "show") == 0;
    const bool bare = std::strcmp(mode, "bare") == 0;
    if (!show && !bare && std::strcmp(mode, "start") != 0) {
        std::fprintf(stderr, "usage: glimmer_bench show|bare|start [frames]\n");
        return 2;
    }
    app_t app;
    if (auto started = app.init(GetModuleHandleA(nullptr), L"-w -r 576"); !started) {
        std::fprintf(stderr, "start-up failed: %s\n", started.error().c_str());
        app.shutdown();
        return 1;
    }
    std::vector<double> ms;
    if (show || bare) {
        for (int i = 0; i < frames; ++i) {
            const auto begin = std::chrono::steady_clock::now();
            if (show) {
                show_frame(show_seconds * i / frames);
            } else {
                bare_frame();
            }
            ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count());
        }
    }
    report(mode, ms);
    app.shutdown();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return end_process(run_bench(argc, argv));
}
