#pragma once

// Ogg Vorbis decoding, whole, from memory. Before the decoder sees the bytes, the Ogg pages are
// walked and checked (capture pattern, version, lengths, checksums, every stream ended by its
// end-of-stream page), so a stream cut short or damaged is refused rather than played in part.
// Streams chained one after another in a file play one after another. Platform-free.

#include "audio/audio_data.h"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

namespace audio {

bool looks_like_ogg(std::span<const uint8_t> bytes);

// Checks the page structure alone and splits the file into its chained streams, in order.
std::expected<std::vector<std::span<const uint8_t>>, audio_error_t> ogg_chain(std::span<const uint8_t> bytes);

// Every chained stream, one after another; they must share rate and channel count. At most
// max_samples samples in all.
std::expected<audio_data_t, audio_error_t> decode_ogg_vorbis(std::span<const uint8_t> bytes,
                                                             std::size_t max_samples = max_decoded_samples);

}  // namespace audio
