#pragma once

// The magnitude spectrum the library hands out for a block of samples; what the numbers mean is
// documented with BASS_ChannelGetData in bass.h. Platform-free.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace audio {

// Transform sizes offered: 256 << k samples for k = 0 .. fft_size_count - 1.
inline constexpr int fft_size_count = 7;
inline constexpr std::size_t fft_size(int k) {
    return std::size_t{256} << k;
}

// One transform size: the window and twiddle factors made once, reused for every block.
class spectrum_t {
public:
    // n: a power of two, at least 2.
    explicit spectrum_t(std::size_t n);

    std::size_t size() const { return n_; }

    // samples: n mono samples (clamped to [-1, 1], NaN counts as 0); bins: n / 2
    // magnitudes.
    void magnitudes(std::span<const float> samples, bool remove_dc, std::span<float> bins);

private:
    std::size_t n_;
    std::vector<float> window_;
    // e^(-2 pi i k / n) for k < n / 2, real and imaginary parts apart.
    std::vector<float> twiddle_re_, twiddle_im_;
    // The same factors as each butterfly stage of span 2 h takes them (k < h, in order), stage
    // after stage, so that a stage reads them one after another.
    std::vector<float> stage_re_, stage_im_;
    std::vector<uint32_t> bit_reversed_;  // of indexes below n / 2
    std::vector<float> re_, im_;          // the n / 2 values being transformed
};

}  // namespace audio
