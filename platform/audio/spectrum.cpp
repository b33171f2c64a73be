#include "audio/spectrum.h"

#include <cmath>
#include <numbers>

namespace audio {

spectrum_t::spectrum_t(std::size_t n) : n_(n), window_(n), twiddles_(n / 2), bit_reversed_(n), work_(n) {
    const double two_pi = 2.0 * std::numbers::pi;
    for (std::size_t i = 0; i < n; ++i) {
        window_[i] = static_cast<float>(0.5 - 0.5 * std::cos(two_pi * static_cast<double>(i) / static_cast<double>(n)));
    }
    for (std::size_t k = 0; k < n / 2; ++k) {
        const double angle = -two_pi * static_cast<double>(k) / static_cast<double>(n);
        twiddles_[k] = {static_cast<float>(std::cos(angle)), static_cast<float>(std::sin(angle))};
    }
    int bits = 0;
    while ((std::size_t{1} << bits) < n) ++bits;
    for (std::size_t i = 0; i < n; ++i) {
        uint32_t reversed = 0;
        for (int b = 0; b < bits; ++b) reversed |= static_cast<uint32_t>((i >> b) & 1u) << (bits - 1 - b);
        bit_reversed_[i] = reversed;
    }
}

void spectrum_t::magnitudes(std::span<const float> samples, bool remove_dc, std::span<float> bins) {
    auto clean = [](float s) { return std::isfinite(s) ? std::fmin(1.0f, std::fmax(-1.0f, s)) : 0.0f; };
    double mean = 0.0;
    if (remove_dc) {
        for (std::size_t i = 0; i < n_; ++i) mean += clean(samples[i]);
        mean /= static_cast<double>(n_);
    }
    for (std::size_t i = 0; i < n_; ++i) {
        work_[bit_reversed_[i]] = {(clean(samples[i]) - static_cast<float>(mean)) * window_[i], 0.0f};
    }
    // Iterative radix-2 decimation in time.
    for (std::size_t half = 1; half < n_; half *= 2) {
        const std::size_t stride = n_ / (2 * half);
        for (std::size_t start = 0; start < n_; start += 2 * half) {
            for (std::size_t k = 0; k < half; ++k) {
                const std::complex<float> odd = twiddles_[k * stride] * work_[start + k + half];
                const std::complex<float> even = work_[start + k];
                work_[start + k] = even + odd;
                work_[start + k + half] = even - odd;
            }
        }
    }
    // A Hann window halves a sine's amplitude and the one-sided spectrum keeps half of its
    // energy: 4 / n brings a full-scale sine centred on a bin to 1.0.
    const float scale = 4.0f / static_cast<float>(n_);
    for (std::size_t i = 0; i < n_ / 2; ++i) bins[i] = std::abs(work_[i]) * scale;
}

}  // namespace audio
