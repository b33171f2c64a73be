// One effect operator drawing frames of 1280 x 720 (or the size given third, e.g. 1024x576) on
// this machine's Direct3D (under Wine: the software rasteriser), or the floor it is measured
// against: a plain full-screen copy of the frame of the same size. Every frame first draws the
// same picture into the frame target; the last frame is read back, so the process ends only when
// the GPU has done its work. Time it as a whole process against the floor with the same frame
// count:
//   scripts/with-wine.sh scripts/wine-run.sh build/win/bench/effects_bench.exe bloom 60
//   scripts/with-wine.sh scripts/wine-run.sh build/win/bench/effects_bench.exe copy 60
// Kinds: bloom, radial_blur, depth_of_field, volumetric, streaks, greets, intro, shader, fluid, copy.
// The fluid's floor is one full-screen compute pass a frame instead of its step: its own "clear"
// over one grid buffer of the frame's size (kind fluid_floor; the fluid is loaded as for fluid).

#include "bench_gpu_world.h"
#include "ops/op_fluid/op_fluid.h"
#include "process_exit.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

extern const char* const effects_bench_archive;  // effects_bench_paths.cpp, made by the build

namespace {

int width = 1280;
int height = 720;

std::string program(const std::string& key, const std::string& metafile, const std::string& name) {
    return key + " = {metafile = \"" + metafile + "\", name = \"" + name + "\"}\n";
}

// The operator's record with its programs at the values of their metadata.
std::string own_keys(const std::string& kind) {
    if (kind == "radial_blur") return program("prg", "/assets/ops/op_radial_blur/shader.toml", "volumetric");
    if (kind == "depth_of_field")
        return program("prg-dof-main", "/assets/ops/op_depth_of_field/shaders.toml", "dof-main");
    if (kind == "volumetric") return program("prg-smokey", "/assets/ops/op_volumetric/shaders.toml", "smokey");
    if (kind == "bloom") {
        const std::string meta = "/assets/ops/op_bloom/shaders.toml";
        return program("prg-prefilter", meta, "pre-filter") +
               program("prg-emissive-texture", meta, "emissive-texture") +
               program("prg-downsample", meta, "downsample") + program("prg-upsample", meta, "upsample");
    }
    if (kind == "streaks") {
        const std::string meta = "/assets/ops/op_streaks/shaders.toml";
        return program("prg-prefilter", meta, "pre-filter") + program("prg-downsample", meta, "downsample") +
               program("prg-upsample", meta, "upsample") + program("prg-combine", meta, "combine");
    }
    if (kind == "shader") {
        return "metafile = \"/assets/ops/op_effects_test/shader_op_post.toml\"\ndisplayname = \"invert\"\n";
    }
    return {};
}

std::shared_ptr<render_target_t> make_target(DXGI_FORMAT depth) {
    return bench_target(width, height, DXGI_FORMAT_R16G16B16A16_FLOAT, depth);
}

// Stripes, a soft gradient and a few bright dots: something for every effect to work on.
std::shared_ptr<texture2d_t> make_picture() {
    std::vector<float> texels(static_cast<std::size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            float* t = &texels[(static_cast<std::size_t>(y) * width + x) * 4];
            const bool bright = (x % 160 == 80) && (y % 120 == 60);
            const float stripe = ((x / 16) % 2) ? 0.6f : 0.1f;
            t[0] = bright ? 8.0f : stripe * y / height;
            t[1] = bright ? 8.0f : 0.2f;
            t[2] = bright ? 8.0f : 0.3f * x / width;
            t[3] = x < width / 2 ? 20.0f : 80.0f;  // distances for the depth of field
        }
    }
    return create_float_texture(width, height, texels.data()).value_or(nullptr);
}

int run_bench(int argc, char** argv) {
    const std::string kind = argc > 1 ? argv[1] : "copy";
    const int frames = argc > 2 ? std::atoi(argv[2]) : 30;
    if (argc > 3 && std::sscanf(argv[3], "%dx%d", &width, &height) != 2) {
        std::fprintf(stderr, "size %s: give it as WIDTHxHEIGHT\n", argv[3]);
        return 2;
    }
    const bool fluid_floor = kind == "fluid_floor";
    const std::string loaded_kind = fluid_floor ? "fluid" : kind;

    bench_gpu_world_t world(effects_bench_archive, width, height);
    if (!world.ready()) return 1;

    int result = 0;
    {
        deserialize_context_t ctx;
        std::vector<std::shared_ptr<op_base_t>> ops;
        std::shared_ptr<op_base_t> op;
        if (kind != "copy" && !(op = bench_load_operator(loaded_kind, own_keys(loaded_kind), ctx, ops))) result = 1;
        auto fluid = std::dynamic_pointer_cast<op_fluid_t>(op);
        if (fluid_floor && (!fluid || !fluid->resize_grid({width, height}))) result = 1;
        auto target = make_target(DXGI_FORMAT_R24G8_TYPELESS);
        auto floor_target = make_target(DXGI_FORMAT_UNKNOWN);
        auto picture = make_picture();
        if (!target || !floor_target || !picture) result = 1;

        op_frame_ctx_t frame;
        frame.target = target.get();
        frame.camera = std::make_shared<camera_context_t>();
        for (int i = 0; result == 0 && i < frames; ++i) {
            g_graphics->begin_frame();
            if (op) op->begin_frame();
            g_shader_manager->copy(picture.get(), target.get(), 1.0f);
            frame.engine_time = frame.local_time = static_cast<int64_t>(i) * 16'666'667;
            frame.delta_time = i > 0 ? 16'666'667 : 0;
            if (fluid_floor) {
                fluid->clear_buffer({width, height}, fluid->velocity->uav.Get());
            } else if (op) {
                op->execute_triggered(frame);
            } else {
                g_shader_manager->copy(target->color.get(), floor_target.get(), 1.0f);
            }
        }
        if (result == 0) bench_wait_for_gpu(*target);
        ops.clear();
    }

    return result;
}

}  // namespace

int main(int argc, char** argv) {
    return end_process(run_bench(argc, argv));
}
