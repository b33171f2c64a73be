/*
 * Evaluates keyframe curves channel by channel, assembles them into a parameter value, and bakes
 * the tables the two spring interpolations read. evaluate asks evaluate_channel for each
 * component; evaluate_channel wraps the time for loop or ping-pong, builds a key_view_t over the
 * keys (mirrored for ping-pong) and hands it to the step, blend or Catmull-Rom helpers, or reads a
 * baked table. bake and bake_impulse fill their tables on first use, sized from
 * anim_song_length_ns, by stepping a spring_t once per row; nothing here clears their flags
 * afterwards.
 */
#include "anim/anim_curves.h"

#include "core/math_types.h"
#include "core/seams.h"
#include "core/serializer_aux.h"
#include "core/utils.h"

#include <algorithm>
#include <cmath>

namespace {

// One table row per hundredth of a second; row_step is that row's length in seconds and also the
// spring's time step.
constexpr int rows_per_second = 100;
constexpr float row_step = 0.01f;
constexpr float back_overshoot = 1.70158f;
constexpr float back_overshoot_plus_one = 2.70158f;
constexpr float six_pi = 18.849556f;

// Only these kinds fall back to their default value when a channel has no keys.
bool is_value_kind(int kind) {
    return kind >= op_var_type_bool && kind <= op_var_type_color;
}

// Kinds not listed, bool, int and float among them, have one channel.
uint8_t channels_of_kind(int kind) {
    switch (kind) {
        case op_var_type_int2:
        case op_var_type_float2:
            return 2;
        case op_var_type_int3:
        case op_var_type_float3:
            return 3;
        case op_var_type_int4:
        case op_var_type_float4:
        case op_var_type_color:
            return 4;
        default:
            return 1;
    }
}

// The keys as the interpolations see them: in ping-pong repeat, followed by their mirror image
// (each key from the last to the first at 2d - time, so the last key appears twice, at d).
class key_view_t {
public:
    // Reads keys.back(), so the keys must not be empty; it keeps a reference, so they must outlive
    // the view.
    key_view_t(const std::vector<anim_key_t>& keys, bool mirrored)
        : keys_(keys), mirrored_(mirrored), end_(keys.back().time) {}

    std::size_t size() const { return mirrored_ ? keys_.size() * 2 : keys_.size(); }
    float time(std::size_t i) const {
        if (i < keys_.size()) return keys_[i].time;
        // Example: key times 0, 1, 3 give the mirrored view 0, 1, 3, 3, 5, 6, with the values
        // mirrored alike.
        return 2.0f * end_ - keys_[mirror(i)].time;
    }
    float value(std::size_t i) const { return i < keys_.size() ? keys_[i].value : keys_[mirror(i)].value; }

private:
    std::size_t mirror(std::size_t i) const { return 2 * keys_.size() - 1 - i; }

