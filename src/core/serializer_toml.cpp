/*
 * Parses a TOML-like text into a value_t tree with a single forward cursor. parse repeatedly skips
 * blanks and comments and reads one statement: a header rebinds the current table, and an
 * assignment stores one value into it. Header paths and dotted keys go through
 * get_or_create_table, which walks or builds objects with enter, add_object and append_table. The
 * reader keeps pos_, line_ and line_start_ current as it consumes text, so with_line can quote the
 * failing line. The free functions at the end wrap the reader: a parse failure is logged and
 * replaced by a new null node, and load_file hands the root out as a shared pointer.
 */
#include "core/serializer_toml.h"

#include "core/filesystem.h"
#include "core/logger.h"
#include "core/path_utils.h"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace serial {

namespace {

// Character classes, turned at compile time into 256-entry tables so that read_run needs one
// lookup per byte.
enum char_class_t { word_class, key_class, number_class };

constexpr bool is_word_char(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

constexpr bool in_class(char_class_t which, unsigned char c) {
    switch (which) {
        case word_class:
            return is_word_char(c);
        case key_class:
            // Keys also take '.' and ':', so a dotted key is read as one run and split afterwards.
            return is_word_char(c) || c == '.' || c == ':';
        case number_class:
            // There is no 'e' here, so in "1e5" the number run ends after the 1.
            return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    }
    return false;
}

struct char_table_t {
    bool in[256];
};

constexpr char_table_t make_table(char_class_t which) {
    char_table_t table{};
    // Indexed by the byte as unsigned, so bytes from 128 to 255 get their own entries and fall in
    // no class.
    for (int c = 0; c < 256; ++c) table.in[c] = in_class(which, static_cast<unsigned char>(c));
    return table;
}

constexpr char_table_t word_chars = make_table(word_class);
constexpr char_table_t key_chars = make_table(key_class);
constexpr char_table_t number_chars = make_table(number_class);

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_newline(char c) {
    return c == '\r' || c == '\n';
}

int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

const char* find_char(const char* from, const char* to, char c) {
    // An empty range returns null without calling memchr, and read_until reports null as end of
    // file.
    if (from == to) return nullptr;
    return static_cast<const char*>(std::memchr(from, c, static_cast<std::size_t>(to - from)));
}

// Strings, booleans and a null node count as scalars along with numbers.
bool is_scalar(const value_t& node) {
    return node.kind != value_kind_t::object && node.kind != value_kind_t::list;
}

std::unique_ptr<value_t> make_node(value_kind_t kind) {
    return std::make_unique<value_t>(kind);
}

std::unique_ptr<value_t> make_int(uint32_t bits) {
    auto node = make_node(value_kind_t::integer);
    // The unsigned bits are reinterpreted as int32, so 0xFFFFFFFF becomes -1.
    node->scalar.i = static_cast<int32_t>(bits);
    return node;
}

// Decimal integers wrap to 32 bits, so a {lo, hi} half reads the same whether the editor wrote
// it signed or unsigned. Takes the longest prefix of the form [+-]digits.
std::expected<std::unique_ptr<value_t>, std::string> convert_int(std::string_view run) {
    std::size_t i = 0;
    // run is never empty here, because parse_number only calls this when the first byte is in the
    // number class.
    const bool negative = run[0] == '-';
    if (run[0] == '+' || run[0] == '-') ++i;
    const std::size_t first_digit = i;
    uint32_t value = 0;
    // Overflow wraps modulo 2^32: "4294967295" and "-1" both give the bits 0xFFFFFFFF, read as -1.
    for (; i < run.size() && is_digit(run[i]); ++i) value = value * 10u + static_cast<uint32_t>(run[i] - '0');
    // Fails when no digit follows the optional sign, as in "-" or "--5".
    if (i == first_digit) return std::unexpected("error parsing int/float value");
    return make_int(negative ? 0u - value : value);
}

// Reads like strtof in the C locale on the longest prefix of the form [+-]digits[.digits] that
// holds a digit; the user's locale never changes what a document means.
std::expected<std::unique_ptr<value_t>, std::string> convert_float(std::string_view run) {
    std::size_t i = 0;
    const bool negative = run[0] == '-';
    if (run[0] == '+' || run[0] == '-') ++i;
    const std::size_t first = i;
    while (i < run.size() && is_digit(run[i])) ++i;
    const std::size_t int_digits = i - first;
    std::size_t frac_digits = 0;
    if (i < run.size() && run[i] == '.') {
        ++i;
        const std::size_t frac_first = i;
        while (i < run.size() && is_digit(run[i])) ++i;
        frac_digits = i - frac_first;
    }
    // A digit is needed on at least one side of the '.': ".5" passes this check, while "." and
    // "-." do not.
    if (int_digits + frac_digits == 0) return std::unexpected("error parsing int/float value");

    float magnitude = 0.0f;
    // Parsing starts after the sign, which is applied afterwards, because std::from_chars does not
    // accept a leading '+'.
    const auto [end, error] = std::from_chars(run.data() + first, run.data() + i, magnitude);
    // For example, a 40-digit integer part is above the float range and becomes infinity, while
    // "0." followed by fifty zeros and a 1 becomes 0.
    if (error == std::errc::result_out_of_range) {
        // Too large overflows to infinity, too small underflows to zero, as strtof does.
        const std::string_view int_part = run.substr(first, int_digits);
        // An integer part made only of zeros means the value is below 1, so going out of range
        // there can only be an underflow.
        const bool large = int_part.find_first_not_of('0') != std::string_view::npos;
        magnitude = large ? std::numeric_limits<float>::infinity() : 0.0f;
    } else if (error != std::errc() || end != run.data() + i) {
        return std::unexpected("error parsing int/float value");
    }
    auto node = make_node(value_kind_t::floating);
    // Negating after parsing keeps the sign of zero, so "-0.0" gives negative zero.
    node->scalar.f = negative ? -magnitude : magnitude;
    return node;
}

// Table paths are split at '.' into their non-empty pieces.
std::vector<std::string_view> split_path(std::string_view path) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    // The <= lets the piece after the last dot be taken. Empty pieces are dropped, so "a..b" gives
    // a and b, and "" gives nothing.
    while (start <= path.size()) {
        std::size_t dot = path.find('.', start);
        if (dot == std::string_view::npos) dot = path.size();
        if (dot > start) pieces.push_back(path.substr(start, dot - start));
        start = dot + 1;
    }
    return pieces;
}

std::string sub_error(std::string_view piece) {
    return fmt::format("error creating sub: {} (unsupported type)", piece);
}

// A new object stored in `node` (a list node gets it as its last item) under `piece`.
value_t* add_object(value_t& node, std::string_view piece) {
    auto object = make_node(value_kind_t::object);
    value_t* raw = object.get();
    // In a list the key is ignored and the object becomes the list's last item.
    if (node.kind == value_kind_t::list)
        node.items.push_back(std::move(object));
    else
        node.children.insert_or_assign(std::string(piece), std::move(object));
    return raw;
}

// The object a header or dotted key goes through at `piece`; null when a scalar is in the way.
value_t* enter(value_t& node, std::string_view piece) {
    // Inside a list each step adds a new object instead of looking one up.
    if (node.kind == value_kind_t::list) return add_object(node, piece);
    const auto it = node.children.find(std::string(piece));
    if (it == node.children.end()) return add_object(node, piece);
    value_t& child = *it->second;
    if (child.kind == value_kind_t::object) return &child;
    if (child.kind != value_kind_t::list) return nullptr;
    // An empty list gets one object, so the path still has a table to go into.
    if (child.items.empty()) child.items.push_back(make_node(value_kind_t::object));
    // Paths through an array of tables go into its newest table: after two [[p]] headers, [p.q] is
    // made inside the second p.
    value_t& last = *child.items.back();
    // Entering a list of plain values would hang tables off an int or a string.
    return is_scalar(last) ? nullptr : &last;
}

// The table an array-of-tables header adds at `piece`: one more object in the list there.
value_t* append_table(value_t& node, std::string_view piece) {
    auto object = make_node(value_kind_t::object);
    value_t* raw = object.get();
    // Wraps the new object in a fresh one-item list; object is moved out, so at most one call uses
    // it.
    auto wrap_in_list = [&] {
        auto list = make_node(value_kind_t::list);
        list->items.push_back(std::move(object));
        return list;
    };
    if (node.kind == value_kind_t::list) {
        node.items.push_back(wrap_in_list());
        return raw;
    }
    const auto it = node.children.find(std::string(piece));
    if (it == node.children.end()) {
        node.children.emplace(std::string(piece), wrap_in_list());
        return raw;
    }
    // Any non-scalar child, object or list, gets the new object appended to its items.
    if (is_scalar(*it->second)) return nullptr;
    it->second->items.push_back(std::move(object));
    return raw;
}

}  // namespace

