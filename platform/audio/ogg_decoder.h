#pragma once

// Ogg Vorbis decoding, whole, from memory. The pages are checked before the decoder sees them
// (ogg_pages.h): what is damaged is left out and what is whole plays, each part at its own time,
// with the lost stretch silent. Streams chained one after another in a file play one after
// another. Platform-free.

#include "audio/audio_data.h"
#include "audio/ogg_pages.h"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>

namespace audio {

// Every chained stream, one after another; they must share rate and channel count. At most
// max_samples samples in all. A damaged file plays what decodes, and `damage` says where it is
// damaged; a file of which nothing decodes is refused.
std::expected<audio_data_t, audio_error_t> decode_ogg_vorbis(std::span<const uint8_t> bytes,
                                                             std::size_t max_samples = max_decoded_samples);

}  // namespace audio
