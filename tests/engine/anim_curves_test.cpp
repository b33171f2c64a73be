// Animation curves: every interpolation, easing and repeat mode on small key sets, the spring
// tables, the project record, and curves that are broken in ways a file can be.

#include "anim/anim_curves.h"

#include "core/seams.h"
#include "core/serializer_toml.h"
#include "core/utils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

constexpr float nan_f = std::numeric_limits<float>::quiet_NaN();
// Bake lengths are in nanoseconds; the spring tests show 100 rows per second of baked length, so 4
// * seconds_ns gives 400 rows.
constexpr int64_t seconds_ns = 1000000000;

// Builds a curve with one float channel holding the given keys. Easing defaults to linear and
// repeat to none, so a case sets only the modes it tests.
op_var_animation_t float_curve(std::vector<anim_key_t> keys, int interpolation, int easing = anim_easing_linear,
                               int repeat = anim_repeat_none) {
    op_var_animation_t curve("curve", op_var_type_float, make_default_var_value(op_var_type_float));
    curve.channels[0].keys = std::move(keys);
    curve.interpolation = interpolation;
    curve.easing = easing;
    curve.repeat = repeat;
    return curve;
}

// One row of the table below. The modes are raw integers so that out-of-range codes such as 42 and
// 99 can be tried; `what` names the row when it fails.
struct channel_case_t {
    const char* what;
    std::vector<anim_key_t> keys;
    int interpolation;
    int easing;
    int repeat;
    float time;
    float expected;
};

// The ramp runs from 0 to 10 over one second, so ping-pong at 1.25 s is mirrored to 0.75 s (7.5)
// and at 2.25 s is back to 0.25 s (2.5). A loop at -0.25 s stays negative, lies before the first
// key and holds 0. The held-ends Catmull-Rom row is the spline with p0 = p1 = 0, p2 = 10, p3 = 20
// at t = 0.5: 0.5 * (5 + 5 - 1.25) = 4.375. Eased rows go through ease(): kind 1 at 0.5 is 0.125,
// giving 1.25.
TEST(anim_curves, evaluates_channels) {
    const std::vector<anim_key_t> ramp = {{0.0f, 0.0f}, {1.0f, 10.0f}};
    const std::vector<anim_key_t> line = {{0.0f, 0.0f}, {1.0f, 10.0f}, {2.0f, 20.0f}, {3.0f, 30.0f}};
    const channel_case_t cases[] = {
        {"linear inside", ramp, 3, 0, 0, 0.25f, 2.5f},
        {"linear before", ramp, 3, 0, 0, -1.0f, 0.0f},
        {"linear after", ramp, 3, 0, 0, 5.0f, 10.0f},
        {"step before a key", ramp, 2, 0, 0, 0.5f, 0.0f},
        {"step at a key", ramp, 2, 0, 0, 1.0f, 0.0f},
        {"step after a key", ramp, 2, 0, 0, 1.01f, 10.0f},
        {"eased cubic in", ramp, 1, 1, 0, 0.5f, 1.25f},
        {"eased cubic in-out", ramp, 1, 3, 0, 0.5f, 5.0f},
        {"eased, easing unknown is linear", ramp, 1, 42, 0, 0.25f, 2.5f},
        {"loop", ramp, 3, 0, 1, 1.25f, 2.5f},
        {"ping-pong mirrored half", ramp, 3, 0, 2, 1.25f, 7.5f},
        {"ping-pong second round", ramp, 3, 0, 2, 2.25f, 2.5f},
        {"loop keeps the sign of a negative time", ramp, 3, 0, 1, -0.25f, 0.0f},
        {"catmull-rom through a line", line, 4, 0, 0, 1.5f, 15.0f},
        {"catmull-rom first segment, ends held", line, 4, 0, 0, 0.5f, 4.375f},
        {"catmull-rom after the end", line, 4, 0, 0, 9.0f, 30.0f},
        {"single key, linear", {{3.0f, 7.0f}}, 3, 0, 0, -100.0f, 7.0f},
        {"single key, spring", {{3.0f, 7.0f}}, 5, 0, 2, 100.0f, 7.0f},
        {"interpolation 0 gives the default", ramp, 0, 0, 0, 0.5f, 0.0f},
        {"unknown interpolation gives 0", ramp, 99, 0, 0, 0.5f, 0.0f},
        // Broken curves: no repeat without a positive length, the start for a NaN time, the last
        // value when NaN key times leave no segment.
        {"loop over a zero length", {{0.0f, 5.0f}, {0.0f, 7.0f}}, 3, 0, 1, 3.0f, 7.0f},
        {"ping-pong over a negative length", {{0.0f, 5.0f}, {-1.0f, 7.0f}}, 3, 0, 2, 3.0f, 7.0f},
        {"NaN time", ramp, 3, 0, 1, nan_f, 0.0f},
        {"NaN key time", {{0.0f, 0.0f}, {nan_f, 5.0f}}, 3, 0, 0, 0.5f, 5.0f},
        {"NaN key time, catmull-rom", {{0.0f, 0.0f}, {nan_f, 5.0f}, {nan_f, 6.0f}}, 4, 0, 0, 0.5f, 6.0f},
        {"keys out of order", {{0.0f, 0.0f}, {2.0f, 10.0f}, {1.0f, 5.0f}}, 3, 0, 0, 1.5f, 5.0f},
    };
    // Each row gets a fresh curve baked for 4 s, so spring rows read a table of known length and
    // do not bake lazily at first evaluation.
    for (const auto& c : cases) {
        auto curve = float_curve(c.keys, c.interpolation, c.easing, c.repeat);
        curve.bake(4 * seconds_ns);
        EXPECT_FLOAT_EQ(curve.evaluate_channel(0, c.time), c.expected) << c.what;
    }
}

