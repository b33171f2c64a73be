// Reading music files: Ogg Vorbis through the decoder, telling formats apart and file parts.
// The Ogg files are made at build time with sox and oggenc.
#include "audio/audio_decode.h"

#include "audio/bass.h"
#include "audio/ogg_decoder.h"
#include "audio_test_helpers.h"
#include "test_paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

namespace {

std::vector<uint8_t> load(const std::string& name) {
    const auto path = std::filesystem::path(test_paths::audio_test_data) / name;
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Offsets of the Ogg pages of a file.
std::vector<std::size_t> page_starts(const std::vector<uint8_t>& ogg) {
    std::vector<std::size_t> starts;
    for (std::size_t at = 0; at + 27 <= ogg.size();) {
        starts.push_back(at);
        std::size_t body = 0;
        for (int i = 0; i < ogg[at + 26]; ++i) body += ogg[at + 27 + i];
        at += 27 + ogg[at + 26] + body;
    }
    return starts;
}

// The page at `page` gets its checksum made right again after a change, so that the change, not
// the checksum, is what the reader meets.
void reseal(std::vector<uint8_t>& ogg, std::size_t page) {
    std::size_t length = 27 + ogg[page + 26];
    for (int i = 0; i < ogg[page + 26]; ++i) length += ogg[page + 27 + i];
    for (int i = 0; i < 4; ++i) ogg[page + 22 + i] = 0;
    uint32_t crc = 0;
    for (std::size_t at = page; at < page + length; ++at) {
        crc ^= static_cast<uint32_t>(ogg[at]) << 24;
        for (int i = 0; i < 8; ++i) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    for (int i = 0; i < 4; ++i) ogg[page + 22 + i] = static_cast<uint8_t>(crc >> (8 * i));
}

// The file with one byte of the page at `page` set to `value`, the page resealed.
std::vector<uint8_t> with_byte(std::vector<uint8_t> ogg, std::size_t page, std::size_t at, int value) {
    ogg.at(at) = static_cast<uint8_t>(value);
    reseal(ogg, page);
    return ogg;
}

// The first page of a file with the sample rate in its identification header replaced.
std::vector<uint8_t> with_rate(std::vector<uint8_t> ogg, uint32_t rate) {
    // The header packet: type, "vorbis", version (4 bytes), channels (1), rate (4).
    const std::size_t packet = 27 + ogg[26];
    for (int i = 0; i < 4; ++i) ogg[packet + 12 + i] = static_cast<uint8_t>(rate >> (8 * i));
    reseal(ogg, 0);
    return ogg;
}

double frequency_between(const audio::audio_data_t& audio, std::size_t from, std::size_t frames, uint32_t channel = 0) {
    return audio_test::zero_crossing_frequency(audio.samples.data() + from * audio.channels + channel, frames,
                                               audio.channels, audio.rate);
}

double measured_frequency(const audio::audio_data_t& audio, uint32_t channel = 0) {
    const std::size_t frames = audio.frames();
    // The middle of the file, away from the encoder's ramps.
    return frequency_between(audio, frames / 4, frames / 2, channel);
}

TEST(audio_decode, decodes_ogg_vorbis_files) {
    struct case_t {
        const char* file;
        uint32_t rate, channels;
        double seconds, frequency;
    } cases[] = {{"tone_440_mono.ogg", 44100, 1, 1.0, 440.0}, {"tone_1000_stereo_48k.ogg", 48000, 2, 0.5, 1000.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const auto bytes = load(c.file);
        ASSERT_FALSE(bytes.empty());
        auto audio = audio::decode_audio(bytes);
        ASSERT_TRUE(audio) << audio.error().text;
        EXPECT_EQ(audio->rate, c.rate);
        EXPECT_EQ(audio->channels, c.channels);
        EXPECT_NEAR(static_cast<double>(audio->frames()) / c.rate, c.seconds, 0.005);
        EXPECT_NEAR(measured_frequency(*audio), c.frequency, c.frequency * 0.01);
        for (float s : audio->samples) ASSERT_TRUE(std::isfinite(s));
    }
}

TEST(audio_decode, refuses_damaged_ogg_streams) {
    const auto good = load("tone_440_mono.ogg");
    const auto pages = page_starts(good);
    ASSERT_GE(pages.size(), 3u);
    struct case_t {
        const char* name;
        std::function<std::vector<uint8_t>()> make;
        int code;
    } cases[] = {
        {"cut inside a page", [&] { return std::vector<uint8_t>(good.begin(), good.begin() + good.size() - 100); },
         BASS_ERROR_CORRUPT},
        {"cut after a whole page", [&] { return std::vector<uint8_t>(good.begin(), good.begin() + pages.back()); },
         BASS_ERROR_CORRUPT},
        {"cut inside a page header", [&] { return std::vector<uint8_t>(good.begin(), good.begin() + pages[1] + 10); },
         BASS_ERROR_CORRUPT},
        {"a damaged byte",
         [&] {
             auto f = good;
             f[pages[2] + 40] ^= 0x55;
             return f;
         },
         BASS_ERROR_CORRUPT},
        {"junk after the last page",
         [&] {
             auto f = good;
             f.push_back('x');
             return f;
         },
         BASS_ERROR_CORRUPT},
        {"capture pattern alone",
         [] {
             return std::vector<uint8_t>{'O', 'g', 'g', 'S'};
         },
         BASS_ERROR_CORRUPT},
        {"Ogg pages without Vorbis",
         [&] {
             // The first page's packet no longer says "vorbis".
             auto f = std::vector<uint8_t>(good.begin(), good.begin() + pages[1]);
             f[27 + f[26] + 1] = 'X';
             f[5] |= 4;  // the stream's last page
             reseal(f, 0);
             return f;
         },
         BASS_ERROR_CORRUPT},
        {"three channels", [] { return load("tone_440_three_channels.ogg"); }, BASS_ERROR_UNSUPPORTED},
        {"a rate below 1 kHz", [&] { return with_rate(good, 999); }, BASS_ERROR_UNSUPPORTED},
        {"a rate above 384 kHz", [&] { return with_rate(good, 384001); }, BASS_ERROR_UNSUPPORTED},
        {"a decoder error after a page of sound",
         [] {
             // The second page of sound claims to go on with a packet that the first one ended.
             const auto f = load("tone_440_mono_4s.ogg");
             const auto at = page_starts(f).at(3);
             return with_byte(f, at, at + 5, f[at + 5] | 1);
         },
         BASS_ERROR_CORRUPT},
        {"a comment longer than its header",
         [&] {
             // The top byte of the vendor string's length, after the packet type and "vorbis".
             const std::size_t length_top = pages[1] + 27 + good[pages[1] + 26] + 7 + 3;
             return with_byte(good, pages[1], length_top, 0x7F);
         },
         BASS_ERROR_CORRUPT},
        {"a page of another stream inside one",
         [&] { return with_byte(good, pages[1], pages[1] + 14, good[pages[1] + 14] ^ 1); },  // its serial
         BASS_ERROR_UNSUPPORTED},
        {"a first page that begins no stream", [&] { return with_byte(good, 0, 5, good[5] & ~2); }, BASS_ERROR_CORRUPT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto audio = audio::decode_audio(c.make());
        ASSERT_FALSE(audio);
        EXPECT_EQ(audio.error().code, c.code) << audio.error().text;
    }
}

TEST(audio_decode, plays_chained_streams_one_after_another) {
    auto chain = load("tone_440_mono.ogg");
    audio_test::append(chain, load("tone_880_mono.ogg"));
    auto audio = audio::decode_audio(chain);
    ASSERT_TRUE(audio) << audio.error().text;
    EXPECT_EQ(audio->rate, 44100u);
    EXPECT_EQ(audio->channels, 1u);
    EXPECT_NEAR(static_cast<double>(audio->frames()) / 44100, 1.5, 0.005);
    EXPECT_NEAR(frequency_between(*audio, 11025, 22050), 440.0, 4.4);
    EXPECT_NEAR(frequency_between(*audio, 50000, 11025), 880.0, 8.8);

    // Streams of different formats are refused, not converted.
    auto mixed = load("tone_440_mono.ogg");
    audio_test::append(mixed, load("tone_1000_stereo_48k.ogg"));
    auto refused = audio::decode_audio(mixed);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, BASS_ERROR_UNSUPPORTED);
    EXPECT_EQ(refused.error().text,
              "Ogg Vorbis: chained stream 2 is 48000 Hz stereo, the first 44100 Hz mono: "
              "chained streams must share rate and channels");
}

TEST(audio_decode, refuses_what_is_not_audio) {
    const std::string text = "[settings]\nname = \"not music\"\n";
    const std::vector<std::vector<uint8_t>> inputs = {{}, {text.begin(), text.end()}, {'R', 'I', 'F'}};
    for (const auto& bytes : inputs) {
        auto audio = audio::decode_audio(bytes);
        ASSERT_FALSE(audio);
        EXPECT_EQ(audio.error().code, BASS_ERROR_FILE_FORMAT) << audio.error().text;
    }
}

TEST(audio_decode, reads_files_and_parts_of_them) {
    const auto dir = std::filesystem::temp_directory_path() / "zemo_audio_decode_test";
    std::filesystem::create_directories(dir);
    const auto path = (dir / "part.bin").string();
    {
        std::ofstream out(path, std::ios::binary);
        out << "0123456789";
    }
    const auto empty = (dir / "empty.wav").string();
    std::ofstream(empty, std::ios::binary).close();

    EXPECT_EQ(audio::read_file_part(path.c_str(), 0, 0).value(),
              std::vector<uint8_t>(std::begin("0123456789"), std::end("0123456789") - 1));
    EXPECT_EQ(audio::read_file_part(path.c_str(), 3, 4).value(), (std::vector<uint8_t>{'3', '4', '5', '6'}));
    EXPECT_EQ(audio::read_file_part(path.c_str(), 8, 100).value(), (std::vector<uint8_t>{'8', '9'}));
    EXPECT_EQ(audio::read_file_part(path.c_str(), 10, 0).error().code, BASS_ERROR_FILE_FORMAT);
    EXPECT_EQ(audio::read_file_part(empty.c_str(), 0, 0).error().code, BASS_ERROR_FILE_FORMAT);
    EXPECT_EQ(audio::read_file_part((dir / "missing.ogg").string().c_str(), 0, 0).error().code, BASS_ERROR_FILE_OPEN);
    std::filesystem::remove_all(dir);
}

}  // namespace
