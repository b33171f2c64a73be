#include "audio/wav_reader.h"

#include "audio/bass.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

namespace audio {
namespace {

constexpr uint16_t tag_pcm = 1;
constexpr uint16_t tag_float = 3;
constexpr uint16_t tag_extensible = 0xFFFE;
// The extensible format's sub-format GUID: the plain tag as a 16-bit number, then these 14 bytes.
constexpr uint8_t guid_tail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

uint16_t le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}
uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

std::unexpected<audio_error_t> error(int code, std::string text) {
    return std::unexpected(audio_error_t{code, "WAV: " + std::move(text)});
}

template <typename... Args>
std::string text_of(const char* format, Args... args) {
    char buffer[200];
    std::snprintf(buffer, sizeof buffer, format, args...);
    return buffer;
}

struct wav_format_t {
    uint16_t tag = 0;  // tag_pcm or tag_float once resolved
    uint16_t channels = 0;
    uint32_t rate = 0;
    uint32_t byte_rate = 0;
    uint16_t block_align = 0;
    uint16_t bits = 0;
};

// A chunk's id as text, unprintable bytes as '?'.
std::string chunk_name(const uint8_t* head) {
    std::string id = "'";
    for (int i = 0; i < 4; ++i) id += head[i] >= 0x20 && head[i] <= 0x7E ? static_cast<char>(head[i]) : '?';
    return id + "'";
}

struct wav_chunks_t {
    std::optional<std::span<const uint8_t>> format;
    std::optional<std::span<const uint8_t>> data;
    std::size_t data_at = 0;  // where the data chunk's header begins in the file
    bool data_cut = false;    // the data chunk claims more than the file holds
};

// The chunks from byte 12 of the file on, within the RIFF body (up to `riff_end`) and past it as
// long as the format or the data chunk is still missing: a RIFF size smaller than its chunks is a
// writer that never put the final size in, and the chunks' own sizes, checked against the file,
// say where they end. A data chunk that claims more than the file holds is taken as far as it
// goes (a file cut short: what is there plays); any other chunk that does ends the walk. Either
// is noted in `damage`.
std::expected<wav_chunks_t, audio_error_t> find_chunks(std::span<const uint8_t> file, std::size_t riff_end,
                                                       std::string& damage) {
    wav_chunks_t chunks;
    std::size_t at = 12;
    while (file.size() - at >= 8 && (at < riff_end || !chunks.format || !chunks.data)) {
        const uint8_t* head = file.data() + at;
        uint32_t size = le32(head + 4);
        const std::size_t room = file.size() - at - 8;
        const bool is_data = std::memcmp(head, "data", 4) == 0;
        if (size > room) {
            damage = text_of("the %s chunk at byte %zu claims %u bytes, the file holds %zu of them",
                             is_data ? "data" : chunk_name(head).c_str(), at, static_cast<unsigned>(size), room);
            if (!is_data || chunks.data) break;
            size = static_cast<uint32_t>(room);
            chunks.data_cut = true;
        }
        const std::span<const uint8_t> content = file.subspan(at + 8, size);
        if (std::memcmp(head, "fmt ", 4) == 0) {
            if (chunks.format) return error(BASS_ERROR_CORRUPT, "two format chunks");
            chunks.format = content;
        } else if (is_data) {
            if (chunks.data) return error(BASS_ERROR_CORRUPT, "two data chunks");
            chunks.data = content;
            chunks.data_at = at;
        }
        at += 8 + std::size_t{size} + (size & 1u);
        // Writers often leave out the pad byte after an odd-sized last chunk.
        if (at > file.size()) at = file.size();
    }
    if (!chunks.format || !chunks.data) {
        if (!damage.empty()) return error(BASS_ERROR_CORRUPT, damage);
        return error(BASS_ERROR_CORRUPT, chunks.format ? "no data chunk" : "no format chunk");
    }
    return chunks;
}

std::expected<wav_format_t, audio_error_t> parse_format(std::span<const uint8_t> chunk) {
    if (chunk.size() < 16) {
        return error(BASS_ERROR_CORRUPT, text_of("format chunk of %zu bytes, at least 16 expected", chunk.size()));
    }
    const uint8_t* p = chunk.data();
    wav_format_t f;
    f.tag = le16(p);
    f.channels = le16(p + 2);
    f.rate = le32(p + 4);
    f.byte_rate = le32(p + 8);
    f.block_align = le16(p + 12);
    f.bits = le16(p + 14);
    if (f.tag == tag_extensible) {
        if (chunk.size() < 40 || le16(p + 16) < 22) {
            return error(BASS_ERROR_CORRUPT, "extensible format chunk too short");
        }
        const uint16_t valid_bits = le16(p + 18);
        if (valid_bits > f.bits) {
            return error(BASS_ERROR_CORRUPT, text_of("%u valid bits in a %u-bit sample", valid_bits, f.bits));
        }
        if (std::memcmp(p + 26, guid_tail, sizeof guid_tail) != 0) {
            return error(BASS_ERROR_UNSUPPORTED, "extensible sub-format is not PCM or float");
        }
        f.tag = le16(p + 24);
    }
    if (f.tag != tag_pcm && f.tag != tag_float) {
        return error(BASS_ERROR_UNSUPPORTED, text_of("encoding 0x%04x is neither PCM nor float", f.tag));
    }
    if (f.channels == 0) return error(BASS_ERROR_CORRUPT, "zero channels");
    if (f.channels > 2) return error(BASS_ERROR_UNSUPPORTED, text_of("%u channels, only mono and stereo", f.channels));
    if (f.rate == 0) return error(BASS_ERROR_CORRUPT, "sample rate 0");
    if (f.rate < min_rate || f.rate > max_rate) {
        return error(BASS_ERROR_UNSUPPORTED, text_of("sample rate %u Hz", static_cast<unsigned>(f.rate)));
    }
    const bool pcm_bits = f.bits == 8 || f.bits == 16 || f.bits == 24 || f.bits == 32;
    const bool float_bits = f.bits == 32 || f.bits == 64;
    if (f.tag == tag_pcm ? !pcm_bits : !float_bits) {
        return error(BASS_ERROR_UNSUPPORTED, text_of("%u-bit %s samples", f.bits, f.tag == tag_pcm ? "PCM" : "float"));
    }
    const uint32_t frame_bytes = uint32_t{f.channels} * f.bits / 8;
    if (f.block_align != frame_bytes) {
        return error(BASS_ERROR_CORRUPT, text_of("block size %u, %u channels of %u bits need %u", f.block_align,
                                                 f.channels, f.bits, static_cast<unsigned>(frame_bytes)));
    }
    if (uint64_t{f.byte_rate} != uint64_t{f.rate} * f.block_align) {
        return error(BASS_ERROR_CORRUPT,
                     text_of("%u bytes per second at %u Hz with %u-byte frames", static_cast<unsigned>(f.byte_rate),
                             static_cast<unsigned>(f.rate), f.block_align));
    }
    return f;
}

float finite_or_zero(double value) {
    const float narrowed = static_cast<float>(value);
    return std::isfinite(narrowed) ? narrowed : 0.0f;
}

float read_sample(const wav_format_t& f, const uint8_t* p) {
    if (f.tag == tag_float) {
        if (f.bits == 32) {
            float value;
            std::memcpy(&value, p, 4);
            return finite_or_zero(value);
        }
        double value;
        std::memcpy(&value, p, 8);
        return finite_or_zero(value);
    }
    switch (f.bits) {
        case 8:
            return (static_cast<int>(p[0]) - 128) / 128.0f;
        case 16:
            return static_cast<int16_t>(le16(p)) / 32768.0f;
        case 24: {
            // The three bytes in the top of a 32-bit word keep the sign.
            const uint32_t raw = static_cast<uint32_t>(p[0]) << 8 | static_cast<uint32_t>(p[1]) << 16 |
                                 static_cast<uint32_t>(p[2]) << 24;
            return static_cast<float>(static_cast<int32_t>(raw) / 2147483648.0);
        }
        default:
            return static_cast<float>(static_cast<int32_t>(le32(p)) / 2147483648.0);
    }
}

}  // namespace

