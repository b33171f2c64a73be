/*
 * Turns manifest text into stage requests, one per non-blank line. parse_manifest cuts off '#'
 * comments, splits each line on whitespace and hands the words to parse_stage, which looks the
 * kind up in stage_kind_names for its stage constant and default profile, checks the entry point,
 * takes an optional profile word and then parses the remaining words as defines. The first bad
 * line stops parsing with an error prefixed "name:line". Stages keep manifest order and carry that
 * origin string for later messages.
 */
#include "manifest.h"

#include <fmt/format.h>

#include <sstream>

namespace {

struct stage_kind_name_t {
    std::string_view name;
    int kind;
    std::string_view default_profile;
};
// Kind names, their stage constants and the profile used when a line gives none.
constexpr stage_kind_name_t stage_kind_names[] = {
    {"vs", shader_stage_vertex, "vs_5_0"},
    {"gs", shader_stage_geometry, "gs_5_0"},
    {"ps", shader_stage_pixel, "ps_5_0"},
    {"cs", shader_stage_compute, "cs_5_0"},
};

// ASCII letters, digits and '_', not starting with a digit; an empty string fails.
bool is_identifier(std::string_view s) {
    if (s.empty() || (s[0] >= '0' && s[0] <= '9')) {
        return false;
    }
    for (char c : s) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!ok) {
            return false;
        }
    }
    return true;
}

// Stream extraction splits on any whitespace, so tabs, runs of spaces and a trailing '\r' from
// CRLF lines all vanish.
std::vector<std::string> split_words(std::string_view line) {
    std::vector<std::string> words;
    std::istringstream in{std::string(line)};
    for (std::string word; in >> word;) {
        words.push_back(word);
    }
    return words;
}

// Splits at the first '=', so "A=B=C" gives key A and value "B=C"; "A=" gives an empty value,
// while "=1" fails because its key is empty.
std::expected<shader_define_t, std::string> parse_define(const std::string& word) {
    const size_t eq = word.find('=');
    if (eq == std::string::npos) {
        return std::unexpected(fmt::format("define '{}' is not KEY=VALUE", word));
    }
    shader_define_t define{word.substr(0, eq), word.substr(eq + 1)};
    if (!is_identifier(define.key)) {
        return std::unexpected(fmt::format("define key '{}' is not an identifier", define.key));
    }
    return define;
}

std::expected<stage_request_t, std::string> parse_stage(const std::vector<std::string>& words) {
    if (words.size() < 3) {
        return std::unexpected("expected: <kind> <source> <entry> [<profile>] [KEY=VALUE ...]");
    }
    stage_request_t stage;
    std::string_view default_profile;
    // The names are distinct, so at most one entry matches even though the loop does not stop
    // early.
    for (const auto& name : stage_kind_names) {
        if (words[0] == name.name) {
            stage.kind = name.kind;
            default_profile = name.default_profile;
        }
    }
    // stage.kind keeps its default 0 when no table name matched.
    if (stage.kind == 0) {
        return std::unexpected(fmt::format("unknown stage kind '{}' (vs, gs, ps or cs)", words[0]));
    }
    stage.source = words[1];
    stage.entry = words[2];
    if (!is_identifier(stage.entry)) {
        return std::unexpected(fmt::format("entry point '{}' is not an identifier", stage.entry));
    }
    size_t next = 3;
    // A fourth word counts as the profile only if it has no '='; in "ps a.hlsl main FOO=1" there
    // is no profile and FOO=1 is a define.
    if (next < words.size() && words[next].find('=') == std::string::npos) {
        stage.profile = words[next] == "-" ? std::string() : words[next];
        ++next;
    }
    if (stage.profile.empty()) {
        stage.profile = default_profile;
    }
    // Defines are kept in request order and duplicates are kept as given.
    for (; next < words.size(); ++next) {
        auto define = parse_define(words[next]);
        if (!define) {
            return std::unexpected(define.error());
        }
        stage.defines.push_back(std::move(*define));
    }
    return stage;
}

}  // namespace

// line_number counts every line, blank and comment lines included, so messages point at the line
// as an editor shows it.
std::expected<std::vector<stage_request_t>, std::string> parse_manifest(std::string_view text, std::string_view name) {
    std::vector<stage_request_t> stages;
    size_t line_number = 0;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A last line without '\n' is still parsed, and a final '\n' ends the loop without an
        // extra empty line.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        ++line_number;
        // A '#' anywhere cuts the rest of the line, so no path or define value can contain '#'.
        if (const size_t hash = line.find('#'); hash != std::string_view::npos) {
            line = line.substr(0, hash);
        }
        const auto words = split_words(line);
        if (words.empty()) {
            continue;
        }
        const std::string origin = fmt::format("{}:{}", name, line_number);
        auto stage = parse_stage(words);
        if (!stage) {
            return std::unexpected(fmt::format("{}: {}", origin, stage.error()));
        }
        stage->origin = origin;
        stages.push_back(std::move(*stage));
    }
    return stages;
}