    const std::vector<anim_key_t>& keys_;
    bool mirrored_;
    float end_;
};

float step_value(const key_view_t& keys, float t) {
    float result = keys.value(0);
    // Takes the last key strictly before t: with keys at 0, 1, 2 and t = 1 the result is still key
    // 0's value, at t = 1.5 key 1's.
    for (std::size_t i = 0; i < keys.size() && keys.time(i) < t; ++i) result = keys.value(i);
    return result;
}

// The first key at or after t, for a t strictly inside (first, last). None can only be found for
// NaN key times; the caller then holds the last value.
std::size_t segment_end(const key_view_t& keys, float t) {
    std::size_t i = 1;
    while (i < keys.size() && !(keys.time(i) >= t)) ++i;
    return i;
}

float blend_value(const key_view_t& keys, float t, bool eased, int easing) {
    const std::size_t last = keys.size() - 1;
    if (t <= keys.time(0)) return keys.value(0);
    if (t >= keys.time(last)) return keys.value(last);
    const std::size_t i = segment_end(keys, t);
    if (i > last) return keys.value(last);
    // Example: keys (0, 10) and (2, 20) at t = 0.5 give f = 0.25, so 12.5 linear, or 10.156 with
    // cubic-in easing (f becomes 0.015625).
    float f = (t - keys.time(i - 1)) / (keys.time(i) - keys.time(i - 1));
    if (eased) f = ease(easing, f);
    return (1.0f - f) * keys.value(i - 1) + f * keys.value(i);
}

float catmull_rom(const key_view_t& keys, float t) {
    const std::size_t last = keys.size() - 1;
    if (t <= keys.time(0)) return keys.value(0);
    if (t >= keys.time(last)) return keys.value(last);
    const std::size_t i = segment_end(keys, t);
    if (i > last) return keys.value(last);
    const float f = (t - keys.time(i - 1)) / (keys.time(i) - keys.time(i - 1));
    // Neighbours past either end are clamped to the end keys; the tangents use values only, so
    // uneven key spacing changes nothing but f.
    const float p0 = keys.value(i >= 2 ? i - 2 : 0);
    const float p1 = keys.value(i - 1);
    const float p2 = keys.value(i);
    const float p3 = keys.value(std::min(i + 1, last));
    const float c0 = -p0 + 3.0f * p1 - 3.0f * p2 + p3;
    const float c1 = 2.0f * p0 - 5.0f * p1 + 4.0f * p2 - p3;
    const float c2 = -p0 + p2;
    const float c3 = 2.0f * p1;
    // At f = 0 this is 0.5 · c3 = p1, and at f = 1 the coefficients sum to 2 · p2, giving p2, so
    // the curve passes through both keys of its segment.
    return 0.5f * (((c0 * f + c1) * f + c2) * f + c3);
}

float elastic(float f) {
    // At f = 1 this is cos(six_pi) · 2^0 = 1; the factor 2^(10(f − 1)) shrinks the oscillation as
    // f falls towards 0.
    return static_cast<float>(static_cast<double>(std::cos(six_pi * f)) * std::pow(2.0, 10.0 * (f - 1.0f)));
}

float back(float f) {
    // f = 1 gives 1, while small f dips below 0: f = 0.5 gives 0.25 · (1.35079 − 1.70158) ≈
    // −0.0877.
    return f * f * (back_overshoot_plus_one * f - back_overshoot);
}

std::size_t table_rows(int64_t song_length_ns) {
    const double seconds = static_cast<double>(song_length_ns) / 1e9;
    // Example: 180 s gives 18000 rows; a negative length gives none.
    return static_cast<std::size_t>(std::max(0, trunc_to_i32_sat(seconds * rows_per_second)));
}

// One step of the spring towards `target` with the fixed time step.
struct spring_t {
    float mass, stiffness, damping;
    float x = 0.0f;
    float v = 0.0f;

    void step(float target) {
        // The small added term keeps a mass of 0 from dividing by zero. Velocity is updated first
        // and position uses the new velocity. With the defaults 1, 20, 1.6 from x = v = 0 towards
        // 1, one step gives a ≈ 19.998, v ≈ 0.2, x ≈ 0.002.
        const float a = (-stiffness * (x - target) - damping * v) / (mass + 0.0001f);
        v += a * row_step;
        x += v * row_step;
    }
};

void read_optional_float(const serial::value_t& record, const char* key, std::optional<float>& out) {
    // An absent key leaves `out` as it was.
    if (record.has_key(key)) out = record.get_float(key, 0.0f);
}

}  // namespace

song_length_source_t g_song_length_source = nullptr;

int64_t anim_song_length_ns() {
    // int64_t keeps 180 · 10^9 from overflowing a 32-bit int; with no source set the length is 180
    // s.
    return g_song_length_source ? g_song_length_source() : int64_t{180} * 1000000000;
}

