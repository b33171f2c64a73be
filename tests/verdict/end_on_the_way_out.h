#pragma once

// Makes the program end with `code` as it leaves: the next flush of std::cout, which end_process
// does first (platform/process_exit.h), after the test main has printed its verdict (its pass line,
// if any). So a probe ends as a program that dies during its shutdown can end under Wine, with an
// exit code that does not follow its tests' results. GoogleTest writes with printf, not std::cout,
// so nothing flushes it earlier.

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <streambuf>

namespace verdict_probe {

class end_on_sync_t : public std::streambuf {
public:
    explicit end_on_sync_t(int code) : code_(code) {}

protected:
    int sync() override {
        std::fflush(stdout);
        std::_Exit(code_);
    }

private:
    int code_;
};

inline void end_on_the_way_out_with(int code) {
    static end_on_sync_t ending(code);
    std::cout.rdbuf(&ending);
}

}  // namespace verdict_probe
