#include "audio/ogg_decoder.h"

#include "audio/bass.h"

#include <cmath>
#include <cstdio>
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

std::unexpected<audio_error_t> too_many_samples(std::size_t max_samples) {
    return error(BASS_ERROR_TOO_LARGE, "more than " + std::to_string(max_samples) + " samples");
}

constexpr std::size_t page_header_bytes = 27;

uint32_t read32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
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

std::string seconds_text(uint64_t frames, uint32_t rate) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f s", rate == 0 ? 0.0 : static_cast<double>(frames) / rate);
    return text;
}

// What one run of pages decodes to.
struct run_sound_t {
    audio_data_t audio;
    // Where the decoder counts the run's first frame to lie in its stream, from the pages'
    // positions; nothing when it cannot tell.
    std::optional<int64_t> start;
    uint32_t packet_frames = 0;  // the most one packet decodes to
};

std::expected<void, audio_error_t> check_format(const stb_vorbis_info& info) {
    if (info.channels < 1 || info.channels > 2) {
        return error(BASS_ERROR_UNSUPPORTED, std::to_string(info.channels) + " channels, only mono and stereo");
    }
    if (info.sample_rate < min_rate || info.sample_rate > max_rate) {
        return error(BASS_ERROR_UNSUPPORTED, "sample rate " + std::to_string(info.sample_rate) + " Hz");
    }
    return {};
}

// A run as decodable_run makes it, decoded whole; at most max_samples samples.
std::expected<run_sound_t, audio_error_t> decode_run(std::span<const uint8_t> bytes, std::size_t max_samples) {
    // A stream without one is left to the decoder, which refuses it.
    const auto comments = second_packet(bytes);
    if (comments && !comment_header_fits(*comments)) return error(BASS_ERROR_CORRUPT, "a damaged comment header");
    auto opened = open_vorbis(bytes);
    if (!opened) return std::unexpected(std::move(opened.error()));
    stb_vorbis* const vorbis = opened->vorbis.get();
    const stb_vorbis_info info = stb_vorbis_get_info(vorbis);
    if (auto format = check_format(info); !format) return std::unexpected(std::move(format.error()));

    run_sound_t sound;
    sound.audio.rate = info.sample_rate;
    sound.audio.channels = static_cast<uint32_t>(info.channels);
    sound.packet_frames = static_cast<uint32_t>(info.max_frame_size);
    std::vector<float>& samples = sound.audio.samples;
    constexpr int chunk_frames = 4096;
    float chunk[chunk_frames * 2];
    for (;;) {
        const int frames =
            stb_vorbis_get_samples_float_interleaved(vorbis, info.channels, chunk, chunk_frames * info.channels);
        if (frames <= 0) break;
        const std::size_t count = static_cast<std::size_t>(frames) * sound.audio.channels;
        if (samples.size() + count > max_samples) {
            return too_many_samples(max_samples);
        }
        for (std::size_t i = 0; i < count; ++i) samples.push_back(std::isfinite(chunk[i]) ? chunk[i] : 0.0f);
    }
    // The decoder reads on past what it finds wrong inside whole pages (a page's flag that lies,
    // say): what it made of them plays, and only a run of which nothing decodes fails.
    const int decode_error = stb_vorbis_get_error(vorbis);
    if (samples.empty() && decode_error != VORBIS__no_error && decode_error != VORBIS_need_more_data) {
        return error(BASS_ERROR_CORRUPT, "decoder error " + std::to_string(decode_error));
    }
    const int end = stb_vorbis_get_sample_offset(vorbis);
    if (end >= 0) sound.start = int64_t{end} - static_cast<int64_t>(sound.audio.frames());
    return sound;
}

// Puts a run decoded after a loss where it lies in its stream, `start` frames after the stream's
// first: the lost stretch before it plays as silence, or a part decoded twice is dropped. How much
// can have been lost is what the lost pages held at most, at the stream's own pace (`page_step`
// frames a page) and a packet more: a run the positions put further off (positions damaged or
// wrong) follows on at once.
std::expected<void, audio_error_t> place(audio_data_t& stream, const run_sound_t& run, std::optional<int64_t> start,
                                         uint64_t most_lost, std::size_t max_samples) {
    const uint64_t channels = stream.channels;
    const int64_t end = static_cast<int64_t>(stream.frames());
    const int64_t run_frames = static_cast<int64_t>(run.audio.frames());
    int64_t skip = 0;
    if (start && *start >= end && static_cast<uint64_t>(*start - end) <= most_lost) {
        if (static_cast<uint64_t>(*start) * channels > max_samples) {
            return too_many_samples(max_samples);
        }
        stream.samples.resize(static_cast<std::size_t>(*start) * channels, 0.0f);
    } else if (start && *start < end && end - *start < run_frames) {
        skip = end - *start;
    }
    const auto first = run.audio.samples.begin() + static_cast<std::ptrdiff_t>(skip * static_cast<int64_t>(channels));
    if (stream.samples.size() + static_cast<std::size_t>(run.audio.samples.end() - first) > max_samples) {
        return too_many_samples(max_samples);
    }
    stream.samples.insert(stream.samples.end(), first, run.audio.samples.end());
    return {};
}

