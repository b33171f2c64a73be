// A test program that starts a copy of itself, which runs a passing case and prints its own pass
// line into the output they share, and then ends with exit code 0 in the middle of its tests: the
// last line of its output is a pass line, but not its own, and must not count it passed.

#include "shell_command.h"
#include "test_paths.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

TEST(child_line_probe, a_case_that_passes) {
    SUCCEED();
}

TEST(child_line_probe, a_case_that_runs_a_copy_of_the_program_and_then_ends_it_with_code_0) {
    std::fflush(stdout);
    const std::string copy = "\"" + native_path(test_paths::child_line_probe) +
                             "\" --gtest_brief=1 --gtest_filter=child_line_probe.a_case_that_passes";
    EXPECT_EQ(run_shell_command(copy), 0);
    std::_Exit(0);
}
