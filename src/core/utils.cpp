/*
 * Platform-free helpers: the performance counter (QueryPerformanceCounter on Windows, steady-clock
 * nanoseconds elsewhere) and the stopwatch read against it, UTF-16 to UTF-8 conversion, string
 * splitting, printf formatting, hex decoding, and the var type table with its default values. Each
 * stopwatch read adds the running time to accumulated and applies a pending seek offset once. The
 * var type functions share one name table, whose positions are the var type numbers.
 */
#include "core/utils.h"

#include <array>
#include <cstdarg>
#include <cstdio>
#include <string_view>

#ifdef _WIN32
#include "core/win32_lean.h"
#else
#include <chrono>
#endif

int64_t read_performance_counter() {
#ifdef _WIN32
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return now.QuadPart;
#else
    // Nanoseconds since the steady clock's epoch, which is why the frequency below is 10^9 ticks
    // per second.
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
#endif
}

int64_t read_performance_frequency() {
#ifdef _WIN32
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return frequency.QuadPart;
#else
    return 1'000'000'000;
#endif
}

int64_t stopwatch_t::elapsed_ticks() {
    return elapsed_ticks_at(read_performance_counter());
}

int64_t stopwatch_t::elapsed_ticks_at(int64_t counter_now) {
    // Ticks are added only while running. A stopped watch just moves last_counter, so it adds
    // nothing.
    if (flags & running) {
        accumulated += counter_now - last_counter;
    }
    last_counter = counter_now;
    // A seek before the start must not give the clock a negative time.
    const int64_t result = accumulated + pending_offset < 0 ? 0 : accumulated + pending_offset;
    // The offset is used once and then cleared. For example, accumulated 500 with pending_offset
    // -800 clamps to 0, and the next read starts from 0.
    accumulated = result;
    pending_offset = 0;
    return result;
}

namespace {

constexpr char32_t replacement_char = 0xFFFD;

// Writes cp as 1 to 4 bytes chosen by its range. The caller replaces surrogates and units above
// 0x10FFFF first, so cp never needs more than four bytes.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

bool is_high_surrogate(char32_t u) {
    return u >= 0xD800 && u <= 0xDBFF;
}
bool is_low_surrogate(char32_t u) {
    return u >= 0xDC00 && u <= 0xDFFF;
}

}  // namespace

// Written by hand rather than through the system's converter so that both builds agree, and so
// the result is a heap string whatever the input's length. A wchar_t is a UTF-16 unit on Windows;
// where it is wider, a unit above 0xFFFF is taken as a code point.
std::string utf16_to_utf8(const wchar_t* text) {
    std::string out;
    if (!text) {
        return out;
    }
    for (const wchar_t* p = text; *p; ++p) {
        const char32_t unit = static_cast<char32_t>(*p);
        // A high surrogate followed by a low one forms one code point: D83D DE00 gives 0x10000 +
        // (0x3D << 10) + 0x200 = 0x1F600. At worst p[1] is the terminator, which is no low
        // surrogate, so the read stays inside the string.
        if (is_high_surrogate(unit) && is_low_surrogate(static_cast<char32_t>(p[1]))) {
            const char32_t low = static_cast<char32_t>(*++p);
            append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        } else if (is_high_surrogate(unit) || is_low_surrogate(unit) || unit > 0x10FFFF) {
            append_utf8(out, replacement_char);
        } else {
            append_utf8(out, unit);
        }
    }
    return out;
}

std::vector<std::string> split_string(const std::string& text, char separator) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    // Looping while start <= size takes the piece after the last separator. Empty pieces from
    // leading, doubled or trailing separators are skipped, so ",a,,b," gives "a" and "b".
    while (start <= text.size()) {
        std::size_t end = text.find(separator, start);
        if (end == std::string::npos) {
            end = text.size();
        }
        if (end > start) {
            pieces.emplace_back(text, start, end - start);
        }
        start = end + 1;
    }
    return pieces;
}

std::string string_printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list measure_args;
    va_copy(measure_args, args);
    // The length is measured with a copy of the arguments, because a va_list cannot be reused
    // after vsnprintf. A zero or negative length leaves the result empty.
    const int length = std::vsnprintf(nullptr, 0, format, measure_args);
    va_end(measure_args);

    std::string text;
    if (length > 0) {
        text.resize(static_cast<std::size_t>(length));
        // The string owns size() + 1 chars, so the terminator vsnprintf writes stays inside it.
        std::vsnprintf(text.data(), text.size() + 1, format, args);
    }
    va_end(args);
    return text;
}

namespace {

int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return 0;
}

}  // namespace

std::string hex_decode(const std::string& text) {
    // Integer division drops an odd last character, so "abc" gives the single byte 0xAB.
    std::string bytes(text.size() / 2, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const int value = 16 * hex_digit_value(text[2 * i]) + hex_digit_value(text[2 * i + 1]);
        bytes[i] = static_cast<char>(static_cast<unsigned char>(value));
    }
    return bytes;
}

namespace {

// Indexed by var type number; entry 0 is no type.
constexpr std::array<std::string_view, 13> var_type_names = {
    "", "bool", "int", "int2", "int3", "int4", "float", "float2", "float3", "float4", "color", "float3x3", "float4x4",
};

}  // namespace

// Relies on int through int4 being consecutive type numbers, as in the table (2 to 5).
bool is_int_var_type(int type) {
    return type >= op_var_type_int && type <= op_var_type_int4;
}

const char* var_type_name(int type) {
    if (type < 1 || type >= static_cast<int>(var_type_names.size())) {
        return "";
    }
    return var_type_names[static_cast<std::size_t>(type)].data();
}

int var_type_from_name(const std::string& name) {
    // Starting at 1 means the empty entry 0 never matches, not even an empty name.
    for (std::size_t i = 1; i < var_type_names.size(); ++i) {
        if (name == var_type_names[i]) {
            return static_cast<int>(i);
        }
    }
    return 0;
}

op_var_value_t make_default_var_value(int type) {
    switch (type) {
        case op_var_type_bool:
            return op_var_value_t(false);
        case op_var_type_int:
            return op_var_value_t(0);
        case op_var_type_int2:
            return op_var_value_t(int2_t<int>());
        case op_var_type_int3:
            return op_var_value_t(int3_t<int>());
        case op_var_type_int4:
            return op_var_value_t(int4_t<int>());
        case op_var_type_float:
            return op_var_value_t(0.0f);
        case op_var_type_float2:
            return op_var_value_t(float2());
        case op_var_type_float3:
            return op_var_value_t(float3());
        case op_var_type_float4:
            return op_var_value_t(float4());
        case op_var_type_color:
            return op_var_value_t(color(0.0f, 0.0f, 0.0f, 1.0f));
        case op_var_type_float4x4:
            return op_var_value_t(float4x4::identity());
        case op_var_type_float3x3: {
            // No var holds a float3x3, so the value type has no constructor for it.
            op_var_value_t value;
            value.value = float3x3::identity();
            value.type = op_var_type_float3x3;
            return value;
        }
        default:
            return op_var_value_t(0);
    }
}

// Two triangles, 0-1-3 and 3-1-2, that share vertices 1 and 3.
std::vector<int> make_quad_indices() {
    return {0, 1, 3, 3, 1, 2};
}
