#include "core/logger.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <regex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

template <std::size_t N>
consteval bool base_name_is(const char (&path)[N], std::string_view expected) {
    return std::string_view(logger::detail::file_base_name(path).text) == expected;
}

static_assert(base_name_is("src/ops/project_utils.cpp", "project_utils"));
static_assert(base_name_is("C:\\work\\src\\graphics.h", "graphics"));
static_assert(base_name_is("plain", "plain"));
static_assert(base_name_is("dir.d/noext", "noext"));
static_assert(base_name_is("a/b.c.cpp", "b.c"));
static_assert(base_name_is("src/graphics/device_resources_d3d11.cpp", "device_resources"));
static_assert(base_name_is("_d3d11.cpp", ""));

// A line logged while the test program's statics are constructed, before the
// process logger exists, must find a usable logger.
const bool logged_during_static_init = [] {
    LOG_INF("logged from a static initialiser {}", 1);
    return g_logger != nullptr;
}();

struct recorded_t {
    int level;
    std::string level_name;
    std::string time;
    std::string source;
    std::string message;
    std::string line;
};

class recording_sink_t : public logger::log_sink_t {
public:
    explicit recording_sink_t(int minimum = logger::VRB) { min_level = minimum; }

    void write(const logger::log_entry_t& entry) override {
        records.push_back({entry.level, entry.level_name, entry.time, entry.source, entry.message, entry.line});
    }

    std::vector<recorded_t> records;
};

// Every test gets its own logger: the process logger never forgets a sink.
class logger_test : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = g_logger;
        g_logger = &logger_;
    }
    void TearDown() override { g_logger = saved_; }

    logger::logger_t logger_;

private:
    logger::logger_t* saved_ = nullptr;
};

const char* const time_pattern = R"(\d\d:\d\d:\d\d)";

}  // namespace

TEST(logger_default, is_usable_before_start_up) {
    EXPECT_TRUE(logged_during_static_init);
    ASSERT_NE(g_logger, nullptr);
    LOG_ERR("no sink receives this {}", "line");
}

TEST_F(logger_test, sink_receives_only_levels_at_or_above_its_minimum) {
    struct filter_case_t {
        int sink_minimum;
        int level;
        bool delivered;
    };
    const filter_case_t cases[] = {
        {logger::INF, logger::DBG, false}, {logger::INF, logger::INF, true},  {logger::INF, logger::ERR, true},
        {logger::VRB, logger::VRB, true},  {logger::ERR, logger::WRN, false},
    };
    for (const auto& c : cases) {
        logger::logger_t own;
        g_logger = &own;
        recording_sink_t sink(c.sink_minimum);
        logger::add_sink(&sink);
        logger::log(c.level, "f", 1, "message");
        EXPECT_EQ(sink.records.size(), c.delivered ? 1u : 0u) << "minimum " << c.sink_minimum << " level " << c.level;
    }
}

TEST_F(logger_test, level_names_follow_the_level_and_clamp_outside_the_table) {
    struct name_case_t {
        int level;
        const char* name;
    };
    const name_case_t cases[] = {{0, "VRB"}, {1, "DBG"}, {2, "INF"},  {3, "WRN"},
                                 {4, "ERR"}, {9, "ERR"}, {-2, "VRB"}, {INT_MIN, "VRB"}};
    recording_sink_t sink(INT_MIN);
    logger::add_sink(&sink);
    logger_.break_level = -1;
    for (const auto& c : cases) logger::log(c.level, "f", 1, "x");
    ASSERT_EQ(sink.records.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(sink.records[i].level, cases[i].level);
        EXPECT_EQ(sink.records[i].level_name, cases[i].name) << "level " << cases[i].level;
        EXPECT_NE(sink.records[i].line.find(std::string("[") + cases[i].name + "]"), std::string::npos);
    }
}

TEST_F(logger_test, sink_added_twice_receives_every_line_twice) {
    recording_sink_t sink;
    logger::add_sink(&sink);
    logger::add_sink(&sink);
    LOG_INF("one");
    LOG_WRN("two");
    ASSERT_EQ(sink.records.size(), 4u);
    EXPECT_EQ(sink.records[0].message, "one");
    EXPECT_EQ(sink.records[1].message, "one");
    EXPECT_EQ(sink.records[2].message, "two");
    EXPECT_EQ(sink.records[3].message, "two");
}

