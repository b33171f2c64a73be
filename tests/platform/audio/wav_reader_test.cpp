/*
 * Checks audio::read_wav against WAV images built in memory by the shared test helpers. Each
 * encoding must decode to floats within half a quantisation step, PCM extremes must land on -1 and
 * just below 1, unrelated chunks and trailing bytes must be skipped, and non-finite floats must
 * become silence. Files that lie about their layout are refused with a BASS error code and a "WAV:
 * " message, built by patching one field of valid_file at a known offset. Data cut short still
 * plays, with a damage note and an end_lost flag. A sample cap is checked too.
 */
#include "audio/wav_reader.h"

#include "audio/bass.h"
#include "audio_test_helpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

namespace {

using audio_test::make_wav;
using audio_test::put32;
using audio_test::riff;
using audio_test::wav_format_t;

struct encoding_case_t {
    const char* name;
    wav_format_t sample_format;
    // A 16-bit step is 2/65536, so half of it is 1/65536; float32 must come back exactly, so its
    // tolerance is 0.
    float tolerance;  // half a quantisation step
};

const encoding_case_t encodings[] = {
    {"pcm8 mono", {1, 8, 1, 22050, false}, 1.0f / 256},
    {"pcm16 stereo", {1, 16, 2, 44100, false}, 1.0f / 65536},
    {"pcm24 mono", {1, 24, 1, 48000, false}, 1.0f / 16777216},
    {"pcm32 stereo", {1, 32, 2, 96000, false}, 1e-7f},
    {"float32 stereo", {3, 32, 2, 44100, false}, 0.0f},
    {"float64 mono", {3, 64, 1, 44100, false}, 1e-7f},
    {"extensible pcm16 stereo", {1, 16, 2, 44100, true}, 1.0f / 65536},
    {"extensible float32 mono", {3, 32, 1, 48000, true}, 0.0f},
};

TEST(wav_reader, decodes_every_encoding) {
    for (const auto& c : encodings) {
        SCOPED_TRACE(c.name);
        // Both extremes, zero, and values either side of it.
        std::vector<float> samples;
        // -1.0 is the lowest PCM value and can be stored exactly, while 0.99 stays below the top,
        // which PCM never reaches.
        const float values[] = {0.0f, 0.5f, -0.5f, 0.99f, -1.0f, 0.25f, -0.125f, 0.01f};
        for (float v : values) {
            // The other channels carry -0.5 times the first, so a mix-up in interleaving shows as
            // a wrong sign or size.
            for (uint16_t ch = 0; ch < c.sample_format.channels; ++ch) samples.push_back(ch == 0 ? v : -0.5f * v);
        }
        auto audio = audio::read_wav(make_wav(c.sample_format, samples));
        ASSERT_TRUE(audio) << audio.error().text;
        EXPECT_EQ(audio->rate, c.sample_format.rate);
        EXPECT_EQ(audio->channels, c.sample_format.channels);
        ASSERT_EQ(audio->samples.size(), samples.size());
        for (std::size_t i = 0; i < samples.size(); ++i) {
            // The extra 1e-6 absorbs float rounding, which matters most where the tolerance is 0.
            EXPECT_NEAR(audio->samples[i], samples[i], c.tolerance + 1e-6f) << "sample " << i;
        }
    }
}

TEST(wav_reader, pcm_extremes_map_to_minus_one_and_just_below_one) {
    // 16-bit: -32768 .. 32767; 8-bit: 0 .. 255 around 128.
    std::vector<uint8_t> data16 = {0x00, 0x80, 0xFF, 0x7F};
    // Little-endian 0x8000 and 0x7FFF: dividing by 32768 gives exactly -1 and 32767/32768.
    auto a = audio::read_wav(riff({{"fmt ", audio_test::format_chunk({1, 16, 1, 8000, false})}, {"data", data16}}));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->samples[0], -1.0f);
    EXPECT_NEAR(a->samples[1], 32767.0f / 32768.0f, 1e-7f);
    std::vector<uint8_t> data8 = {0, 128, 255};
    // 8-bit PCM is unsigned around 128, so 0 gives -1, 128 gives 0 and 255 gives 127/128.
    auto b = audio::read_wav(riff({{"fmt ", audio_test::format_chunk({1, 8, 1, 8000, false})}, {"data", data8}}));
    ASSERT_TRUE(b);
    EXPECT_EQ(b->samples[0], -1.0f);
    EXPECT_EQ(b->samples[1], 0.0f);
    EXPECT_NEAR(b->samples[2], 127.0f / 128.0f, 1e-7f);
}

