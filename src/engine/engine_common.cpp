/*
 * The engine's playback clock and frame-context builders. engine_clock_t reads the sound system's
 * position while it has a stream, and otherwise a stopwatch on the counter it was given. Seeks go
 * to whichever clock is current, and play, pause and stop forward to the sound system while
 * starting or halting the stopwatch. Both context builders turn seconds into nanosecond fields
 * through seconds_to_ns and give every context the four main targets and a fresh camera.
 */
#include "engine/engine_common.h"

#include "core/seams.h"
#include "engine/engine.h"
#include "sound/soundsystem.h"

#include <cmath>
#include <limits>

engine_t* g_engine = nullptr;
sequencer_hooks_t g_sequencer_hooks;

namespace {

constexpr double prewarm_frame_seconds = 1.0 / 60.0;
constexpr int64_t prewarm_frame_ns = 16'666'666;
// Far beyond any show; the stopwatch's tick arithmetic would overflow past it.
constexpr double max_seek_seconds = 1.0e6;

// Null-checks g_soundsystem, so the stopwatch serves whenever no sound system exists.
bool has_music_clock() {
    return g_soundsystem && g_soundsystem->has_stream();
}

}  // namespace

int64_t seconds_to_ns(double seconds) {
    const double ns = seconds * 1'000'000'000.0;
    // NaN maps to 0 and anything beyond ±9.2e18 ns saturates, because casting an out-of-range
    // double to int64_t is undefined.
    if (std::isnan(ns)) return 0;
    if (ns >= 9.2e18) return std::numeric_limits<int64_t>::max();
    if (ns <= -9.2e18) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(ns);
}

engine_clock_t::engine_clock_t(counter_fn_t counter, int64_t frequency) : counter_(counter), frequency_(frequency) {}

double engine_clock_t::get_time() {
    if (has_music_clock()) return g_soundsystem->get_position();
    // Ticks become whole microseconds, then float seconds: 1.5e9 ticks at 10^9 per second give
    // 1500000 µs, then 1.5 s.
    const int64_t ticks = stopwatch_.elapsed_ticks_at(counter_());
    const auto microseconds =
        static_cast<int64_t>(static_cast<double>(ticks) * 1'000'000.0 / static_cast<double>(frequency_));
    // Float resolution on purpose: the show's times were authored against this clock.
    return static_cast<double>(static_cast<float>(microseconds) / 1'000'000.0f);
}

void engine_clock_t::seek(double seconds) {
    // The negated test also sends NaN to 0.
    if (!(seconds > 0.0)) seconds = 0.0;
    if (seconds > max_seek_seconds) seconds = max_seek_seconds;
    if (has_music_clock()) {
        g_soundsystem->seek(seconds);
        return;
    }
    // Sets pending_offset so that the next read equals the target. At 10^9 ticks per second,
    // seeking to 2 s with 5e9 accumulated gives -5e9 + 2e9 = -3e9, and the read returns 2e9 plus
    // any ticks run since.
    const auto negative_microseconds = static_cast<int64_t>(seconds * -1'000'000.0);
    const int64_t product = negative_microseconds * frequency_;
    stopwatch_.pending_offset =
        -stopwatch_.accumulated - static_cast<int64_t>(static_cast<double>(product) / 1'000'000.0);
}

void engine_clock_t::play() {
    if (playing_) return;
    if (g_soundsystem) g_soundsystem->play();
    // Only a stopped watch takes a new reference reading, so the time before play is not counted.
    if (!(stopwatch_.flags & stopwatch_t::running)) {
        stopwatch_.last_counter = counter_();
        stopwatch_.flags |= stopwatch_t::running;
    }
    playing_ = true;
}

void engine_clock_t::pause() {
    if (!playing_) return;
    if (g_soundsystem) g_soundsystem->pause();
    halt();
}

void engine_clock_t::stop() {
    if (!playing_) return;
    if (g_soundsystem) g_soundsystem->stop();
    halt();
}

// The ticks up to the last reading stay; the time run since it is not added.
void engine_clock_t::halt() {
    stopwatch_.flags &= ~stopwatch_t::running;
    playing_ = false;
}

namespace {

op_frame_ctx_t make_ctx(const main_targets_t& targets) {
    op_frame_ctx_t ctx;
    ctx.target = targets.target.get();
    ctx.output = targets.output.get();
    ctx.camera = std::make_shared<camera_context_t>();
    ctx.spare_target = targets.spare_target;
    ctx.spare_target_nodepth = targets.spare_target_nodepth;
    return ctx;
}

}  // namespace

op_frame_ctx_t make_frame_ctx(const main_targets_t& targets, int32_t frame_count, double time, double prev_time,
                              double system_time) {
    op_frame_ctx_t ctx = make_ctx(targets);
    ctx.frame_count = frame_count;
    ctx.engine_time = seconds_to_ns(time);
    // A backward seek gives a delta of 0 instead of a negative one.
    ctx.delta_time = seconds_to_ns(time - prev_time > 0.0 ? time - prev_time : 0.0);
    ctx.system_time = seconds_to_ns(system_time);
    ctx.prev_engine_time = seconds_to_ns(prev_time);
    return ctx;
}

op_frame_ctx_t make_prewarm_ctx(const main_targets_t& targets, int64_t block_start, double& time) {
    time = static_cast<double>(block_start) / 1'000'000'000.0;
    // A block at 0 is rendered at 1/60 s, so prev_engine_time lands at 0 instead of below it. A
    // block at 2.5e9 ns gives 2.5 s and frame 150.
    if (time == 0.0) time = prewarm_frame_seconds;
    op_frame_ctx_t ctx = make_ctx(targets);
    ctx.frame_count = trunc_to_i32_sat(time * 60.0);
    ctx.engine_time = seconds_to_ns(time);
    ctx.delta_time = prewarm_frame_ns;
    ctx.system_time = ctx.engine_time;
    ctx.prev_engine_time = ctx.engine_time - prewarm_frame_ns;
    return ctx;
}

int2_t<int> resolution_preset_size(int preset) {
    switch (preset) {
        case 1:
            return {1024, 576};
        case 2:
            return {1280, 720};
        case 3:
            return {1920, 1080};
        case 4:
            return {2560, 1440};
        case 5:
            return {3840, 2160};
        default:
            return {-1, -1};
    }
}