TEST_F(logger_test, long_line_names_source_time_level_and_message) {
    recording_sink_t sink;
    logger::add_sink(&sink);
    const int line = __LINE__ + 1;
    LOG_INF("Loaded {} from {}", "project", "string");

    ASSERT_EQ(sink.records.size(), 1u);
    const recorded_t& record = sink.records[0];
    std::string source = "logger_test(" + std::to_string(line) + ")";
    EXPECT_EQ(record.source, source);
    EXPECT_EQ(record.message, "Loaded project from string");
    EXPECT_TRUE(std::regex_match(record.time, std::regex(time_pattern))) << record.time;
    std::regex expected("logger_test\\(" + std::to_string(line) + "\\): " + time_pattern +
                        ": \\[INF\\] Loaded project from string\n");
    EXPECT_TRUE(std::regex_match(record.line, expected)) << record.line;
}

TEST_F(logger_test, only_flags_0x13_select_the_short_line) {
    struct format_case_t {
        int flags;
        const char* pattern;
    };
    const format_case_t cases[] = {
        {0x13, R"(\d\d:\d\d:\d\d: \[WRN\] careful 7\n)"},
        {-1, R"(src\(42\): \d\d:\d\d:\d\d: \[WRN\] careful 7\n)"},
        {0, R"(src\(42\): \d\d:\d\d:\d\d: \[WRN\] careful 7\n)"},
        {0x12, R"(src\(42\): \d\d:\d\d:\d\d: \[WRN\] careful 7\n)"},
    };
    std::vector<recording_sink_t> sinks(std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) logger_.sinks.push_back({&sinks[i], cases[i].flags});
    logger::log(logger::WRN, "src", 42, "careful {}", 7);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        ASSERT_EQ(sinks[i].records.size(), 1u);
        EXPECT_TRUE(std::regex_match(sinks[i].records[0].line, std::regex(cases[i].pattern)))
            << "flags " << cases[i].flags << ": " << sinks[i].records[0].line;
    }
}

TEST_F(logger_test, long_messages_arrive_whole) {
    // "f(1): HH:MM:SS: [INF] " plus the line feed: lines of 1,007 and 1,008
    // characters sit on either side of the stack buffer.
    const std::size_t overhead = 23;
    const std::size_t lengths[] = {0, 499, 500, 600, 1007 - overhead, 1008 - overhead, 5000};
    recording_sink_t sink;
    logger::add_sink(&sink);
    for (std::size_t length : lengths) {
        std::string message(length, 'm');
        if (length > 0) message.back() = 'E';
        logger::log(logger::INF, "f", 1, "{}", message);
        ASSERT_FALSE(sink.records.empty());
        const recorded_t& record = sink.records.back();
        EXPECT_EQ(record.message, message) << "length " << length;
        EXPECT_EQ(record.line.size(), length + overhead) << "length " << length;
        EXPECT_EQ(record.line.substr(record.line.size() - length - 1), message + "\n") << "length " << length;
    }
}

TEST_F(logger_test, error_without_debugger_is_delivered_and_execution_continues) {
    recording_sink_t sink;
    logger::add_sink(&sink);
    ASSERT_EQ(logger_.break_level, logger::ERR);
    LOG_ERR("fatal-looking {}", 1);
    LOG_INF("still running");
    ASSERT_EQ(sink.records.size(), 2u);
    EXPECT_EQ(sink.records[0].level_name, "ERR");
    EXPECT_EQ(sink.records[1].message, "still running");
}

namespace {

// Notices a second writer entering while another is still inside.
class overlap_detecting_sink_t : public logger::log_sink_t {
public:
    void write(const logger::log_entry_t& entry) override {
        if (inside_.fetch_add(1) != 0) overlapped = true;
        std::string copy;
        for (const char* c = entry.line; *c; ++c) copy.push_back(*c);
        lines.push_back(std::move(copy));
        inside_.fetch_sub(1);
    }

    std::vector<std::string> lines;
    bool overlapped = false;

private:
    std::atomic<int> inside_{0};
};

}  // namespace

