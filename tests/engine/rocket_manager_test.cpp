/*
 * Tests the sync-track helpers and rocket_manager_t. track_get_value interpolates a track's keys
 * at a fractional row, and encode_track_name with track_file_path turns track names into bounded
 * file names. The manager comes from create_rocket_manager and loads a "rocket" table of named hex
 * track files; it then answers get_track_value and get_var_value by time. The fixtures track_entry
 * and track_file build those TOML entries from key lists, so cases state keys rather than bytes.
 * The later tests pin what survives a failed load, a repeated load and malformed track files.
 */
#include "anim/rocket_manager.h"

#include "anim/sync_tracks.h"
#include "core/serializer_toml.h"
#include "engine/sync_track_fixtures.h"
#include "log_capture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

using sync_fixture::track_entry;
using sync_fixture::track_file;

// Short aliases for the interpolation kinds keep each key table on one line.
constexpr int32_t step = track_interpolation_step;
constexpr int32_t linear = track_interpolation_linear;
constexpr int32_t smooth = track_interpolation_smooth;
constexpr int32_t ramp = track_interpolation_ramp;

// Uses EXPECT_TRUE because gtest's ASSERT macros only work in functions returning void.
std::unique_ptr<serial::value_t> parse(const std::string& text) {
    auto root = serial::toml_parse_string(text);
    EXPECT_TRUE(root.has_value());
    return std::move(*root);
}

// The created result holds a raw pointer that the unique_ptr takes ownership of; the manager then
// loads the document's "rocket" table.
std::unique_ptr<rocket_manager_t> make_manager(const std::string& toml) {
    auto created = create_rocket_manager();
    EXPECT_TRUE(created.has_value());
    std::unique_ptr<rocket_manager_t> manager(*created);
    auto root = parse(toml);
    EXPECT_TRUE(manager->load(*root->get_object("rocket")).has_value());
    return manager;
}

TEST(sync_tracks, interpolation_between_keys) {
    struct case_t {
        const char* name;
        std::vector<track_key_t> keys;
        double row;
        double expected;
    };
    // Worked values: linear from 0 to 10 over rows 0–20 gives 5.25 at row 10.5. Smooth at t = 0.25
    // gives 0.0625 × (3 − 0.5) = 0.15625. Ramp at t = 0.5 gives 0.25. Outside the keys the nearest
    // end key's value holds. An unknown kind gives 0, not the key's 2.0.
    const case_t cases[] = {
        {"linear halfway", {{0, 0.0f, linear}, {20, 10.0f, step}}, 10.0, 5.0},
        {"linear uses the fractional row", {{0, 0.0f, linear}, {20, 10.0f, step}}, 10.5, 5.25},
        {"on the last key", {{0, 0.0f, linear}, {20, 10.0f, step}}, 20.0, 10.0},
        {"after the last key", {{0, 0.0f, linear}, {20, 10.0f, step}}, 400.0, 10.0},
        {"before the first key", {{0, 0.0f, linear}, {20, 10.0f, step}}, -20.0, 0.0},
        {"before a first key that is not at 0", {{10, 4.0f, linear}, {20, 8.0f, step}}, 3.0, 4.0},
        {"step holds", {{0, 3.0f, step}, {10, 9.0f, step}}, 9.9, 3.0},
        {"smooth halfway", {{0, 0.0f, smooth}, {10, 1.0f, step}}, 5.0, 0.5},
        {"smooth at a quarter", {{0, 0.0f, smooth}, {10, 1.0f, step}}, 2.5, 0.15625},
        {"ramp halfway", {{0, 0.0f, ramp}, {10, 1.0f, step}}, 5.0, 0.25},
        {"unknown kind", {{0, 2.0f, 7}, {10, 4.0f, step}}, 5.0, 0.0},
        {"unknown kind on its own key row", {{0, 2.0f, 7}, {10, 4.0f, step}}, 0.0, 0.0},
        {"middle key found by the search",
         {{0, 0.0f, step}, {10, 1.0f, linear}, {20, 3.0f, step}, {30, 0.0f, step}},
         15.0,
         2.0},
        {"no keys", {}, 5.0, 0.0},
        {"repeated row does not divide by zero",
         {{0, 1.0f, linear}, {7, 2.0f, linear}, {7, 3.0f, linear}, {7, 4.0f, step}},
         7.0,
         3.0},
        {"huge row saturates", {{0, 1.0f, linear}, {10, 2.0f, step}}, 1e30, 2.0},
        {"huge negative row saturates", {{0, 1.0f, linear}, {10, 2.0f, step}}, -1e30, 1.0},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case builds a fresh track whose only state is its keys.
        track_t track;
        track.keys = c.keys;
        EXPECT_DOUBLE_EQ(track_get_value(track, c.row), c.expected);
    }
}

