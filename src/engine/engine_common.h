#pragma once

// The engine's platform-free parts: the clock and the frame contexts it builds.

#include "core/op_frame_ctx.h"
#include "core/utils.h"

#include <cstdint>
#include <memory>

struct render_target_t;

// Seconds to the frame context's nanoseconds: times 10^9, truncated.
int64_t seconds_to_ns(double seconds);

// The playback clock: the music position while the sound system (g_soundsystem) has a stream,
// else a stopwatch with float resolution. play, pause and stop act on a change of state only.
class engine_clock_t {
public:
    // The counter the stopwatch reads; tests drive it by hand.
    using counter_fn_t = int64_t (*)();

    explicit engine_clock_t(counter_fn_t counter = read_performance_counter,
                            int64_t frequency = read_performance_frequency());

    double get_time();
    void seek(double seconds);
    void play();
    void pause();
    void stop();
    bool is_playing() const { return playing_; }

private:
    void halt();

    counter_fn_t counter_;
    int64_t frequency_;
    stopwatch_t stopwatch_;
    bool playing_ = false;
};

// The engine's four main targets, which every frame context carries.
struct main_targets_t {
    std::shared_ptr<render_target_t> target;
    std::shared_ptr<render_target_t> output;
    std::shared_ptr<render_target_t> spare_target;
    std::shared_ptr<render_target_t> spare_target_nodepth;
};

// The context of a played frame at engine time `time` (seconds) after a frame at `prev_time`,
// with a fresh default camera; the delta is never negative.
op_frame_ctx_t make_frame_ctx(const main_targets_t& targets, int32_t frame_count, double time, double prev_time,
                              double system_time);

// The context of the pre-warm frame of a block starting at `block_start` (ns): rendered at the
// block's start, or at 1/60 s for a block at 0, as one 60 Hz frame after the previous one.
// `time` receives that time in seconds.
op_frame_ctx_t make_prewarm_ctx(const main_targets_t& targets, int64_t block_start, double& time);