// ease() maps a fraction f to a shaped fraction. Kinds 4 to 9 dip below 0 or rise above 1 partway
// through, and kinds 0 and -5 return f unchanged. An f outside 0..1 is clamped first: kind 4 at
// -0.5 gives 0, and kind 7 at 1.5 gives 1.
TEST(anim_curves, easing_kinds) {
    struct ease_case_t {
        int kind;
        float f;
        float expected;
    };
    const ease_case_t cases[] = {
        {1, 0.5f, 0.125f},      {2, 0.5f, 0.875f},     {3, 0.25f, 0.0625f},      {3, 0.75f, 0.9375f},
        {4, 0.5f, -0.0876975f}, {5, 0.5f, 1.0876975f}, {6, 0.25f, -0.04384875f}, {6, 0.75f, 1.04384875f},
        {7, 1.0f, 1.0f},        {7, 0.5f, -0.03125f},  {8, 0.5f, 1.03125f},      {9, 0.25f, -0.015625f},
        {9, 0.75f, 1.015625f},  {0, 0.3f, 0.3f},       {-5, 0.3f, 0.3f},         {4, -0.5f, 0.0f},
        {7, 1.5f, 1.0f},
    };
    // A tolerance of 1e-6 is used because the expected values are rounded to the precision a float
    // carries.
    for (const auto& c : cases) EXPECT_NEAR(ease(c.kind, c.f), c.expected, 1e-6f) << c.kind << " at " << c.f;
}

// Int curves start with step interpolation, so the test switches to linear first. Each rounding
// row is a single key read at time 0. The expected ints match adding 0.5 and truncating toward
// zero, for example -1.7 + 0.5 = -1.2, which gives -1. A key of 1e20 saturates at INT32_MAX.
TEST(anim_curves, values_of_each_kind) {
    op_var_animation_t ints("i", op_var_type_int, make_default_var_value(op_var_type_int));
    EXPECT_EQ(ints.interpolation, anim_interpolation_step);
    ints.interpolation = anim_interpolation_linear;
    const std::pair<float, int32_t> rounding[] = {{1.5f, 2},  {-1.7f, -1}, {2.5f, 3},
                                                  {2.49f, 2}, {-2.7f, -2}, {1e20f, INT32_MAX}};
    for (const auto& [key, expected] : rounding) {
        ints.channels[0].keys = {{0.0f, key}};
        EXPECT_EQ(ints.evaluate(0.0f).get<int32_t>(), expected) << key;
    }

    // The keys run from -1 to 1, so the bool is false early in the second and true late in it.
    op_var_animation_t flag("b", op_var_type_bool, make_default_var_value(op_var_type_bool));
    flag.channels[0].keys = {{0.0f, -1.0f}, {1.0f, 1.0f}};
    EXPECT_FALSE(flag.evaluate(0.25f).get<bool>());
    EXPECT_TRUE(flag.evaluate(0.75f).get<bool>());

    // Channels without keys take the default's component.
    op_var_animation_t pair("p", op_var_type_float2, op_var_value_t(float2(3.0f, 4.0f)));
    EXPECT_EQ(pair.channel_count, 2);
    pair.channels[0].keys = {{0.0f, 0.0f}, {1.0f, 10.0f}};
    pair.interpolation = anim_interpolation_linear;
    EXPECT_EQ(pair.evaluate(0.5f).get<float2>(), float2(5.0f, 4.0f));

    op_var_animation_t tint("c", op_var_type_color, make_default_var_value(op_var_type_color));
    EXPECT_EQ(tint.channels[0].name, "r");
    EXPECT_EQ(tint.channels[3].name, "a");
    EXPECT_EQ(tint.channel_count, 4);
    EXPECT_EQ(tint.evaluate(1.0f).get<color>(), color(0.0f, 0.0f, 0.0f, 1.0f));

    // float4x4 is not an animated kind: evaluate gives a float value, and channel 0 reads 0 rather
    // than any part of the identity matrix.
    op_var_animation_t unknown("m", op_var_type_float4x4, op_var_value_t(float4x4::identity()));
    EXPECT_EQ(unknown.evaluate(1.0f).type, op_var_type_float);
    EXPECT_EQ(unknown.evaluate_channel(0, 1.0f), 0.0f);
}

