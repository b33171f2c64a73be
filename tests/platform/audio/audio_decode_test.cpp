// Reading music files: Ogg Vorbis through the decoder, telling formats apart and file parts.
// The Ogg files are made at build time with sox and oggenc.
#include "audio/audio_decode.h"

#include "audio/bass.h"
#include "audio/ogg_decoder.h"
#include "audio_test_helpers.h"
#include "ogg_test_pages.h"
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
        const char* says = "";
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
         BASS_ERROR_UNSUPPORTED, "interleaved streams do not play"},
        {"another stream begins among the pages of one",
         [&] {
             // The first page of a copy of the stream under another serial, after the first page.
             auto f = first_bytes(good, pages[1]);
             audio_test::append(f, with_byte(first_bytes(good, pages[1]), 0, 14, good[14] ^ 1));
             f.insert(f.end(), good.begin() + static_cast<std::ptrdiff_t>(pages[1]), good.end());
             return f;
         },
         BASS_ERROR_UNSUPPORTED, "interleaved streams do not play"},
        {"the first page of sound claims to go on with a packet of the headers",
         [&] { return with_byte(good, pages[2], pages[2] + 5, good[pages[2] + 5] | 1); }, BASS_ERROR_CORRUPT},
        {"a first page that begins no stream", [&] { return with_byte(good, 0, 5, good[5] & ~2); }, BASS_ERROR_CORRUPT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto audio = audio::decode_audio(c.make());
        ASSERT_FALSE(audio);
        EXPECT_EQ(audio.error().code, c.code) << audio.error().text;
        EXPECT_NE(audio.error().text.find(c.says), std::string::npos) << audio.error().text;
    }
}

// A whole file, decoded, from which damaged ones are made.
struct whole_ogg_t {
    std::vector<uint8_t> bytes;
    std::vector<std::size_t> pages;  // where each page begins
    audio::audio_data_t audio;

    explicit whole_ogg_t(std::vector<uint8_t> file) : bytes(std::move(file)), pages(page_starts(bytes)) {
        auto decoded = audio::decode_audio(bytes);
        if (decoded) audio = std::move(*decoded);
    }
    int64_t frames() const { return static_cast<int64_t>(audio.frames()); }
    // The frames decoded up to the end of the page.
    int64_t position(std::size_t page) const { return granule(bytes, pages[page]); }
    std::size_t first_sound_page() const {
        return static_cast<std::size_t>(
            std::find_if(pages.begin(), pages.end(), [&](std::size_t at) { return granule(bytes, at) > 0; }) -
            pages.begin());
    }
};

// A packet's frames at most (the streams' long blocks are 2048 samples, each half of one ending a
// packet): how far the edges of what decodes may lie from the pages' positions.
constexpr int64_t packet = 1024;

// How a damaged file must play, against the whole file it was made from: which frames, and what
// they hold. Before `lost_from` each sample is the whole file's at the same time; from `lost_to`
// on, the whole file's at the same time before its end (the same time, when none was lost, and
// the music following on at once when the positions after a loss are not to be trusted); between
// the two, either, or silence; and silence between `quiet_from` and `quiet_to`.
struct damaged_case_t {
    std::string name;
    std::vector<uint8_t> file;
    int64_t least = 0, most = 0;  // the frames it plays
    int64_t lost_from = 0, lost_to = 0;
    int64_t quiet_from = 0, quiet_to = 0;
    std::string where;      // in the warning
    bool end_lost = false;  // the music's own end is not in the file
    std::size_t max_samples = audio::max_decoded_samples;
};

std::string byte(std::size_t at) {
    return "at byte " + std::to_string(at);
}

// Plays up to the page at `page`, which is damaged or missing, and no further.
damaged_case_t up_to(const whole_ogg_t& whole, std::string name, std::vector<uint8_t> file, std::size_t page,
                     std::string where) {
    const int64_t end = whole.position(page - 1);
    return {.name = std::move(name),
            .file = std::move(file),
            .least = end - packet,
            .most = end,
            .lost_from = end,
            .lost_to = end,
            .where = std::move(where),
            .end_lost = true};
}

// Plays on past the page at `page`, which is damaged or missing, in its time.
damaged_case_t past(const whole_ogg_t& whole, std::string name, std::vector<uint8_t> file, std::size_t page,
                    std::string where) {
    const int64_t from = whole.position(page - 1), to = whole.position(page), all = whole.frames();
    return {.name = std::move(name),
            .file = std::move(file),
            .least = all,
            .most = all,
            .lost_from = from - 2 * packet,
            .lost_to = to + 2 * packet,
            .quiet_from = from + packet,
            .quiet_to = to - packet,
            .where = std::move(where)};
}

