#include "audio/spectrum.h"

#include <cmath>
#include <numbers>

namespace audio {

// The n real samples are transformed as n / 2 complex ones (even samples real, odd imaginary),
// then the two interleaved half spectra are taken apart: half the work of a complex transform.
// Real and imaginary parts live in arrays of their own so that the compiler can vectorise.

spectrum_t::spectrum_t(std::size_t n)
    : n_(n), window_(n), twiddle_re_(n / 2), twiddle_im_(n / 2), bit_reversed_(n / 2), re_(n / 2), im_(n / 2) {
    const double two_pi = 2.0 * std::numbers::pi;
    for (std::size_t i = 0; i < n; ++i) {
        window_[i] = static_cast<float>(0.5 - 0.5 * std::cos(two_pi * static_cast<double>(i) / static_cast<double>(n)));
    }
    for (std::size_t k = 0; k < n / 2; ++k) {
        const double angle = -two_pi * static_cast<double>(k) / static_cast<double>(n);
        twiddle_re_[k] = static_cast<float>(std::cos(angle));
        twiddle_im_[k] = static_cast<float>(std::sin(angle));
    }
    const std::size_t half = n / 2;
    // The twiddle of butterfly k in a span of 2 h is e^(-2 pi i k / 2 h): entry k n / 2 h.
    for (std::size_t h = 1; h < half; h *= 2) {
        for (std::size_t k = 0; k < h; ++k) {
            stage_re_.push_back(twiddle_re_[k * (n / (2 * h))]);
            stage_im_.push_back(twiddle_im_[k * (n / (2 * h))]);
        }
    }
    int bits = 0;
    while ((std::size_t{1} << bits) < half) ++bits;
    for (std::size_t i = 0; i < half; ++i) {
        uint32_t reversed = 0;
        for (int b = 0; b < bits; ++b) reversed |= static_cast<uint32_t>((i >> b) & 1u) << (bits - 1 - b);
        bit_reversed_[i] = reversed;
    }
}

void spectrum_t::magnitudes(std::span<const float> samples, bool remove_dc, std::span<float> bins) {
    // Branch-free: NaN fails both comparisons and becomes 0; infinities clamp like any other.
    auto clean = [](float s) {
        const float clamped = s > 1.0f ? 1.0f : (s < -1.0f ? -1.0f : s);
        return s == s ? clamped : 0.0f;
    };
    float mean = 0.0f;
    if (remove_dc) {
        double sum = 0.0;
        for (std::size_t i = 0; i < n_; ++i) sum += clean(samples[i]);
        mean = static_cast<float>(sum / static_cast<double>(n_));
    }
    const std::size_t half = n_ / 2;
    for (std::size_t m = 0; m < half; ++m) {
        re_[bit_reversed_[m]] = (clean(samples[2 * m]) - mean) * window_[2 * m];
        im_[bit_reversed_[m]] = (clean(samples[2 * m + 1]) - mean) * window_[2 * m + 1];
    }
    // Iterative radix-2 decimation in time over the n / 2 values.
    float* re = re_.data();
    float* im = im_.data();
    const float* stage_re = stage_re_.data();
    const float* stage_im = stage_im_.data();
    for (std::size_t h = 1; h < half; h *= 2) {
        for (std::size_t start = 0; start < half; start += 2 * h) {
            float* a_re = re + start;
            float* a_im = im + start;
            float* b_re = a_re + h;
            float* b_im = a_im + h;
            for (std::size_t k = 0; k < h; ++k) {
                const float odd_re = stage_re[k] * b_re[k] - stage_im[k] * b_im[k];
                const float odd_im = stage_re[k] * b_im[k] + stage_im[k] * b_re[k];
                b_re[k] = a_re[k] - odd_re;
                b_im[k] = a_im[k] - odd_im;
                a_re[k] += odd_re;
                a_im[k] += odd_im;
            }
        }
        stage_re += h;
        stage_im += h;
    }
    // X[k] = E[k] + e^(-2 pi i k / n) O[k], with E = (Z[k] + conj Z[h - k]) / 2 the even samples'
    // spectrum and O = (Z[k] - conj Z[h - k]) / 2i the odd samples'.
    // A Hann window halves a sine's amplitude and the one-sided spectrum keeps half of its
    // energy: 4 / n brings a full-scale sine centred on a bin to 1.0.
    const float scale = 4.0f / static_cast<float>(n_);
    for (std::size_t k = 0; k < half; ++k) {
        const std::size_t mirror = (half - k) % half;
        const float even_re = 0.5f * (re[k] + re[mirror]);
        const float even_im = 0.5f * (im[k] - im[mirror]);
        const float odd_re = 0.5f * (im[k] + im[mirror]);
        const float odd_im = -0.5f * (re[k] - re[mirror]);
        const float x_re = even_re + twiddle_re_[k] * odd_re - twiddle_im_[k] * odd_im;
        const float x_im = even_im + twiddle_re_[k] * odd_im + twiddle_im_[k] * odd_re;
        bins[k] = std::sqrt(x_re * x_re + x_im * x_im) * scale;
    }
}

}  // namespace audio
