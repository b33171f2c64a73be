/*
 * Shared pieces of the sound system: the global instance pointer, readable text for audio library
 * error codes, and the FFT history of each analyser. fft_analyser_t::update takes one row of raw
 * magnitudes, smooths and sums them, and writes them into a ring of rows. newest_row and
 * copy_rows_newest_first read that ring back starting from the newest row, the order the textures
 * use.
 */
#include "sound/soundsystem_common.h"

#include "audio/bass.h"
#include "core/math_types.h"
#include "sound/soundsystem.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>

// Null until a sound system is created and stored here.
soundsystem_t* g_soundsystem = nullptr;

std::string bass_error_meaning(int code) {
    struct meaning_t {
        int code;
        const char* name;
        const char* reason;
    };
    static constexpr meaning_t meanings[] = {
        {BASS_OK, "BASS_OK", "no error was reported"},
        {BASS_ERROR_NOT_INIT, "BASS_ERROR_NOT_INIT", "the audio library is not initialised"},
        {BASS_ERROR_ALREADY, "BASS_ERROR_ALREADY", "the audio library is already initialised"},
        {BASS_ERROR_HANDLE, "BASS_ERROR_HANDLE", "not a stream of the audio library"},
        {BASS_ERROR_ARGUMENT, "BASS_ERROR_ARGUMENT", "a value the audio library does not take"},
        {BASS_ERROR_DEVICE, "BASS_ERROR_DEVICE", "no such output device"},
        {BASS_ERROR_FILE_OPEN, "BASS_ERROR_FILE_OPEN",
         "the file cannot be opened or read (missing, a folder, no access)"},
        {BASS_ERROR_FILE_FORMAT, "BASS_ERROR_FILE_FORMAT", "not a WAV or Ogg Vorbis file, or an empty one"},
        {BASS_ERROR_CORRUPT, "BASS_ERROR_CORRUPT", "the file is damaged or cut short"},
        {BASS_ERROR_UNSUPPORTED, "BASS_ERROR_UNSUPPORTED",
         "an encoding, channel layout or sample rate that is not played, or streams interleaved in one file"},
        {BASS_ERROR_TOO_LARGE, "BASS_ERROR_TOO_LARGE", "the music is too long or the file too large"},
        {BASS_ERROR_MEMORY, "BASS_ERROR_MEMORY", "out of memory"},
        {BASS_ERROR_POSITION, "BASS_ERROR_POSITION", "a position past the end of the music"},
        {BASS_ERROR_UNKNOWN, "BASS_ERROR_UNKNOWN", "an unexpected failure inside the audio library"},
    };
    // A linear search over the table; a code not in it still yields a message rather than failing.
    for (const meaning_t& meaning : meanings) {
        if (meaning.code == code) return fmt::format("Error code {} is {}: {}", code, meaning.name, meaning.reason);
    }
    return fmt::format("Error code {} is no code of the audio library", code);
}

// 128 << k for k from 0 to 6 covers 128 to 8192 bins, and the flag is the base value plus k, so
// 2048 bins (k = 4) gives base + 4; any other count, 100 bins say, gives all ones.
uint32_t fft_flag_for_bins(int bins) {
    for (uint32_t k = 0; k <= 6; ++k) {
        if (bins == (128 << k)) return 0x80000000u + k;
    }
    return 0xFFFFFFFFu;
}

// row_ starts at the last row because update writes at row_ and then moves down; history_ holds
// rows x bins texels of four floats each.
fft_analyser_t::fft_analyser_t(int bins, int rows)
    : bins_(bins),
      rows_(rows),
      fft_flag_(fft_flag_for_bins(bins)),
      slow_(bins),
      fast_(bins),
      sum_(bins),
      row_(rows - 1),
      history_(static_cast<size_t>(bins) * rows * 4) {}

void fft_analyser_t::update(std::span<const float> raw, double time) {
    const size_t count = std::min(raw.size(), static_cast<size_t>(bins_));
    // Bins past the raw data and non-finite values read as 0, so a short or broken FFT row cannot
    // poison the smoothed or summed values.
    auto value_at = [&](size_t i) { return i < count && std::isfinite(raw[i]) ? raw[i] : 0.0f; };
    // The first update seeds the smoothed values with the current magnitudes so they start at the
    // signal instead of rising from zero; the sum starts at 0.
    if (first_) {
        for (size_t i = 0; i < sum_.size(); ++i) {
            slow_[i] = fast_[i] = value_at(i);
            sum_[i] = 0.0f;
        }
        first_ = false;
    }
    float* texel = history_.data() + static_cast<size_t>(row_) * bins_ * 4;
    for (size_t i = 0; i < sum_.size(); ++i, texel += 4) {
        const float r = value_at(i);
        // Each smoothed value mixes the new magnitude with its previous value, using
        // smoothing_slow or smoothing_fast as the blend.
        slow_[i] = lerpf(r, slow_[i], smoothing_slow);
        fast_[i] = lerpf(r, fast_[i], smoothing_fast);
        sum_[i] += r;
        // The remainder of repeated subtraction, in one step however large the sum.
        if (sum_[i] > wrap) {
            sum_[i] = std::fmod(sum_[i], wrap);
            // An exact multiple keeps wrap rather than 0, as subtracting while above wrap would: 2
            // x wrap gives wrap, 2.5 x wrap gives 0.5 x wrap.
            if (sum_[i] == 0.0f) sum_[i] = wrap;
        }
        texel[0] = r;
        texel[1] = slow_[i];
        texel[2] = fast_[i];
        texel[3] = sum_[i];
    }
    last_time_ = time;
    // Moves down with wrap-around: with 100 rows, the first update writes row 99, then 98, down to
    // 0, then 99 again.
    row_ = row_ == 0 ? rows_ - 1 : row_ - 1;
}

int fft_analyser_t::newest_row_index() const {
    // The row written last is the one above row_, with wrap-around: after row 0 is written, row_
    // is rows_ - 1 and this returns 0.
    return row_ == rows_ - 1 ? 0 : row_ + 1;
}

std::span<const float> fft_analyser_t::newest_row() const {
    const size_t floats = static_cast<size_t>(bins_) * 4;
    return {history_.data() + static_cast<size_t>(newest_row_index()) * floats, floats};
}

void fft_analyser_t::copy_rows_newest_first(uint8_t* destination, size_t row_pitch) const {
    const size_t row_bytes = static_cast<size_t>(bins_) * 4 * sizeof(float);
    const int newest = newest_row_index();
    for (int age = 0; age < rows_; ++age) {
        // Walks upward from the newest row with wrap-around, which goes back in time, so age 0
        // lands in destination row 0.
        const int row = (newest + age) % rows_;
        // Only row_bytes are written per row; when row_pitch is larger, the bytes between them are
        // left as they were.
        std::memcpy(destination + age * row_pitch, history_.data() + static_cast<size_t>(row) * bins_ * 4, row_bytes);
    }
}