float ease(int easing, float f) {
    if (f < 0.0f) return 0.0f;
    if (f > 1.0f) return 1.0f;
    // b = 1 − f lets each out variant be 1 − in(1 − f).
    const float b = 1.0f - f;
    switch (easing) {
        case anim_easing_cubic_in:
            return f * f * f;
        case anim_easing_cubic_out:
            return 1.0f - b * b * b;
        case anim_easing_cubic_in_out: {
            // Example: f = 0.25 gives 0.0625 and f = 0.75 gives 0.9375, symmetric about (0.5,
            // 0.5).
            if (f < 0.5f) {
                const float g = 2.0f * f;
                return g * g * g * 0.5f;
            }
            const float g = 2.0f * b;
            return (1.0f - g * g * g) * 0.5f + 0.5f;
        }
        case anim_easing_back_in:
            return back(f);
        case anim_easing_back_out:
            return 1.0f - back(b);
        case anim_easing_back_in_out:
            return f < 0.5f ? back(2.0f * f) * 0.5f : (1.0f - back(2.0f * b)) * 0.5f + 0.5f;
        case anim_easing_elastic_in:
            return elastic(f);
        case anim_easing_elastic_out:
            return 1.0f - elastic(b);
        case anim_easing_elastic_in_out:
            return f < 0.5f ? elastic(2.0f * f) * 0.5f : (1.0f - elastic(2.0f * b)) * 0.5f + 0.5f;
        default:
            return f;
    }
}

float catmull_rom_keys(const std::vector<anim_key_t>& keys, float time) {
    if (keys.empty()) return 0.0f;
    // Not mirrored: no repeat applies here.
    return catmull_rom(key_view_t(keys, false), time);
}

op_var_animation_t::op_var_animation_t(const std::string& name_, int kind_, const op_var_value_t& default_value_,
                                       std::optional<float> min_value_, std::optional<float> max_value_)
    : kind(kind_),
      name(name_),
      channel_count(channels_of_kind(kind_)),
      default_value(default_value_),
      min_value(min_value_),
      max_value(max_value_) {
    // deserialize overwrites this with eased when the record has no interpolation key.
    if (is_int_var_type(kind_)) interpolation = anim_interpolation_step;
    static constexpr const char* xyzw[] = {"x", "y", "z", "w"};
    static constexpr const char* rgba[] = {"r", "g", "b", "a"};
    for (int i = 0; i < 4; ++i) channels[i].name = kind_ == op_var_type_color ? rgba[i] : xyzw[i];
}

std::expected<void, std::string> op_var_animation_t::deserialize(const serial::value_t& record) {
    name = record.get_string("name", "");
    repeat = record.get_int("repeat", anim_repeat_none);
    interpolation = record.get_int("interpolation", anim_interpolation_eased);
    easing = record.get_int("easing", anim_easing_cubic_in_out);
    // Unlike the fields above, a missing speed keeps its current value rather than a fixed
    // default.
    speed = record.get_float("speed", speed);
    read_optional_float(record, "min-value", min_value);
    read_optional_float(record, "max-value", max_value);
    read_optional_float(record, "min-hint", min_hint);
    read_optional_float(record, "max-hint", max_hint);
    std::size_t channel = 0;
    // Channel lists beyond the fourth are ignored; keys are appended, so keys already in a channel
    // stay ahead of the ones read.
    for (const serial::value_t* table : record.get_list("channels")) {
        if (channel == channels.size()) break;
        auto& keys = channels[channel++].keys;
        for (const serial::value_t* key : table->get_list("keys")) {
            keys.push_back({key->get_float("time", 0.0f), key->get_float("value", 0.0f)});
        }
    }
    return {};
}

float op_var_animation_t::default_component(int channel) const {
    const op_var_value_t& v = default_value;
    // channel must be 0 to 3, which evaluate_channel checks before calling; the array takes the
    // first component's type, so ints become float only on return.
    const auto pick = [channel](auto a, auto b, auto c, auto d) {
        const decltype(a) components[] = {a, b, c, d};
        return static_cast<float>(components[channel]);
    };
    // Cases follow the variant's alternative index; indexes not listed give 0.
    switch (v.index()) {
        case 1:
            return v.get<bool>() && channel == 0 ? 1.0f : 0.0f;
        case 2:
            return channel == 0 ? static_cast<float>(v.get<int32_t>()) : 0.0f;
        case 3: {
            const auto& i = v.get<int2_t<int>>();
            return pick(i.x, i.y, 0, 0);
        }
        case 4: {
            const auto& i = v.get<int3_t<int>>();
            return pick(i.x, i.y, i.z, 0);
        }
        case 5: {
            const auto& i = v.get<int4_t<int>>();
            return pick(i.x, i.y, i.z, i.w);
        }
        case 6:
            return channel == 0 ? v.get<float>() : 0.0f;
        case 7: {
            const auto& f = v.get<float2>();
            return pick(f.x, f.y, 0.0f, 0.0f);
        }
        case 8: {
            const auto& f = v.get<float3>();
            return pick(f.x, f.y, f.z, 0.0f);
        }
        case 9: {
            const auto& f = v.get<float4>();
            return pick(f.x, f.y, f.z, f.w);
        }
        case 12: {
            const auto& c = v.get<color>();
            return pick(c.r, c.g, c.b, c.a);
        }
        default:
            return 0.0f;
    }
}