TEST(sync_tracks, track_names_are_escaped_into_file_names) {
    struct case_t {
        std::string name;
        std::string file;
    };
    // 300 characters, longer than the 259 an encoded name may reach.
    const std::string long_kept(300, 'a');
    const case_t cases[] = {
        {"Global:speed", "ROCKET_Global-3Aspeed.track"},
        {"a b/c", "ROCKET_a-20b/c.track"},
        {"x.y_Z09", "ROCKET_x.y_Z09.track"},
        {"\xff", "ROCKET_-FF.track"},
        // Every name is cut to 259 characters, the extension included.
        {long_kept, "ROCKET_" + std::string(252, 'a')},
    };
    // The prefix goes through the same encoder, and the result is prefix, "_", encoded name,
    // ".track". Bytes outside letters, digits, '.', '_' and '/' become '-' plus two upper-case hex
    // digits, as ':' becomes "-3A". The long case ends as "ROCKET_" plus 252 a's, 259 characters
    // with no extension.
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(track_file_path(encode_track_name("ROCKET"), c.name), c.file);
    }

    // The encoder stops before a character that no longer fits: a kept one needs a position below
    // 259, an escape one below 257.
    EXPECT_EQ(encode_track_name(long_kept), std::string(259, 'a'));
    // The ':' sits at position 256, below 257, so its three-character escape fits and fills the
    // name to 259; the 'b' after it then does not fit.
    EXPECT_EQ(encode_track_name(std::string(256, 'a') + ":b"), std::string(256, 'a') + "-3A");
    // Here the ':' sits at 257, so encoding stops there and the 'b' is dropped as well.
    EXPECT_EQ(encode_track_name(std::string(257, 'a') + ":b"), std::string(257, 'a'));
}

// At 20 rows per second, 0.5 s is row 10, halfway to 10.0, giving 5.0. Times 7 s (row 140) and −1
// s (row −20) fall past each end and take the end keys' values.
TEST(rocket_manager, evaluates_the_projects_tracks_at_20_rows_per_second) {
    auto manager = make_manager(track_entry("Global:speed", track_file({{0, 0.0f, linear}, {20, 10.0f, step}})));
    EXPECT_FLOAT_EQ(manager->get_track_value("Global:speed", 0.5f), 5.0f);
    EXPECT_FLOAT_EQ(manager->get_track_value("Global:speed", 1.0f), 10.0f);
    EXPECT_FLOAT_EQ(manager->get_track_value("Global:speed", 7.0f), 10.0f);
    EXPECT_FLOAT_EQ(manager->get_track_value("Global:speed", -1.0f), 0.0f);
    // A track the project does not carry is 0 everywhere.
    EXPECT_FLOAT_EQ(manager->get_track_value("Global:other", 0.5f), 0.0f);
}

