// A test program whose cases all pass and which prints its pass line, then ends with exit code 3
// on its way out: only its exit code can count it failed.

#include "end_on_the_way_out.h"

#include <gtest/gtest.h>

TEST(exit_code_probe, a_case_that_passes_in_a_program_that_ends_with_code_3) {
    verdict_probe::end_on_the_way_out_with(3);
}
