/*
 * Table-driven checks of small helpers: text splitting, decoding and formatting, the var type
 * table and its default values, stopwatch tick arithmetic, and erase_repeats on a long list. The
 * stopwatch tests set fields directly and pass counter values to elapsed_ticks_at, so the results
 * do not depend on the real clock.
 */
#include "core/utils.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Empty pieces are dropped, so leading, trailing and doubled separators vanish, and an empty or
// separator-only text yields no pieces.
TEST(split_string, keeps_only_non_empty_pieces) {
    const struct {
        std::string text;
        char separator;
        std::vector<std::string> pieces;
    } cases[] = {
        {";a;;b;", ';', {"a", "b"}},      {"", ';', {}},         {";;;", ';', {}}, {"abc", ';', {"abc"}},
        {"a b  c", ' ', {"a", "b", "c"}}, {"x;y", ',', {"x;y"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(split_string(c.text, c.separator), c.pieces) << '"' << c.text << '"';
    }
}

// Each pair of characters becomes one byte, upper- and lower-case digits both count, and an odd
// last character or a one-character text contributes nothing.
TEST(hex_decode, decodes_pairs_leniently) {
    const struct {
        std::string text;
        std::string bytes;
    } cases[] = {
        {"0aFF", std::string("\x0a\xff", 2)},
        {"0g", std::string("\x00", 1)},   // a non-digit counts as 0
        {"abc", std::string("\xab", 1)},  // the unpaired last character is ignored
        {"", ""},
        {"7", ""},
        {"7f80", std::string("\x7f\x80", 2)},
        {"zz01", std::string("\x00\x01", 2)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hex_decode(c.text), c.bytes) << '"' << c.text << '"';
    }
}

// The 100000-character case checks that the whole output comes back, not a shortened prefix.
TEST(string_printf, formats_texts_of_any_length) {
    EXPECT_EQ(string_printf("%s: %d, %.2f", "value", 42, 1.5), "value: 42, 1.50");
    EXPECT_EQ(string_printf("%s", ""), "");
    EXPECT_EQ(string_printf("%08X", 0xBEEFu), "0000BEEF");
    const std::string long_text(100000, 'q');
    const std::string formatted = string_printf("<%s>", long_text.c_str());
    EXPECT_EQ(formatted.size(), long_text.size() + 2);
    EXPECT_EQ(formatted, "<" + long_text + ">");
}

// Each unpaired surrogate, high or low, becomes the same three-byte sequence while its neighbours
// still convert. Conversion stops at the first zero unit, and a null pointer gives an empty
// string.
TEST(utf16_to_utf8, converts_code_units) {
    // Code units written out so that the test means the same wherever wchar_t is wider than 16 bits.
    const struct {
        const char* name;
        std::vector<wchar_t> units;
        std::string utf8;
    } cases[] = {
        {"empty", {0}, ""},
        {"ascii", {'a', 'b', 'c', 0}, "abc"},
        {"two bytes", {0xE9, 0}, "\xC3\xA9"},
        {"three bytes", {0x20AC, 0}, "\xE2\x82\xAC"},
        {"surrogate pair", {0xD83D, 0xDE00, 0}, "\xF0\x9F\x98\x80"},
        {"lone high surrogate",
         {'a', 0xD83D, 'b', 0},
         "a\xEF\xBF\xBD"
         "b"},
        {"high surrogate at the end", {0xD83D, 0}, "\xEF\xBF\xBD"},
        {"lone low surrogate", {0xDE00, 'x', 0}, "\xEF\xBF\xBDx"},
        {"stops at the terminator", {'o', 'k', 0, 'x', 0}, "ok"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf16_to_utf8(c.units.data()), c.utf8) << c.name;
    }
    EXPECT_EQ(utf16_to_utf8(nullptr), "");
}

TEST(utf16_to_utf8, long_text_is_converted_whole) {
    // 2^20 units of a two-byte character must give 2^20 × 2 bytes, and checking the last two bytes
    // shows the end was reached.
    const std::wstring text(1 << 20, L'\x00E9');
    const std::string utf8 = utf16_to_utf8(text.c_str());
    ASSERT_EQ(utf8.size(), 2u << 20);
    EXPECT_EQ(utf8.substr(utf8.size() - 2), "\xC3\xA9");
}

// Codes 1 to 12 map to these names in order, and codes outside that range give "". Lookup is
// exact, so a different case, stray space or unknown name gives 0.
TEST(var_types, names_round_trip_and_are_case_sensitive) {
    const char* const names[] = {"bool",   "int",    "int2",   "int3",  "int4",     "float",
                                 "float2", "float3", "float4", "color", "float3x3", "float4x4"};
    for (int type = 1; type <= 12; ++type) {
        EXPECT_STREQ(var_type_name(type), names[type - 1]);
        EXPECT_EQ(var_type_from_name(names[type - 1]), type);
    }
    for (const int type : {-1, 0, 13, 1000}) {
        EXPECT_STREQ(var_type_name(type), "") << type;
    }
    for (const char* name : {"Float", "COLOR", "", "float5", " int"}) {
        EXPECT_EQ(var_type_from_name(name), 0) << '"' << name << '"';
    }
}

TEST(var_types, only_int_types_are_int) {
    // Only codes 2 to 5, int through int4, count as integer types, checked from -1 to 13.
    for (int type = -1; type <= 13; ++type) {
        EXPECT_EQ(is_int_var_type(type), type >= 2 && type <= 5) << type;
    }
}

// index is the variant's alternative, which stops following the type code from color on: color
// (10) is alternative 12, float3x3 (11) is 10 and float4x4 (12) is 11. Unknown codes fall back to
// int, the matrices default to identity, and color's alpha defaults to 1.
TEST(make_default_var_value, gives_the_zero_of_each_type) {
    const struct {
        int type;
        std::size_t index;
        op_var_type_t tag;
    } cases[] = {
        {1, 1, op_var_type_bool},    {2, 2, op_var_type_int},        {3, 3, op_var_type_int2},
        {4, 4, op_var_type_int3},    {5, 5, op_var_type_int4},       {6, 6, op_var_type_float},
        {7, 7, op_var_type_float2},  {8, 8, op_var_type_float3},     {9, 9, op_var_type_float4},
        {10, 12, op_var_type_color}, {11, 10, op_var_type_float3x3}, {12, 11, op_var_type_float4x4},
        {0, 2, op_var_type_int},     {99, 2, op_var_type_int},       {-5, 2, op_var_type_int},
    };
    for (const auto& c : cases) {
        const op_var_value_t v = make_default_var_value(c.type);
        EXPECT_EQ(v.index(), c.index) << c.type;
        EXPECT_EQ(v.type, c.tag) << c.type;
    }
    EXPECT_EQ(make_default_var_value(1).get<bool>(), false);
    EXPECT_EQ(make_default_var_value(99).get<int32_t>(), 0);
    EXPECT_EQ(make_default_var_value(4).get<int3_t<int>>(), (int3_t<int>(0, 0, 0)));
    EXPECT_EQ(make_default_var_value(6).get<float>(), 0.0f);
    EXPECT_EQ(make_default_var_value(9).get<float4>(), float4(0, 0, 0, 0));
    EXPECT_EQ(make_default_var_value(10).get<color>(), color(0, 0, 0, 1));
    EXPECT_EQ(make_default_var_value(11).get<float3x3>(), float3x3(1, 0, 0, 0, 1, 0, 0, 0, 1));
    EXPECT_EQ(make_default_var_value(12).get<float4x4>(), float4x4::identity());
}

TEST(stopwatch, accumulates_only_while_running) {
    // While running, elapsed_ticks_at adds counter minus last_counter and moves last_counter up:
    // 1000 to 1250 gives 250, then 1300 adds 50 for 300. Stopped, it adds nothing but still moves
    // last_counter, so after restarting, 5100 counts only the 100 since 5000.
    stopwatch_t sw;
    EXPECT_EQ(sw.elapsed_ticks(), 0);  // zero-filled: stopped at 0
    EXPECT_EQ(sw.elapsed_ticks(), 0);

    sw.flags = stopwatch_t::running;
    sw.last_counter = 1000;
    EXPECT_EQ(sw.elapsed_ticks_at(1250), 250);
    EXPECT_EQ(sw.elapsed_ticks_at(1300), 300);

    sw.flags = 0;
    EXPECT_EQ(sw.elapsed_ticks_at(5000), 300);
    EXPECT_EQ(sw.last_counter, 5000);

    sw.flags = stopwatch_t::running;
    EXPECT_EQ(sw.elapsed_ticks_at(5100), 400);
}

TEST(stopwatch, pending_offset_is_applied_once_and_never_goes_below_zero) {
    // pending_offset is folded into accumulated on the next read and then cleared, so 500 + 200
    // gives 700 and stays 700. An offset of -1000 would take the total below zero, so it clamps to
    // 0.
    stopwatch_t sw;
    sw.accumulated = 500;
    sw.pending_offset = 200;
    EXPECT_EQ(sw.elapsed_ticks_at(0), 700);
    EXPECT_EQ(sw.pending_offset, 0);
    EXPECT_EQ(sw.elapsed_ticks_at(0), 700);

    sw.pending_offset = -1000;
    EXPECT_EQ(sw.elapsed_ticks_at(0), 0);
    EXPECT_EQ(sw.accumulated, 0);
    EXPECT_EQ(sw.pending_offset, 0);
}

TEST(stopwatch, running_on_the_real_counter_never_goes_back) {
    // The real counter needs a positive frequency, and two reads in a row from a fresh start must
    // be non-negative and non-decreasing.
    ASSERT_GT(read_performance_frequency(), 0);
    stopwatch_t sw;
    sw.flags = stopwatch_t::running;
    sw.last_counter = read_performance_counter();
    const int64_t first = sw.elapsed_ticks();
    const int64_t second = sw.elapsed_ticks();
    EXPECT_GE(first, 0);
    EXPECT_GE(second, first);
}

namespace {

// An element that counts how often elements are moved or copied.
struct counted_t {
    // Shared by every instance. It is reset just before the call being measured, so the
    // construction and emplace_back moves are not counted.
    static inline long shifts = 0;

    explicit counted_t(int key_) : key(key_) {}
    counted_t(const counted_t& other) : key(other.key) { ++shifts; }
    counted_t(counted_t&& other) noexcept : key(other.key) { ++shifts; }
    counted_t& operator=(const counted_t& other) {
        key = other.key;
        ++shifts;
        return *this;
    }
    counted_t& operator=(counted_t&& other) noexcept {
        key = other.key;
        ++shifts;
        return *this;
    }
    ~counted_t() = default;

    int key;
};

}  // namespace

// A list that holds one element ten thousand times costs ten thousand moves, not fifty million.
TEST(erase_repeats, keeps_the_first_of_each_key_in_one_pass_and_counts_the_copies) {
    // The list holds 7 and 3, then 10000 elements with a 3 at every thousandth index (10 threes,
    // 9990 sevens), then 5. That makes 11 threes and 9991 sevens in all, which are the counts
    // erase_repeats returns for keys seen more than once, listed here by key.
    std::vector<counted_t> list;
    list.reserve(10'003);
    list.emplace_back(7);
    list.emplace_back(3);
    for (int i = 0; i < 10'000; ++i) list.emplace_back(i % 1'000 == 0 ? 3 : 7);
    list.emplace_back(5);
    counted_t::shifts = 0;
    const auto repeats = erase_repeats(list, [](const counted_t& element) { return element.key; });
    // At most one move per element of the 10003, so the removal is a single linear pass.
    EXPECT_LE(counted_t::shifts, 10'003);
    std::vector<int> kept;
    for (const counted_t& element : list) kept.push_back(element.key);
    EXPECT_EQ(kept, (std::vector<int>{7, 3, 5}));
    EXPECT_EQ(repeats, (std::vector<std::pair<int, std::size_t>>{{3, 11}, {7, 9'991}}));

    // With no repeated keys the result is empty and the list keeps both elements.
    std::vector<counted_t> once{counted_t(1), counted_t(2)};
    EXPECT_TRUE(erase_repeats(once, [](const counted_t& element) { return element.key; }).empty());
    EXPECT_EQ(once.size(), 2u);
}
