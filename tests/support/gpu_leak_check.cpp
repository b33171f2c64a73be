#include "gpu_leak_check.h"

#include "faulty_d3d11_device.h"

#include <cstdio>

void start_gpu_leak_check() {
    faulty_d3d11::install();
}

int gpu_leak_check_result() {
    if (faulty_d3d11::live_objects() == 0) return 0;
    // After the test results: GoogleTest has no test left to fail, so the program's exit code
    // carries the leak.
    std::fprintf(stderr, "Direct3D objects outlived every test and environment of the program: %s\n",
                 faulty_d3d11::live_objects_by_kind().c_str());
    return 1;
}
