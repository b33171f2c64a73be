#pragma once

#include "core/seams.h"

#include <string>

// Marks a stretch of GPU work with a name for frame debuggers, through g_gpu_event_hooks. An
// empty name marks nothing.
class gpu_event_scope_t {
public:
    explicit gpu_event_scope_t(const std::string& name);
    ~gpu_event_scope_t();

    gpu_event_scope_t(const gpu_event_scope_t&) = delete;
    gpu_event_scope_t& operator=(const gpu_event_scope_t&) = delete;

private:
    bool begun_;
};
