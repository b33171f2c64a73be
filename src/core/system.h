#pragma once

#include <cstdint>
#include <expected>
#include <string>

// Wall-clock seconds since start-up and the identity of the main thread.
// Read-only after creation, so any thread may ask.
class system_t {
public:
    virtual ~system_t() = default;
    virtual double get_time() = 0;
    virtual std::uint32_t get_main_thread_id() = 0;
};

// Records the calling thread as the main thread; never fails.
std::expected<system_t*, std::string> create_system();

extern system_t* g_system;
