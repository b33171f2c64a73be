// A test program that ends in the middle of its tests with exit code 0, as a program that dies
// mid-run can under Wine: it never prints its pass line, and must be counted failed for that.

#include <gtest/gtest.h>

#include <cstdlib>

TEST(early_exit_probe, a_test_after_which_the_program_ends_with_code_0) {
    std::_Exit(0);
}

TEST(early_exit_probe, a_test_that_never_runs) {
    SUCCEED();
}
