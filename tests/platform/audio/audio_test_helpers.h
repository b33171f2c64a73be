#pragma once

// Test audio made in memory: WAV files of every encoding the reader takes, tones and their
// frequencies measured back; the Ogg fixtures the build makes, and their pages.

#include "test_paths.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numbers>
#include <string>
#include <vector>

namespace audio_test {

// A fixture the build made, by name.
inline std::vector<uint8_t> load(const std::string& name) {
    std::ifstream in(std::filesystem::path(test_paths::audio_test_data) / name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::vector<uint8_t> first_bytes(const std::vector<uint8_t>& file, std::size_t count) {
    return {file.begin(), file.begin() + static_cast<std::ptrdiff_t>(count)};
}

// Offsets of the Ogg pages of a file.
inline std::vector<std::size_t> page_starts(const std::vector<uint8_t>& ogg) {
    std::vector<std::size_t> starts;
    for (std::size_t at = 0; at + 27 <= ogg.size();) {
        starts.push_back(at);
        std::size_t body = 0;
        for (int i = 0; i < ogg[at + 26]; ++i) body += ogg[at + 27 + i];
        at += 27 + ogg[at + 26] + body;
    }
    return starts;
}

// The granule position of the page at `page`: the frames decoded up to the last packet ending on it.
inline int64_t granule(const std::vector<uint8_t>& ogg, std::size_t page) {
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = value << 8 | ogg[page + 6 + i];
    return static_cast<int64_t>(value);
}

struct wav_format_t {
    uint16_t tag = 1;  // 1 PCM, 3 float
    uint16_t bits = 16;
    uint16_t channels = 1;
    uint32_t rate = 44100;
    bool extensible = false;
};

inline void put16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
inline void put32(std::vector<uint8_t>& out, uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}
// Appends byte by byte: GCC 12 at -O3 warns wrongly about vector::insert into a growing vector.
template <typename Bytes>
inline void append(std::vector<uint8_t>& out, const Bytes& bytes) {
    for (auto b : bytes) out.push_back(static_cast<uint8_t>(b));
}
inline void put_id(std::vector<uint8_t>& out, const char* id) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(id[i]));
}

inline void put_sample(std::vector<uint8_t>& out, const wav_format_t& sample_format, float s) {
    if (sample_format.tag == 3 && sample_format.bits == 32) {
        uint32_t raw;
        std::memcpy(&raw, &s, 4);
        put32(out, raw);
    } else if (sample_format.tag == 3) {
        const double d = s;
        uint64_t raw;
        std::memcpy(&raw, &d, 8);
        put32(out, static_cast<uint32_t>(raw));
        put32(out, static_cast<uint32_t>(raw >> 32));
    } else {
        // Full scale is 2^(bits - 1), as the reader divides; +1.0 clips to the largest code.
        const double scale = std::ldexp(1.0, sample_format.bits - 1);
        const int64_t code = std::clamp<int64_t>(std::llround(static_cast<double>(s) * scale),
                                                 static_cast<int64_t>(-scale), static_cast<int64_t>(scale) - 1);
        const uint64_t raw = sample_format.bits == 8 ? static_cast<uint64_t>(code + 128) : static_cast<uint64_t>(code);
        for (int b = 0; b < sample_format.bits / 8; ++b) out.push_back(static_cast<uint8_t>(raw >> (8 * b)));
    }
}

// The format chunk's content for a sample format.
inline std::vector<uint8_t> format_chunk(const wav_format_t& sample_format) {
    std::vector<uint8_t> f;
    const uint16_t align = static_cast<uint16_t>(sample_format.channels * sample_format.bits / 8);
    put16(f, sample_format.extensible ? 0xFFFE : sample_format.tag);
    put16(f, sample_format.channels);
    put32(f, sample_format.rate);
    put32(f, sample_format.rate * align);
    put16(f, align);
    put16(f, sample_format.bits);
    if (sample_format.extensible) {
        put16(f, 22);
        put16(f, sample_format.bits);
        put32(f, sample_format.channels == 1 ? 4 : 3);
        put16(f, sample_format.tag);
        const uint8_t tail[14] = {0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
        append(f, tail);
    }
    return f;
}

// A RIFF file of the given chunks (id, content); odd chunks get their pad byte.
inline std::vector<uint8_t> riff(const std::vector<std::pair<std::string, std::vector<uint8_t>>>& chunks) {
    std::vector<uint8_t> body;
    put_id(body, "WAVE");
    for (const auto& [id, content] : chunks) {
        put_id(body, id.c_str());
        put32(body, static_cast<uint32_t>(content.size()));
        append(body, content);
        if (content.size() % 2) body.push_back(0);
    }
    std::vector<uint8_t> out;
    put_id(out, "RIFF");
    put32(out, static_cast<uint32_t>(body.size()));
    append(out, body);
    return out;
}

// samples: interleaved, sample_format.channels per frame.
inline std::vector<uint8_t> make_wav(const wav_format_t& sample_format, const std::vector<float>& samples) {
    std::vector<uint8_t> data;
    for (float s : samples) put_sample(data, sample_format, s);
    return riff({{"fmt ", format_chunk(sample_format)}, {"data", data}});
}

// A sine of `frames` frames, the same on every channel.
inline std::vector<float> sine(double frequency, uint32_t rate, std::size_t frames, float amplitude = 0.5f,
                               uint16_t channels = 1) {
    std::vector<float> out;
    out.reserve(frames * channels);
    for (std::size_t i = 0; i < frames; ++i) {
        const float s = amplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * frequency * i / rate));
        for (uint16_t c = 0; c < channels; ++c) out.push_back(s);
    }
    return out;
}

// The frequency of a tone from its zero crossings (upward), over `count` samples from `first`
// taken every `stride` samples.
inline double zero_crossing_frequency(const float* samples, std::size_t count, std::size_t stride, uint32_t rate) {
    std::size_t first_crossing = 0, last_crossing = 0, crossings = 0;
    for (std::size_t i = 1; i < count; ++i) {
        if (samples[(i - 1) * stride] < 0.0f && samples[i * stride] >= 0.0f) {
            if (crossings == 0) first_crossing = i;
            last_crossing = i;
            ++crossings;
        }
    }
    if (crossings < 2) return 0.0;
    return static_cast<double>(crossings - 1) * rate / static_cast<double>(last_crossing - first_crossing);
}

}  // namespace audio_test
