#pragma once

// While it lives, log lines go to a logger of the test's own and are recorded: the process logger
// never forgets a sink, so tests must not add theirs to it. The test's logger never breaks into a
// debugger, whatever the level: tests log errors on purpose.

#include "core/logger.h"

#include <algorithm>
#include <string>
#include <vector>

struct captured_line_t {
    int level;
    std::string level_name;
    std::string source;
    std::string message;
};

class log_capture_t {
public:
    log_capture_t() : saved_(g_logger) {
        logger_.break_level = -1;
        g_logger = &logger_;
        logger::add_sink(&sink_);
    }
    ~log_capture_t() { g_logger = saved_; }
    log_capture_t(const log_capture_t&) = delete;
    log_capture_t& operator=(const log_capture_t&) = delete;

    // Written with the logger's mutex held; read them once the logging threads are done.
    std::vector<captured_line_t>& lines() { return sink_.lines; }
    const std::vector<captured_line_t>& lines() const { return sink_.lines; }

    // The messages of the warnings and errors, in order.
    std::vector<std::string> warnings() const {
        std::vector<std::string> found;
        for (const auto& line : sink_.lines) {
            if (line.level >= logger::WRN) found.push_back(line.message);
        }
        return found;
    }

    // Whether a line holds the text; or a line of that level.
    bool contains(const std::string& text) const {
        return std::any_of(sink_.lines.begin(), sink_.lines.end(),
                           [&](const captured_line_t& line) { return line.message.find(text) != std::string::npos; });
    }
    bool contains(int level, const std::string& text) const {
        return std::any_of(sink_.lines.begin(), sink_.lines.end(), [&](const captured_line_t& line) {
            return line.level == level && line.message.find(text) != std::string::npos;
        });
    }

private:
    struct sink_t : logger::log_sink_t {
        void write(const logger::log_entry_t& entry) override {
            lines.push_back({entry.level, entry.level_name, entry.source, entry.message});
        }
        std::vector<captured_line_t> lines;
    };

    logger::logger_t* saved_;
    logger::logger_t logger_;
    sink_t sink_;
};
