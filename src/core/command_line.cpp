/*
 * Turns the player's command line into options and console messages. Text is split into tokens,
 * and each leading token is matched to a registered handler that writes through a pointer into a
 * caller's options object. parse_command_line builds its handlers over a local options object,
 * runs the parser, then maps the "-r" number to a resolution preset. Each failure returns at once
 * with the console lines gathered so far and an error in place of the options. The parser and its
 * handlers are destroyed before the options are copied out, so no handler outlives the object it
 * points into.
 */
#include "core/command_line.h"

#include "core/utils.h"

#include <fmt/format.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

// Null names become empty strings, so find_handler can concatenate them without checks.
BaseHandler::BaseHandler(const char* short_name_, const char* long_name_)
    : short_name(short_name_ ? short_name_ : ""), long_name(long_name_ ? long_name_ : "") {}

FlagHandler::FlagHandler(const char* short_name_, const char* long_name_, bool* target)
    : BaseHandler(short_name_, long_name_), target_(target) {}

// The value is ignored: arg_count is 0, so parse always passes null here.
bool FlagHandler::handle(const char*) {
    *target_ = true;
    return true;
}

IntHandler::IntHandler(const char* short_name_, const char* long_name_, int* target)
    : BaseHandler(short_name_, long_name_), target_(target) {}

bool IntHandler::handle(const char* value) {
    if (!value) return false;
    char* end = nullptr;
    // errno is cleared first, because strtol sets it only on overflow and a stale ERANGE would
    // reject a good number.
    errno = 0;
    const long parsed = std::strtol(value, &end, 10);
    // No digits were read, e.g. for "abc" or an empty token.
    if (end == value) return false;
    // A number the target cannot hold is not a number of this option.
    if (errno == ERANGE || parsed < INT_MIN || parsed > INT_MAX) return false;
    *target_ = static_cast<int>(parsed);
    return true;
}

void cmdline_parser_t::add_handler(std::unique_ptr<BaseHandler> handler) {
    handlers_.push_back(std::move(handler));
}

namespace {

// The character after an opening or a closing quote is taken without being looked at; at the
// end of the text there is nothing to take, so every index is checked against the length.
std::vector<std::string> tokenize(const char* text) {
    std::vector<std::string> tokens;
    const std::size_t length = text ? std::strlen(text) : 0;
    bool in_token = false;
    bool in_quotes = false;
    std::size_t start = 0;
    // Example: -r "720" gives the tokens "-r" and "720". The opening quote sets start past itself,
    // and the closing quote ends the token without taking either quote.
    for (std::size_t i = 0; i < length; ++i) {
        const char c = text[i];
        if (in_quotes) {
            if (c == '"') {
                tokens.emplace_back(text + start, i - start);
                in_quotes = false;
                in_token = false;
                ++i;
            }
        } else if (std::isspace(static_cast<unsigned char>(c))) {
            // A token ends at the first blank after it; runs of blanks give no empty tokens.
            if (in_token) tokens.emplace_back(text + start, i - start);
            in_token = false;
        } else if (c == '"') {
            in_quotes = true;
            in_token = true;
            start = i + 1;
            ++i;
        } else if (!in_token) {
            in_token = true;
            start = i;
        }
    }
    // A token still open at the end, including one whose quote never closed, runs to the end of
    // the text.
    if (in_token) tokens.emplace_back(text + start, length - start);
    return tokens;
}

bool starts_with_dash(const std::string& token) {
    return !token.empty() && token.front() == '-';
}

}  // namespace

bool cmdline_parser_t::parse_string(const char* text) {
    const std::vector<std::string> tokens = tokenize(text);
    // The pointers refer into tokens, which lives until parse has returned.
    std::vector<const char*> pointers;
    pointers.reserve(tokens.size());
    for (const std::string& token : tokens) pointers.push_back(token.c_str());
    return parse(static_cast<int>(pointers.size()), pointers.data());
}

BaseHandler* cmdline_parser_t::find_handler(const std::string& token) const {
    for (const auto& handler : handlers_) {
        if (token == "--" + handler->long_name || token == "-" + handler->short_name) return handler.get();
    }
    return nullptr;
}

