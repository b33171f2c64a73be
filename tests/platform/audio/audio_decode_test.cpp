// Reading music files: Ogg Vorbis through the decoder, telling formats apart and file parts.
// The Ogg files are made at build time with sox and oggenc.
#include "audio/audio_decode.h"

#include "audio/bass.h"
#include "audio/ogg_decoder.h"
#include "audio_test_helpers.h"
#include "test_paths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

namespace {

using audio_test::first_bytes;
using audio_test::granule;
using audio_test::load;
using audio_test::page_starts;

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

// What nothing decodes of stays refused: a file cut or damaged inside its headers, or one that is
// whole but not a stream we play.
TEST(audio_decode, refuses_ogg_files_of_which_nothing_decodes) {
    const auto good = load("tone_440_mono.ogg");
    const auto pages = page_starts(good);
    ASSERT_GE(pages.size(), 3u);
    struct case_t {
        const char* name;
        std::function<std::vector<uint8_t>()> make;
        int code;
    } cases[] = {
        {"cut inside a page header", [&] { return first_bytes(good, pages[1] + 10); }, BASS_ERROR_CORRUPT},
        {"cut after the first page", [&] { return first_bytes(good, pages[1]); }, BASS_ERROR_CORRUPT},
        {"a damaged byte in the headers",
         [&] {
             auto f = good;
             f[pages[1] + 40] ^= 0x55;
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
        {"the first page of sound claims to go on with a packet of the headers",
         [&] { return with_byte(good, pages[2], pages[2] + 5, good[pages[2] + 5] | 1); }, BASS_ERROR_CORRUPT},
        {"a first page that begins no stream", [&] { return with_byte(good, 0, 5, good[5] & ~2); }, BASS_ERROR_CORRUPT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto audio = audio::decode_audio(c.make());
        ASSERT_FALSE(audio);
        EXPECT_EQ(audio.error().code, c.code) << audio.error().text;
    }
}

// A damaged file plays what decodes: up to the damage, or on past a damaged or missing page from
// the next whole one. What plays keeps its time: the lost stretch is silent and every sample
// outside it is the whole file's. The damage is named by the byte where it begins.
TEST(audio_decode, damaged_ogg_plays_what_decodes_and_says_where) {
    const auto good = load("noise_mono_3s.ogg");
    const auto pages = page_starts(good);
    auto whole = audio::decode_audio(good);
    ASSERT_TRUE(whole) << whole.error().text;
    EXPECT_EQ(whole->damage, "");
    const auto first_sound = static_cast<std::size_t>(
        std::find_if(pages.begin(), pages.end(), [&](std::size_t at) { return granule(good, at) > 0; }) -
        pages.begin());
    const std::size_t middle = pages.size() / 2;
    ASSERT_GT(middle, first_sound + 1) << "too few pages of sound";
    // A packet's frames at most (the stream's long blocks are 2048 samples, each half of one
    // ending a packet): how far the edges of what decodes may lie from the pages' positions.
    constexpr int64_t packet = 1024;
    const auto all = static_cast<int64_t>(whole->frames());

    struct case_t {
        std::string name;
        std::vector<uint8_t> file;
        int64_t least = 0, most = 0;           // the frames it plays
        int64_t lost_from = 0, lost_to = 0;    // samples here may differ from the whole file's,
        int64_t quiet_from = 0, quiet_to = 0;  // and here they are silent
        std::string where;
    };
    // Plays up to the page at `page`, which is damaged or missing.
    auto up_to = [&](std::string name, std::vector<uint8_t> file, std::size_t page, std::string where) {
        const int64_t end = granule(good, pages[page - 1]);
        return case_t{std::move(name), std::move(file), end - packet, end, end, end, 0, 0, std::move(where)};
    };
    // Plays on past the page at `page`, in its time.
    auto past = [&](std::string name, std::vector<uint8_t> file, std::size_t page, std::string where) {
        const int64_t from = granule(good, pages[page - 1]), to = granule(good, pages[page]);
        return case_t{std::move(name), std::move(file), all, all, from - 2 * packet, to + 2 * packet, from + packet,
                      to - packet,     std::move(where)};
    };
    auto byte = [](std::size_t at) { return "at byte " + std::to_string(at); };

    std::vector<case_t> cases = {
        up_to("missing its last byte", first_bytes(good, good.size() - 1), pages.size() - 1,
              "the file ends inside the page that begins " + byte(pages.back())),
        up_to("cut inside a page", first_bytes(good, pages[middle] + 50), middle,
              "the file ends inside the page that begins " + byte(pages[middle])),
        past(
            "one byte flipped in the middle",
            [&] {
                auto f = good;
                f[pages[middle] + 100] ^= 0x40;
                return f;
            }(),
            middle, "the page " + byte(pages[middle]) + " fails its checksum"),
        past(
            "a page missing in the middle",
            [&] {
                auto f = good;
                f.erase(f.begin() + static_cast<std::ptrdiff_t>(pages[middle]),
                        f.begin() + static_cast<std::ptrdiff_t>(pages[middle + 1]));
                return f;
            }(),
            middle, "1 page missing before the page " + byte(pages[middle])),
    };
    auto appended = good;
    appended.resize(good.size() + 100, 0x5A);
    cases.push_back({"100 bytes appended", appended, all, all, all, all, 0, 0,
                     "100 bytes after the last page, " + byte(good.size())});
    // Cut after every page of sound but the last.
    for (std::size_t page = first_sound + 1; page < pages.size(); ++page) {
        cases.push_back(up_to("cut before page " + std::to_string(page), first_bytes(good, pages[page]), page,
                              "the file ends before the stream's last page, " + byte(pages[page])));
    }

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto audio = audio::decode_audio(c.file);
        EXPECT_TRUE(audio) << audio.error().text;
        if (!audio) continue;
        EXPECT_EQ(audio->rate, whole->rate);
        const auto frames = static_cast<int64_t>(audio->frames());
        EXPECT_GE(frames, c.least);
        EXPECT_LE(frames, c.most);
        EXPECT_NE(audio->damage.find(c.where), std::string::npos) << audio->damage;
        EXPECT_EQ(audio->damage.rfind("Ogg Vorbis: ", 0), 0u) << audio->damage;
        int64_t differing = 0, loud = 0;
        for (int64_t i = 0; i < std::min(frames, all); ++i) {
            const auto at = static_cast<std::size_t>(i);
            if ((i < c.lost_from || i >= c.lost_to) && audio->samples[at] != whole->samples[at]) ++differing;
            if (i >= c.quiet_from && i < c.quiet_to && audio->samples[at] != 0.0f) ++loud;
        }
        EXPECT_EQ(differing, 0) << "samples that are not the whole file's";
        EXPECT_EQ(loud, 0) << "samples not silent where the music was lost";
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

    // The first stream's last page damaged: what decodes of it plays, then the next stream.
    const auto first = load("tone_440_mono.ogg");
    auto damaged = chain;
    damaged[page_starts(first).back() + 30] ^= 0x01;
    auto after_damage = audio::decode_audio(damaged);
    ASSERT_TRUE(after_damage) << after_damage.error().text;
    EXPECT_NE(after_damage->damage.find("the page at byte " + std::to_string(page_starts(first).back())),
              std::string::npos)
        << after_damage->damage;
    const auto first_part = static_cast<std::size_t>(granule(first, page_starts(first).end()[-2]));
    EXPECT_NEAR(static_cast<double>(after_damage->frames()), first_part + 22050.0, 1024.0);
    EXPECT_NEAR(frequency_between(*after_damage, after_damage->frames() - 11025, 5000), 880.0, 8.8);
}

// Streams of different formats are refused, not converted: each way two formats can differ
// refuses the chain on its own.
TEST(audio_decode, refuses_chained_streams_of_another_format) {
    struct case_t {
        const char* second;
        const char* says;
    } cases[] = {
        {"tone_880_mono_48k.ogg", "chained stream 2 is 48000 Hz mono, the first 44100 Hz mono"},
        {"tone_880_stereo.ogg", "chained stream 2 is 44100 Hz stereo, the first 44100 Hz mono"},
        {"tone_1000_stereo_48k.ogg", "chained stream 2 is 48000 Hz stereo, the first 44100 Hz mono"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.second);
        auto mixed = load("tone_440_mono.ogg");
        audio_test::append(mixed, load(c.second));
        auto refused = audio::decode_audio(mixed);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().code, BASS_ERROR_UNSUPPORTED);
        EXPECT_EQ(refused.error().text,
                  std::string("Ogg Vorbis: ") + c.says + ": chained streams must share rate and channels");
    }
}

// Files that are not music stay refused, damaged or not: nothing of them decodes.
TEST(audio_decode, refuses_what_is_not_audio) {
    const std::string text = "[settings]\nname = \"not music\"\n";
    std::vector<uint8_t> noise(5000);
    uint32_t seed = 12345;
    for (auto& b : noise) b = static_cast<uint8_t>((seed = seed * 1664525u + 1013904223u) >> 24);
    // A PNG's signature and the start of its header chunk.
    const std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0,
                                      0,    13,  'I', 'H', 'D',  'R',  0,    0,    1, 0};
    const auto ogg = load("tone_440_mono.ogg");
    const auto wav = audio_test::make_wav({}, audio_test::sine(440, 44100, 4410));
    struct case_t {
        const char* name;
        std::vector<uint8_t> bytes;
        int code;
    } cases[] = {
        {"an empty file", {}, BASS_ERROR_FILE_FORMAT},
        {"text", {text.begin(), text.end()}, BASS_ERROR_FILE_FORMAT},
        {"random bytes", noise, BASS_ERROR_FILE_FORMAT},
        {"a PNG", png, BASS_ERROR_FILE_FORMAT},
        {"the start of a RIFF header", {'R', 'I', 'F'}, BASS_ERROR_FILE_FORMAT},
        {"a WAV cut inside its format chunk", first_bytes(wav, 30), BASS_ERROR_CORRUPT},
        {"a WAV cut before its data", first_bytes(wav, 40), BASS_ERROR_CORRUPT},
        {"an Ogg file cut inside its first page", first_bytes(ogg, 40), BASS_ERROR_CORRUPT},
        {"an Ogg capture pattern before random bytes",
         [&] {
             auto f = noise;
             std::copy_n("OggS", 4, f.begin());
             return f;
         }(),
         BASS_ERROR_CORRUPT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto audio = audio::decode_audio(c.bytes);
        ASSERT_FALSE(audio);
        EXPECT_EQ(audio.error().code, c.code) << audio.error().text;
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