// Int and colour curves channel by channel: without keys each channel gives its component of the
// default; keyed, channel c rises to 10 (c + 1) over a second, and ints round half up.
TEST(anim_curves, int_and_colour_kinds_by_channel) {
    // The kind, the default the curve is built with, and the value expected once every channel is
    // keyed, read at 0.25 s.
    struct kind_case_t {
        int kind;
        op_var_value_t fallback;
        op_var_value_t keyed;  // at 0.25 s
    };
    // At 0.25 s channel c is 2.5 (c + 1): 2.5, 5, 7.5 and 10. The ints round these to 3, 5, 8 and
    // 10, and the colour keeps them unrounded.
    const kind_case_t cases[] = {
        {op_var_type_int, op_var_value_t(int32_t{4}), op_var_value_t(int32_t{3})},
        {op_var_type_int2, op_var_value_t(int2_t<int>(4, 6)), op_var_value_t(int2_t<int>(3, 5))},
        {op_var_type_int3, op_var_value_t(int3_t<int>(4, 6, 8)), op_var_value_t(int3_t<int>(3, 5, 8))},
        {op_var_type_int4, op_var_value_t(int4_t<int>(4, 6, 8, 9)), op_var_value_t(int4_t<int>(3, 5, 8, 10))},
        {op_var_type_color, op_var_value_t(color(0.1f, 0.2f, 0.3f, 0.4f)),
         op_var_value_t(color(2.5f, 5.0f, 7.5f, 10.0f))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        op_var_animation_t curve("c", c.kind, c.fallback);
        const op_var_value_t unkeyed = curve.evaluate(0.25f);
        EXPECT_EQ(unkeyed.type, c.kind);
        // `value` is compared rather than the whole variant wrapper; the type is checked on its
        // own just above.
        EXPECT_TRUE(unkeyed.value == c.fallback.value);

        for (int channel = 0; channel < curve.channel_count; ++channel) {
            curve.channels[channel].keys = {{0.0f, 0.0f}, {1.0f, 10.0f * static_cast<float>(channel + 1)}};
        }
        curve.interpolation = anim_interpolation_linear;
        EXPECT_TRUE(curve.evaluate(0.25f).value == c.keyed.value);
    }
}

// The key at 1 s moves the spring's target. Its response is still 0 at 1 s, overshoots to about
// 1.56 near 1.71 s and is settling near 0.92 by 3.99 s. Times before the table give its first row
// and times past it give its last row. A NaN time gives 0.
TEST(anim_curves, spring_table) {
    auto curve = float_curve({{0.0f, 0.0f}, {1.0f, 1.0f}}, anim_interpolation_spring);
    curve.bake(4 * seconds_ns);
    ASSERT_EQ(curve.spring_table.size(), 400u);
    EXPECT_EQ(curve.evaluate_channel(0, 1.0f), 0.0f);
    EXPECT_NEAR(curve.evaluate_channel(0, 1.01f), 0.0020f, 0.0001f);
    float peak = 0.0f, peak_time = 0.0f;
    for (int row = 0; row < 400; ++row) {
        if (curve.spring_table[row][0] > peak) {
            peak = curve.spring_table[row][0];
            peak_time = row / 100.0f;
        }
    }
    EXPECT_NEAR(peak, 1.5636f, 0.001f);
    EXPECT_NEAR(peak_time, 1.71f, 0.011f);
    EXPECT_NEAR(curve.evaluate_channel(0, 3.99f), 0.9195f, 0.001f);
    // Held at both ends, and baked once: another length later changes nothing.
    EXPECT_EQ(curve.evaluate_channel(0, -5.0f), 0.0f);
    EXPECT_EQ(curve.evaluate_channel(0, 1e30f), curve.spring_table[399][0]);
    EXPECT_EQ(curve.evaluate_channel(0, nan_f), 0.0f);
    // A second bake with a longer length leaves the 400 rows in place, because a curve is baked
    // only once.
    curve.bake(10 * seconds_ns);
    EXPECT_EQ(curve.spring_table.size(), 400u);

    // The first evaluation bakes for the soundtrack's length, from the engine when there is one.
    auto lazy = float_curve({{0.0f, 0.0f}, {1.0f, 1.0f}}, anim_interpolation_spring);
    EXPECT_EQ(lazy.evaluate_channel(0, 0.5f), 0.0f);
    // 18000 rows at 100 per second is a 180 s length, taken from g_song_length_source with its
    // default setting.
    EXPECT_EQ(lazy.spring_table.size(), 18000u);
    const song_length_source_t saved = g_song_length_source;
    // The source is swapped for a 2 s song and restored afterwards, so later tests see the default
    // again.
    g_song_length_source = [] { return 2 * seconds_ns; };
    auto short_song = float_curve({{0.0f, 0.0f}, {1.0f, 1.0f}}, anim_interpolation_spring_impulse);
    EXPECT_EQ(short_song.evaluate_channel(0, 0.5f), 0.0f);
    EXPECT_EQ(short_song.impulse_table.size(), 200u);
    g_song_length_source = saved;

    // A zero-length bake still counts as the one bake, so both spring kinds give 0 at 1.5 s. A
    // lazy bake for the song length would be past the key at 1 s and well above 0 there, as the
    // peak at 1.71 s shows.
    auto silent = float_curve({{0.0f, 0.0f}, {1.0f, 1.0f}}, anim_interpolation_spring);
    silent.bake(0);
    silent.bake_impulse(0);
    EXPECT_EQ(silent.evaluate_channel(0, 1.5f), 0.0f);
    silent.interpolation = anim_interpolation_spring_impulse;
    EXPECT_EQ(silent.evaluate_channel(0, 1.5f), 0.0f);
}

// Keys at 0.5 s and 2 s fire impulses. The 0.5 s key jumps the value to 1, which decays toward the
// first key's value of 0, and the 2 s key jumps it to 3.
TEST(anim_curves, impulse_table) {
    auto curve = float_curve({{0.0f, 0.0f}, {0.5f, 1.0f}, {2.0f, 3.0f}}, anim_interpolation_spring_impulse);
    curve.bake_impulse(3 * seconds_ns);
    ASSERT_EQ(curve.impulse_table.size(), 300u);
    EXPECT_EQ(curve.evaluate_channel(0, 0.49f), 0.0f);
    // Jumps to the key's value and springs back towards the first key's value.
    // (The running time adds up 0.01 in single precision, so a key lands within a row of its time.)
    EXPECT_GT(curve.evaluate_channel(0, 0.52f), 0.9f);
    EXPECT_LT(curve.evaluate_channel(0, 1.98f), 0.9f);
    EXPECT_GT(curve.evaluate_channel(0, 2.02f), 2.5f);

    // A key earlier than the one before it misses its window and blocks every later key.
    auto blocked =
        float_curve({{0.0f, 0.0f}, {1.0f, 1.0f}, {0.5f, 2.0f}, {1.5f, 5.0f}}, anim_interpolation_spring_impulse);
    blocked.bake_impulse(3 * seconds_ns);
    float highest = 0.0f;
    for (const auto& row : blocked.impulse_table) highest = std::max(highest, row[0]);
    EXPECT_GT(highest, 0.99f);
    EXPECT_LT(highest, 1.0f);
}

// The spring tables are read at the repeated time, as the keys are: a looping curve plays its
// first round again, a ping-pong curve wraps at twice its length.
TEST(anim_curves, spring_tables_repeat) {
    const std::vector<anim_key_t> keys = {{0.0f, 0.0f}, {0.5f, 1.0f}, {2.0f, 3.0f}};
    struct repeat_case_t {
        int interpolation;
        int repeat;
        float time;
        float wrapped;
    };
    const repeat_case_t cases[] = {
        {anim_interpolation_spring, anim_repeat_loop, 2.25f, 0.25f},
        {anim_interpolation_spring, anim_repeat_loop, 3.0f, 1.0f},
        {anim_interpolation_spring, anim_repeat_ping_pong, 4.5f, 0.5f},
        {anim_interpolation_spring_impulse, anim_repeat_loop, 2.25f, 0.25f},
        {anim_interpolation_spring_impulse, anim_repeat_loop, 3.0f, 1.0f},
        {anim_interpolation_spring_impulse, anim_repeat_ping_pong, 4.5f, 0.5f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "interpolation " << c.interpolation << ", repeat " << c.repeat << " at "
                                        << c.time);
        auto once = float_curve(keys, c.interpolation);
        auto repeating = float_curve(keys, c.interpolation, anim_easing_linear, c.repeat);
        // Both tables are baked on both curves, so either interpolation reads a table of the same
        // 4 s length.
        for (auto* curve : {&once, &repeating}) {
            curve->bake(4 * seconds_ns);
            curve->bake_impulse(4 * seconds_ns);
        }
        // The two times must give different values on the non-repeating curve. Otherwise the
        // equality check below would pass even if no wrapping took place.
        ASSERT_NE(once.evaluate_channel(0, c.time), once.evaluate_channel(0, c.wrapped));
        EXPECT_EQ(repeating.evaluate_channel(0, c.time), once.evaluate_channel(0, c.wrapped));
    }
}

// Values of the wrong type and missing fields take defaults rather than failing. The string "low"
// gives a minimum of 0, the integer speed 3 becomes 3.0f, and a key without a time or value gets
// 0. A fifth channel entry on a four-channel kind does not make deserialize fail either.
TEST(anim_curves, project_record) {
    auto parsed = serial::toml_parse_string(R"(
name = "bloom/Gain"
repeat = 2
easing = 7
speed = 3
min-value = "low"
max-hint = 4.5
channels = [
  { keys = [ { time = 0.0, value = 1.0 }, { time = 2, value = 3.0 } ] },
  { keys = [ { value = 9.0 } ] },
  { },
  { keys = [ { time = 1.0 } ] },
  { keys = [ { time = 5.0, value = 5.0 } ] },
]
)");
    ASSERT_TRUE(parsed);
    op_var_animation_t curve("x", op_var_type_int4, make_default_var_value(op_var_type_int4));
    ASSERT_TRUE(curve.deserialize(**parsed));
    EXPECT_EQ(curve.name, "bloom/Gain");
    EXPECT_EQ(curve.repeat, 2);
    EXPECT_EQ(curve.interpolation, anim_interpolation_eased);  // missing: 1, also for int kinds
    EXPECT_EQ(curve.easing, 7);
    EXPECT_EQ(curve.speed, 3.0f);
    EXPECT_EQ(curve.min_value, 0.0f);
    EXPECT_FALSE(curve.max_value.has_value());
    EXPECT_EQ(curve.max_hint, 4.5f);
    ASSERT_EQ(curve.channels[0].keys.size(), 2u);
    EXPECT_EQ(curve.channels[0].keys[1].time, 2.0f);
    EXPECT_EQ(curve.channels[1].keys[0].time, 0.0f);
    EXPECT_EQ(curve.channels[1].keys[0].value, 9.0f);
    EXPECT_TRUE(curve.channels[2].keys.empty());
    EXPECT_EQ(curve.channels[3].keys[0].value, 0.0f);

    op_var_animation_t empty("y", op_var_type_int, make_default_var_value(op_var_type_int));
    // A null record is accepted: interpolation becomes eased (1) even for an int kind, and speed
    // becomes 1.
    ASSERT_TRUE(empty.deserialize(serial::null_value));
    EXPECT_EQ(empty.interpolation, anim_interpolation_eased);
    EXPECT_EQ(empty.speed, 1.0f);
}

}  // namespace
