// Leaves lines in its buffered standard output, then ends through end_process with the exit code
// given as its argument. process_exit_test runs it with the output redirected to a file.

#include "process_exit.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

int main(int argc, char** argv) {
    std::printf("line written with printf\n");
    std::cout << "line written to std::cout\n";
    return end_process(argc > 1 ? std::atoi(argv[1]) : 0);
}
