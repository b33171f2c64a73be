#pragma once

// Decoded audio as the library holds it, and the errors of decoding it. Platform-free.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace audio {

// Interleaved float samples, nominally within [-1, 1]; every sample is finite.
struct audio_data_t {
    uint32_t rate = 0;      // frames per second
    uint32_t channels = 0;  // 1 or 2
    std::vector<float> samples;
    // Empty for a whole file. For a damaged one, of which the samples are what decoded: where it
    // is damaged, in a line for the warning the library writes.
    std::string damage;
    // The music's own end is not in the file: it was cut short, or the damage runs to its end.
    // What decoded is then shorter than the music, and its length says nothing of the music's.
    bool end_lost = false;

    uint64_t frames() const { return channels == 0 ? 0 : samples.size() / channels; }
};

// What went wrong, as one of the library's error codes (bass_error_t) and a text for people.
struct audio_error_t {
    int code = 0;
    std::string text;
};

// Caps on what a music file may make us allocate: about 25 minutes of stereo at 44.1 kHz
// decoded, and the file itself (a 32-bit float WAV of that length is ~530 MB).
inline constexpr std::size_t max_decoded_samples = std::size_t{1} << 27;
inline constexpr std::size_t max_file_bytes = std::size_t{1} << 30;

// Sample rates we take from a file or give to the output.
inline constexpr uint32_t min_rate = 1000;
inline constexpr uint32_t max_rate = 384000;

}  // namespace audio
