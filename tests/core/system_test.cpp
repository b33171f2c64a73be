/*
 * Checks a system_t from create_system: get_time is a seconds clock starting near zero that never
 * decreases. get_main_thread_id returns the creating thread's id to any caller, so a system
 * created on another thread reports a different id.
 */
#include "core/system.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

std::unique_ptr<system_t> make_system() {
    auto created = create_system();
    EXPECT_TRUE(created.has_value());
    // A failed creation is already recorded by EXPECT_TRUE, and the null pointer lets each test
    // stop at its own ASSERT_TRUE.
    return std::unique_ptr<system_t>(created.value_or(nullptr));
}

}  // namespace

TEST(system, time_starts_near_zero) {
    auto system = make_system();
    ASSERT_TRUE(system);
    double time = system->get_time();
    EXPECT_GE(time, 0.0);
    EXPECT_LT(time, 0.5);
}

TEST(system, time_never_decreases) {
    auto system = make_system();
    ASSERT_TRUE(system);
    double previous = system->get_time();
    for (int i = 0; i < 100000; ++i) {
        double now = system->get_time();
        ASSERT_GE(now, previous);
        previous = now;
    }
}

TEST(system, time_is_in_seconds) {
    auto system = make_system();
    ASSERT_TRUE(system);
    double before = system->get_time();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    double elapsed = system->get_time() - before;
    EXPECT_GE(elapsed, 0.09);
    EXPECT_LT(elapsed, 5.0);
}

TEST(system, main_thread_is_the_creating_thread_whoever_asks) {
    auto system = make_system();
    ASSERT_TRUE(system);
    std::uint32_t seen_here = system->get_main_thread_id();

    std::uint32_t seen_elsewhere = 0;
    std::unique_ptr<system_t> created_elsewhere;
    std::thread other([&] {
        seen_elsewhere = system->get_main_thread_id();
        created_elsewhere = make_system();
    });
    other.join();

    EXPECT_EQ(seen_elsewhere, seen_here);
    ASSERT_TRUE(created_elsewhere);
    EXPECT_NE(created_elsewhere->get_main_thread_id(), seen_here);
#ifdef _WIN32
    // On Windows the reported id is the operating system's id for the creating thread.
    EXPECT_EQ(seen_here, GetCurrentThreadId());
#endif
}