// Plays all of it, as the whole file: the damage took nothing.
damaged_case_t all_of(const whole_ogg_t& whole, std::string name, std::vector<uint8_t> file, std::string where) {
    const int64_t all = whole.frames();
    return {.name = std::move(name),
            .file = std::move(file),
            .least = all,
            .most = all,
            .lost_from = all,
            .lost_to = all,
            .where = std::move(where)};
}

// Plays on past the page at `page`, which is missing, at once: the lost stretch, a page's music
// and a packet cut at either edge, is left out rather than played as silence.
damaged_case_t followed_on(const whole_ogg_t& whole, std::string name, std::vector<uint8_t> file, std::size_t page,
                           std::string where) {
    const int64_t from = whole.position(page - 1), to = whole.position(page), all = whole.frames();
    return {.name = std::move(name),
            .file = std::move(file),
            .least = all - (to - from) - 2 * packet,
            .most = all - (to - from),
            .lost_from = from - 2 * packet,
            .lost_to = from + 2 * packet,
            .where = std::move(where)};
}

void expect_plays_as(const whole_ogg_t& whole, const std::vector<damaged_case_t>& cases) {
    ASSERT_GT(whole.frames(), 0);
    ASSERT_EQ(whole.audio.channels, 1u) << "samples are compared frame by frame";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto audio = audio::decode_ogg_vorbis(c.file, c.max_samples);
        EXPECT_TRUE(audio) << audio.error().text;
        if (!audio) continue;
        EXPECT_EQ(audio->rate, whole.audio.rate);
        const auto frames = static_cast<int64_t>(audio->frames());
        EXPECT_GE(frames, c.least);
        EXPECT_LE(frames, c.most);
        EXPECT_NE(audio->damage.find(c.where), std::string::npos) << audio->damage;
        EXPECT_EQ(audio->damage.rfind("Ogg Vorbis: ", 0), 0u) << audio->damage;
        EXPECT_EQ(audio->end_lost, c.end_lost);
        const int64_t all = whole.frames(), from_end = all - frames;
        auto same_time = [&](int64_t i) { return i < all && audio->samples[i] == whole.audio.samples[i]; };
        auto before_end = [&](int64_t i) {
            return i + from_end >= 0 && i + from_end < all && audio->samples[i] == whole.audio.samples[i + from_end];
        };
        int64_t differing = 0, loud = 0;
        for (int64_t i = 0; i < frames; ++i) {
            const float sample = audio->samples[static_cast<std::size_t>(i)];
            if (i < c.lost_from) {
                differing += !same_time(i);
            } else if (i >= c.lost_to) {
                differing += !before_end(i);
            } else {
                differing += !same_time(i) && !before_end(i) && sample != 0.0f;
            }
            if (i >= c.quiet_from && i < c.quiet_to && sample != 0.0f) ++loud;
        }
        EXPECT_EQ(differing, 0) << "samples that are neither the whole file's nor silence where it was lost";
        EXPECT_EQ(loud, 0) << "samples not silent where the music was lost";
    }
}

std::vector<uint8_t> without_page(const std::vector<uint8_t>& ogg, std::size_t page) {
    auto pages = audio_test::split_pages(ogg);
    pages.erase(pages.begin() + static_cast<std::ptrdiff_t>(page));
    return audio_test::join_pages(pages);
}

// The pages [first, first + count) written twice, one copy after the other.
std::vector<uint8_t> with_pages_twice(const std::vector<uint8_t>& ogg, std::size_t first, std::size_t count) {
    auto pages = audio_test::split_pages(ogg);
    const auto from = pages.begin() + static_cast<std::ptrdiff_t>(first);
    const std::vector<audio_test::ogg_test_page_t> copy(from, from + static_cast<std::ptrdiff_t>(count));
    pages.insert(from + static_cast<std::ptrdiff_t>(count), copy.begin(), copy.end());
    return audio_test::join_pages(pages);
}

// The page at `page` missing, and the positions of every page after it `ahead` frames further on.
std::vector<uint8_t> without_page_and_ahead(const std::vector<uint8_t>& ogg, std::size_t page, int64_t ahead) {
    auto pages = audio_test::split_pages(ogg);
    for (std::size_t p = page + 1; p < pages.size(); ++p) {
        if (pages[p].granule >= 0) pages[p].granule += ahead;
    }
    pages.erase(pages.begin() + static_cast<std::ptrdiff_t>(page));
    return audio_test::join_pages(pages);
}

