/*
 * Checks parse_command_line against a table of command lines: every case compares the console
 * lines it prints, then either the error text or the resulting options (preset, width, height and
 * the silent, windowed and fullscreen flags). Other tests cover the wide-string overload, the help
 * text and the lower-level cmdline_parser_t. For the parser, they check its tokens and its error
 * texts with a single integer handler registered.
 */
#include "core/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The error every malformed or unknown argument gives. A well-formed number that names no preset
// gives "Invalid resolution" instead.
const std::string invalid_argument = "Invalid command line argument";

// The console output for an unrecognised argument is a line quoting the whole command line,
// followed by the help text. For example, "-x" gives "Unknown command line argument for command
// line: -x" and then command_line_help_text.
std::vector<std::string> unknown_argument_lines(const std::string& command_line) {
    return {"Unknown command line argument for command line: " + command_line, std::string(command_line_help_text)};
}

// One table row. The fields after console default to what an empty command line yields: preset 3,
// 1920x1080 and every flag off. A row therefore spells out only the values that differ from that.
struct command_line_case_t {
    std::string command_line;
    std::string error;  // empty: the step succeeds
    std::vector<std::string> console;
    // The rows pair presets with sizes: 1 is 1024x576, 2 is 1280x720, 3 is 1920x1080, 4 is
    // 2560x1440 and 5 is 3840x2160.
    resolution_preset_t preset = 3;
    int width = 1920;
    int height = 1080;
    bool silent = false;
    bool windowed = false;
    bool fullscreen = false;
};

// "-r 2147483647" still fits an int, so it reaches the preset check and fails as "Invalid
// resolution", while "-r 99999999999" is out of int's range and fails like "-r abc". Trailing text
// after the number is ignored ("720px"), and the quoted part of ab"720" is what gets read. When -r
// is repeated, the last value wins.
const std::vector<command_line_case_t> command_line_cases = {
    {"", "", {}},
    {"-r 720 -s", "", {"Using custom resolution: 1280x720", "Running in silent mode"}, 2, 1280, 720, true},
    {"--resolution 1440 --windowed",
     "",
     {"Using custom resolution: 2560x1440", "Running in windowed mode"},
     4,
     2560,
     1440,
     false,
     true},
    {"-r 1080", "", {"Using custom resolution: 1920x1080"}},
    {"-r 576", "", {"Using custom resolution: 1024x576"}, 1, 1024, 576},
    {"-r 2160", "", {"Using custom resolution: 3840x2160"}, 5, 3840, 2160},
    {"-r 800", "Invalid resolution: 800", {"Invalid resolution: 800"}},
    {"-r 2147483647", "Invalid resolution: 2147483647", {"Invalid resolution: 2147483647"}},
    {"-r", invalid_argument, unknown_argument_lines("-r")},
    {"-r abc", invalid_argument, unknown_argument_lines("-r abc")},
    {"-r 99999999999", invalid_argument, unknown_argument_lines("-r 99999999999")},
    {"-w -r \"", invalid_argument, unknown_argument_lines("-w -r \"")},
    {"-x", invalid_argument, unknown_argument_lines("-x")},
    {"-", invalid_argument, unknown_argument_lines("-")},
    {"-s -x -w", invalid_argument, unknown_argument_lines("-s -x -w")},
    {"-r 720px", "", {"Using custom resolution: 1280x720"}, 2, 1280, 720},
    {"-r ab\"720\"", "", {"Using custom resolution: 1280x720"}, 2, 1280, 720},
    {"-r -1", "", {}},
    {"-r 576 -r 2160", "", {"Using custom resolution: 3840x2160"}, 5, 3840, 2160},
    // A word without a dash ends option parsing: the -w after it is never looked at.
    {"word -w", "", {}},
    {"\"-w\"", "", {"Running in windowed mode"}, 3, 1920, 1080, false, true},
    {"-w -f", "", {"Running in windowed mode"}, 3, 1920, 1080, false, true, true},
    {"-f", "", {}, 3, 1920, 1080, false, false, true},
    {"-l", "", {}},
    {"-s -w", "", {"Running in windowed mode", "Running in silent mode"}, 3, 1920, 1080, true, true},
    {"  -r\t720   ", "", {"Using custom resolution: 1280x720"}, 2, 1280, 720},
    // A closing quote as the last character: nothing after it may be read.
    {"-w \"", "", {"Running in windowed mode"}, 3, 1920, 1080, false, true},
    {"\"-s\" \"-w\"", "", {"Running in windowed mode", "Running in silent mode"}, 3, 1920, 1080, true, true},
    {"\"\"", "", {}},
};

}  // namespace

