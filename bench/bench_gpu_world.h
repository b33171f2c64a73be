#pragma once

// What the GPU benchmarks share: the tests' GPU world over one data archive, with a shader
// manager, the effect operators' factory and an engine resolution of the frame size; targets of
// the frame size; and a wait for the GPU at the end of a run, so that a timed process ends only
// when its frames are done.

#include "core/serializer_toml.h"
#include "gpu_world.h"
#include "graphics/graphics.h"
#include "ops/deserialize_context.h"
#include "ops/op_base.h"
#include "ops/op_effects.h"
#include "shader/shader_manager.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

class bench_gpu_world_t {
public:
    // Says on stderr what failed; ready() tells whether everything started.
    bench_gpu_world_t(const char* archive, int width, int height) {
        auto started = world_.start(archive, {.width = width,
                                              .height = height,
                                              .window_flags = window_flag_windowed,
                                              .shader_manager = true,
                                              .effect_operators = true,
                                              .engine_resolution = true});
        if (!started) std::fprintf(stderr, "%s\n", started.error().c_str());
        ready_ = started.has_value();
    }

    bool ready() const { return ready_; }

private:
    gpu_world_t world_;
    bool ready_ = false;
};

// A target of the benchmark's frame size; null, with the error on stderr, when it cannot be made.
inline std::shared_ptr<render_target_t> bench_target(int width, int height, DXGI_FORMAT colour, DXGI_FORMAT depth,
                                                     unsigned depth_flags = texture_flag_srv | texture_flag_stencil) {
    auto target = create_target(width, height, colour, depth, depth_flags);
    if (!target) std::fprintf(stderr, "%s\n", target.error().c_str());
    return target.value_or(nullptr);
}

// The one operator "bench" of project type `type_name` with the record keys `keys` (TOML, one
// per line), read as the project loader reads a graph; null, with the error on stderr, when it
// does not load.
inline std::shared_ptr<op_base_t> bench_load_operator(const std::string& type_name, const std::string& keys,
                                                      deserialize_context_t& ctx,
                                                      std::vector<std::shared_ptr<op_base_t>>& ops) {
    const std::string text = "[[ops]]\nop-id = {id = 0x80000001, type-name = \"" + type_name +
                             "\", class-name = \"op_" + type_name + "\", name = \"bench\"}\nname = \"bench\"\n" + keys;
    auto root = serial::toml_parse_string(text);
    if (!root || !*root) return nullptr;
    const progress_callback_t no_progress;
    if (auto read = datamodel_read_graph(ctx, **root, ops, &no_progress); !read) {
        std::fprintf(stderr, "%s\n", read.error().c_str());
        return nullptr;
    }
    return ops.empty() ? nullptr : ops.front();
}

// Copies one texel of the target to the CPU: the GPU has finished every frame before it.
inline void bench_wait_for_gpu(const render_target_t& target) {
    D3D11_TEXTURE2D_DESC desc = target.color->texture_desc_;
    desc.Width = 1;
    desc.Height = 1;
    desc.MipLevels = 1;
    desc.Usage = D3D11_USAGE_STAGING;
    desc.BindFlags = 0;
    desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    desc.MiscFlags = 0;
    Microsoft::WRL::ComPtr<ID3D11Texture2D> staging;
    if (FAILED(g_graphics->get_device()->CreateTexture2D(&desc, nullptr, staging.GetAddressOf()))) return;
    const D3D11_BOX box{0, 0, 0, 1, 1, 1};
    g_graphics->get_context()->CopySubresourceRegion(staging.Get(), 0, 0, 0, 0, target.color->texture_.Get(), 0, &box);
    D3D11_MAPPED_SUBRESOURCE mapped{};
    if (SUCCEEDED(g_graphics->get_context()->Map(staging.Get(), 0, D3D11_MAP_READ, 0, &mapped))) {
        g_graphics->get_context()->Unmap(staging.Get(), 0);
    }
}
