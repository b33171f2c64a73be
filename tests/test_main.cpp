// The main of every test program: GoogleTest's own, ended through end_process so that a program
// whose tests all passed is not reported killed while Windows libraries unload after it. Programs
// on the device also fail when objects of a device outlive their tests.
//
// CTest runs every test program through tests/run_test_program.py, which passes it only when it
// exits with code 0 and its last line is the pass line of that run: ZEMO_TESTS_PASSED_LINE
// (tests/CMakeLists.txt) with the token the runner handed over for the run. A program that dies
// mid-run can end with exit code 0 under Wine (a stack overflow that Wine cannot raise in the thread
// ends it so), and a copy of the program that a test starts prints a pass line of its own.

#include "process_exit.h"

#ifdef ZEMO_GPU_LEAK_CHECK
#include "gpu_leak_check.h"
#endif

#ifdef _WIN32
#include <windows.h>
#endif

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Set by the runner for one run of the program (tests/run_test_program.py).
constexpr char run_token_variable[] = "ZEMO_TEST_RUN_TOKEN";

// The run's token, taken out of the environment: a process this program starts (a test may start
// a copy of it) must not be able to print this run's pass line.
std::string take_run_token() {
    const char* value = std::getenv(run_token_variable);
    std::string token = value ? value : "";
#ifdef _WIN32
    // The C run-time's copy and the process's own block, which CreateProcess hands to children.
    _putenv_s(run_token_variable, "");
    SetEnvironmentVariableA(run_token_variable, nullptr);
#else
    unsetenv(run_token_variable);
#endif
    return token;
}

void print_pass_line(const std::string& token) {
    // As the runner expects it (pass_line_of); without a runner, the bare line.
    if (token.empty()) {
        std::printf("%s\n", ZEMO_TESTS_PASSED_LINE);
    } else {
        std::printf("%s (run %s)\n", ZEMO_TESTS_PASSED_LINE, token.c_str());
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::string token = take_run_token();
    testing::InitGoogleTest(&argc, argv);
#ifdef ZEMO_GPU_LEAK_CHECK
    // Before the environments start: their devices are counted too.
    start_gpu_leak_check();
#endif
    // The XML or JSON report is written and closed inside RUN_ALL_TESTS.
    int result = RUN_ALL_TESTS();
#ifdef ZEMO_GPU_LEAK_CHECK
    // After the environments are torn down: what they held is gone by then.
    if (gpu_leak_check_result() != 0) result = 1;
#endif
    if (result == 0) print_pass_line(token);
    return end_process(result);
}