bool cmdline_parser_t::parse(int count, const char* const* tokens) {
    int b = 0;
    while (b < count) {
        const std::string token = tokens[b] ? tokens[b] : "";
        BaseHandler* handler = find_handler(token);
        if (!handler) {
            // An unknown token that begins with '-' fails the parse, and error keeps whatever it
            // held before.
            if (starts_with_dash(token)) return false;
            // The first unknown token without a dash ends option parsing: it and every token after
            // it become positional, even tokens that begin with '-'.
            for (int i = b; i < count; ++i) positional.emplace_back(tokens[i] ? tokens[i] : "");
            return true;
        }
        const int needed = handler->arg_count();
        // Example: "-r" as the last of two tokens (b = 1) leaves 0 following tokens, fewer than
        // the 1 it needs.
        if (count - b - 1 < needed) {
            error = "Too few arguments left for: " + token;
            return false;
        }
        const char* value = needed != 0 ? tokens[b + 1] : nullptr;
        if (!handler->handle(value)) {
            error = std::string("Error processing argument: ") + (value ? value : "");
            return false;
        }
        b += needed + 1;
    }
    return true;
}

namespace {

struct preset_size_t {
    int value;  // the "-r" number
    resolution_preset_t preset;
    int width;
    int height;
};

// Looked up by the "-r" number; the second column is the preset number of resolution_preset_t's
// list.
constexpr preset_size_t preset_sizes[] = {
    {576, 1, 1024, 576}, {720, 2, 1280, 720}, {1080, 3, 1920, 1080}, {1440, 4, 2560, 1440}, {2160, 5, 3840, 2160},
};

// False for a value that names no preset; -1 (no "-r") keeps the default without a message.
bool apply_resolution(command_line_options_t& options, std::vector<std::string>& console) {
    // So "-r -1" is taken the same as no "-r" at all.
    if (options.resolution == -1) return true;
    for (const preset_size_t& size : preset_sizes) {
        if (size.value != options.resolution) continue;
        options.preset = size.preset;
        options.width = size.width;
        options.height = size.height;
        console.push_back(fmt::format("Using custom resolution: {}x{}", size.width, size.height));
        return true;
    }
    return false;
}

}  // namespace

command_line_step_t parse_command_line(const std::string& command_line) {
    command_line_step_t step;
    command_line_options_t options;
    {
        // The parser lives in its own scope, holding pointers into options only while it parses.
        cmdline_parser_t parser;
        parser.add_handler(std::make_unique<FlagHandler>("l", "log", &options.log));
        parser.add_handler(std::make_unique<FlagHandler>("s", "silent", &options.silent));
        parser.add_handler(std::make_unique<FlagHandler>("w", "windowed", &options.windowed));
        parser.add_handler(std::make_unique<FlagHandler>("f", "fullscreen", &options.fullscreen));
        parser.add_handler(std::make_unique<IntHandler>("r", "resolution", &options.resolution));
        if (!parser.parse_string(command_line.c_str())) {
            // The whole command line is echoed, since parse does not report which token failed.
            step.console_lines.push_back("Unknown command line argument for command line: " + command_line);
            step.console_lines.emplace_back(command_line_help_text);
            step.options = std::unexpected("Invalid command line argument");
            return step;
        }
    }
    // Only a "-r" number outside the five presets fails here, e.g. "-r 800" gives "Invalid
    // resolution: 800".
    if (!apply_resolution(options, step.console_lines)) {
        std::string error = fmt::format("Invalid resolution: {}", options.resolution);
        step.console_lines.push_back(error);
        step.options = std::unexpected(std::move(error));
        return step;
    }
    // These follow the resolution message; fullscreen and log produce no message.
    if (options.windowed) step.console_lines.push_back("Running in windowed mode");
    if (options.silent) step.console_lines.push_back("Running in silent mode");
    step.options = options;
    return step;
}

command_line_step_t parse_command_line(const wchar_t* command_line) {
    // Converted to UTF-8 so the narrow overload and its tokenizer see one encoding.
    return parse_command_line(utf16_to_utf8(command_line));
}
