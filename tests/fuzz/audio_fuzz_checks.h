#pragma once

// What every music reader's answer must hold, whatever the input: a refusal carries a code and a
// text; decoded audio, whole or what decoded of a damaged file, is what the rest of the library
// counts on. A broken rule stops the fuzzer like a crash.

#include "audio/audio_data.h"

#include <cmath>
#include <cstddef>
#include <expected>
#include <string>

namespace audio_fuzz {

// The caps the fuzz targets give the readers: smaller than the player's, so every run is quick;
// the cap's own check is the same.
inline constexpr std::size_t max_samples = std::size_t{1} << 22;

inline void check(const std::expected<audio::audio_data_t, audio::audio_error_t>& audio) {
    if (!audio) {
        if (audio.error().code == 0 || audio.error().text.empty()) __builtin_trap();
        return;
    }
    if (audio->channels < 1 || audio->channels > 2) __builtin_trap();
    if (audio->rate < audio::min_rate || audio->rate > audio::max_rate) __builtin_trap();
    if (audio->samples.empty() || audio->samples.size() % audio->channels != 0) __builtin_trap();
    if (audio->samples.size() > max_samples) __builtin_trap();
    for (float s : audio->samples) {
        if (!std::isfinite(s)) __builtin_trap();
    }
    // What a damaged file lost goes into one warning line of the player's log.
    if (audio->damage.find_first_of("\r\n") != std::string::npos) __builtin_trap();
}

}  // namespace audio_fuzz
