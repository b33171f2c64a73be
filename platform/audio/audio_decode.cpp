/*
 * Reads all or part of a music file into memory and turns bytes into samples. read_file_part
 * measures the file by seeking to its end, clamps the asked-for range to the file and to
 * max_file_bytes, then reads it with one fread; decode_audio picks a WAV or Ogg Vorbis decoder
 * from the bytes themselves and turns allocation failure into BASS_ERROR_MEMORY. Every failure
 * comes back as an audio_error_t carrying one of the library's error codes.
 */
#include "audio/audio_decode.h"

#include "audio/bass.h"
#include "audio/ogg_decoder.h"
#include "audio/wav_reader.h"

#include <cstdio>
#include <memory>
#include <new>
#include <string>

namespace audio {
namespace {

std::unexpected<audio_error_t> error(int code, std::string text) {
    return std::unexpected(audio_error_t{code, std::move(text)});
}

// Lets unique_ptr close the file on every return path of read_file_part.
struct file_closer_t {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// 64-bit offsets on either system (long is 32 bits on Windows).
std::FILE* open_for_reading(const std::filesystem::path& path) {
#ifdef _WIN32
    return _wfopen(path.c_str(), L"rb");
#else
    return std::fopen(path.c_str(), "rb");
#endif
}

int seek_to(std::FILE* file, uint64_t offset, int origin) {
#ifdef _WIN32
    return _fseeki64(file, static_cast<int64_t>(offset), origin);
#else
    return fseeko(file, static_cast<off_t>(offset), origin);
#endif
}
int64_t tell(std::FILE* file) {
#ifdef _WIN32
    return _ftelli64(file);
#else
    return ftello(file);
#endif
}

// Empty input is refused before any probing, and WAV is tried before Ogg.
std::expected<audio_data_t, audio_error_t> decode_by_content(std::span<const uint8_t> bytes) {
    if (bytes.empty()) return error(BASS_ERROR_FILE_FORMAT, "empty file");
    if (looks_like_wav(bytes)) return read_wav(bytes);
    if (looks_like_ogg(bytes)) return decode_ogg_vorbis(bytes);
    return error(BASS_ERROR_FILE_FORMAT, "neither WAV nor Ogg Vorbis");
}

}  // namespace

std::string utf8_name(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::expected<std::vector<uint8_t>, audio_error_t> read_file_part(const std::filesystem::path& path, uint64_t offset,
                                                                  uint64_t length) {
    std::unique_ptr<std::FILE, file_closer_t> file(open_for_reading(path));
    const std::string name = utf8_name(path);
    if (!file) return error(BASS_ERROR_FILE_OPEN, "cannot open " + name);
    if (seek_to(file.get(), 0, SEEK_END) != 0) return error(BASS_ERROR_FILE_OPEN, "cannot read " + name);
    const int64_t end = tell(file.get());
    if (end < 0) return error(BASS_ERROR_FILE_OPEN, "cannot read " + name);
    const uint64_t size = static_cast<uint64_t>(end);
    // An offset at or past the end, which is any offset on an empty file, is a format error rather
    // than an open error.
    if (offset >= size) return error(BASS_ERROR_FILE_FORMAT, "nothing to read at that offset (empty file?)");
    uint64_t wanted = size - offset;
    // For a 1000-byte file at offset 200: length 0 reads 800 bytes, length 300 reads 300, length
    // 5000 still reads 800.
    if (length != 0 && length < wanted) wanted = length;
    // Checked before the buffer is allocated, so an oversized range never reaches the allocation.
    if (wanted > max_file_bytes) return error(BASS_ERROR_TOO_LARGE, "file larger than 1 GiB");
    if (seek_to(file.get(), offset, SEEK_SET) != 0) {
        return error(BASS_ERROR_FILE_OPEN, "cannot read " + name);
    }
    std::vector<uint8_t> bytes(static_cast<std::size_t>(wanted));
    // A short read is treated the same as a failed one.
    if (std::fread(bytes.data(), 1, bytes.size(), file.get()) != bytes.size()) {
        return error(BASS_ERROR_FILE_OPEN, "cannot read " + name);
    }
    return bytes;
}

std::expected<audio_data_t, audio_error_t> decode_audio(std::span<const uint8_t> bytes) {
    // Only std::bad_alloc is turned into an error here; other exceptions pass to the caller.
    try {
        return decode_by_content(bytes);
    } catch (const std::bad_alloc&) {
        return error(BASS_ERROR_MEMORY, "out of memory");
    }
}

}  // namespace audio