float op_var_animation_t::table_value(const table_t& table, int channel, float time) const {
    if (table.empty()) return 0.0f;
    // last is capped at INT32_MAX so it fits the int32 clamp.
    const int32_t last = static_cast<int32_t>(std::min<std::size_t>(table.size() - 1, INT32_MAX));
    // Example: t = 2.345 s gives row 234; negative times give row 0 and times past the table its
    // last row.
    const int32_t row = std::clamp(trunc_to_i32_sat(static_cast<double>(time * rows_per_second)), 0, last);
    return table[static_cast<std::size_t>(row)][channel];
}

float op_var_animation_t::evaluate_channel(int channel, float time) {
    if (channel < 0 || channel > 3) return 0.0f;
    const auto& keys = channels[channel].keys;
    // Other kinds without keys fall through to 0 below.
    if (is_value_kind(kind) && (keys.empty() || interpolation == anim_interpolation_none)) {
        return default_component(channel);
    }
    if (keys.empty()) return 0.0f;
    // A single key is constant at every time and for every interpolation, spring tables included.
    if (keys.size() == 1) return keys.front().value;

    // A time that is not finite has no place on the curve: it gets the start.
    float t = std::isfinite(time) ? time : keys.front().time;
    // A repeat needs a positive length; a curve ending at or before 0 plays once.
    const float d = keys.back().time;
    const bool repeats = d > 0.0f && std::isfinite(d);
    bool mirrored = false;
    if (repeats && repeat == anim_repeat_loop) {
        // fmod keeps the sign: with d = 2, t = 5 gives 1 but t = −1 stays −1.
        t = std::fmod(t, d);
    } else if (repeats && repeat == anim_repeat_ping_pong) {
        // Example: keys at 0 and 2 with t = 7 wrap to 3, halfway between the mirrored key at 2 and
        // the one at 4, which carries the first key's value.
        t = std::fmod(t, 2.0f * d);
        mirrored = true;
    }
    const key_view_t view(keys, mirrored);

    switch (interpolation) {
        case anim_interpolation_step:
            return step_value(view, t);
        case anim_interpolation_eased:
            return blend_value(view, t, true, easing);
        case anim_interpolation_linear:
            return blend_value(view, t, false, easing);
        case anim_interpolation_catmull_rom:
            return catmull_rom(view, t);
        // The tables follow the unrepeated keys; a repeat replays them at the wrapped time.
        case anim_interpolation_spring:
            // Returns at once after its first call; the table's rows start at time 0 whatever the
            // repeat.
            bake(anim_song_length_ns());
            return table_value(spring_table, channel, t);
        case anim_interpolation_spring_impulse:
            bake_impulse(anim_song_length_ns());
            return table_value(impulse_table, channel, t);
        default:
            return 0.0f;
    }
}

