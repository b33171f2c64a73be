// One frame of the show as the player draws it, many times over, against the floor it is
// measured by. "sequencer": the frame target bound and cleared, the sequencer's frame of one
// block whose main loop has an empty effect chain (tonemapping, FXAA, the copy into the frame
// target), the frame copied to the window and presented; "sequencer-no-fxaa" the same without
// FXAA. "bare": begin the frame, clear the frame target, copy it to the window, present. Each ends
// with the GPU's work done. Time them as whole processes, paired, with the same frame count and
// size (frames, then width and height, 1280 x 720 when left out; a small size leaves out most of
// what the software rasteriser does under Wine):
//   scripts/with-wine.sh scripts/wine-run.sh build/win/bench/sequencer_bench.exe sequencer 600 64 36
//   scripts/with-wine.sh scripts/wine-run.sh build/win/bench/sequencer_bench.exe bare 600 64 36

#include "bench_gpu_world.h"
#include "core/op_frame_ctx.h"
#include "engine/project_settings.h"
#include "engine/sequencer.h"
#include "ops/op_container.h"
#include "ops/op_mainloop/op_mainloop.h"
#include "process_exit.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>

extern const char* const sequencer_bench_archive;  // sequencer_bench_paths.cpp, made by the build

namespace {

int width = 1280;
int height = 720;

std::shared_ptr<render_target_t> make_target(DXGI_FORMAT colour) {
    return bench_target(width, height, colour, DXGI_FORMAT_R24G8_TYPELESS, texture_flag_stencil);
}

int play(bool with_sequencer, bool fxaa, int frames) {
    auto frame_target = make_target(DXGI_FORMAT_R16G16B16A16_FLOAT);
    auto output = make_target(DXGI_FORMAT_R8G8B8A8_UNORM);
    if (!frame_target || !output) return 1;

    auto container = std::make_shared<op_container_t>("bench");
    std::unique_ptr<sequencer_t> sequencer;
    if (with_sequencer) {
        if (!container->post_init() || !container->create_mainloop()) return 1;
        static_cast<op_mainloop_t&>(*container->mainloop).use_fxaa->set(fxaa);
        sequencer_env_t env;
        env.root = [container] { return container; };
        // No music fades: every frame is drawn straight into the engine's targets.
        static project_settings_t settings;
        settings.music_fade_in = 0.0f;
        settings.music_fade_out = 0.0f;
        env.settings = [] { return &settings; };
        auto made = create_sequencer(std::move(env));
        if (!made) return 1;
        sequencer.reset(*made);
    }

    const float black[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    for (int i = 0; i < frames; ++i) {
        g_graphics->begin_frame();
        if (sequencer) {
            container->begin_frame();
            container->mainloop->begin_frame();
            op_frame_ctx_t ctx;
            ctx.target = frame_target.get();
            ctx.output = output.get();
            ctx.camera = std::make_shared<camera_context_t>();
            ctx.engine_time = static_cast<int64_t>(i) * 16'666'667;
            render_target_scope_t scope({frame_target.get(), g_clear_color});
            g_sequencer_hooks.render(ctx);
        } else {
            g_graphics->clear_render_target(*frame_target, black);
        }
        g_shader_manager->copy_aspect(frame_target.get(), g_graphics->get_backbuffer_target(), &g_clear_color);
        g_graphics->present();
    }
    bench_wait_for_gpu(*frame_target);
    return 0;
}

int run_bench(int argc, char** argv) {
    const std::string kind = argc > 1 ? argv[1] : "bare";
    const int frames = argc > 2 ? std::atoi(argv[2]) : 600;
    if (argc > 4) {
        width = std::max(std::atoi(argv[3]), 8);
        height = std::max(std::atoi(argv[4]), 8);
    }

    bench_gpu_world_t world(sequencer_bench_archive, width, height);
    if (!world.ready()) return 1;
    install_mainloop_gpu_hooks(true);
    const int result = play(kind.starts_with("sequencer"), kind != "sequencer-no-fxaa", frames);
    install_mainloop_gpu_hooks(false);
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    return end_process(run_bench(argc, argv));
}
