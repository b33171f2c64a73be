#pragma once

// Keyframe curves of parameters in "Animated" mode: up to four channels of (time, value) keys, one
// per component of the parameter's value, with a repeat mode, an interpolation and an easing. The
// two spring interpolations are not evaluated from the keys but from tables baked once, at 100
// rows per second of the soundtrack, by a damped-spring simulation.
//
// Times are seconds. Keys are used in the order of the project file; the evaluation assumes
// ascending times but stays in bounds and finite-indexed for any order and for NaN times.
// Main thread only: the lazy bake is not guarded.

#include "core/op_var_value.h"

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace serial {
struct value_t;
}

struct anim_key_t {
    float time = 0.0f;
    float value = 0.0f;
};

struct anim_channel_t {
    std::string name;
    std::vector<anim_key_t> keys;
};

// Any other value repeats nothing.
enum anim_repeat_t : int32_t { anim_repeat_none = 0, anim_repeat_loop = 1, anim_repeat_ping_pong = 2 };

// Any other value evaluates to 0.
enum anim_interpolation_t : int32_t {
    anim_interpolation_none = 0,  // the default value
    anim_interpolation_eased = 1,
    anim_interpolation_step = 2,
    anim_interpolation_linear = 3,
    anim_interpolation_catmull_rom = 4,
    anim_interpolation_spring = 5,
    anim_interpolation_spring_impulse = 6,
};

// Any other value is linear.
enum anim_easing_t : int32_t {
    anim_easing_linear = 0,
    anim_easing_cubic_in = 1,
    anim_easing_cubic_out = 2,
    anim_easing_cubic_in_out = 3,
    anim_easing_back_in = 4,
    anim_easing_back_out = 5,
    anim_easing_back_in_out = 6,
    anim_easing_elastic_in = 7,
    anim_easing_elastic_out = 8,
    anim_easing_elastic_in_out = 9,
};

// f is clamped to [0, 1] first.
float ease(int easing, float f);
// Catmull-Rom through the keys around `time`, the ends held; at least two keys.
float catmull_rom_keys(const std::vector<anim_key_t>& keys, float time);

// The soundtrack's length in nanoseconds, which sizes the spring tables (see g_song_length_source).
int64_t anim_song_length_ns();

class op_var_animation_t {
public:
    using table_t = std::vector<std::array<float, 4>>;

    // The curve's kind is the parameter's value type (1 bool to 10 color); `default_value` is
    // what channels without keys give.
    op_var_animation_t(const std::string& name, int kind, const op_var_value_t& default_value,
                       std::optional<float> min_value = std::nullopt, std::optional<float> max_value = std::nullopt);

    // Reads the "anim" table of a parameter; missing keys keep their defaults. Never fails.
    std::expected<void, std::string> deserialize(const serial::value_t& record);

    // Channel `channel` (0 to 3) at `time` seconds.
    float evaluate_channel(int channel, float time);
    // The value of the curve's kind at `time`; ints round half away from zero, bools are
    // channel 0 > 0; an unknown kind gives the float 0.
    op_var_value_t evaluate(float time);

    // Fill the spring and impulse tables for a soundtrack of that length, once: a table that is
    // already baked is kept.
    void bake(int64_t song_length_ns);
    void bake_impulse(int64_t song_length_ns);

    table_t spring_table;
    table_t impulse_table;
    int32_t kind = 0;
    int32_t repeat = anim_repeat_none;
    int32_t interpolation = anim_interpolation_eased;
    int32_t easing = anim_easing_cubic_in_out;
    float speed = 1.0f;  // kept for the editor; the evaluation does not use it
    std::array<anim_channel_t, 4> channels;
    std::string name;
    uint8_t channel_count = 1;
    op_var_value_t default_value;
    std::optional<float> min_value;
    std::optional<float> max_value;
    std::optional<float> min_hint;
    std::optional<float> max_hint;
    float spring_mass = 1.0f;
    float spring_stiffness = 20.0f;
    float spring_damping = 1.6f;

private:
    float default_component(int channel) const;
    float table_value(const table_t& table, int channel, float time) const;

    // A soundtrack of length 0 bakes empty tables, so emptiness cannot tell.
    bool spring_baked_ = false;
    bool impulse_baked_ = false;
};
