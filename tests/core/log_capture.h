#pragma once

// While it lives, log lines go to a logger of the test's own and are recorded: the process logger
// never forgets a sink, so tests must not add theirs to it.

#include "core/logger.h"

#include <string>
#include <vector>

struct captured_line_t {
    int level;
    std::string level_name;
    std::string message;
};

class log_capture_t {
public:
    log_capture_t() : saved_(g_logger) {
        g_logger = &logger_;
        logger::add_sink(&sink_);
    }
    ~log_capture_t() { g_logger = saved_; }
    log_capture_t(const log_capture_t&) = delete;
    log_capture_t& operator=(const log_capture_t&) = delete;

    // Written with the logger's mutex held; read them once the logging threads are done.
    std::vector<captured_line_t>& lines() { return sink_.lines; }

private:
    struct sink_t : logger::log_sink_t {
        void write(const logger::log_entry_t& entry) override {
            lines.push_back({entry.level, entry.level_name, entry.message});
        }
        std::vector<captured_line_t> lines;
    };

    logger::logger_t* saved_;
    logger::logger_t logger_;
    sink_t sink_;
};
