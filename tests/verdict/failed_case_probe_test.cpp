// A test program whose case fails and which still ends with exit code 0, on its way out after the
// test main's verdict: only the missing pass line can count it failed. A test main that printed the
// pass line whatever the result would have it counted passed.

#include "end_on_the_way_out.h"

#include <gtest/gtest.h>

TEST(failed_case_probe, a_case_that_fails_in_a_program_that_ends_with_code_0) {
    ADD_FAILURE() << "this case fails on purpose";
    verdict_probe::end_on_the_way_out_with(0);
}
