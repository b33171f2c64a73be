#pragma once

// Reader of the TOML subset the editor writes: [table] and [[array of tables]] headers,
// key = value statements, strings (raw bytes, no escapes, newlines allowed), decimal and "0x"
// integers (32 bits, wrapping), decimals without exponent (32-bit floats), booleans, inline lists
// and tables, and '#' comments. Keys may hold '.' (a dotted key names sub-tables of the current
// table) and ':'. A bare word that is not a boolean reads as a string; a repeated key replaces
// the earlier value.

#include "core/serializer_aux.h"

#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace serial {

// One parse of one text; nothing outlives it but the tree it hands out.
class toml_reader_t {
public:
    // Lists and inline tables nested deeper than this fail the parse instead of exhausting the
    // stack; table paths (headers and dotted keys) are limited to as many pieces.
    static constexpr int max_depth = 128;

    toml_reader_t(const char* text, std::size_t length);

    // The document's root object, or the first error met.
    std::expected<std::unique_ptr<value_t>, std::string> parse();

private:
    using result_t = std::expected<void, std::string>;
    using value_result_t = std::expected<std::unique_ptr<value_t>, std::string>;
    using table_result_t = std::expected<value_t*, std::string>;

    bool at_end() const { return pos_ == end_; }
    bool next_is(char c) const { return pos_ != end_ && *pos_ == c; }
    bool next_two_are(char a, char b) const { return end_ - pos_ >= 2 && pos_[0] == a && pos_[1] == b; }

    void skip();
    void skip_comment();
    void consume_line_break();
    void count_line_breaks(const char* from, const char* to);

    result_t parse_statement(value_t*& table);
    result_t parse_header(value_t*& table);
    result_t parse_assignment(value_t* table);

    value_result_t parse_value(int depth);
    value_result_t parse_hex();
    value_result_t parse_number();
    value_result_t parse_string();
    value_result_t parse_word();
    value_result_t parse_list(int depth);
    value_result_t parse_inline_table(int depth);

    std::string_view read_run(const bool (&in_class)[256]);
    std::expected<std::string_view, std::string> read_until(char c);
    result_t require(char c);
    table_result_t get_or_create_table(value_t* start, std::string_view path, value_kind_t kind);

    std::string with_line(const std::string& message) const;

    const char* begin_;
    const char* end_;
    const char* pos_;
    const char* line_start_;
    int line_ = 1;
    std::unique_ptr<value_t> root_;
};

// Always holds a root: the parsed document, or, when the text does not parse, a new null node
// (the failure is logged).
std::expected<std::unique_ptr<value_t>, std::string> toml_parse_string(const char* text, std::size_t length);
std::expected<std::unique_ptr<value_t>, std::string> toml_parse_string(std::string_view text);

// Reads an asset through the file system (archive, then disk) and parses it; a file that cannot
// be read gives a logged failure and a null root.
std::expected<std::unique_ptr<value_t>, std::string> toml_parse_file(const std::string& file_name);

// Only names ending in "toml" are read; anything else is the error "unsupported extension".
std::expected<std::shared_ptr<value_t>, std::string> load_file(const std::string& file_name);

}  // namespace serial
