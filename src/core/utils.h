#pragma once

#include "core/op_var_value.h"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#if defined(__GNUC__) && !defined(__clang__)
#define ZEMO_PRINTF_FORMAT(fmt_index, first_arg) __attribute__((format(gnu_printf, fmt_index, first_arg)))
#elif defined(__clang__)
#define ZEMO_PRINTF_FORMAT(fmt_index, first_arg) __attribute__((format(printf, fmt_index, first_arg)))
#else
#define ZEMO_PRINTF_FORMAT(fmt_index, first_arg)
#endif

// The high-resolution counter behind the engine clock, in ticks, and its ticks per second.
int64_t read_performance_counter();
int64_t read_performance_frequency();

// The engine clock's stopwatch. The engine drives the fields directly: it sets `running` and
// `last_counter` when it starts the clock, clears `running` when it stops it, and writes
// `pending_offset` when it seeks. A zero-filled stopwatch is stopped at 0.
struct stopwatch_t {
    static constexpr uint32_t running = 1;  // bit of `flags`

    int64_t pending_offset = 0;  // consumed by the next read
    int64_t accumulated = 0;
    int64_t last_counter = 0;
    uint32_t flags = 0;

    int64_t elapsed_ticks();
    // elapsed_ticks with the counter already read, so the clock's arithmetic can be driven exactly.
    int64_t elapsed_ticks_at(int64_t counter_now);
};

// UTF-8 text of a zero-terminated UTF-16 string; empty for a null pointer. An unpaired surrogate
// becomes U+FFFD, as the system's own converter does.
std::string utf16_to_utf8(const wchar_t* text);

// The non-empty pieces between separators, in order.
std::vector<std::string> split_string(const std::string& text, char separator);

// printf formatting into a string. The format must be the program's own text, never outside data.
std::string string_printf(const char* format, ...) ZEMO_PRINTF_FORMAT(1, 2);

// One byte per pair of hex digits, the first digit high. Lenient on purpose (sync-track data relies
// on it): a character that is no hex digit counts as 0 and a last unpaired character is ignored.
std::string hex_decode(const std::string& text);

bool is_int_var_type(int type);
// "" for a number that is no var type.
const char* var_type_name(int type);
// Exact, case-sensitive; 0 for any other text.
int var_type_from_name(const std::string& name);
// The zero value of a var type (colour alpha 1, identity matrices); an unknown type gives int 0.
op_var_value_t make_default_var_value(int type);

// Removes every element of `list` whose key (`key` of the element) an earlier element has, keeping
// the order of the rest, and returns each repeated key with the number of elements that had it, in
// the order of their second elements. One pass: erasing each copy where it stands would move the
// rest of the list once per copy.
template <typename List, typename Key>
auto erase_repeats(List& list, Key key) {
    using key_t = std::decay_t<decltype(key(*list.begin()))>;
    constexpr std::size_t listed_once = static_cast<std::size_t>(-1);
    std::vector<std::pair<key_t, std::size_t>> repeats;
    std::unordered_map<key_t, std::size_t> seen;  // each key's place in `repeats`, or listed_once
    auto kept = list.begin();
    for (auto element = list.begin(); element != list.end(); ++element) {
        auto [at, fresh] = seen.try_emplace(key(*element), listed_once);
        if (!fresh) {
            if (at->second == listed_once) {
                at->second = repeats.size();
                repeats.emplace_back(at->first, 1);
            }
            ++repeats[at->second].second;
            continue;
        }
        if (kept != element) *kept = std::move(*element);
        ++kept;
    }
    list.erase(kept, list.end());
    return repeats;
}

// The quad's index order as the shader manager's built-in quad draws it: {0, 1, 3, 3, 1, 2}.
std::vector<int> make_quad_indices();

// GPU buffers come from the graphics service; the quad functions below live with it (graphics.cpp,
// Windows build only).
struct vertex_buffer_t;
struct index_buffer_t;

// The quad covering [-1, 1] x [-1, 1] at z = 0: four positions (top left, top right, bottom left,
// bottom right) and two triangles of 32-bit indices. The index buffer goes first when it dies.
struct unit_quad_t {
    unit_quad_t();
    ~unit_quad_t();
    unit_quad_t(unit_quad_t&&) noexcept;
    unit_quad_t& operator=(unit_quad_t&&) noexcept;

    std::unique_ptr<vertex_buffer_t> vertex_buffer;
    std::unique_ptr<index_buffer_t> index_buffer;
};

std::expected<unit_quad_t, std::string> make_unit_quad();
// Moves a new quad's buffers into the owners; on failure the owners keep what they held.
std::expected<void, std::string> create_unit_quad(std::unique_ptr<vertex_buffer_t>& vertex_buffer,
                                                  std::unique_ptr<index_buffer_t>& index_buffer);
