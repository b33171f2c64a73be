#include "core/system.h"

#include "core/utils.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <functional>
#include <thread>
#endif

system_t* g_system = nullptr;

namespace {

#ifdef _WIN32

std::uint32_t current_thread_id() {
    return GetCurrentThreadId();
}

#else

// The host has no 32-bit thread number; a hash of the id still tells threads
// apart for "is this the main thread" checks.
std::uint32_t current_thread_id() {
    return static_cast<std::uint32_t>(std::hash<std::thread::id>{}(std::this_thread::get_id()));
}

#endif

}  // namespace

class system_impl_t final : public system_t {
public:
    system_impl_t() {
        main_thread_id_ = current_thread_id();
        frequency_ = read_performance_frequency();
        start_counter_ = read_performance_counter();
    }

    double get_time() override {
        return static_cast<double>(read_performance_counter() - start_counter_) / static_cast<double>(frequency_);
    }

    std::uint32_t get_main_thread_id() override { return main_thread_id_; }

private:
    std::int64_t frequency_ = 1;
    std::int64_t start_counter_ = 0;
    std::uint32_t main_thread_id_ = 0;
};

std::expected<system_t*, std::string> create_system() {
    return new system_impl_t();
}
