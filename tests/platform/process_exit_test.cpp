#include "shell_command.h"
#include "test_paths.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

namespace {

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

// Ending a process skips the run-time library's own flushing: what a program left in its stream
// buffers must still reach the file its output goes to, and its exit code must be the one it chose.
TEST(process_exit, a_program_keeps_its_exit_code_and_its_buffered_output) {
    const std::string probe = native_path(test_paths::exit_probe);
    const std::string output = probe + ".out";
    std::remove(output.c_str());

    EXPECT_EQ(run_shell_command("\"" + probe + "\" 7 > \"" + output + "\""), 7);

    const std::string written = read_file(output);
    EXPECT_NE(written.find("line written with printf"), std::string::npos) << written;
    EXPECT_NE(written.find("line written to std::cout"), std::string::npos) << written;
    std::remove(output.c_str());
}
