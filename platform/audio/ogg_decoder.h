#pragma once

// Ogg Vorbis decoding, whole, from memory. Before the decoder sees the bytes, the Ogg pages are
// walked and checked (capture pattern, version, lengths, checksums, an end-of-stream page last),
// so a stream cut short or damaged is refused rather than played in part. Platform-free.

#include <cstdint>
#include <expected>
#include <span>

#include "audio/audio_data.h"

namespace audio {

bool looks_like_ogg(std::span<const uint8_t> bytes);

// Checks the page structure alone.
std::expected<void, audio_error_t> check_ogg_pages(std::span<const uint8_t> bytes);

std::expected<audio_data_t, audio_error_t> decode_ogg_vorbis(std::span<const uint8_t> bytes);

}  // namespace audio
