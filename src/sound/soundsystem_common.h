#pragma once

// The sound system's platform-free part: the history of one FFT size behind one FFT texture.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

// What a code of the audio library's BASS_ErrorGetCode means, in a line for the person reading
// the log: "Error code 6 is BASS_ERROR_FILE_OPEN: the file cannot be opened or read (...)".
std::string bass_error_meaning(int code);

// The audio library's data flag for an FFT of 2 x bins samples: 128 bins 0x80000000 up to 8192
// bins 0x80000006; 0xFFFFFFFF for a bin count that is no FFT size.
uint32_t fft_flag_for_bins(int bins);

// One FFT size: smoothed spectra and a ring of rows, each row `bins` texels of (raw, slow, fast,
// sum) floats. Every update writes one row; the texture shows the newest row first.
class fft_analyser_t {
public:
    static constexpr float smoothing_slow = 0.9f;  // weight of the old value
    static constexpr float smoothing_fast = 0.6f;
    static constexpr float wrap = 1024.0f;  // the running sum never stays above it

    fft_analyser_t(int bins, int rows);

    int bins() const { return bins_; }
    int rows() const { return rows_; }
    uint32_t fft_flag() const { return fft_flag_; }
    double last_time() const { return last_time_; }

    // Adds one row from `raw` (bins magnitudes); the first update seeds the smoothed spectra with
    // it. A value that is not finite counts as 0.
    void update(std::span<const float> raw, double time);
    // Writes all rows newest first, each bins x 16 bytes, rows `row_pitch` bytes apart.
    void copy_rows_newest_first(uint8_t* destination, size_t row_pitch) const;
    // The row the last update wrote: bins x 4 floats.
    std::span<const float> newest_row() const;

private:
    int newest_row_index() const;

    int bins_;
    int rows_;
    uint32_t fft_flag_;
    bool first_ = true;
    std::vector<float> slow_, fast_, sum_;
    int row_;  // written by the next update
    std::vector<float> history_;
    double last_time_ = 0.0;
};
