/*
 * Pins the behaviour of fft_analyser_t: the flag chosen for each bin count, seeding of the
 * smoothed spectra on the first update, the running sum kept within 1024, the ring of rows copied
 * out newest first at a given pitch, and non-finite input read as silence. Each bin is one texel
 * of four floats, and channel 3 carries the running sum.
 */
#include "sound/soundsystem_common.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace {

// The texture image of an analyser: rows newest first, packed.
std::vector<float> texture_of(const fft_analyser_t& analyser) {
    // Four floats per bin per row, pre-filled with -1 so any float the copy leaves alone stands
    // out.
    std::vector<float> texels(static_cast<size_t>(analyser.bins()) * analyser.rows() * 4, -1.0f);
    // A pitch of bins*16 bytes packs the rows with no padding, so row r starts at float r*bins*4.
    analyser.copy_rows_newest_first(reinterpret_cast<uint8_t*>(texels.data()), analyser.bins() * 16);
    return texels;
}

TEST(fft_analyser, flags_by_bin_count) {
    // Powers of two from 128 to 8192 map to 0x80000000 plus log2(bins/128), e.g. 1024 gives
    // 0x80000003. Other counts, such as 100 and 16384, give all ones.
    const std::pair<int, uint32_t> cases[] = {{128, 0x80000000u},  {256, 0x80000001u},  {512, 0x80000002u},
                                              {1024, 0x80000003u}, {2048, 0x80000004u}, {4096, 0x80000005u},
                                              {8192, 0x80000006u}, {100, 0xFFFFFFFFu},  {16384, 0xFFFFFFFFu}};
    for (const auto& [bins, flag] : cases) EXPECT_EQ(fft_flag_for_bins(bins), flag) << bins;
}

TEST(fft_analyser, the_first_update_seeds_the_smoothed_spectra) {
    fft_analyser_t analyser(4, 3);
    const float raw[] = {5.0f, 5.0f, 5.0f, 5.0f};
    // Both updates feed the same values, so channels 0 to 2 of both rows equal the input exactly,
    // with no ramp up from zero.
    analyser.update(raw, 0.5);
    analyser.update(raw, 0.6);
    const std::vector<float> texels = texture_of(analyser);
    for (int row = 0; row < 2; ++row) {
        EXPECT_EQ(texels[row * 16 + 0], 5.0f);
        EXPECT_EQ(texels[row * 16 + 1], 5.0f);
        EXPECT_EQ(texels[row * 16 + 2], 5.0f);
    }
    EXPECT_EQ(analyser.last_time(), 0.6);
}

TEST(fft_analyser, the_running_sum_wraps_within_1024) {
    fft_analyser_t analyser(1, 8);
    const float raw[] = {300.0f};
    std::vector<float> sums;
    for (int i = 0; i < 4; ++i) {
        analyser.update(raw, i);
        sums.push_back(texture_of(analyser)[3]);
    }
    // Each update adds 300: 300, 600, 900, and then 1200, which passes 1024 and becomes 1200 -
    // 1024 = 176.
    EXPECT_EQ(sums, (std::vector<float>{300.0f, 600.0f, 900.0f, 176.0f}));

    // Exactly a multiple stays at the top, as repeated subtraction leaves it; a huge value ends.
    fft_analyser_t exact(1, 2);
    const float raw_exact[] = {2048.0f};
    exact.update(raw_exact, 0.0);
    EXPECT_EQ(texture_of(exact)[3], 1024.0f);
    fft_analyser_t huge(1, 2);
    const float raw_huge[] = {std::numeric_limits<float>::max()};
    huge.update(raw_huge, 0.0);
    const float sum = texture_of(huge)[3];
    EXPECT_TRUE(sum >= 0.0f && sum <= 1024.0f) << sum;
}

TEST(fft_analyser, rows_shift_by_age) {
    fft_analyser_t analyser(2, 100);
    for (float update = 1.0f; update <= 3.0f; update += 1.0f) {
        const float raw[] = {update, 10.0f * update};
        analyser.update(raw, update);
    }
    const std::vector<float> texels = texture_of(analyser);
    // The row pitch is 2 bins * 4 floats = 8, so offset 4 is channel 0 of bin 1. Row 0 holds the
    // third update {3, 30}.
    EXPECT_EQ(texels[0 * 8 + 0], 3.0f);
    EXPECT_EQ(texels[0 * 8 + 4], 30.0f);
    EXPECT_EQ(texels[1 * 8 + 0], 2.0f);
    EXPECT_EQ(texels[2 * 8 + 0], 1.0f);
    // Rows never filled read as 0, not -1, so the copy writes every row, including empty ones.
    for (size_t i = 3 * 8; i < texels.size(); ++i) ASSERT_EQ(texels[i], 0.0f) << i;

    // The ring wraps after `rows` updates: the newest row still comes first.
    fft_analyser_t ring(1, 3);
    for (float update = 1.0f; update <= 5.0f; update += 1.0f) {
        const float raw[] = {update};
        ring.update(raw, update);
    }
    const std::vector<float> wrapped = texture_of(ring);
    // Five updates into three rows: offsets 0, 4 and 8 are rows 0 to 2 with one bin each, holding
    // 5, 4 and 3.
    EXPECT_EQ(wrapped[0], 5.0f);
    EXPECT_EQ(wrapped[4], 4.0f);
    EXPECT_EQ(wrapped[8], 3.0f);
}

TEST(fft_analyser, rows_honour_the_destination_pitch) {
    fft_analyser_t analyser(1, 2);
    const float raw[] = {7.0f};
    analyser.update(raw, 0.0);
    std::vector<float> pitched(2 * 8, -1.0f);
    // A pitch of 32 bytes is 8 floats while a row needs only 4, so row 1 starts at float 8.
    analyser.copy_rows_newest_first(reinterpret_cast<uint8_t*>(pitched.data()), 32);
    EXPECT_EQ(pitched[0], 7.0f);
    EXPECT_EQ(pitched[4], -1.0f);  // padding untouched
    // The second row was never updated, so it is written as zero.
    EXPECT_EQ(pitched[8], 0.0f);
}

TEST(fft_analyser, values_that_are_not_finite_count_as_silence) {
    fft_analyser_t analyser(4, 2);
    const float raw[] = {std::numeric_limits<float>::infinity(), std::nanf(""), -std::numeric_limits<float>::infinity(),
                         1.0f};
    analyser.update(raw, 0.0);
    analyser.update(raw, 0.1);
    for (const float value : texture_of(analyser)) EXPECT_TRUE(std::isfinite(value));
    // Texel 12 is channel 0 of bin 3, the only finite input, 1.0.
    EXPECT_EQ(texture_of(analyser)[12], 1.0f);
}

}  // namespace
