// GPU particles on this machine's Direct3D (under Wine: the software rasteriser), frames of
// 1280 x 720: the static particle system simulating, counting and drawing N particles a frame
// (additively, against the frame's depth), or the floor it is measured against: one compute pass
// a frame that only writes the position of each of the same N particles into the same buffer.
// The last frame is read back, so the process ends only when the GPU has done its work. Time it
// as a whole process against the floor with the same particle and frame counts:
//   scripts/with-wine.sh scripts/wine-run.sh build/win/bench/particles_bench.exe static 100000 30
//   scripts/with-wine.sh scripts/wine-run.sh build/win/bench/particles_bench.exe floor 100000 30
// and with a frame count of 0 for what the process costs without frames (start-up, the programs,
// the buffers made once).

#include "bench_gpu_world.h"
#include "core/op_frame_ctx.h"
#include "ops/op_particle_pipeline.h"
#include "ops/op_static_particle_system/op_static_particle_system.h"
#include "process_exit.h"
#include "shader/shader_program.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

extern const char* const particles_bench_archive;  // particles_bench_paths.cpp, made by the build

namespace {

constexpr int width = 1280;
constexpr int height = 720;
const char* const system_meta = "/assets/ops/op_static_particle_system/shader.toml";

std::shared_ptr<op_static_particle_system_t> load_system(int count, deserialize_context_t& ctx,
                                                         std::vector<std::shared_ptr<op_base_t>>& ops) {
    const std::string keys =
        "particle-system-id = \"" + std::string(system_meta) + "\"\nprg-sim = {metafile = \"" + system_meta +
        "\", name = \"sim\"}\nprg-render = {metafile = \"" + system_meta + "\", name = \"render\"}\n" +
        "auto-serializer = [{name = \"particle-count\", type = 2, value = " + std::to_string(count) + "}]\n";
    return std::dynamic_pointer_cast<op_static_particle_system_t>(
        bench_load_operator("static_particle_system", keys, ctx, ops));
}

std::shared_ptr<shader_program_t> load_floor_program() {
    g_shader_manager->begin_shader_program_group({"Floor", {}});
    compile_shader_program_cfg_t cfg;
    cfg.metafile = path_utils::path_t("/assets/ops/op_effects_test/particle_floor.toml");
    cfg.name = "write";
    auto program = g_shader_manager->compile_shader_program(cfg);
    (void)g_shader_manager->end_shader_program_group(false, {});
    if (!program) {
        std::fprintf(stderr, "%s\n", program.error().c_str());
        return nullptr;
    }
    return *program;
}

std::shared_ptr<render_target_t> make_target() {
    return bench_target(width, height, DXGI_FORMAT_R16G16B16A16_FLOAT, DXGI_FORMAT_R24G8_TYPELESS);
}

int run(const std::string& kind, int count, int frames) {
    deserialize_context_t ctx;
    std::vector<std::shared_ptr<op_base_t>> ops;
    auto system = load_system(count, ctx, ops);
    auto target = make_target();
    if (!system || !target) return 1;
    std::shared_ptr<shader_program_t> floor;
    if (kind == "floor") {
        // The same buffer the system draws from, made as the system makes it.
        if (!(floor = load_floor_program()) || !system->resize_particle_buffers(count)) return 1;
    }

    op_frame_ctx_t frame;
    frame.target = target.get();
    frame.camera = std::make_shared<camera_context_t>();
    frame.camera->pos = float3(0.0f, 4.0f, -8.0f);
    const float clear[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    for (int i = 0; i < frames; ++i) {
        g_graphics->begin_frame();
        system->begin_frame();
        g_graphics->get_context()->ClearRenderTargetView(target->color->rtv_.Get(), clear);
        g_graphics->get_context()->ClearDepthStencilView(target->depth->dsv_.Get(), D3D11_CLEAR_DEPTH, 1.0f, 0);
        frame.engine_time = frame.local_time = static_cast<int64_t>(i) * 16'666'667;
        if (floor) {
            ID3D11UnorderedAccessView* views[] = {uav_of(system->particle_buffer.get())};
            bind_compute_views(particle_slot_particles, views);
            floor->update_system_vars(frame);
            floor->set_constant("cbMain", "g_particle_count", op_var_value_t(count));
            dispatch_particles(*floor, count);
            unbind_compute_views(particle_slot_particles, 1);
        } else {
            system->execute_triggered(frame);
        }
    }
    bench_wait_for_gpu(*target);
    return 0;
}

int run_bench(int argc, char** argv) {
    const std::string kind = argc > 1 ? argv[1] : "floor";
    const int count = argc > 2 ? std::atoi(argv[2]) : 100000;
    const int frames = argc > 3 ? std::atoi(argv[3]) : 30;
    if ((kind != "static" && kind != "floor") || count < 1 || count > static_particle_limit || frames < 0) {
        std::fprintf(stderr, "usage: particles_bench static|floor PARTICLES(1..%d) FRAMES\n", static_particle_limit);
        return 2;
    }

    bench_gpu_world_t world(particles_bench_archive, width, height);
    if (!world.ready()) return 1;
    return run(kind, count, frames);
}

}  // namespace

int main(int argc, char** argv) {
    return end_process(run_bench(argc, argv));
}