std::vector<uint8_t> with_byte_flipped(std::vector<uint8_t> ogg, std::size_t at) {
    ogg.at(at) ^= 0x40;
    return ogg;
}

// `count` bytes that look like page starts (capture pattern, version 0, 255 segments), 64 apart,
// put in before `at`; the rest of each is `fill`, so that the lengths its segments claim (and a
// check of its checksum costs) grow with it.
std::vector<uint8_t> with_false_page_starts(const std::vector<uint8_t>& ogg, std::size_t at, std::size_t count,
                                            uint8_t fill) {
    std::vector<uint8_t> start(64, fill);
    std::copy_n("OggS", 4, start.begin());
    start[4] = 0;
    start[26] = 255;
    std::vector<uint8_t> out(ogg.begin(), ogg.begin() + static_cast<std::ptrdiff_t>(at));
    for (std::size_t i = 0; i < count; ++i) audio_test::append(out, start);
    out.insert(out.end(), ogg.begin() + static_cast<std::ptrdiff_t>(at), ogg.end());
    return out;
}

// A damaged file plays what decodes: up to the damage, or on past a damaged or missing page from
// the next whole one. What plays keeps its time: the lost stretch is silent and every sample
// outside it is the whole file's. The damage is named by the byte where it begins.
TEST(audio_decode, damaged_ogg_plays_what_decodes_and_says_where) {
    const whole_ogg_t whole(load("noise_mono_3s.ogg"));
    const auto& good = whole.bytes;
    const auto& pages = whole.pages;
    EXPECT_EQ(whole.audio.damage, "");
    EXPECT_FALSE(whole.audio.end_lost);
    const std::size_t first_sound = whole.first_sound_page();
    const std::size_t middle = pages.size() / 2;
    ASSERT_GT(middle, first_sound + 1) << "too few pages of sound";

    std::vector<damaged_case_t> cases = {
        up_to(whole, "missing its last byte", first_bytes(good, good.size() - 1), pages.size() - 1,
              "the file ends inside the page that begins " + byte(pages.back())),
        up_to(whole, "cut inside a page", first_bytes(good, pages[middle] + 50), middle,
              "the file ends inside the page that begins " + byte(pages[middle])),
        past(whole, "one byte flipped in the middle", with_byte_flipped(good, pages[middle] + 100), middle,
             "the page " + byte(pages[middle]) + " fails its checksum"),
        past(whole, "a page missing in the middle", without_page(good, middle), middle,
             "1 page missing before the page " + byte(pages[middle])),
        all_of(whole, "the first page written twice", with_pages_twice(good, 0, 1),
               "the page " + byte(pages[1]) + " repeats the page before it"),
        all_of(whole, "a page written twice", with_pages_twice(good, middle, 1),
               "the page " + byte(pages[middle + 1]) + " repeats the page before it"),
        // The second copy is a run of its own, out of order: what it decodes twice is left out.
        all_of(whole, "two pages written twice", with_pages_twice(good, middle, 2),
               "the page " + byte(pages[middle + 2]) + " is out of order"),
    };
    auto appended = good;
    appended.resize(good.size() + 100, 0x5A);
    cases.push_back(
        all_of(whole, "100 bytes appended", appended, "100 bytes after the last page, " + byte(good.size())));
    // Cut after every page of sound but the last.
    for (std::size_t page = first_sound + 1; page < pages.size(); ++page) {
        cases.push_back(up_to(whole, "cut before page " + std::to_string(page), first_bytes(good, pages[page]), page,
                              "the file ends before the stream's last page, " + byte(pages[page])));
    }
    expect_plays_as(whole, cases);
}

