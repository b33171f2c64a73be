#pragma once

// The player's command line: a small option parser and the start-up step that turns the options
// into a resolution preset, window flags and the messages for the parent console.
//
// The step is a pure function: it returns the console lines instead of writing them, so start-up
// writes them with its console writer and tests can read them.

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// An option handler: "-" + short name or "--" + long name selects it.
class BaseHandler {
public:
    // A null pointer is taken as "".
    BaseHandler(const char* short_name, const char* long_name);
    virtual ~BaseHandler() = default;

    // The number of tokens the option consumes after itself.
    virtual int arg_count() const = 0;
    // Receives the first following token, or null when arg_count() is 0.
    virtual bool handle(const char* value) = 0;

    std::string short_name;
    std::string long_name;
};

class FlagHandler : public BaseHandler {
public:
    FlagHandler(const char* short_name, const char* long_name, bool* target);
    int arg_count() const override { return 0; }
    bool handle(const char* value) override;

private:
    bool* target_;
};

class IntHandler : public BaseHandler {
public:
    IntHandler(const char* short_name, const char* long_name, int* target);
    int arg_count() const override { return 1; }
    // Leading blanks are skipped and characters after the number are ignored ("720px" is 720).
    // Fails without digits, and for a number that does not fit an int.
    bool handle(const char* value) override;

private:
    int* target_;
};

class cmdline_parser_t {
public:
    void add_handler(std::unique_ptr<BaseHandler> handler);

    // Splits the text into tokens (white space separates them, double quotes group them) and
    // runs parse on them.
    bool parse_string(const char* text);
    bool parse(int count, const char* const* tokens);

    // The first token that is empty or does not begin with '-', and every token after it.
    std::vector<std::string> positional;
    std::string error;

private:
    BaseHandler* find_handler(const std::string& token) const;

    std::vector<std::unique_ptr<BaseHandler>> handlers_;
};

// 1 = 1024x576, 2 = 1280x720, 3 = 1920x1080, 4 = 2560x1440, 5 = 3840x2160.
using resolution_preset_t = int;

// The usage text written to the console after an unknown argument. A constant rather than a
// string built at start-up, so that no static initialiser of another file can see it unbuilt.
inline constexpr std::string_view command_line_help_text =
    "\n"
    "-- Valid command line arguments\n"
    "\n"
    "    === Resolution\n"
    "    \"-r 576\" - 1024x576\n"
    "    \"-r 720\" - 1280x720\n"
    "    \"-r 1080\" - 1920x1080 (Default)\n"
    "    \"-r 1440\" - 2560x1440\n"
    "    \"-r 2160\" - 3840x2160\n"
    "\n"
    "    === Other\n"
    "    \"-s\" - Silent\n"
    "    \"-w\" - Windowed mode\n"
    "    \"-f\" - Exclusive Fullscreen (This is just a fallback. We use borderless windowed by default)\n";

struct command_line_options_t {
    bool log = false;  // accepted, but nothing reads it
    bool silent = false;
    bool windowed = false;
    bool fullscreen = false;
    int resolution = -1;  // the "-r" value as given; -1 without "-r"
    resolution_preset_t preset = 3;
    int width = 1920;
    int height = 1080;
};

struct command_line_step_t {
    // The options, or "Invalid command line argument" / "Invalid resolution: {}".
    std::expected<command_line_options_t, std::string> options;
    // In order; each is one console write (the writer adds the line feed).
    std::vector<std::string> console_lines;
};

// The command line without the program's name, as UTF-8.
command_line_step_t parse_command_line(const std::string& command_line);
// The same for the wide command line the entry point receives.
command_line_step_t parse_command_line(const wchar_t* command_line);
