#include "gpu_leak_check.h"

#include <cstdio>

void start_gpu_leak_check() {
    faulty_d3d11::install();
}

std::string gpu_leaks_since(const faulty_d3d11::live_counts_t& baseline) {
    return faulty_d3d11::live_objects_by_kind(baseline);
}

int gpu_leak_check_result() {
    const std::string leaks = gpu_leaks_since({});
    if (leaks.empty()) return 0;
    // After the test results: GoogleTest has no test left to fail, so the program's exit code
    // carries the leak.
    std::fprintf(stderr, "Direct3D objects outlived every test and environment of the program: %s\n", leaks.c_str());
    return 1;
}
