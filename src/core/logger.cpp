/*
 * Builds one stack-held entry per log call, then under the logger's lock renders a line for each
 * sink whose minimum level it reaches and may break into an attached debugger. The default logger
 * and debugger sink are never destroyed, so logging works during static construction and
 * destruction.
 */
#include "core/logger.h"

#include <cstdio>
#include <ctime>
#include <iterator>
#include <memory>
#include <mutex>
#include <new>

#ifdef _WIN32
#include <windows.h>
#endif

namespace logger {
namespace {

// Holds a T that is constant-initialised and never destroyed, so that code
// running in other translation units' static constructors and destructors can
// always use it.
template <typename T>
union immortal_t {
    T value;
    constexpr immortal_t() : value() {}
    ~immortal_t() {}
};

constinit immortal_t<logger_t> default_logger;

const char* const level_names[] = {"VRB", "DBG", "INF", "WRN", "ERR"};
constexpr int level_count = static_cast<int>(std::size(level_names));

// Clamps out-of-range levels to the nearest name: 7 gives "ERR", -2 gives "VRB".
const char* level_name(int level) {
    if (level < 0) level = 0;
    if (level >= level_count) level = level_count - 1;
    return level_names[level];
}

// Worker threads log too, so the reentrant conversion is required.
void format_local_time(char (&text)[9]) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
#ifdef _WIN32
    bool ok = localtime_s(&local, &now) == 0;
#else
    bool ok = localtime_r(&now, &local) != nullptr;
#endif
    // On failure the time is empty; "HH:MM:SS" plus its terminator exactly fills the 9 bytes.
    if (!ok || std::strftime(text, sizeof text, "%H:%M:%S", &local) == 0) text[0] = '\0';
}

// Lines that fit stay on the stack (1,008 bytes with the terminator); the
// rare longer one goes to the heap rather than being cut.
constexpr std::size_t stack_line_size = 1008;

void deliver(log_sink_t& sink, int flags, log_entry_t entry) {
    // Only flags of exactly 0x13 give the short line; the -1 stored by add_sink gives the long one
    // with the source.
    bool is_short = flags == short_line_flags;
    auto build = [&](char* out, std::size_t size) {
        return is_short ? std::snprintf(out, size, "%s: [%s] %s\n", entry.time, entry.level_name, entry.message)
                        : std::snprintf(out, size, "%s: %s: [%s] %s\n", entry.source, entry.time, entry.level_name,
                                        entry.message);
    };
    // With a null buffer and size 0, snprintf only returns the needed length; a negative result
    // drops the entry.
    int length = build(nullptr, 0);
    if (length < 0) return;
    // Plus the terminator: 1,007 characters need 1,008 bytes and stay on the stack; 1,008
    // characters go to the heap.
    std::size_t size = static_cast<std::size_t>(length) + 1;

    char stack_line[stack_line_size];
    std::unique_ptr<char[]> heap_line;
    char* line = stack_line;
    if (size > stack_line_size) {
        heap_line.reset(new (std::nothrow) char[size]);
        // Allocation failure drops the line for this sink rather than throwing under the lock.
        if (!heap_line) return;
        line = heap_line.get();
    }
    build(line, size);
    entry.line = line;
    sink.write(entry);
}

void break_into_debugger([[maybe_unused]] int level, [[maybe_unused]] int break_level) {
#ifdef _WIN32
    if (break_level != -1 && level >= break_level && IsDebuggerPresent()) DebugBreak();
#endif
}

}  // namespace

#ifdef _WIN32
// Checks that an SRWLOCK fits exactly in the void* field.
static_assert(sizeof(SRWLOCK) == sizeof(void*) && alignof(SRWLOCK) == alignof(void*));

void mutex_t::lock() {
    AcquireSRWLockExclusive(reinterpret_cast<SRWLOCK*>(&srw_lock_));
}

void mutex_t::unlock() {
    ReleaseSRWLockExclusive(reinterpret_cast<SRWLOCK*>(&srw_lock_));
}
#else
void mutex_t::lock() {
    mutex_.lock();
}

void mutex_t::unlock() {
    mutex_.unlock();
}
#endif

void debugger_sink::write(const log_entry_t& entry) {
#ifdef _WIN32
    OutputDebugStringA(entry.line);
#else
    std::fputs(entry.line, stderr);
#endif
}

debugger_sink& process_debugger_sink() {
    static immortal_t<debugger_sink> sink;
    return sink.value;
}

void write(int level, const char* file, int line, const char* message) {
    log_entry_t entry{};
    entry.level = level;
    entry.level_name = level_name(level);
    char time_text[9];
    format_local_time(time_text);
    entry.time = time_text;
    char source_text[256];
    std::snprintf(source_text, sizeof source_text, "%s(%d)", file, line);
    entry.source = source_text;
    entry.message = message;

    // g_logger is read once; the debugger break below also runs with this lock held.
    logger_t& target = *g_logger;
    std::lock_guard lock(target.mutex);
    for (const sink_entry_t& sink : target.sinks) {
        if (level >= sink.sink->min_level) deliver(*sink.sink, sink.flags, entry);
    }
    break_into_debugger(level, target.break_level);
}

void add_sink(log_sink_t* sink) {
    std::lock_guard lock(g_logger->mutex);
    // Stored as a raw pointer, so the sink must outlive every later log call.
    g_logger->sinks.push_back({sink, -1});
}

void vlog(int level, const char* file, int line, fmt::string_view format, fmt::format_args args) {
    // Messages up to 500 characters format without a heap allocation.
    fmt::basic_memory_buffer<char, 500> buffer;
    fmt::vformat_to(fmt::appender(buffer), format, args);
    std::string message(buffer.data(), buffer.size());
    write(level, file, line, message.c_str());
}

}  // namespace logger

// Constant initialisation makes this valid before any constructor runs; until start-up replaces
// it, entries reach no sink.
constinit logger::logger_t* g_logger = &logger::default_logger.value;