TEST(wav_reader, skips_other_chunks_and_keeps_whole_frames) {
    const wav_format_t sample_format{1, 16, 2, 44100, false};
    std::vector<uint8_t> data;
    // Each put_sample writes one sample, so four of them fill two stereo frames of 4 bytes each.
    for (int i = 0; i < 4; ++i) audio_test::put_sample(data, sample_format, 0.25f);
    data.push_back(0x12);  // a partial last frame
    // An odd-sized chunk before the format (with its pad byte), another after the data, and
    // bytes after the RIFF body.
    auto file = riff(
        {{"LIST", {1, 2, 3}}, {"fmt ", audio_test::format_chunk(sample_format)}, {"data", data}, {"cue ", {0, 0}}});
    // A byte past the RIFF body must be ignored, not read as a chunk.
    file.push_back(0xEE);
    auto audio = audio::read_wav(file);
    ASSERT_TRUE(audio) << audio.error().text;
    EXPECT_EQ(audio->frames(), 2u);
}

TEST(wav_reader, non_finite_float_samples_become_silence) {
    const float inf = std::numeric_limits<float>::infinity();
    // NaN and both infinities become 0, but 3.0 stays 3.0: finite values outside -1..1 are not
    // clamped.
    const std::vector<float> samples = {std::nanf(""), inf, -inf, 0.5f, 3.0f};
    auto audio = audio::read_wav(make_wav({3, 32, 1, 44100, false}, samples));
    ASSERT_TRUE(audio);
    EXPECT_EQ(audio->samples, (std::vector<float>{0.0f, 0.0f, 0.0f, 0.5f, 3.0f}));

    // A double beyond the range of a float is no finite float either.
    const wav_format_t wide{3, 64, 1, 44100, false};
    std::vector<uint8_t> data;
    const double huge = 1e300;
    uint64_t raw;
    // 1e300 cannot pass through put_sample's float argument, so its bytes go in by hand, low half
    // first as WAV fields are little-endian.
    std::memcpy(&raw, &huge, 8);
    put32(data, static_cast<uint32_t>(raw));
    put32(data, static_cast<uint32_t>(raw >> 32));
    audio_test::put_sample(data, wide, -0.75f);
    auto decoded = audio::read_wav(riff({{"fmt ", audio_test::format_chunk(wide)}, {"data", data}}));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->samples, (std::vector<float>{0.0f, -0.75f}));
}

// A valid one-second file, then one fault at a time.
std::vector<uint8_t> valid_file() {
    // 16000 samples of 16-bit stereo at 8000 Hz are 8000 frames, a 32000-byte data chunk starting
    // at byte 44.
    return make_wav({1, 16, 2, 8000, false}, std::vector<float>(16000, 0.1f));
}

