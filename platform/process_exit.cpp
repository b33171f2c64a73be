#include "process_exit.h"

#include <cstdio>
#include <iostream>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

// Terminating skips the run-time library's own flushing at exit: whatever a stream still buffers
// has to reach its file or pipe now (test results, ctest's output, benchmark figures).
void flush_standard_streams() {
    std::cout.flush();
    std::cerr.flush();
    std::clog.flush();
    std::wcout.flush();
    std::wcerr.flush();
    std::wclog.flush();
    std::fflush(nullptr);
}

}  // namespace

int end_process(int exit_code) {
    flush_standard_streams();
#ifdef _WIN32
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(exit_code));
#endif
    return exit_code;
}
