/*
 * Checks the engine clock against a performance counter that the tests move by hand, and against a
 * fake sound system whose play, pause, stop and seek calls are counted. Without a stream the clock
 * is a stopwatch over the counter. While a stream is loaded, it reports the fake's position and
 * forwards clamped seeks to it. Also covers how frame contexts turn second-based times into
 * nanoseconds for played and pre-warm frames, the defaults and copying of a frame context, and the
 * resolution preset table.
 */
#include "engine/engine_common.h"

#include "engine/engine.h"
#include "engine/fake_soundsystem.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>

namespace {

// A performance counter the test moves by hand, at a million ticks per second.
int64_t fake_counter = 0;
// The clock reads its ticks through this function rather than a hardware counter, so a test moves
// time only by changing fake_counter.
int64_t read_fake_counter() {
    return fake_counter;
}
constexpr int64_t ticks_per_second = 1'000'000;

// `sound` is declared before `clock`, so the fake is constructed first and destroyed last. The
// clock is never handed the fake, yet its calls show up in the fake's counters.
struct engine_clock_test : ::testing::Test {
    // Starting the counter at 5 s rather than 0 shows that the clock measures from play, not from
    // the counter's origin.
    void SetUp() override { fake_counter = 5'000'000; }
    fake_soundsystem_t sound;
    engine_clock_t clock{read_fake_counter, ticks_per_second};
};

// The 3 s before play and the 4 s while paused are not counted, so the stopwatch shows 2 + 0.5 =
// 2.5 s.
TEST_F(engine_clock_test, the_stopwatch_runs_only_while_playing) {
    fake_counter += 3 * ticks_per_second;
    EXPECT_EQ(clock.get_time(), 0.0);
    clock.play();
    fake_counter += 2 * ticks_per_second;
    EXPECT_DOUBLE_EQ(clock.get_time(), 2.0);
    clock.pause();
    fake_counter += 4 * ticks_per_second;
    EXPECT_DOUBLE_EQ(clock.get_time(), 2.0);
    clock.play();
    fake_counter += ticks_per_second / 2;
    EXPECT_DOUBLE_EQ(clock.get_time(), 2.5);
}

// Pausing keeps the ticks up to the last reading; the time run since is not added.
TEST_F(engine_clock_test, pause_drops_the_time_since_the_last_reading) {
    clock.play();
    fake_counter += ticks_per_second;
    EXPECT_DOUBLE_EQ(clock.get_time(), 1.0);
    fake_counter += ticks_per_second / 4;
    clock.pause();
    EXPECT_DOUBLE_EQ(clock.get_time(), 1.0);
}

// 100.00000762939453 is 100 + 2^-17, the float step just above 100. Floats between 64 and 128 are
// spaced 2^-17 apart, so 100.000007 s cannot be held exactly.
TEST_F(engine_clock_test, the_stopwatch_has_float_resolution) {
    clock.play();
    fake_counter += 100'000'007;
    // 100,000,007 microseconds as a float is 100,000,008.
    EXPECT_EQ(clock.get_time(), 100.00000762939453);
}

// Every negative target and NaN clamp to 0. With no stream loaded, no seek reaches the sound
// system.
TEST_F(engine_clock_test, seeks_clamp_at_zero) {
    struct case_t {
        double to;
        double expected;
    };
    const case_t cases[] = {{-5.0, 0.0}, {2.5, 2.5}, {0.0, 0.0}, {std::nan(""), 0.0}, {-1.0, 0.0}, {170.25, 170.25}};
    fake_counter += 7 * ticks_per_second;
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.to);
        clock.seek(c.to);
        EXPECT_DOUBLE_EQ(clock.get_time(), c.expected);
    }
    EXPECT_TRUE(sound.seeks.empty());
}