// Pages that begin and end inside packets: a packet cut by the damage, at either edge of it, is
// left out whole (the decoder would make a click of its half, or stop at it), and what the
// damage did not touch plays as in the whole file. Positions after a loss that run further ahead
// than the lost pages can have held are not to be trusted: the music follows on at once, not
// after minutes of silence, nor refused as too long.
TEST(audio_decode, damage_across_packets_loses_only_what_it_touches) {
    const whole_ogg_t original(load("white_noise_mono_2s.ogg"));
    const whole_ogg_t whole(audio_test::paged_inside_packets(original.bytes));
    ASSERT_TRUE(original.audio.damage.empty() && whole.audio.damage.empty()) << whole.audio.damage;
    EXPECT_EQ(whole.audio.samples, original.audio.samples) << "paged again, the stream sounds otherwise";
    const auto& good = whole.bytes;
    const auto& pages = whole.pages;
    // A page that begins with the end of a packet and ends with the start of another.
    std::size_t across = 0;
    for (std::size_t p = pages.size() / 2; p + 1 < pages.size() && across == 0; ++p) {
        if ((good[pages[p] + 5] & 1) && (good[pages[p + 1] + 5] & 1)) across = p;
    }
    ASSERT_NE(across, 0u) << "no page begins and ends inside packets";
    const int64_t all = whole.frames(), step = whole.position(across) - whole.position(across - 1);

    std::vector<damaged_case_t> cases = {
        past(whole, "a page across packets fails its checksum", with_byte_flipped(good, pages[across] + 100), across,
             "the page " + byte(pages[across]) + " fails its checksum"),
        past(whole, "a page across packets missing", without_page(good, across), across,
             "1 page missing before the page " + byte(pages[across])),
        up_to(whole, "cut before a page that ends a packet", first_bytes(good, pages[across]), across,
              "the file ends before the stream's last page, " + byte(pages[across])),
        all_of(whole, "a page across packets written twice", with_pages_twice(good, across, 1),
               "the page " + byte(pages[across + 1]) + " repeats the page before it"),
        all_of(whole, "three pages across packets written twice", with_pages_twice(good, across - 1, 3),
               "the page " + byte(pages[across + 2]) + " is out of order"),
        followed_on(whole, "a page missing, the positions after it a minute ahead",
                    without_page_and_ahead(good, across, int64_t{60} * whole.audio.rate), across,
                    "1 page missing before the page " + byte(pages[across])),
        followed_on(whole, "a page missing, the positions after it ten pages ahead",
                    without_page_and_ahead(good, across, 10 * step), across,
                    "1 page missing before the page " + byte(pages[across])),
    };
    // Ahead by more than a decode may hold: it plays, as if the positions were right.
    auto capped = followed_on(whole, "a page missing, the positions after it ahead past the cap on samples",
                              without_page_and_ahead(good, across, 4 * all), across,
                              "1 page missing before the page " + byte(pages[across]));
    capped.max_samples = static_cast<std::size_t>(2 * all);
    cases.push_back(capped);
    expect_plays_as(whole, cases);
}

// Searching past damage for the next whole page checks each place that looks like a page start,
// at the cost of the length it claims. Bytes that only look like page starts do not keep the rest
// of the file from playing, up to a bound on the work of each damaged stretch and of the file;
// past the bound the rest of the file is left, and the warning says it was not searched.
TEST(audio_decode, false_page_starts_cost_a_bounded_search) {
    const whole_ogg_t whole(load("white_noise_mono_2s.ogg"));
    const auto& good = whole.bytes;
    const auto& pages = whole.pages;
    ASSERT_GE(pages.size(), 8u);
    // Each claims about 32 KB, which must be in the file for its checksum to be checked.
    constexpr uint8_t fill = 0x80;
    ASSERT_GT(good.size() - pages[6], 40u * 1024) << "too short for the false page starts to be checked";
    // Past the bound of a stretch (64 false starts of the largest size, about 4 MB).
    const auto too_many = with_false_page_starts(good, pages[4], 140, fill);
    // Each within the bound of a stretch, together past the file's.
    const auto two_places =
        with_false_page_starts(with_false_page_starts(good, pages[6], 120, fill), pages[3], 120, fill);

    const std::string false_start = "the page " + byte(pages[4]) + " fails its checksum";
    expect_plays_as(
        whole, {
                   all_of(whole, "48 false page starts", with_false_page_starts(good, pages[4], 48, fill), false_start),
                   all_of(whole, "bytes that are no page between two pages",
                          with_false_page_starts(good, pages[4], 1, 0), false_start),
                   up_to(whole, "140 false page starts", too_many, 4,
                         false_start + "; the rest of the file, " + std::to_string(too_many.size() - pages[4]) +
                             " bytes, was not searched (too many false page starts)"),
                   up_to(whole, "120 false page starts in two places", two_places, 6,
                         "the page " + byte(pages[3]) + " fails its checksum"),
               });
}

// Streams chained one after another play one after another.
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
}

