#pragma once

// Our reader of RIFF WAVE files: PCM of 8, 16, 24 or 32 bits and IEEE float of 32 or 64 bits, plain or
// in the extensible format, mono or stereo. Every size in the file is checked against the bytes
// really there before anything is read or allocated; a file whose sizes disagree is refused.
// Platform-free.

#include "audio/audio_data.h"

#include <cstdint>
#include <expected>
#include <span>

namespace audio {

// True when the bytes start like a RIFF WAVE file (the reader then owns the verdict on them).
bool looks_like_wav(std::span<const uint8_t> bytes);

// max_samples caps the decoded samples (frames times channels).
std::expected<audio_data_t, audio_error_t> read_wav(std::span<const uint8_t> bytes,
                                                    std::size_t max_samples = max_decoded_samples);

}  // namespace audio
