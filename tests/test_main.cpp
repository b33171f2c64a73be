// The main of every test program: GoogleTest's own, ended through end_process so that a program
// whose tests all passed is not reported killed while Windows libraries unload after it.

#include "process_exit.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    // The XML or JSON report is written and closed inside RUN_ALL_TESTS.
    const int result = RUN_ALL_TESTS();
    return end_process(result);
}