TEST_F(logger_test, concurrent_writers_never_interleave_lines) {
    overlap_detecting_sink_t sink;
    logger::add_sink(&sink);
    const int per_thread = 2000;
    auto writer = [&](char name) {
        for (int i = 0; i < per_thread; ++i)
            logger::log(logger::INF, "t", 1, "writer {} line {} {}", name, i, std::string(40, name));
    };
    std::thread a(writer, 'a');
    std::thread b(writer, 'b');
    a.join();
    b.join();

    EXPECT_FALSE(sink.overlapped);
    ASSERT_EQ(sink.lines.size(), 2u * per_thread);
    std::regex whole(R"(t\(1\): \d\d:\d\d:\d\d: \[INF\] writer ([ab]) line (\d+) (a{40}|b{40})\n)");
    int next_line[2] = {0, 0};
    for (const std::string& line : sink.lines) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(line, match, whole)) << line;
        int writer_index = match[1] == "a" ? 0 : 1;
        EXPECT_EQ(match[3].str()[0], match[1].str()[0]);
        EXPECT_EQ(std::stoi(match[2]), next_line[writer_index]++);
    }
}

namespace {

// Holds the logger's lock about as long as a write to the debugger output does, so that
// writers waiting for the lock go to sleep instead of spinning until it is free.
class slow_counting_sink_t : public logger::log_sink_t {
public:
    void write(const logger::log_entry_t&) override {
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(20);
        while (std::chrono::steady_clock::now() < until) {}
        ++count;
    }
    long count = 0;  // written under the logger's lock only
};

// A reusable meeting point on a plain mutex and condition variable (std::barrier would go
// through the same atomic waits the test is about).
class meeting_t {
public:
    explicit meeting_t(int parties) : parties_(parties) {}

    void arrive_and_wait() {
        std::unique_lock lock(mutex_);
        const long generation = generation_;
        if (++arrived_ == parties_) {
            arrived_ = 0;
            ++generation_;
            all_here_.notify_all();
            return;
        }
        all_here_.wait(lock, [&] { return generation_ != generation; });
    }

private:
    std::mutex mutex_;
    std::condition_variable all_here_;
    const int parties_;
    int arrived_ = 0;
    long generation_ = 0;
};

}  // namespace

// Shader builds on the workers log at once when a cache is bad. Many threads taking the lock
// together must all get through every time: a lock that can lose a wake-up leaves one of them
// asleep once the others are done, and whoever waits for it with it. The threads log in short
// bursts and meet after each, so every burst ends with the lock free and everyone needing to
// have woken. The wait is bounded so that a stuck writer fails the test program instead of
// hanging the test run.
TEST_F(logger_test, many_contending_writers_all_finish) {
    slow_counting_sink_t sink;
    logger::add_sink(&sink);
    // A lock on the standard library's atomic wait got stuck under Wine in four runs of six at
    // 300 bursts, in eight of eight at 1,500.
    constexpr int thread_count = 15, lines = 2, bursts = 1500;
    meeting_t meeting(thread_count);
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    std::thread runner([&] {
        std::vector<std::thread> writers;
        for (int t = 0; t < thread_count; ++t) {
            writers.emplace_back([&, t] {
                for (int burst = 0; burst < bursts; ++burst) {
                    for (int i = 0; i < lines; ++i) logger::log(logger::WRN, "t", 1, "writer {} line {}", t, i);
                    meeting.arrive_and_wait();
                }
            });
        }
        for (std::thread& writer : writers) writer.join();
        done.set_value();
    });
    if (finished.wait_for(std::chrono::minutes(2)) != std::future_status::ready) {
        // The stuck threads cannot be joined: end the program with a clear reason.
        std::fprintf(stderr, "logger_test: writers still blocked in the logger after two minutes\n");
        std::fflush(stderr);
        std::_Exit(1);
    }
    runner.join();
    EXPECT_EQ(sink.count, long{thread_count} * lines * bursts);
}

TEST(logger_debugger_sink, process_sink_is_one_object_passing_every_level) {
    logger::debugger_sink& sink = logger::process_debugger_sink();
    EXPECT_EQ(&sink, &logger::process_debugger_sink());
    EXPECT_EQ(sink.min_level, logger::VRB);
}

#ifndef _WIN32
// The host stands in for the debugger output with stderr.
TEST(logger_debugger_sink, host_build_writes_the_line_to_stderr) {
    logger::logger_t own;
    logger::logger_t* saved = g_logger;
    g_logger = &own;
    logger::add_sink(&logger::process_debugger_sink());
    ::testing::internal::CaptureStderr();
    logger::log(logger::DBG, "dbg", 3, "to the debugger {}", 5);
    std::string written = ::testing::internal::GetCapturedStderr();
    g_logger = saved;
    EXPECT_TRUE(std::regex_match(written, std::regex(R"(dbg\(3\): \d\d:\d\d:\d\d: \[DBG\] to the debugger 5\n)")))
        << written;
}
#endif