// Little-endian, as every WAV field is.
void set32(std::vector<uint8_t>& f, std::size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) f[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
void set16(std::vector<uint8_t>& f, std::size_t at, uint16_t v) {
    f[at] = static_cast<uint8_t>(v);
    f[at + 1] = static_cast<uint8_t>(v >> 8);
}

// Offsets in valid_file(): RIFF size 4, format chunk content 20 (tag 20, channels 22, rate 24,
// byte rate 28, align 32, bits 34), data chunk size 40, data 44.
struct refusal_case_t {
    const char* name;
    std::function<std::vector<uint8_t>()> make;
    // The BASS error the refusal must carry.
    int code;
};

const refusal_case_t refusals[] = {
    {"no RIFF magic",
     [] {
         auto f = valid_file();
         // Breaks the "RIFF" tag at the start.
         f[0] = 'X';
         return f;
     },
     BASS_ERROR_FILE_FORMAT},
    {"RIFF but not WAVE",
     [] {
         auto f = valid_file();
         // Byte 8 begins the "WAVE" form type.
         f[8] = 'A';
         return f;
     },
     BASS_ERROR_FILE_FORMAT},
    {"shorter than a header",
     [] {
         return std::vector<uint8_t>{'R', 'I', 'F', 'F'};
     },
     BASS_ERROR_FILE_FORMAT},
    {"RIFF size too small",
     [] {
         auto f = valid_file();
         // A size of 2 cannot even cover the 4-byte "WAVE" form type that it must include.
         set32(f, 4, 2);
         return f;
     },
     BASS_ERROR_CORRUPT},
    {"file cut inside its format chunk",
     [] {
         auto f = valid_file();
         // The format content runs from byte 20 to 36, so 30 bytes cut it.
         f.resize(30);
         return f;
     },
     BASS_ERROR_CORRUPT},
    {"file cut before a whole frame of data",
     [] {
         auto f = valid_file();
         // Three data bytes cannot hold one 4-byte stereo frame.
         f.resize(47);
         return f;
     },
     BASS_ERROR_CORRUPT},
    {"format size past the RIFF body",
     [] {
         auto f = valid_file();
         // Byte 16 is the format chunk's size.
         set32(f, 16, 0xFFFFFFFFu);
         return f;
     },
     BASS_ERROR_CORRUPT},
    {"block align lies",
     [] {
         auto f = valid_file();
         // 16-bit stereo needs an align of 4.
         set16(f, 32, 2);
         return f;
     },
     BASS_ERROR_CORRUPT},
    {"byte rate lies",
     [] {
         auto f = valid_file();
         // The right byte rate is 8000 × 4 = 32000.
         set32(f, 28, 1000);
         return f;
     },
     BASS_ERROR_CORRUPT},
    {"zero channels",
     [] {
         auto f = valid_file();
         set16(f, 22, 0);
         return f;
     },
     BASS_ERROR_CORRUPT},
    {"sample rate 0",
     [] {
         auto f = valid_file();
         set32(f, 24, 0);
         // The byte rate is zeroed too, so it still agrees with rate × align and the zero rate is
         // the only fault.
         set32(f, 28, 0);
         return f;
     },
     BASS_ERROR_CORRUPT},
    {"three channels",
     [] {
         return make_wav({1, 16, 3, 8000, false}, std::vector<float>(30, 0.0f));
     },
     BASS_ERROR_UNSUPPORTED},
    {"ADPCM",
     [] {
         auto f = valid_file();
         // Tag 2 with the bits of 16-bit PCM left in place.
         set16(f, 20, 2);
         return f;
     },
     BASS_ERROR_UNSUPPORTED},
    {"12-bit PCM",
     [] {
         return make_wav({1, 12, 2, 8000, false}, {});
     },
     BASS_ERROR_UNSUPPORTED},
    {"16-bit float",
     [] {
         auto f = valid_file();
         // Tag 3 is float, but the bits stay 16.
         set16(f, 20, 3);
         return f;
     },
     BASS_ERROR_UNSUPPORTED},
    {"sample rate of 100 Hz",
     [] {
         return make_wav({1, 16, 1, 100, false}, std::vector<float>(100, 0.0f));
     },
     BASS_ERROR_UNSUPPORTED},
    {"extensible sub-format unknown",
     [] {
         auto fmt = audio_test::format_chunk({1, 16, 1, 8000, true});
         // Byte 30 falls inside the sub-format GUID after its first two bytes, so the GUID matches
         // no known sub-format though it still begins with tag 1.
         fmt[30] = 0x11;
         return riff({{"fmt ", fmt}, {"data", {0, 0}}});
     },
     BASS_ERROR_UNSUPPORTED},
    {"extensible chunk too short",
     [] {
         auto fmt = audio_test::format_chunk({1, 16, 1, 8000, true});
         // 18 bytes keep the basic fields and cbSize but lose the extension that the extensible
         // tag calls for.
         fmt.resize(18);
         return riff({{"fmt ", fmt}, {"data", {0, 0}}});
     },
     BASS_ERROR_CORRUPT},
    {"format chunk too short",
     [] {
         // Four bytes, short of the 16 that the basic format fields need.
         return riff({{"fmt ", {1, 0, 1, 0}}, {"data", {0, 0}}});
     },
     BASS_ERROR_CORRUPT},
    {"no format chunk",
     [] {
         return riff({{"data", {0, 0}}});
     },
     BASS_ERROR_CORRUPT},
    {"no data chunk",
     [] {
         return riff({{"fmt ", audio_test::format_chunk({})}});
     },
     BASS_ERROR_CORRUPT},
    {"two data chunks",
     [] {
         return riff({{"fmt ", audio_test::format_chunk({})}, {"data", {0, 0}}, {"data", {0, 0}}});
     },
     BASS_ERROR_CORRUPT},
    {"two format chunks",
     [] {
         return riff(
             {{"fmt ", audio_test::format_chunk({})}, {"fmt ", audio_test::format_chunk({})}, {"data", {0, 0}}});
     },
     BASS_ERROR_CORRUPT},
    {"no samples", [] { return make_wav({}, {}); }, BASS_ERROR_FILE_FORMAT},
    {"less than one frame",
     [] {
         // A 16-bit stereo frame takes 4 bytes, and only 2 are given; like an empty file, this is
         // a format error rather than corruption.
         return riff({{"fmt ", audio_test::format_chunk({1, 16, 2})}, {"data", {1, 2}}});
     },
     BASS_ERROR_FILE_FORMAT},
};

TEST(wav_reader, refuses_files_that_lie_or_are_cut_short) {
    // The base file must be accepted, so each refusal below comes from its single fault.
    ASSERT_TRUE(audio::read_wav(valid_file()));
    for (const auto& c : refusals) {
        SCOPED_TRACE(c.name);
        auto audio = audio::read_wav(c.make());
        ASSERT_FALSE(audio);
        EXPECT_EQ(audio.error().code, c.code);
        // rfind at position 0 succeeds only when the text starts with "WAV: ".
        EXPECT_EQ(audio.error().text.rfind("WAV: ", 0), 0u) << audio.error().text;
    }
}

// A file whose data is shorter than its header says plays what is there, whole frames of it, says
// where the header and the file part, and that the music's end is lost. A header that lies
// elsewhere (a RIFF size too small or too big, a chunk after the data cut) leaves the data whole.
TEST(wav_reader, plays_what_is_there_of_data_cut_short) {
    const auto whole = audio::read_wav(valid_file());
    ASSERT_TRUE(whole);
    // A whole file carries an empty damage note.
    EXPECT_EQ(whole->damage, "");
    EXPECT_FALSE(whole->end_lost);
    struct case_t {
        const char* name;
        std::function<std::vector<uint8_t>()> make;
        std::size_t frames;
        std::string says;
        bool end_lost;
    } cases[] = {
        {"file cut in its data",
         [] {
             auto f = valid_file();
             // 12000 data bytes are 3000 frames, and the last 3 bytes make no whole frame.
             f.resize(44 + 4 * 3000 + 3);  // and inside a frame
             return f;
         },
         3000, "the data chunk at byte 36 claims 32000 bytes, the file holds 12003 of them", true},
        {"data size past the RIFF body",
         [] {
             auto f = valid_file();
             // The claimed size runs past the file, so all 32000 bytes play and the end counts as
             // lost.
             set32(f, 40, 0x7FFFFFFFu);
             return f;
         },
         8000, "the data chunk at byte 36 claims 2147483647 bytes, the file holds 32000 of them", true},
        {"file cut in a chunk after its data",
         [] {
             const auto valid = valid_file();
             // The 12-byte RIFF header and the 24-byte format chunk put the data header at 36 and
             // the LIST header at 32044, after the complete data, so no part of the music is lost.
             auto f = riff({{"fmt ", audio_test::format_chunk({1, 16, 2, 8000, false})},
                            {"data", std::vector<uint8_t>(valid.begin() + 44, valid.end())},
                            {"LIST", std::vector<uint8_t>(100, 0)}});
             f.resize(f.size() - 50);
             return f;
         },
         8000, "the 'LIST' chunk at byte 32044 claims 100 bytes, the file holds 50 of them", false},
        {"RIFF size past the end",
         [] {
             auto f = valid_file();
             // The header's total is the RIFF size plus 8: 0xFFFFFFF0 + 8 = 4294967288.
             set32(f, 4, 0xFFFFFFF0u);
             return f;
         },
         8000, "the header claims 4294967288 bytes, the file has 32044", false},
        {"RIFF size covering half the data",
         [] {
             auto f = valid_file();
             // 16036 + 8 ends at byte 16044, halfway through the data, yet every frame is still
             // read.
             set32(f, 4, 36 + 16000);
             return f;
         },
         8000, "the RIFF size 16036 ends the file at byte 16044, its data chunk at byte 36 runs to byte 32044", false},
        {"RIFF size ending before the data chunk",
         [] {
             auto f = valid_file();
             set32(f, 4, 28);
             return f;
         },
         8000, "the RIFF size 28 ends the file at byte 36, its data chunk at byte 36 runs to byte 32044", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto audio = audio::read_wav(c.make());
        EXPECT_TRUE(audio) << audio.error().text;
        if (!audio) continue;
        EXPECT_EQ(audio->frames(), c.frames);
        EXPECT_EQ(audio->damage, "WAV: " + c.says);
        EXPECT_EQ(audio->end_lost, c.end_lost);
        // Only the samples both hold are compared, since a cut file holds fewer.
        const auto samples = std::min(audio->samples.size(), whole->samples.size());
        EXPECT_TRUE(std::equal(audio->samples.begin(), audio->samples.begin() + samples, whole->samples.begin()));
    }
}

TEST(wav_reader, refuses_more_samples_than_the_cap_before_allocating) {
    const auto file = make_wav({1, 8, 2, 8000, false}, std::vector<float>(2000, 0.0f));
    // The file holds 2000 samples in 1000 stereo frames: a cap of 1999 refuses it and a cap of
    // 2000 accepts it, so the cap counts samples and includes its limit.
    auto capped = audio::read_wav(file, 1999);
    ASSERT_FALSE(capped);
    EXPECT_EQ(capped.error().code, BASS_ERROR_TOO_LARGE);
    EXPECT_TRUE(audio::read_wav(file, 2000));
}

}  // namespace
