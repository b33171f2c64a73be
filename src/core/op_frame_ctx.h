#pragma once

// The record that carries one frame's targets, camera, fades and clock readings from the engine
// down to every operator. Operators receive it by const reference and keep a copy of the last one.

#include "core/camera.h"
#include "core/math_types.h"

#include <cstdint>
#include <memory>

struct render_target_t;  // graphics layer; the graph only passes targets along

struct op_frame_ctx_t {
    render_target_t* target = nullptr;  // not owning: the target the container draws into
    render_target_t* output = nullptr;  // not owning: where the main loop writes the tonemapped picture
    std::shared_ptr<camera_context_t> camera;
    std::shared_ptr<render_target_t> spare_target;
    std::shared_ptr<render_target_t> spare_target_nodepth;
    uint8_t reserved = 0;
    int32_t frame_count = 0;
    int32_t camera_index = 0;
    float dof_focus = 20.0f;
    float dof_focus_range = 10.0f;
    float dof_fade_range = 15.0f;
    float camera_fade = 1.0f;
    float container_fade = 1.0f;
    // Nanoseconds.
    int64_t local_time = 0;
    int64_t engine_time = 0;
    int64_t delta_time = 0;
    int64_t system_time = 0;
    int64_t prev_engine_time = 0;

    // (local, delta, engine, system) in seconds.
    float4 get_time_vector() const {
        return {seconds(local_time), seconds(delta_time), seconds(engine_time), seconds(system_time)};
    }

    // One of the clock readings above in seconds, as every operator and script sees the time.
    static float seconds(int64_t ns) { return static_cast<float>(static_cast<double>(ns) / 1000000000.0); }
};