toml_reader_t::toml_reader_t(const char* text, std::size_t length)
    : begin_(text), end_(text + length), pos_(text), line_start_(text) {}

std::expected<std::unique_ptr<value_t>, std::string> toml_reader_t::parse() {
    // State is reset so that each call parses from the start; root_ is moved out when the parse
    // succeeds.
    root_ = make_node(value_kind_t::object);
    pos_ = begin_;
    line_start_ = begin_;
    line_ = 1;
    // Assignments before any header go into the root.
    value_t* table = root_.get();
    skip();
    while (!at_end()) {
        // The first failing statement ends the parse, and nothing parsed so far is returned.
        if (auto done = parse_statement(table); !done) return std::unexpected(std::move(done.error()));
        skip();
    }
    return std::move(root_);
}

// CR LF is one line break, so documents saved on Windows report the same line numbers.
void toml_reader_t::consume_line_break() {
    // A lone '\r' or '\n' also counts as one break.
    if (*pos_ == '\r' && end_ - pos_ >= 2 && pos_[1] == '\n')
        pos_ += 2;
    else
        ++pos_;
    ++line_;
    line_start_ = pos_;
}

void toml_reader_t::count_line_breaks(const char* from, const char* to) {
    for (const char* p = from; p < to; ++p) {
        if (!is_newline(*p)) continue;
        // Mirrors consume_line_break, so a CR LF inside a string is counted once.
        if (*p == '\r' && p + 1 < to && p[1] == '\n') ++p;
        ++line_;
        line_start_ = p + 1;
    }
}