// The most frames a loss of `lost_pages` pages before a run can have taken: those pages, the page
// the lost stretch ends in, and a packet cut at either edge.
uint64_t most_lost_frames(std::size_t lost_pages, uint64_t page_step, uint32_t packet_frames) {
    const uint64_t pages = std::min<uint64_t>(lost_pages, uint64_t{1} << 32) + 1;
    return pages * std::min<uint64_t>(page_step, uint64_t{1} << 31) + 2 * uint64_t{packet_frames};
}

// An error's text without the reader's name, for a note among others.
std::string bare_text(const audio_error_t& failure) {
    static const std::string prefix = "Ogg Vorbis: ";
    return failure.text.starts_with(prefix) ? failure.text.substr(prefix.size()) : failure.text;
}

// One logical stream, `before` frames into the music: each of its runs decoded and put in its
// place. A run after the first that does not decode is lost alone; when it is the last, the
// stream's end is lost with it.
std::expected<audio_data_t, audio_error_t> decode_stream(const ogg_stream_t& stream, uint64_t before,
                                                         std::size_t max_samples, std::vector<std::string>& damage) {
    audio_data_t audio;
    std::optional<int64_t> first_start;
    const uint64_t page_step = largest_position_step(stream);
    for (std::size_t i = 0; i < stream.runs.size(); ++i) {
        const bool last = i + 1 == stream.runs.size();
        const std::vector<uint8_t> bytes = decodable_run(stream, i);
        if (bytes.empty()) {
            if (i == 0) return error(BASS_ERROR_CORRUPT, "the stream's headers are lost");
            audio.end_lost = last;
            continue;
        }
        auto run = decode_run(bytes, max_samples - audio.samples.size());
        if (!run && (i == 0 || run.error().code != BASS_ERROR_CORRUPT)) return std::unexpected(std::move(run.error()));
        if (!run) {
            damage.push_back("a part after " + seconds_text(before + audio.frames(), audio.rate) +
                             " does not decode (" + bare_text(run.error()) + ")");
            audio.end_lost = last;
            continue;
        }
        if (i == 0) {
            audio = std::move(run->audio);
            first_start = run->start;
        } else {
            std::optional<int64_t> start;
            if (first_start && run->start) start = *run->start - *first_start;
            const uint64_t most_lost = most_lost_frames(stream.runs[i].lost_pages, page_step, run->packet_frames);
            auto placed = place(audio, *run, start, most_lost, max_samples);
            if (!placed) return std::unexpected(std::move(placed.error()));
        }
    }
    return audio;
}

// One line for the warning: the first place, and how many more there are.
std::string damage_summary(const std::vector<std::string>& damage) {
    if (damage.empty()) return {};
    std::string text = "Ogg Vorbis: " + damage.front();
    if (damage.size() > 1) text += " (and " + std::to_string(damage.size() - 1) + " more damaged places)";
    return text;
}

}  // namespace

std::expected<audio_data_t, audio_error_t> decode_ogg_vorbis(std::span<const uint8_t> bytes, std::size_t max_samples) {
    if (bytes.size() > max_file_bytes) return error(BASS_ERROR_TOO_LARGE, "file too large");
    auto layout = ogg_layout(bytes);
    if (!layout) return std::unexpected(std::move(layout.error()));
    std::vector<std::string> damage = std::move(layout->damage);
    // Where the pages are damaged says more than what the decoder then made of them.
    const bool pages_damaged = !damage.empty();

    audio_data_t audio;
    std::optional<audio_error_t> first_failure;
    bool decoded_any = false;
    bool last_stream_end_lost = false;  // the last stream, or its end, does not decode
    for (std::size_t i = 0; i < layout->streams.size(); ++i) {
        auto part = decode_stream(layout->streams[i], audio.frames(), max_samples - audio.samples.size(), damage);
        last_stream_end_lost = !part || part->end_lost;
        if (!part) {
            // A damaged stream is lost alone; a stream we do not play, or too much music, ends it all.
            if (part.error().code != BASS_ERROR_CORRUPT) return part;
            if (!first_failure) first_failure = part.error();
            damage.push_back("stream " + std::to_string(i + 1) + " does not decode (" + bare_text(part.error()) + ")");
            continue;
        }
        if (!decoded_any) {
            audio = std::move(*part);
            decoded_any = true;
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
    if (audio.samples.empty()) {
        if (pages_damaged) return error(BASS_ERROR_CORRUPT, damage.front());
        if (first_failure) return std::unexpected(std::move(*first_failure));
        return error(BASS_ERROR_FILE_FORMAT, "no samples");
    }
    audio.damage = damage_summary(damage);
    audio.end_lost = layout->end_lost || last_stream_end_lost;
    return audio;
}

}  // namespace audio
