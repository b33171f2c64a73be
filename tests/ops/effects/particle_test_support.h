#pragma once

// Helpers of the particle operators' tests: stored settings for a record, read-back of the
// operators' GPU buffers, a spectrum of the test's, counts of lit pixels, and what a frame left
// bound.

#include "core/seams.h"
#include "effects_harness.h"
#include "graphics/graphics.h"

#include <fmt/format.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace effects_test {

// A stored setting of an operator record: its key, var type and TOML value.
struct stored_setting_t {
    std::string key;
    int type;
    std::string value;
};

inline std::string stored(const std::vector<stored_setting_t>& settings) {
    std::string list;
    for (const stored_setting_t& s : settings) {
        list +=
            fmt::format("{}{{name = \"{}\", type = {}, value = {}}}", list.empty() ? "" : ", ", s.key, s.type, s.value);
    }
    return "auto-serializer = [" + list + "]\n";
}

// A graph of one operator of type T, loaded from a snippet.
template <typename T>
struct op_world_t {
    std::unique_ptr<graph_t> graph;
    std::shared_ptr<T> op;
};

// Loads the one operator `name` of project type `type_name` with the record keys `keys` makes
// (the project hands out the program records' ids); a load that fails fails the test.
template <typename T>
op_world_t<T> load_one(const std::string& type_name, const std::string& name,
                       const std::function<std::string(project_t&)>& keys) {
    project_t project;
    project.op(type_name, name, keys(project));
    auto graph = load(project);
    EXPECT_TRUE(graph) << graph.error();
    if (!graph) return {};
    op_world_t<T> world{std::move(*graph), nullptr};
    world.op = world.graph->template get<T>(name);
    EXPECT_NE(world.op, nullptr);
    return world;
}

// The program records a particle operator of `metafile` needs with it.
inline std::string particle_records(project_t& project, const std::string& metafile) {
    return "particle-system-id = \"" + metafile + "\"\nprg-blarticle = " + project.program(metafile, "particle") +
           "\nprg-sim = " + project.program(metafile, "sim") + "\n";
}

// A change to a particle operator and what it makes the next frame do: start the particles over
// (their step count goes back to 1) or not, and the capacity it leaves.
struct restart_step_t {
    const char* what;
    std::function<void()> change;
    bool restarts;
    int capacity;
};

// Runs one frame after each change. `steps_of` reads a particle's simulation steps, `capacity`
// the operator's capacity; `more` checks the frame further.
inline void check_restarts(graph_t& graph, const std::string& first, frame_t& frame,
                           std::span<const restart_step_t> changes, const std::function<uint32_t()>& steps_of,
                           const std::function<int()>& capacity,
                           const std::function<void(const restart_step_t&)>& more = {}) {
    for (const restart_step_t& step : changes) {
        const uint32_t before = steps_of();
        step.change();
        frame.run(graph, first);
        EXPECT_EQ(capacity(), step.capacity) << step.what;
        EXPECT_EQ(steps_of(), step.restarts ? 1u : before + 1) << step.what;
        if (more) more(step);
    }
}

inline std::vector<uint8_t> read_bytes(ID3D11Buffer* buffer) {
    return read_buffer(g_graphics->get_device(), g_graphics->get_context(), buffer);
}

// The elements of a buffer as records of T (as many whole ones as it holds).
template <typename T>
std::vector<T> read_records(ID3D11Buffer* buffer) {
    const std::vector<uint8_t> bytes = read_bytes(buffer);
    std::vector<T> records(bytes.size() / sizeof(T));
    if (!records.empty()) std::memcpy(records.data(), bytes.data(), records.size() * sizeof(T));
    return records;
}

// While it lives, the engine resolution (which sizes the particle bins) and the cameras' aspect
// ratio are those of a screenshot.
class shot_resolution_t {
public:
    shot_resolution_t() : saved_aspect_(g_camera_aspect_provider) {
        set_engine_resolution_source([] { return int2_t<int>(shot_width, shot_height); });
        g_camera_aspect_provider = [] { return static_cast<float>(shot_width) / static_cast<float>(shot_height); };
    }
    ~shot_resolution_t() {
        set_engine_resolution_source([] { return int2_t<int>(frame_width, frame_height); });
        g_camera_aspect_provider = saved_aspect_;
    }
    shot_resolution_t(const shot_resolution_t&) = delete;
    shot_resolution_t& operator=(const shot_resolution_t&) = delete;

private:
    camera_aspect_provider_t saved_aspect_;
};

// Pixels whose red channel is above half.
inline int lit_pixels(const image_t& image) {
    int lit = 0;
    for (const float4& pixel : image.pixels) lit += pixel.x > 0.5f ? 1 : 0;
    return lit;
}

// While it lives, the sound system's 128-bin spectrum is a texture of the test's: 128 x 100
// float4 texels (x raw, y slow, z fast), `loud` texels of row 0 at the level given.
class test_spectrum_t {
public:
    explicit test_spectrum_t(const std::vector<std::pair<int, float>>& loud) {
        std::vector<float4> texels(128 * 100, float4(0.0f, 0.0f, 0.0f, 0.0f));
        for (const auto& [bin, level] : loud)
            texels[static_cast<std::size_t>(bin)] = float4(level, level, level, level);
        texture_ = make_float_texture(128, 100, texels);
        ID3D11ShaderResourceView* view = texture_ ? texture_->srv_.Get() : nullptr;
        g_shader_system_textures.fft_view = [view](int index) { return index == 0 ? view : nullptr; };
    }
    ~test_spectrum_t() { g_shader_system_textures.fft_view = nullptr; }
    test_spectrum_t(const test_spectrum_t&) = delete;
    test_spectrum_t& operator=(const test_spectrum_t&) = delete;

private:
    std::shared_ptr<texture2d_t> texture_;
};

// What is bound after an operator ran: the unordered-access views of the compute stage (slots 1
// to 8) and of the output merger (slots 1 to 7) that are not empty.
inline int bound_particle_views() {
    ID3D11DeviceContext1* context = g_graphics->get_context();
    ID3D11UnorderedAccessView* compute[8] = {};
    context->CSGetUnorderedAccessViews(1, 8, compute);
    ID3D11UnorderedAccessView* output[7] = {};
    ID3D11RenderTargetView* target = nullptr;
    context->OMGetRenderTargetsAndUnorderedAccessViews(1, &target, nullptr, 1, 7, output);
    int bound = 0;
    for (ID3D11UnorderedAccessView* view : compute) {
        if (view) {
            ++bound;
            view->Release();
        }
    }
    for (ID3D11UnorderedAccessView* view : output) {
        if (view) {
            ++bound;
            view->Release();
        }
    }
    if (target) target->Release();
    return bound;
}

// The render-target view bound at slot 0, without a reference.
inline ID3D11RenderTargetView* bound_target() {
    ID3D11RenderTargetView* target = nullptr;
    g_graphics->get_context()->OMGetRenderTargets(1, &target, nullptr);
    if (target) target->Release();
    return target;
}

}  // namespace effects_test