// The track file is given as hex text in data; its key's value holds at row 0 and at any later
// time.
TEST(rocket_manager, reads_the_hex_text_of_a_track_file) {
    // One key: row 0, value 1.0, linear.
    auto manager =
        make_manager("[[rocket.tracks]]\nname = \"ROCKET_one.track\"\ndata = \"01000000000000000000803F01\"\n");
    EXPECT_FLOAT_EQ(manager->get_track_value("one", 0.0f), 1.0f);
    EXPECT_FLOAT_EQ(manager->get_track_value("one", 100.0f), 1.0f);
}

// Component tracks are looked up as the base name plus ".x", ".y", ".z" and ".w", in order.
TEST(rocket_manager, fills_typed_values_from_component_tracks) {
    const std::string toml =
        track_entry("size.x", track_file({{0, 3.7f, step}})) + track_entry("size.y", track_file({{0, -2.7f, step}})) +
        track_entry("size.z", track_file({{0, 0.25f, step}})) + track_entry("size.w", track_file({{0, 8.0f, step}})) +
        track_entry("flag", track_file({{0, 0.0f, step}, {20, 1.0f, step}})) +
        track_entry("nan", track_file({{0, std::numeric_limits<float>::quiet_NaN(), step}})) +
        track_entry("count", track_file({{0, -4.9f, step}})) + track_entry("huge", track_file({{0, 1e20f, step}}));
    auto manager = make_manager(toml);

    struct case_t {
        const char* name;
        const char* track;
        int type;
        op_var_value_t expected;
    };
    // At 0.5 s (row 10) "flag" is still 0, since its second key is on row 20. A NaN value reads as
    // true. −4.9 truncates to −4, 1e20 saturates to the int32 maximum, and 3.7 and −2.7 become 3
    // and −2.
    const case_t cases[] = {
        {"bool false", "flag", op_var_type_bool, op_var_value_t(false)},
        {"NaN counts as true", "nan", op_var_type_bool, op_var_value_t(true)},
        {"int truncates toward zero", "count", op_var_type_int, op_var_value_t(int32_t{-4})},
        {"int saturates", "huge", op_var_type_int, op_var_value_t(int32_t{2147483647})},
        {"int2 from .x and .y", "size", op_var_type_int2, op_var_value_t(int2_t<int>(3, -2))},
        {"int3", "size", op_var_type_int3, op_var_value_t(int3_t<int>(3, -2, 0))},
        {"int4", "size", op_var_type_int4, op_var_value_t(int4_t<int>(3, -2, 0, 8))},
        {"float", "count", op_var_type_float, op_var_value_t(-4.9f)},
        {"float2", "size", op_var_type_float2, op_var_value_t(float2(3.7f, -2.7f))},
        {"float3", "size", op_var_type_float3, op_var_value_t(float3(3.7f, -2.7f, 0.25f))},
        {"float4", "size", op_var_type_float4, op_var_value_t(float4(3.7f, -2.7f, 0.25f, 8.0f))},
        {"colour has no tracks", "size", op_var_type_color, op_var_value_t()},
        {"matrix has no tracks", "size", op_var_type_float4x4, op_var_value_t()},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        // out starts as 123.0f, so the colour and matrix cases show that get_var_value resets it
        // to an empty value rather than leaving it alone.
        op_var_value_t out(123.0f);
        manager->get_var_value(out, c.track, c.type, 0.5f);
        EXPECT_EQ(out.type, c.expected.type);
        EXPECT_EQ(out.value, c.expected.value);
    }
}