// The seek counts from the clock's last reading, which the frame loop takes every frame.
TEST_F(engine_clock_test, a_seek_while_playing_adds_the_time_run_since_the_last_reading) {
    // 1 s was read, the seek sets 2.5 s, and the next 0.25 s of ticks is added: 2.75 s.
    clock.play();
    fake_counter += ticks_per_second;
    EXPECT_DOUBLE_EQ(clock.get_time(), 1.0);
    clock.seek(2.5);
    fake_counter += ticks_per_second / 4;
    EXPECT_DOUBLE_EQ(clock.get_time(), 2.75);
}

// The 9 s of counter ticks are ignored in favour of the stream's position. The seek to -3 is
// clamped to 0 before it is forwarded.
TEST_F(engine_clock_test, the_music_position_is_the_clock_while_a_stream_is_loaded) {
    sound.stream = true;
    sound.position = 42.125;
    clock.play();
    fake_counter += 9 * ticks_per_second;
    EXPECT_EQ(clock.get_time(), 42.125);
    clock.seek(-3.0);
    clock.seek(12.0);
    EXPECT_EQ(sound.seeks, (std::vector<double>{0.0, 12.0}));
}

// Pause and stop while stopped reach nothing, and a second play or pause is dropped. A stop from
// paused does not reach the sound system's stop; only the stop after a fresh play does.
TEST_F(engine_clock_test, play_pause_and_stop_act_on_a_change_of_state_only) {
    clock.pause();
    clock.stop();
    EXPECT_EQ(sound.pauses + sound.stops, 0);
    clock.play();
    clock.play();
    EXPECT_EQ(sound.plays, 1);
    EXPECT_TRUE(clock.is_playing());
    clock.pause();
    clock.pause();
    EXPECT_EQ(sound.pauses, 1);
    clock.stop();
    EXPECT_EQ(sound.stops, 0);
    clock.play();
    clock.stop();
    clock.stop();
    EXPECT_EQ(sound.stops, 1);
    EXPECT_FALSE(clock.is_playing());
}

