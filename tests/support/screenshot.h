#pragma once

// Screenshots against reference images kept in the test program's folder of references
// (test_paths::effects_reference_dir).
//
// A picture is compared as the 8-bit sRGB image a viewer shows (each channel clamped to 0..1,
// alpha left out). The software rasteriser may round a few pixels differently from the machine
// that made the reference, so a channel may differ by a few steps and a small share of pixels by
// more.
//
// References are made from our own output, once it has been looked at and judged right: run the
// test program with ZEMO_UPDATE_REFERENCES=1 and the compared pictures are written as the new
// references (the test passes and says so). A failed comparison writes the picture it got beside
// the build (test_paths::effects_screenshot_dir) for a look.

#include "gpu_readback.h"

#include <gtest/gtest.h>

#include <string>

struct screenshot_tolerance_t {
    int channel = 8;          // steps of 255 that any channel may differ by
    double max_share = 0.01;  // share of pixels that may differ by more
};

::testing::AssertionResult matches_reference(const image_t& image, const std::string& name,
                                             const screenshot_tolerance_t& tolerance = {});

// The names the effect tests and the production test know them by.
namespace effects_test {
using ::image_t;
using ::matches_reference;
using ::read_target;
using ::screenshot_tolerance_t;
}  // namespace effects_test