bool looks_like_wav(std::span<const uint8_t> bytes) {
    return bytes.size() >= 12 && std::memcmp(bytes.data(), "RIFF", 4) == 0 &&
           std::memcmp(bytes.data() + 8, "WAVE", 4) == 0;
}

std::expected<audio_data_t, audio_error_t> read_wav(std::span<const uint8_t> bytes, std::size_t max_samples) {
    if (!looks_like_wav(bytes)) return error(BASS_ERROR_FILE_FORMAT, "not a RIFF WAVE file");
    const uint32_t riff_size = le32(bytes.data() + 4);
    if (riff_size < 4) return error(BASS_ERROR_CORRUPT, text_of("RIFF size %u", static_cast<unsigned>(riff_size)));
    const uint64_t riff_end = uint64_t{riff_size} + 8;
    std::string damage;
    auto chunks = find_chunks(bytes, static_cast<std::size_t>(std::min<uint64_t>(riff_end, bytes.size())), damage);
    if (!chunks) return std::unexpected(std::move(chunks.error()));
    const std::size_t data_end = chunks->data_at + 8 + chunks->data->size();
    if (damage.empty() && data_end > riff_end) {
        damage = text_of("the RIFF size %u ends the file at byte %llu, its data chunk at byte %zu runs to byte %zu",
                         static_cast<unsigned>(riff_size), static_cast<unsigned long long>(riff_end), chunks->data_at,
                         data_end);
    }
    // A file cut short after its data claims more than it holds.
    if (damage.empty() && riff_end > bytes.size()) {
        damage = text_of("the header claims %llu bytes, the file has %zu", static_cast<unsigned long long>(riff_end),
                         bytes.size());
    }
    auto format = parse_format(*chunks->format);
    if (!format) return std::unexpected(std::move(format.error()));

    const wav_format_t& f = *format;
    const std::span<const uint8_t> data = *chunks->data;
    // A last partial frame is dropped.
    const std::size_t frames = data.size() / f.block_align;
    if (frames == 0)
        return error(damage.empty() ? BASS_ERROR_FILE_FORMAT : BASS_ERROR_CORRUPT,
                     damage.empty() ? "no samples" : damage);
    if (frames > max_samples / f.channels) {
        return error(BASS_ERROR_TOO_LARGE, text_of("%zu frames, at most %zu", frames, max_samples / f.channels));
    }

    audio_data_t audio;
    audio.rate = f.rate;
    audio.channels = f.channels;
    if (!damage.empty()) audio.damage = "WAV: " + damage;
    // Only a data chunk cut short loses the music's end; a lying RIFF size or a chunk lost after
    // the data leaves the samples whole.
    audio.end_lost = chunks->data_cut;
    audio.samples.resize(frames * f.channels);
    const std::size_t sample_bytes = f.bits / 8u;
    for (std::size_t i = 0; i < audio.samples.size(); ++i) {
        audio.samples[i] = read_sample(f, data.data() + i * sample_bytes);
    }
    return audio;
}

}  // namespace audio
