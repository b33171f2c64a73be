#include "audio/spectrum.h"

#include "audio_test_helpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

TEST(spectrum, full_scale_sine_reads_one_in_its_bin_for_every_size) {
    const uint32_t rate = 44100;
    for (int k = 0; k < audio::fft_size_count; ++k) {
        const std::size_t n = audio::fft_size(k);
        SCOPED_TRACE(n);
        // Centred on bin n / 8 (and, for sizes whose bins are narrower than the tone, a quarter).
        for (std::size_t bin : {n / 8, n / 4 + 3}) {
            const double frequency = static_cast<double>(bin) * rate / static_cast<double>(n);
            const auto samples = audio_test::sine(frequency, rate, n, 1.0f);
            std::vector<float> bins(n / 2);
            audio::spectrum_t spectrum(n);
            spectrum.magnitudes(samples, true, bins);
            const auto peak = std::max_element(bins.begin(), bins.end()) - bins.begin();
            EXPECT_EQ(static_cast<std::size_t>(peak), bin);
            EXPECT_NEAR(bins[bin], 1.0f, 0.01f);
            // The Hann window's neighbours hold half; beyond them it falls away.
            EXPECT_NEAR(bins[bin + 1], 0.5f, 0.01f);
            EXPECT_LT(bins[bin + 3], 0.01f);
        }
    }
}

TEST(spectrum, silence_clipping_and_garbage_stay_finite) {
    const std::size_t n = 1024;
    audio::spectrum_t spectrum(n);
    std::vector<float> bins(n / 2);

    spectrum.magnitudes(std::vector<float>(n, 0.0f), true, bins);
    for (float b : bins) ASSERT_EQ(b, 0.0f);

    // Clipped far beyond full scale, and values no sample should have: clamped to [-1, 1].
    std::vector<float> wild = audio_test::sine(440.0, 44100, n, 40.0f);
    wild[10] = std::numeric_limits<float>::quiet_NaN();
    wild[11] = std::numeric_limits<float>::infinity();
    wild[12] = -std::numeric_limits<float>::infinity();
    spectrum.magnitudes(wild, true, bins);
    for (float b : bins) {
        ASSERT_TRUE(std::isfinite(b));
        ASSERT_LE(b, 2.0f);  // a full-scale square wave's fundamental is 4 / pi
    }
}

TEST(spectrum, dc_is_removed_on_request) {
    const std::size_t n = 256;
    audio::spectrum_t spectrum(n);
    std::vector<float> bins(n / 2);
    auto samples = audio_test::sine(44100.0 * 32 / n, 44100, n, 0.5f);
    for (float& s : samples) s += 0.25f;

    spectrum.magnitudes(samples, false, bins);
    EXPECT_NEAR(bins[0], 0.5f, 0.01f);  // an offset d reads 2 d in bin 0
    spectrum.magnitudes(samples, true, bins);
    EXPECT_LT(bins[0], 0.001f);
    EXPECT_NEAR(bins[32], 0.5f, 0.01f);
}

}  // namespace
