#pragma once

// From a music file to samples: reading the file, telling WAV from Ogg Vorbis by content and
// decoding. Platform-free.

#include "audio/audio_data.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace audio {

// A file's name as UTF-8, for messages.
std::string utf8_name(const std::filesystem::path& path);

// length 0 reads to the end of the file. At most max_file_bytes. On Windows the file is opened by
// its wide name, so any name the system can hold opens.
std::expected<std::vector<uint8_t>, audio_error_t> read_file_part(const std::filesystem::path& path, uint64_t offset,
                                                                  uint64_t length);

// WAV or Ogg Vorbis, told apart by their first bytes; anything else is BASS_ERROR_FILE_FORMAT.
std::expected<audio_data_t, audio_error_t> decode_audio(std::span<const uint8_t> bytes);

}  // namespace audio