// Console lines are compared before branching, so failing cases also have their printed output
// checked. SCOPED_TRACE puts the command line into any failure message, and an ASSERT stops the
// loop at the first case whose success or failure is wrong.
TEST(command_line, step_gives_options_console_lines_and_errors) {
    for (const command_line_case_t& c : command_line_cases) {
        SCOPED_TRACE("command line: [" + c.command_line + "]");
        const command_line_step_t step = parse_command_line(c.command_line);
        EXPECT_EQ(step.console_lines, c.console);
        if (!c.error.empty()) {
            ASSERT_FALSE(step.options.has_value());
            EXPECT_EQ(step.options.error(), c.error);
            continue;
        }
        ASSERT_TRUE(step.options.has_value()) << step.options.error();
        EXPECT_EQ(step.options->preset, c.preset);
        EXPECT_EQ(step.options->width, c.width);
        EXPECT_EQ(step.options->height, c.height);
        EXPECT_EQ(step.options->silent, c.silent);
        EXPECT_EQ(step.options->windowed, c.windowed);
        EXPECT_EQ(step.options->fullscreen, c.fullscreen);
    }
}

// The wide overload converts its input to UTF-8 before parsing. The trailing word "café" after the
// options is ignored, and "-é" is quoted in the unknown-argument line as é's two UTF-8 bytes.
TEST(command_line, wide_command_line_is_read_as_utf8) {
    const command_line_step_t step = parse_command_line(L"-r 720 caf\u00e9");
    ASSERT_TRUE(step.options.has_value());
    EXPECT_EQ(step.options->preset, 2);

    const command_line_step_t unknown = parse_command_line(L"-\u00e9");
    EXPECT_EQ(unknown.console_lines, unknown_argument_lines("-\xc3\xa9"));
}

// Pins the help text's length, the newlines that frame it and the line that marks 1080 as the
// default.
TEST(command_line, help_text_is_the_usage_text) {
    EXPECT_EQ(command_line_help_text.size(), 344u);
    EXPECT_EQ(command_line_help_text.front(), '\n');
    EXPECT_EQ(command_line_help_text.back(), '\n');
    EXPECT_NE(command_line_help_text.find("    \"-r 1080\" - 1920x1080 (Default)\n"), std::string::npos);
}

// A quote opens a token that runs to the next quote, and text glued to either side of a quoted
// part is dropped: x"ab"c yields only "ab". A lone trailing quote yields an empty token. An
// unknown option such as -q makes parse_string return false with no error text, and a missing or
// unreadable value is reported by the option name or the bad word.
TEST(command_line, parser_tokens_and_error_texts) {
    struct parser_case_t {
        const char* text;
        bool ok;
        std::vector<std::string> positional;
        std::string error;
    };
    const parser_case_t cases[] = {
        {"x \"a b\" c", true, {"x", "a b", "c"}, ""},
        {"x \"", true, {"x", ""}, ""},
        {"\"\"", true, {"\""}, ""},
        {"x\"ab\"c d", true, {"ab", "d"}, ""},
        {"-n 5 rest", true, {"rest"}, ""},
        {"-n", false, {}, "Too few arguments left for: -n"},
        {"--number", false, {}, "Too few arguments left for: --number"},
        {"-n abc", false, {}, "Error processing argument: abc"},
        {"-q", false, {}, ""},
        {"", true, {}, ""},
    };
    for (const parser_case_t& c : cases) {
        SCOPED_TRACE(c.text);
        int number = 0;
        cmdline_parser_t parser;
        // The handler answers to both its short and its long name, and the "Too few arguments"
        // error quotes whichever form appeared.
        parser.add_handler(std::make_unique<IntHandler>("n", "number", &number));
        EXPECT_EQ(parser.parse_string(c.text), c.ok);
        EXPECT_EQ(parser.positional, c.positional);
        EXPECT_EQ(parser.error, c.error);
    }
}