void toml_reader_t::skip() {
    while (!at_end()) {
        const char c = *pos_;
        // Comments, blank lines and spaces are all skipped, which lets a value start on the line
        // after its '='.
        if (c == '#')
            skip_comment();
        else if (is_newline(c))
            consume_line_break();
        else if (c == ' ' || c == '\t')
            ++pos_;
        else
            return;
    }
}

void toml_reader_t::skip_comment() {
    while (!at_end() && !is_newline(*pos_)) ++pos_;
    // The comment's line break is consumed here so that line_ stays in step.
    if (!at_end()) consume_line_break();
}

toml_reader_t::result_t toml_reader_t::parse_statement(value_t*& table) {
    // table is passed by reference so a header's new table stays current for the assignments after
    // it.
    if (next_is('[')) return parse_header(table);
    return parse_assignment(table);
}

toml_reader_t::result_t toml_reader_t::parse_header(value_t*& table) {
    const bool array_of_tables = next_two_are('[', '[');
    // For "[[a]]", two brackets are skipped, read_until takes "a" and consumes the first ']', and
    // require takes the second.
    pos_ += array_of_tables ? 2 : 1;
    // The name is taken raw up to ']', spaces included; only split_path's dot rule applies to it.
    const auto name = read_until(']');
    if (!name) return std::unexpected(name.error());
    if (array_of_tables) {
        if (auto closed = require(']'); !closed) return closed;
    }
    const auto found =
        get_or_create_table(root_.get(), *name, array_of_tables ? value_kind_t::list : value_kind_t::object);
    if (!found) return std::unexpected(found.error());
    table = *found;
    return {};
}

toml_reader_t::result_t toml_reader_t::parse_assignment(value_t* table) {
    std::string_view key = read_run(key_chars.in);
    value_t* target = table;
    if (const std::size_t dot = key.rfind('.'); dot != std::string_view::npos) {
        // A dotted key resolves from the current table: under [t], "a.b.c = 1" sets c inside
        // t.a.b.
        const auto found = get_or_create_table(table, key.substr(0, dot), value_kind_t::object);
        if (!found) return std::unexpected(found.error());
        target = *found;
        key = key.substr(dot + 1);
    }
    skip();
    if (auto equals = require('='); !equals) return equals;
    skip();
    auto value = parse_value(0);
    if (!value) return std::unexpected(std::move(value.error()));
    // A repeated key replaces the earlier value.
    target->children.insert_or_assign(std::string(key), std::move(*value));
    return {};
}

toml_reader_t::value_result_t toml_reader_t::parse_value(int depth) {
    // Hex is checked before the number class, which would otherwise read the leading 0 as a
    // decimal int.
    if (next_two_are('0', 'x') || next_two_are('0', 'X')) return parse_hex();
    if (next_two_are('0', 'b') || next_two_are('0', 'B'))
        return std::unexpected("Binary literal parsing not implemented");
    if (next_is('[') || next_is('{')) {
        // Only lists and inline tables raise depth, so max_depth bounds the mutual recursion of
        // parse_list and parse_inline_table.
        if (depth >= max_depth) return std::unexpected(with_line("lists and tables nested too deeply"));
        return next_is('[') ? parse_list(depth) : parse_inline_table(depth);
    }
    if (next_is('"')) return parse_string();
    // This must come before the table lookup below, which reads *pos_.
    if (at_end()) return std::unexpected("unexpected end of file");
    if (number_chars.in[static_cast<unsigned char>(*pos_)]) return parse_number();
    // Anything else becomes a bare word; a byte in no class gives an empty string and consumes
    // nothing.
    return parse_word();
}