op_var_value_t op_var_animation_t::evaluate(float time) {
    const auto ch = [this, time](int i) { return evaluate_channel(i, time); };
    // Adds 0.5 then truncates: 2.5 gives 3, 2.4 gives 2.
    const auto to_int = [&ch](int i) { return trunc_to_i32_sat(static_cast<double>(ch(i)) + 0.5); };
    switch (kind) {
        case op_var_type_bool:
            return op_var_value_t(ch(0) > 0.0f);
        case op_var_type_int:
            return op_var_value_t(to_int(0));
        case op_var_type_int2:
            return op_var_value_t(int2_t<int>(to_int(0), to_int(1)));
        case op_var_type_int3:
            return op_var_value_t(int3_t<int>(to_int(0), to_int(1), to_int(2)));
        case op_var_type_int4:
            return op_var_value_t(int4_t<int>(to_int(0), to_int(1), to_int(2), to_int(3)));
        case op_var_type_float:
            return op_var_value_t(ch(0));
        case op_var_type_float2:
            return op_var_value_t(float2(ch(0), ch(1)));
        case op_var_type_float3:
            return op_var_value_t(float3(ch(0), ch(1), ch(2)));
        case op_var_type_float4:
            return op_var_value_t(float4(ch(0), ch(1), ch(2), ch(3)));
        case op_var_type_color:
            return op_var_value_t(color(ch(0), ch(1), ch(2), ch(3)));
        default:
            return op_var_value_t(0.0f);
    }
}

namespace {

// A table of rows for the soundtrack's length: a channel without keys is 0, one with a single key
// holds that value, others are simulated row by row (simulate(keys, row) -> value, rows in order).
template <typename Simulate>
void fill_table(op_var_animation_t::table_t& table, int64_t song_length_ns,
                const std::array<anim_channel_t, 4>& channels, int channel_count, Simulate simulate) {
    // Every row starts at 0; channels at or past channel_count stay 0.
    table.assign(table_rows(song_length_ns), {0.0f, 0.0f, 0.0f, 0.0f});
    for (int c = 0; c < channel_count && c < 4; ++c) {
        const auto& keys = channels[c].keys;
        if (keys.empty()) continue;
        // The closure carries spring state from row to row, so it is made once per channel and
        // called for rows in ascending order.
        auto next_row = simulate(keys);
        for (std::size_t row = 0; row < table.size(); ++row) {
            table[row][c] = keys.size() == 1 ? keys.front().value : next_row(row);
        }
    }
}

}  // namespace

void op_var_animation_t::bake(int64_t song_length_ns) {
    if (spring_baked_) return;
    spring_baked_ = true;
    fill_table(spring_table, song_length_ns, channels, channel_count, [this](const std::vector<anim_key_t>& keys) {
        // The spring starts at rest on the first key's value and steps once before each row is
        // stored, so row 0 already holds one step.
        return [&keys, spring = spring_t{spring_mass, spring_stiffness, spring_damping, keys.front().value},
                target = std::size_t{0}](std::size_t row) mutable {
            // The target only moves forward: a key passed for an earlier row is passed for this one.
            const float at = static_cast<float>(row) / rows_per_second;
            while (target + 1 < keys.size() && keys[target + 1].time < at) ++target;
            // Example: keys at 0 s and 1 s; rows 0 to 100 (up to 1.00 s) chase key 0, row 101
            // (1.01 s) chases key 1.
            spring.step(keys[target].value);
            return spring.x;
        };
    });
}

void op_var_animation_t::bake_impulse(int64_t song_length_ns) {
    if (impulse_baked_) return;
    impulse_baked_ = true;
    fill_table(impulse_table, song_length_ns, channels, channel_count, [this](const std::vector<anim_key_t>& keys) {
        // The spring rests at the first key's value and is always pulled back to it; later keys
        // kick its position away.
        const float rest = keys.front().value;
        return [&keys, rest, spring = spring_t{spring_mass, spring_stiffness, spring_damping, rest},
                next = std::size_t{1}, s = 0.0f](std::size_t) mutable {
            // A key is applied only within the row that reaches its time; one that missed its
            // window blocks the later ones.
            if (next < keys.size() && s >= keys[next].time && keys[next].time > s - row_step) {
                // Only the position jumps to the key's value; velocity is kept. A key at 0.5 s
                // applies on the row where s first reaches 0.5, since s then also lies within one
                // row_step of it.
                spring.x = keys[next].value;
                ++next;
            }
            spring.step(rest);
            // s tracks the row's time by adding row_step, starting at 0 for row 0.
            s += row_step;
            return spring.x;
        };
    });
}
