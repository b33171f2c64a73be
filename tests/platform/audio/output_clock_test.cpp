#include "audio/output_clock.h"

#include <gtest/gtest.h>

namespace {

constexpr int64_t frequency = 10'000'000;  // the counter's ticks per second
constexpr int64_t ms = frequency / 1000;

TEST(output_clock, ticks_become_whole_frames_exactly) {
    EXPECT_EQ(audio::ticks_to_frames(frequency, 44100, frequency), 44100u);
    EXPECT_EQ(audio::ticks_to_frames(frequency - 1, 44100, frequency), 44099u);
    EXPECT_EQ(audio::ticks_to_frames(-5, 44100, frequency), 0u);
    // A year of ticks at 384 kHz: the product would overflow 64 bits.
    const int64_t year = frequency * 3600 * 24 * 365;
    EXPECT_EQ(audio::ticks_to_frames(year, 384000, frequency), uint64_t{384000} * 3600 * 24 * 365);
    EXPECT_EQ(audio::ticks_to_frames(frequency, 44100, 0), 0u);
}

TEST(output_clock, pacing_clock_runs_only_while_started) {
    audio::pacing_clock_t clock(48000, frequency);
    EXPECT_EQ(clock.frames(100 * ms), 0u);
    clock.start(100 * ms);
    EXPECT_EQ(clock.frames(350 * ms), 12000u);
    clock.halt(350 * ms);
    EXPECT_EQ(clock.frames(900 * ms), 12000u);
    clock.start(1000 * ms);
    clock.start(1100 * ms);  // starting twice keeps the first start
    EXPECT_EQ(clock.frames(1250 * ms), 24000u);
    // A counter that seems to go backwards adds nothing.
    EXPECT_EQ(clock.frames(900 * ms), 12000u);
}

TEST(output_clock, smoother_fills_in_between_device_steps) {
    // The device reports 441 frames (10 ms) at a time.
    audio::position_smoother_t smoother(44100, frequency);
    smoother.resume(0);
    EXPECT_EQ(smoother.estimate(5 * ms), 0u);  // no step seen yet: nothing to run on with
    smoother.observe(441, 10 * ms);
    EXPECT_EQ(smoother.estimate(10 * ms), 441u);
    smoother.observe(882, 20 * ms);
    EXPECT_EQ(smoother.estimate(24 * ms), 882u + 176u);
    // At most one step past the last reading, however late the next one is.
    EXPECT_EQ(smoother.estimate(45 * ms), 882u + 441u);
    // A reading behind what was reported never takes the position back.
    smoother.observe(1200, 46 * ms);
    EXPECT_EQ(smoother.estimate(46 * ms), 1323u);
    EXPECT_EQ(smoother.estimate(50 * ms), 1200u + 176u);

    // Halted: the position stands, and time spent halted is not played.
    smoother.halt(50 * ms);
    EXPECT_EQ(smoother.estimate(500 * ms), 1376u);
    smoother.resume(1000 * ms);
    EXPECT_EQ(smoother.estimate(1001 * ms), 1376u);
    smoother.observe(1641, 1010 * ms);
    EXPECT_EQ(smoother.estimate(1010 * ms), 1641u);
}

}  // namespace
