#include "audio/ogg_decoder.h"

#include "audio/bass.h"

#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#define STB_VORBIS_HEADER_ONLY
#define STB_VORBIS_NO_STDIO
#define STB_VORBIS_NO_PUSHDATA_API
#include <stb_vorbis.c>

namespace audio {
namespace {

std::unexpected<audio_error_t> error(int code, std::string text) {
    return std::unexpected(audio_error_t{code, "Ogg Vorbis: " + std::move(text)});
}

// The Ogg page checksum: CRC-32 with polynomial 0x04C11DB7, not reflected, starting at 0.
const std::array<uint32_t, 256>& crc_table() {
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t r = i << 24;
            for (int bit = 0; bit < 8; ++bit) r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
            t[i] = r;
        }
        return t;
    }();
    return table;
}

uint32_t page_crc(std::span<const uint8_t> page) {
    const auto& table = crc_table();
    uint32_t crc = 0;
    for (std::size_t i = 0; i < page.size(); ++i) {
        // The stored checksum itself counts as zeros.
        const uint8_t byte = (i >= 22 && i < 26) ? 0 : page[i];
        crc = (crc << 8) ^ table[((crc >> 24) ^ byte) & 0xFF];
    }
    return crc;
}

constexpr std::size_t page_header_bytes = 27;
constexpr uint8_t begin_of_stream_flag = 2;
constexpr uint8_t end_of_stream_flag = 4;

uint32_t read32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

std::string page_name(int page) {
    return "page " + std::to_string(page);
}

// The length of the page at the start of `rest`, its header and checksum checked.
std::expected<std::size_t, audio_error_t> checked_page_bytes(std::span<const uint8_t> rest, int page) {
    const uint8_t* p = rest.data();
    if (rest.size() < page_header_bytes || std::memcmp(p, "OggS", 4) != 0) {
        return error(BASS_ERROR_CORRUPT, page_name(page) + " is cut short or missing");
    }
    if (p[4] != 0) return error(BASS_ERROR_CORRUPT, "page version " + std::to_string(p[4]));
    const std::size_t segments = p[26];
    if (rest.size() < page_header_bytes + segments) return error(BASS_ERROR_CORRUPT, page_name(page) + " is cut short");
    std::size_t body = 0;
    for (std::size_t i = 0; i < segments; ++i) body += p[page_header_bytes + i];
    const std::size_t page_bytes = page_header_bytes + segments + body;
    if (rest.size() < page_bytes) return error(BASS_ERROR_CORRUPT, page_name(page) + " is cut short");
    if (page_crc(rest.first(page_bytes)) != read32(p + 22)) {
        return error(BASS_ERROR_CORRUPT, page_name(page) + " fails its checksum");
    }
    return page_bytes;
}

// The second packet of a stream whose pages have been checked, if it has one.
std::optional<std::vector<uint8_t>> second_packet(std::span<const uint8_t> stream) {
    std::vector<uint8_t> packet;
    int packet_index = 0;
    for (std::size_t at = 0; at < stream.size();) {
        const std::size_t segments = stream[at + 26];
        std::size_t body = at + page_header_bytes + segments;
        for (std::size_t i = 0; i < segments; ++i) {
            const std::size_t lacing = stream[at + page_header_bytes + i];
            if (packet_index == 1) packet.insert(packet.end(), stream.begin() + body, stream.begin() + body + lacing);
            body += lacing;
            if (lacing < 255 && ++packet_index == 2) return packet;
        }
        at = body;
    }
    return std::nullopt;
}

// The comment header's lengths are taken on trust by the decoder, which writes as many bytes as
// a length says: every length must fit in the packet.
bool comment_header_fits(const std::vector<uint8_t>& packet) {
    std::size_t at = 7;  // packet type and "vorbis"
    auto take_length = [&](uint64_t& length) {
        if (packet.size() - at < 4) return false;
        length = read32(packet.data() + at);
        at += 4;
        return true;
    };
    uint64_t length = 0;
    if (packet.size() < at || !take_length(length) || length > packet.size() - at) return false;
    at += length;
    uint64_t comments = 0;
    if (!take_length(comments) || comments > (packet.size() - at) / 4) return false;
    for (uint64_t i = 0; i < comments; ++i) {
        if (!take_length(length) || length > packet.size() - at) return false;
        at += length;
    }
    return true;
}

struct vorbis_closer_t {
    void operator()(stb_vorbis* v) const { stb_vorbis_close(v); }
};

// The decoder takes all its memory from one block of ours: a damaged setup header can then
// neither leak (the decoder loses some of its allocations on its error paths) nor make it ask
// for gigabytes (code books of millions of entries). Streams need about 200 KB; one that needs
// more gets a block twice as big, up to the cap.
constexpr std::size_t first_decoder_memory = std::size_t{1} << 20;
constexpr std::size_t decoder_memory_cap = std::size_t{32} << 20;

struct open_vorbis_t {
    std::unique_ptr<char[]> memory;                       // outlives the decoder in it
    std::unique_ptr<stb_vorbis, vorbis_closer_t> vorbis;  // closed first
};

std::expected<open_vorbis_t, audio_error_t> open_vorbis(std::span<const uint8_t> bytes) {
    for (std::size_t size = first_decoder_memory;; size *= 2) {
        open_vorbis_t opened;
        opened.memory.reset(new char[size]);
        const stb_vorbis_alloc block{opened.memory.get(), static_cast<int>(size)};
        int open_error = 0;
        opened.vorbis.reset(stb_vorbis_open_memory(bytes.data(), static_cast<int>(bytes.size()), &open_error, &block));
        if (opened.vorbis) return opened;
        if (open_error != VORBIS_outofmem) {
            return error(BASS_ERROR_CORRUPT, "not a Vorbis stream (decoder error " + std::to_string(open_error) + ")");
        }
        if (size >= decoder_memory_cap) {
            return error(BASS_ERROR_MEMORY, "the decoder needs more than " + std::to_string(decoder_memory_cap >> 20) +
                                                " MB for this stream");
        }
    }
}

