/*
 * Begins a named GPU event on construction and ends it on destruction, if both hooks exist.
 */
#include "core/gpu_event.h"

gpu_event_hooks_t g_gpu_event_hooks;

gpu_event_scope_t::gpu_event_scope_t(const std::string& name)
    : begun_(!name.empty() && g_gpu_event_hooks.begin && g_gpu_event_hooks.end) {
    if (begun_) g_gpu_event_hooks.begin(name);
}

gpu_event_scope_t::~gpu_event_scope_t() {
    if (begun_) g_gpu_event_hooks.end();
}