// A chain that is damaged plays what decodes of each stream, one after the other. A stream that
// lost its last page (or the flag that marks it) ends where the next begins; the music's end is
// lost only when the last stream's is.
TEST(audio_decode, damaged_chains_play_each_stream_as_far_as_it_decodes) {
    const whole_ogg_t whole(load("noise_mono_3s.ogg"));
    const auto& first = whole.bytes;
    auto copy_pages = audio_test::split_pages(first);
    for (auto& page : copy_pages) ++page.serial;
    const auto second = audio_test::join_pages(copy_pages);
    const auto pages = whole.pages;
    const int64_t all = whole.frames(), before_last = whole.position(pages.size() - 2);
    auto chain = [](std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
        audio_test::append(a, b);
        return a;
    };
    auto last_page_flags = [&](int value) { return with_byte(first, pages.back(), pages.back() + 5, value); };
    // The copy with the serial of the first.
    const auto same_serial = [&] {
        auto copy = audio_test::split_pages(second);
        for (auto& page : copy) --page.serial;
        return audio_test::join_pages(copy);
    }();

    // The copy with its setup header (the third header packet) no longer marked as one: its pages
    // are whole, but the decoder refuses it.
    const auto setup_damaged = [&] {
        auto copy = audio_test::split_pages(second);
        std::size_t comment_bytes = 0, segment = 0;
        for (; copy[1].lacing[segment] == 255; ++segment) comment_bytes += 255;
        copy[1].body[comment_bytes + copy[1].lacing[segment]] ^= 0x0F;
        return audio_test::join_pages(copy);
    }();

    struct case_t {
        std::string name;
        std::vector<uint8_t> file;
        int64_t first_part, second_part;  // the frames of each stream that play
        std::string where;
        bool end_lost;
        int64_t slack = 0;  // frames of the first stream's end that may play on past its position
    } cases[] = {
        {"whole", chain(first, second), all, all, "", false},
        {"the first stream's last page damaged", chain(with_byte_flipped(first, pages.back() + 30), second),
         before_last, all, "the page " + byte(pages.back()) + " fails its checksum", false},
        {"the first stream's last page missing", chain(first_bytes(first, pages.back()), second), before_last, all,
         "the stream before the page " + byte(pages.back()) + " ends without its last page", false},
        {"the first stream's last page without the flag that marks it",
         chain(last_page_flags(first[pages.back() + 5] & ~4), second), all, all,
         "the stream before the page " + byte(first.size()) + " ends without its last page", false, packet},
        {"streams of one serial, the first's last page missing", chain(first_bytes(first, pages.back()), same_serial),
         before_last, all, "the stream before the page " + byte(pages.back()) + " ends without its last page", false},
        {"the second stream's last page missing", first_bytes(chain(first, second), first.size() + pages.back()), all,
         before_last, "the file ends before the stream's last page, " + byte(first.size() + pages.back()), true},
        {"the second stream's first page damaged", chain(first, with_byte_flipped(second, 40)), all, 0,
         "the page " + byte(first.size()) + " fails its checksum", true},
        {"cut inside the second stream's first page", first_bytes(chain(first, second), first.size() + 40), all, 0,
         "the file ends inside the page that begins " + byte(first.size()), true},
        {"the second stream's first page missing", chain(first, without_page(second, 0)), all, 0,
         "the page " + byte(first.size()) + " begins no stream", true},
        {"the first stream's first page damaged", chain(with_byte_flipped(first, 40), second), 0, all,
         "the page at byte 0 fails its checksum", false},
        {"the second stream's setup header damaged", chain(first, setup_damaged), all, 0, "stream 2 does not decode",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto audio = audio::decode_audio(c.file);
        EXPECT_TRUE(audio) << audio.error().text;
        if (!audio) continue;
        const auto frames = static_cast<int64_t>(audio->frames());
        EXPECT_GE(frames, c.first_part + c.second_part);
        EXPECT_LE(frames, c.first_part + c.second_part + c.slack);
        if (c.where.empty()) {
            EXPECT_EQ(audio->damage, "");
        }
        EXPECT_NE(audio->damage.find(c.where), std::string::npos) << audio->damage;
        EXPECT_EQ(audio->end_lost, c.end_lost);
        if (frames < c.first_part + c.second_part) continue;
        // Each part is its stream's own sound: the first from the start, the second up to the end.
        int64_t differing = 0;
        for (int64_t i = 0; i < c.first_part; ++i) differing += audio->samples[i] != whole.audio.samples[i];
        for (int64_t i = 0; i < c.second_part; ++i) {
            differing += audio->samples[frames - c.second_part + i] != whole.audio.samples[i];
        }
        EXPECT_EQ(differing, 0);
    }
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
