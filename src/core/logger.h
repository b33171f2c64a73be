#pragma once

#include <fmt/format.h>

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace logger {

enum level_t : int { VRB = 0, DBG = 1, INF = 2, WRN = 3, ERR = 4 };

// Valid only for the duration of one log_sink_t::write call: every pointer
// refers to the writer's stack.
struct log_entry_t {
    int level;
    const char* level_name;
    const char* time;
    const char* source;
    const char* message;
    const char* line;
};

// Sinks are called with the logger's mutex held, so they need no lock of their
// own and must never log themselves (that would deadlock).
class log_sink_t {
public:
    virtual ~log_sink_t() = default;
    virtual void write(const log_entry_t& entry) = 0;

    int min_level = VRB;
};

class debugger_sink : public log_sink_t {
public:
    void write(const log_entry_t& entry) override;
};

// Flags of a sink entry; 0x13 selects the short line without the source text.
inline constexpr int short_line_flags = 0x13;

struct sink_entry_t {
    log_sink_t* sink;
    int flags;
};

// A lock that is constant-initialised on every platform: the default logger
// must already work when another translation unit logs from its static
// constructor. std::mutex is not constant-initialised with mingw's
// winpthreads, and the standard library's atomic wait there can lose a
// wake-up (a writer then sleeps for ever with the lock free), so Windows
// uses a slim reader/writer lock, whose initial state is all zero bits.
class mutex_t {
public:
    constexpr mutex_t() = default;
    mutex_t(const mutex_t&) = delete;
    mutex_t& operator=(const mutex_t&) = delete;

    void lock();
    void unlock();

private:
#ifdef _WIN32
    void* srw_lock_ = nullptr;  // an SRWLOCK: one pointer, SRWLOCK_INIT is null
#else
    std::mutex mutex_;
#endif
};

struct logger_t {
    std::vector<sink_entry_t> sinks;
    int break_level = ERR;  // -1 disables breaking into the debugger
    mutex_t mutex;
};

// A debugger sink that is never destroyed. The logger is never destroyed
// either, so a sink registered from here cannot dangle while any thread or
// static destructor still logs after the entry function has returned.
debugger_sink& process_debugger_sink();

void write(int level, const char* file, int line, const char* message);
void add_sink(log_sink_t* sink);

void vlog(int level, const char* file, int line, fmt::string_view format, fmt::format_args args);

template <typename... Args>
void log(int level, const char* file, int line, fmt::format_string<Args...> format, Args&&... args) {
    vlog(level, file, line, static_cast<fmt::string_view>(format), fmt::make_format_args(args...));
}

namespace detail {

template <std::size_t N>
struct file_base_name_t {
    char text[N]{};
};

// "src/ops/project_utils.cpp" -> "project_utils"; runs at compile time so that
// a log call costs no string work for its source name. The Direct3D side of a service logs under
// the service's name: "graphics/device_resources_d3d11.cpp" -> "device_resources".
template <std::size_t N>
consteval file_base_name_t<N> file_base_name(const char (&path)[N]) {
    std::string_view view(path, N - 1);
    std::size_t slash = view.find_last_of("/\\");
    std::size_t first = slash == std::string_view::npos ? 0 : slash + 1;
    std::size_t dot = view.find_last_of('.');
    std::size_t last = (dot == std::string_view::npos || dot < first) ? view.size() : dot;
    constexpr std::string_view d3d11_suffix = "_d3d11";
    if (view.substr(first, last - first).ends_with(d3d11_suffix)) last -= d3d11_suffix.size();
    file_base_name_t<N> name;
    for (std::size_t i = first; i < last; ++i) name.text[i - first] = path[i];
    return name;
}

}  // namespace detail

}  // namespace logger

// Never null: designates a static logger without sinks until start-up installs
// the process logger.
extern logger::logger_t* g_logger;

#define LOGGER_FILE_BASE_NAME                                                                 \
    ([]() -> const char* {                                                                    \
        static constexpr auto logger_file_name_ = ::logger::detail::file_base_name(__FILE__); \
        return logger_file_name_.text;                                                        \
    }())

#define LOGGER_LOG_AT(level, format, ...) \
    ::logger::log((level), LOGGER_FILE_BASE_NAME, __LINE__, format __VA_OPT__(, ) __VA_ARGS__)

#define LOG_VRB(format, ...) LOGGER_LOG_AT(::logger::VRB, format __VA_OPT__(, ) __VA_ARGS__)
#define LOG_DBG(format, ...) LOGGER_LOG_AT(::logger::DBG, format __VA_OPT__(, ) __VA_ARGS__)
#define LOG_INF(format, ...) LOGGER_LOG_AT(::logger::INF, format __VA_OPT__(, ) __VA_ARGS__)
#define LOG_WRN(format, ...) LOGGER_LOG_AT(::logger::WRN, format __VA_OPT__(, ) __VA_ARGS__)
#define LOG_ERR(format, ...) LOGGER_LOG_AT(::logger::ERR, format __VA_OPT__(, ) __VA_ARGS__)
