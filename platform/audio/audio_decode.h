#pragma once

// From a music file to samples at the output's rate: reading the file, telling WAV from Ogg
// Vorbis by content, decoding and resampling. Platform-free.

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "audio/audio_data.h"

namespace audio {

// length 0 reads to the end of the file. At most max_file_bytes.
std::expected<std::vector<uint8_t>, audio_error_t> read_file_part(const char* path, uint64_t offset,
                                                                  uint64_t length);

// WAV or Ogg Vorbis, told apart by their first bytes; anything else is BASS_ERROR_FILE_FORMAT.
std::expected<audio_data_t, audio_error_t> decode_audio(std::span<const uint8_t> bytes);

// The audio at another rate, by linear interpolation between neighbouring frames; the length in
// seconds is kept to within a frame. The same rate returns the audio unchanged.
std::expected<audio_data_t, audio_error_t> resample_linear(audio_data_t audio, uint32_t rate);

// decode_audio, then resample_linear to rate.
std::expected<audio_data_t, audio_error_t> decode_audio_at(std::span<const uint8_t> bytes, uint32_t rate);

}  // namespace audio
