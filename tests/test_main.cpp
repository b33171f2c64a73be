// The main of every test program: GoogleTest's own, ended through end_process so that a program
// whose tests all passed is not reported killed while Windows libraries unload after it. Programs
// on the device also fail when objects of a device outlive their tests.
//
// Its last line says the program ran to its end and passed, and CTest passes a program on that
// line alone (ZEMO_TESTS_PASSED_LINE, tests/CMakeLists.txt): a program that dies mid-run can end
// with exit code 0 under Wine (a stack overflow that Wine cannot raise in the thread ends it so),
// which an exit-code verdict would count as passed.

#include "process_exit.h"

#ifdef ZEMO_GPU_LEAK_CHECK
#include "gpu_leak_check.h"
#endif

#include <gtest/gtest.h>

#include <cstdio>

int main(int argc, char** argv) {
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
    if (result == 0) std::printf("%s\n", ZEMO_TESTS_PASSED_LINE);
    return end_process(result);
}