std::string describe(const audio_data_t& audio) {
    return std::to_string(audio.rate) + " Hz " + (audio.channels == 1 ? "mono" : "stereo");
}

// One logical stream, decoded whole; at most max_samples samples.
std::expected<audio_data_t, audio_error_t> decode_vorbis_stream(std::span<const uint8_t> bytes,
                                                                std::size_t max_samples) {
    // A stream without one is left to the decoder, which refuses it.
    const auto comments = second_packet(bytes);
    if (comments && !comment_header_fits(*comments)) return error(BASS_ERROR_CORRUPT, "a damaged comment header");
    auto opened = open_vorbis(bytes);
    if (!opened) return std::unexpected(std::move(opened.error()));
    stb_vorbis* const vorbis = opened->vorbis.get();
    const stb_vorbis_info info = stb_vorbis_get_info(vorbis);
    if (info.channels < 1 || info.channels > 2) {
        return error(BASS_ERROR_UNSUPPORTED, std::to_string(info.channels) + " channels, only mono and stereo");
    }
    if (info.sample_rate < min_rate || info.sample_rate > max_rate) {
        return error(BASS_ERROR_UNSUPPORTED, "sample rate " + std::to_string(info.sample_rate) + " Hz");
    }

    audio_data_t audio;
    audio.rate = info.sample_rate;
    audio.channels = static_cast<uint32_t>(info.channels);
    constexpr int chunk_frames = 4096;
    float chunk[chunk_frames * 2];
    for (;;) {
        const int frames =
            stb_vorbis_get_samples_float_interleaved(vorbis, info.channels, chunk, chunk_frames * info.channels);
        if (frames <= 0) break;
        const std::size_t count = static_cast<std::size_t>(frames) * audio.channels;
        if (audio.samples.size() + count > max_samples) {
            return error(BASS_ERROR_TOO_LARGE, "more than " + std::to_string(max_samples) + " samples");
        }
        for (std::size_t i = 0; i < count; ++i) {
            audio.samples.push_back(std::isfinite(chunk[i]) ? chunk[i] : 0.0f);
        }
    }
    const int decode_error = stb_vorbis_get_error(vorbis);
    if (decode_error != VORBIS__no_error && decode_error != VORBIS_need_more_data) {
        return error(BASS_ERROR_CORRUPT, "decoder error " + std::to_string(decode_error));
    }
    return audio;
}

}  // namespace

bool looks_like_ogg(std::span<const uint8_t> bytes) {
    return bytes.size() >= 4 && std::memcmp(bytes.data(), "OggS", 4) == 0;
}

std::expected<std::vector<std::span<const uint8_t>>, audio_error_t> ogg_chain(std::span<const uint8_t> bytes) {
    std::vector<std::span<const uint8_t>> streams;
    std::size_t at = 0, stream_start = 0;
    uint32_t serial = 0;
    bool in_stream = false;
    for (int page = 0; at < bytes.size(); ++page) {
        auto page_bytes = checked_page_bytes(bytes.subspan(at), page);
        if (!page_bytes) return std::unexpected(std::move(page_bytes.error()));
        const uint8_t flags = bytes[at + 5];
        const uint32_t page_serial = read32(bytes.data() + at + 14);
        if (!in_stream) {
            if (!(flags & begin_of_stream_flag)) {
                return error(BASS_ERROR_CORRUPT, page_name(page) + " begins no stream");
            }
            in_stream = true;
            stream_start = at;
            serial = page_serial;
        } else if (page_serial != serial || (flags & begin_of_stream_flag)) {
            // Streams interleaved page by page (a video's sound beside its pictures, say).
            return error(BASS_ERROR_UNSUPPORTED, page_name(page) + " begins another stream before " +
                                                     "the last one ended: only one stream at a time plays");
        }
        at += *page_bytes;
        if (flags & end_of_stream_flag) {
            streams.push_back(bytes.subspan(stream_start, at - stream_start));
            in_stream = false;
        }
    }
    if (streams.empty() && !in_stream) return error(BASS_ERROR_FILE_FORMAT, "no pages");
    if (in_stream) return error(BASS_ERROR_CORRUPT, "the stream is cut short");
    return streams;
}

std::expected<audio_data_t, audio_error_t> decode_ogg_vorbis(std::span<const uint8_t> bytes, std::size_t max_samples) {
    if (bytes.size() > max_file_bytes) return error(BASS_ERROR_TOO_LARGE, "file too large");
    auto streams = ogg_chain(bytes);
    if (!streams) return std::unexpected(std::move(streams.error()));

    audio_data_t audio;
    for (std::size_t i = 0; i < streams->size(); ++i) {
        auto part = decode_vorbis_stream((*streams)[i], max_samples - audio.samples.size());
        if (!part) return part;
        if (i == 0) {
            audio = std::move(*part);
            continue;
        }
        // Converting would be guesswork about what the music's maker meant; such files are rare.
        if (part->rate != audio.rate || part->channels != audio.channels) {
            return error(BASS_ERROR_UNSUPPORTED, "chained stream " + std::to_string(i + 1) + " is " + describe(*part) +
                                                     ", the first " + describe(audio) +
                                                     ": chained streams must share rate and channels");
        }
        audio.samples.insert(audio.samples.end(), part->samples.begin(), part->samples.end());
    }
    if (audio.samples.empty()) return error(BASS_ERROR_FILE_FORMAT, "no samples");
    return audio;
}

}  // namespace audio