// Hex integers wrap to 32 bits like decimal ones.
toml_reader_t::value_result_t toml_reader_t::parse_hex() {
    pos_ += 2;
    const char* first = pos_;
    uint32_t value = 0;
    // Shifting drops bits above 32, so only the last eight hex digits count: 0x1FFFFFFFF gives -1.
    for (int digit; !at_end() && (digit = hex_digit_value(*pos_)) >= 0; ++pos_)
        value = (value << 4) | static_cast<uint32_t>(digit);
    // The message quotes the rest of the input, starting right after the "0x".
    if (pos_ == first) return std::unexpected(fmt::format("Error parsing value at: {}", std::string_view(pos_, end_)));
    return make_int(value);
}

toml_reader_t::value_result_t toml_reader_t::parse_number() {
    const std::string_view run = read_run(number_chars.in);
    // A '.' anywhere in the run picks float, so "3" gives an int node and "3.0" a float node.
    if (run.find('.') != std::string_view::npos) return convert_float(run);
    return convert_int(run);
}

toml_reader_t::value_result_t toml_reader_t::parse_string() {
    ++pos_;
    // There are no escapes: the first '"' closes the string, and backslashes stay as written.
    const auto text = read_until('"');
    if (!text) return std::unexpected(text.error());
    auto node = make_node(value_kind_t::string);
    node->str.assign(text->data(), text->size());
    return node;
}

toml_reader_t::value_result_t toml_reader_t::parse_word() {
    const std::string_view word = read_run(word_chars.in);
    // Only the all-lower and all-upper spellings are booleans; "True" stays a string.
    if (word == "true" || word == "TRUE" || word == "false" || word == "FALSE") {
        auto node = make_node(value_kind_t::boolean);
        node->scalar.i = (word[0] == 't' || word[0] == 'T') ? 1 : 0;
        return node;
    }
    auto node = make_node(value_kind_t::string);
    node->str.assign(word.data(), word.size());
    return node;
}

toml_reader_t::value_result_t toml_reader_t::parse_list(int depth) {
    ++pos_;
    skip();
    auto list = make_node(value_kind_t::list);
    for (;;) {
        if (at_end()) return std::unexpected("Malformed list found");
        if (next_is(']')) {
            ++pos_;
            return list;
        }
        const char* item_start = pos_;
        auto item = parse_value(depth + 1);
        if (!item) return item;
        list->items.push_back(std::move(*item));
        // Commas are optional, so "[1 2]" gives two items, but a ',' is taken only when it
        // directly follows the item.
        if (next_is(',')) ++pos_;
        skip();
        // A character that is neither a value, ',' nor ']' would otherwise be read as an empty
        // word forever.
        if (pos_ == item_start)
            return std::unexpected(with_line(fmt::format("unexpected character in list: {}", *pos_)));
    }
}

toml_reader_t::value_result_t toml_reader_t::parse_inline_table(int depth) {
    ++pos_;
    skip();
    auto table = make_node(value_kind_t::object);
    for (;;) {
        if (at_end()) return std::unexpected("Malformed object found");
        if (next_is('}')) {
            ++pos_;
            return table;
        }
        // Keys here are stored as read, dots included: {a.b = 1} makes one member named "a.b", not
        // a nested table.
        const std::string_view key = read_run(key_chars.in);
        skip();
        if (auto equals = require('='); !equals) return std::unexpected(std::move(equals.error()));
        skip();
        auto value = parse_value(depth + 1);
        if (!value) return value;
        // A repeated key replaces the earlier value, as in parse_assignment.
        table->children.insert_or_assign(std::string(key), std::move(*value));
        if (next_is(',')) ++pos_;
        skip();
    }
}

std::string_view toml_reader_t::read_run(const bool (&in_class)[256]) {
    const char* first = pos_;
    while (!at_end() && in_class[static_cast<unsigned char>(*pos_)]) ++pos_;
    return std::string_view(first, static_cast<std::size_t>(pos_ - first));
}