TEST(engine_frame, a_played_frame_carries_the_clock_in_nanoseconds) {
    // Stand-ins for the targets: the context only hands them on.
    auto owner = std::make_shared<std::array<int, 4>>();
    // The aliasing shared_ptr points into an int array, so no GPU target is made. The pointers are
    // only compared, never dereferenced.
    auto stand_in = [&](int i) {
        return std::shared_ptr<render_target_t>(owner, reinterpret_cast<render_target_t*>(&(*owner)[i]));
    };
    const main_targets_t targets{stand_in(0), stand_in(1), stand_in(2), stand_in(3)};
    // The times are 2.5 s now, 2.25 s before and 10.125 s system time, so the delta is 0.25 s =
    // 250,000,000 ns.
    const op_frame_ctx_t ctx = make_frame_ctx(targets, 7, 2.5, 2.25, 10.125);
    EXPECT_EQ(ctx.target, targets.target.get());
    EXPECT_EQ(ctx.output, targets.output.get());
    EXPECT_EQ(ctx.spare_target, targets.spare_target);
    EXPECT_EQ(ctx.spare_target_nodepth, targets.spare_target_nodepth);
    EXPECT_EQ(ctx.frame_count, 7);
    EXPECT_EQ(ctx.engine_time, 2'500'000'000);
    EXPECT_EQ(ctx.delta_time, 250'000'000);
    EXPECT_EQ(ctx.prev_engine_time, 2'250'000'000);
    EXPECT_EQ(ctx.system_time, 10'125'000'000);
    EXPECT_EQ(ctx.local_time, 0);
    EXPECT_EQ(ctx.camera_index, 0);

    // Time never runs backwards for an operator: a seek back gives a delta of 0.
    EXPECT_EQ(make_frame_ctx(targets, 0, 1.0, 3.0, 0.0).delta_time, 0);
    // Warm-up frames before play: time 0 after time 0.
    EXPECT_EQ(make_frame_ctx(targets, 0, 0.0, 0.0, 0.0).delta_time, 0);
    // Truncated, not rounded.
    EXPECT_EQ(make_frame_ctx(targets, 0, 1e-9 * 0.999, 0.0, 0.0).engine_time, 0);
}

// The first frame's camera is moved, and the second still gets the default position. Each context
// therefore owns a new camera rather than sharing one.
TEST(engine_frame, every_frame_gets_a_fresh_default_camera) {
    main_targets_t targets;
    const op_frame_ctx_t first = make_frame_ctx(targets, 0, 0.0, 0.0, 0.0);
    first.camera->pos = {1.0f, 2.0f, 3.0f};
    const op_frame_ctx_t second = make_frame_ctx(targets, 1, 0.0, 0.0, 0.0);
    ASSERT_TRUE(second.camera);
    EXPECT_NE(first.camera, second.camera);
    EXPECT_EQ(second.camera->pos, float3(0.0f, 0.0f, -10.0f));
    EXPECT_FLOAT_EQ(second.camera->fov, 1.0471976f);
}

TEST(engine_frame, pre_warm_frames_sit_one_60_hz_frame_after_the_last) {
    struct case_t {
        int64_t block_start;
        int64_t engine_time;
        int32_t frame_count;
        double time;
    };
    // A block starting at 0 is placed one frame in, at 16,666,666 ns (1e9 / 60, truncated), and
    // 12.5 s gives frame 750 = 12.5 * 60. A block at 1 ms is used as it stands and gives frame 0,
    // because 0.06 frames truncates.
    const case_t cases[] = {
        {0, 16'666'666, 1, 1.0 / 60.0},
        {12'500'000'000, 12'500'000'000, 750, 12.5},
        {1'000'000, 1'000'000, 0, 0.001},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.block_start);
        double time = -1.0;
        const op_frame_ctx_t ctx = make_prewarm_ctx(main_targets_t{}, c.block_start, time);
        EXPECT_EQ(ctx.engine_time, c.engine_time);
        EXPECT_EQ(ctx.frame_count, c.frame_count);
        EXPECT_EQ(ctx.delta_time, 16'666'666);
        EXPECT_EQ(ctx.system_time, c.engine_time);
        EXPECT_EQ(ctx.prev_engine_time, c.engine_time - 16'666'666);
        EXPECT_DOUBLE_EQ(time, c.time);
        EXPECT_TRUE(ctx.camera);
    }
}

// The copy shares the camera through its shared_ptr. A change made through the original shows in
// the copy, and the camera outlives the original. The time vector holds local, delta, engine and
// system times in seconds.
TEST(frame_ctx, defaults_copies_and_time_vector) {
    const op_frame_ctx_t defaults;
    EXPECT_EQ(defaults.camera_fade, 1.0f);
    EXPECT_EQ(defaults.container_fade, 1.0f);
    EXPECT_EQ(defaults.dof_focus, 20.0f);
    EXPECT_EQ(defaults.dof_focus_range, 10.0f);
    EXPECT_EQ(defaults.dof_fade_range, 15.0f);

    auto original = std::make_unique<op_frame_ctx_t>();
    original->camera = std::make_shared<camera_context_t>();
    original->local_time = 1'500'000'000;
    original->delta_time = 16'000'000;
    original->engine_time = 2'000'000'000;
    original->system_time = 3'250'000'000;
    const op_frame_ctx_t copy = *original;
    original->camera->near_plane = 0.5f;
    original.reset();
    ASSERT_TRUE(copy.camera);
    EXPECT_EQ(copy.camera->near_plane, 0.5f);
    EXPECT_EQ(copy.get_time_vector(), float4(1.5f, 0.016f, 2.0f, 3.25f));
}

// Presets 1 to 5 map to fixed sizes; any other value gives (-1, -1).
TEST(engine_resolution, presets) {
    EXPECT_EQ(resolution_preset_size(1), int2_t<int>(1024, 576));
    EXPECT_EQ(resolution_preset_size(3), int2_t<int>(1920, 1080));
    EXPECT_EQ(resolution_preset_size(5), int2_t<int>(3840, 2160));
    EXPECT_EQ(resolution_preset_size(0), int2_t<int>(-1, -1));
    EXPECT_EQ(resolution_preset_size(6), int2_t<int>(-1, -1));
}

}  // namespace