TEST(rocket_manager, a_track_element_without_name_or_data_ends_the_load) {
    const std::string good = track_entry("good", track_file({{0, 2.0f, step}}));
    // The three bad elements are: no name, no data, and an empty name.
    for (const char* bad :
         {"[[rocket.tracks]]\ndata = \"00000000\"\n", "[[rocket.tracks]]\nname = \"ROCKET_x.track\"\n",
          "[[rocket.tracks]]\nname = \"\"\ndata = \"00000000\"\n"}) {
        SCOPED_TRACE(bad);
        auto created = create_rocket_manager();
        ASSERT_TRUE(created.has_value());
        std::unique_ptr<rocket_manager_t> manager(*created);
        auto root = parse(good + bad + track_entry("later", track_file({{0, 3.0f, step}})));
        // The load fails on the bad element, yet "good", which comes before it, stays readable.
        // "later", which comes after it, was never read and gives 0.
        auto loaded = manager->load(*root->get_object("rocket"));
        ASSERT_FALSE(loaded.has_value());
        EXPECT_EQ(loaded.error(), "Error reading rocket track data");
        EXPECT_FLOAT_EQ(manager->get_track_value("good", 0.0f), 2.0f);
        EXPECT_FLOAT_EQ(manager->get_track_value("later", 0.0f), 0.0f);
    }
}

TEST(rocket_manager, a_track_is_read_once_when_first_asked_for) {
    auto manager = make_manager(track_entry("t", track_file({{0, 1.0f, step}})));
    EXPECT_FLOAT_EQ(manager->get_track_value("t", 0.0f), 1.0f);
    // A second load brings a different "t" and a new "u". The first "t" was already read when
    // asked for, so it keeps 1.0, while "u" is taken from this load.
    auto root =
        parse(track_entry("t", track_file({{0, 5.0f, step}})) + track_entry("u", track_file({{0, 6.0f, step}})));
    ASSERT_TRUE(manager->load(*root->get_object("rocket")).has_value());
    EXPECT_FLOAT_EQ(manager->get_track_value("t", 0.0f), 1.0f);
    EXPECT_FLOAT_EQ(manager->get_track_value("u", 0.0f), 6.0f);
}

// Track files come from the project: whatever they claim, the reader takes only the whole keys
// that are there (the sanitizer build catches any read past them).
TEST(rocket_manager, lying_or_short_track_files_keep_only_the_keys_they_hold) {
    struct case_t {
        const char* name;
        std::vector<uint8_t> file;
        float at_row_5;
        bool warns;
    };
    // One key with its last byte removed, so the file claims a key it does not wholly hold.
    std::vector<uint8_t> cut_key = track_file(1, {{0, 7.0f, step}});
    cut_key.pop_back();
    // The file is read at row 5. With a huge count and two whole keys, both are kept: 7 to 9
    // linear gives 8. A count of 2 with one key keeps that key's 7. A negative count keeps no key.
    // Only a zero count with no keys, and extra bytes after whole keys, pass without a warning.
    const case_t cases[] = {
        {"empty count", {0x01, 0x00}, 0.0f, true},
        {"count only", track_file(0, {}), 0.0f, false},
        {"negative count", track_file(-1, {{0, 7.0f, step}}), 0.0f, true},
        {"most negative count", track_file(std::numeric_limits<int32_t>::min(), {{0, 7.0f, step}}), 0.0f, true},
        {"huge count", track_file(std::numeric_limits<int32_t>::max(), {{0, 7.0f, linear}, {10, 9.0f, step}}), 8.0f,
         true},
        {"count one more than the keys", track_file(2, {{0, 7.0f, linear}}), 7.0f, true},
        {"last key cut short", cut_key, 0.0f, true},
        {"trailing bytes ignored",
         [] {
             auto file = track_file({{0, 1.0f, linear}, {10, 3.0f, step}});
             file.push_back(0xAB);
             return file;
         }(),
         2.0f, false},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        log_capture_t capture;
        auto manager = make_manager(track_entry("t", c.file));
        // 5/20 s is row 5 at 20 rows per second.
        EXPECT_FLOAT_EQ(manager->get_track_value("t", 5.0f / 20.0f), c.at_row_5);
        bool warned = false;
        // Any captured line at level "WRN" counts as a warning; the case decides whether one is
        // expected.
        for (const auto& line : capture.lines()) warned |= line.level_name == "WRN";
        EXPECT_EQ(warned, c.warns);
    }
}

}  // namespace