// Everything up to the next `c`, which is consumed; line breaks inside still count as lines.
std::expected<std::string_view, std::string> toml_reader_t::read_until(char c) {
    const char* found = find_char(pos_, end_, c);
    // On failure nothing is consumed, and the line quoted is the one where the search started.
    if (!found) return std::unexpected(with_line(fmt::format("eof looking for: {}", c)));
    const std::string_view text(pos_, static_cast<std::size_t>(found - pos_));
    // Breaks inside the text still advance line_, so errors after a multi-line string report the
    // right line.
    count_line_breaks(pos_, found);
    pos_ = found + 1;
    return text;
}

toml_reader_t::result_t toml_reader_t::require(char c) {
    if (at_end()) return std::unexpected(with_line(fmt::format("expected: {}, got eof", c)));
    if (*pos_ != c) return std::unexpected(with_line(fmt::format("expected: {}, got {}", c, *pos_)));
    ++pos_;
    return {};
}

toml_reader_t::table_result_t toml_reader_t::get_or_create_table(value_t* start, std::string_view path,
                                                                 value_kind_t kind) {
    const std::vector<std::string_view> pieces = split_path(path);
    // An empty path, or one made only of dots, has no pieces.
    if (pieces.empty()) return std::unexpected("invalid key");
    if (pieces.size() > static_cast<std::size_t>(max_depth))
        return std::unexpected(fmt::format("table path deeper than {} levels", max_depth));
    value_t* node = start;
    for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
        // Each piece but the last is walked through; a scalar in the way stops the walk with an
        // error naming that piece.
        node = enter(*node, pieces[i]);
        if (!node) return std::unexpected(sub_error(pieces[i]));
    }
    const std::string_view last = pieces.back();
    if (kind == value_kind_t::list) {
        value_t* table = append_table(*node, last);
        if (!table) return std::unexpected(sub_error(last));
        return table;
    }
    // Inside a list the last piece always gets a new object.
    if (node->kind != value_kind_t::list) {
        // A table named a second time is the same table: later keys add to it.
        const auto it = node->children.find(std::string(last));
        if (it != node->children.end()) {
            // A scalar under the name blocks it: after "x = 1", a header [x] fails with "error
            // creating sub: x".
            if (is_scalar(*it->second)) return std::unexpected(sub_error(last));
            // An existing object or list is returned as the table.
            return it->second.get();
        }
    }
    return add_object(*node, last);
}

// The message, the line number and the text of the current line through its line break.
std::string toml_reader_t::with_line(const std::string& message) const {
    const char* line_end = line_start_;
    while (line_end < end_ && !is_newline(*line_end)) ++line_end;
    // The line's own break, one or two bytes, is included in the quoted text.
    if (line_end < end_) line_end += (*line_end == '\r' && line_end + 1 < end_ && line_end[1] == '\n') ? 2 : 1;
    return fmt::format("Error: {} on line: {}, {}", message, line_,
                       std::string_view(line_start_, static_cast<std::size_t>(line_end - line_start_)));
}

std::expected<std::unique_ptr<value_t>, std::string> toml_parse_string(const char* text, std::size_t length) {
    toml_reader_t reader(text, length);
    auto root = reader.parse();
    if (!root) {
        // The reader's message is dropped; callers get a fresh null node whose valid is false, not
        // an error.
        LOG_INF("Error parsing string, returning null value");
        return std::make_unique<null_value_t>();
    }
    return root;
}

std::expected<std::unique_ptr<value_t>, std::string> toml_parse_string(std::string_view text) {
    return toml_parse_string(text.data(), text.size());
}

std::expected<std::unique_ptr<value_t>, std::string> toml_parse_file(const std::string& file_name) {
    std::vector<uint8_t> bytes;
    // Without a file system (before start-up made one) nothing can be read.
    if (!g_filesystem || !g_filesystem->read_file_into(path_utils::path_t(file_name), bytes)) {
        LOG_INF("Error loading file: {}, returning null value", file_name);
        // As with a parse failure, a read failure yields a fresh null node rather than an error.
        return std::make_unique<null_value_t>();
    }
    // An empty file parses to an empty root object.
    return toml_parse_string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

std::expected<std::shared_ptr<value_t>, std::string> load_file(const std::string& file_name) {
    const std::string_view name(file_name);
    // Only the last four characters are compared, case-sensitively: "scene.toml" passes and
    // "scene.TOML" does not.
    if (name.size() < 4 || name.substr(name.size() - 4) != "toml") return std::unexpected("unsupported extension");
    auto root = toml_parse_file(file_name);
    if (!root) return std::unexpected(std::move(root.error()));
    // From the raw pointer: the deleter-typed control block would pull in type_info comparison,
    // which mingw's C++23 libstdc++ defines twice at static link time.
    return std::shared_ptr<value_t>(root->release());
}

}  // namespace serial
