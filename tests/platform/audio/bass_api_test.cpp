// The audio library through its DLL, as the sound system calls it. These run with or without an
// output device (the test command provides one); bass_output_test.cpp and the script beside it
// cover what only one of the two can show.
#include "audio/bass.h"
#include "audio_test_helpers.h"
#include "bass_test_session.h"
#include "debug_output_capture.h"
#include "test_paths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

using namespace std::chrono_literals;
using audio_test::bass_session_t;

TEST(bass_api, init_and_free_pair_up) {
    ASSERT_TRUE(BASS_Init(BASS_DEVICE_DEFAULT, 44100, BASS_DEVICE_PLAYED_POSITION, nullptr, nullptr));
    EXPECT_EQ(BASS_IsStarted(), 1u);
    EXPECT_FALSE(BASS_Init(BASS_DEVICE_DEFAULT, 44100, 0, nullptr, nullptr));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ALREADY);
    EXPECT_TRUE(BASS_Free());
    EXPECT_EQ(BASS_IsStarted(), 0u);
    // The sound system frees twice on shutdown.
    EXPECT_FALSE(BASS_Free());
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_NOT_INIT);
    // And may start over.
    ASSERT_TRUE(BASS_Init(BASS_DEVICE_DEFAULT, 44100, 0, nullptr, nullptr));
    EXPECT_TRUE(BASS_Free());
}

TEST(bass_api, refuses_what_it_does_not_take) {
    EXPECT_TRUE(BASS_SetConfig(BASS_CONFIG_POSITION_SOURCE, BASS_POSITION_PLAYED));
    EXPECT_TRUE(BASS_SetConfig(BASS_CONFIG_UPDATE_PERIOD, 10));
    struct {
        const char* name;
        BOOL result;
        int code;
    } cases[] = {
        {"update period too long", BASS_SetConfig(BASS_CONFIG_UPDATE_PERIOD, 1000), BASS_ERROR_ARGUMENT},
        {"another position source", BASS_SetConfig(BASS_CONFIG_POSITION_SOURCE, 1), BASS_ERROR_ARGUMENT},
        {"unknown option", BASS_SetConfig(12345, 0), BASS_ERROR_ARGUMENT},
        {"another device", BASS_Init(2, 44100, 0, nullptr, nullptr), BASS_ERROR_DEVICE},
        {"unknown init flag", BASS_Init(BASS_DEVICE_DEFAULT, 44100, 0x8000, nullptr, nullptr), BASS_ERROR_ARGUMENT},
        {"rate of 10 Hz", BASS_Init(BASS_DEVICE_DEFAULT, 10, 0, nullptr, nullptr), BASS_ERROR_ARGUMENT},
        {"start before init", BASS_Start(), BASS_ERROR_NOT_INIT},
        {"pause before init", BASS_Pause(), BASS_ERROR_NOT_INIT},
        {"stop before init", BASS_Stop(), BASS_ERROR_NOT_INIT},
        {"stream before init", static_cast<BOOL>(BASS_StreamCreateFile(FALSE, "x.ogg", 0, 0, 0)), BASS_ERROR_NOT_INIT},
        {"play before init", BASS_ChannelPlay(1, FALSE), BASS_ERROR_NOT_INIT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(c.result);
    }
    // The codes: each call again, one at a time (the code is the calling thread's last).
    EXPECT_FALSE(BASS_SetConfig(BASS_CONFIG_UPDATE_PERIOD, 1000));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ARGUMENT);
    EXPECT_FALSE(BASS_Init(2, 44100, 0, nullptr, nullptr));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_DEVICE);
    EXPECT_FALSE(BASS_ChannelPlay(1, FALSE));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_NOT_INIT);
    EXPECT_EQ(BASS_IsStarted(), 0u);
}

TEST(bass_api, lengths_positions_and_conversions_use_the_stream_format) {
    bass_session_t session;
    // The stream's own rate, not the device's, whatever the device runs at.
    const uint32_t rate = 22050;
    // One second of stereo: 8 bytes a frame.
    const auto wav = audio_test::make_wav({1, 16, 2, rate, false}, audio_test::sine(440, rate, rate, 0.5f, 2));
    const HSTREAM stream = BASS_StreamCreateFile(TRUE, wav.data(), 0, wav.size(), 0);
    ASSERT_NE(stream, 0u) << BASS_ErrorGetCode();

    const QWORD length = BASS_ChannelGetLength(stream, BASS_POS_BYTE);
    EXPECT_EQ(length, QWORD{rate} * 8);
    EXPECT_DOUBLE_EQ(BASS_ChannelBytes2Seconds(stream, length), 1.0);
    EXPECT_EQ(BASS_ChannelSeconds2Bytes(stream, 0.25), QWORD{rate} / 4 * 8);
    EXPECT_EQ(BASS_ChannelSeconds2Bytes(stream, -3.0), 0u);
    EXPECT_EQ(BASS_ChannelGetPosition(stream, BASS_POS_BYTE), 0u);

    // Seeks, also while not playing; a byte inside a frame counts as its frame.
    EXPECT_TRUE(BASS_ChannelSetPosition(stream, QWORD{rate} / 2 * 8 + 3, BASS_POS_BYTE));
    EXPECT_EQ(BASS_ChannelGetPosition(stream, BASS_POS_BYTE), QWORD{rate} / 2 * 8);
    EXPECT_TRUE(BASS_ChannelSetPosition(stream, length, BASS_POS_BYTE));
    EXPECT_FALSE(BASS_ChannelSetPosition(stream, length + 8, BASS_POS_BYTE));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_POSITION);
    EXPECT_EQ(BASS_ChannelGetPosition(stream, BASS_POS_BYTE), length);

    EXPECT_EQ(BASS_ChannelGetLength(stream, 1), QWORD(-1));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ARGUMENT);
    EXPECT_TRUE(BASS_ChannelSetAttribute(stream, BASS_ATTRIB_VOL, 1.5f));
    EXPECT_FALSE(BASS_ChannelSetAttribute(stream, BASS_ATTRIB_VOL, std::nanf("")));
    EXPECT_FALSE(BASS_ChannelSetAttribute(stream, 7, 0.5f));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ARGUMENT);

    EXPECT_EQ(BASS_ChannelIsEndLost(stream), 0u);
    EXPECT_TRUE(BASS_StreamFree(stream));
    EXPECT_FALSE(BASS_StreamFree(stream));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
    EXPECT_EQ(BASS_ChannelIsEndLost(stream), DWORD(-1));
    EXPECT_EQ(BASS_ChannelGetPosition(stream, BASS_POS_BYTE), QWORD(-1));
    EXPECT_LT(BASS_ChannelBytes2Seconds(stream, 8), 0.0);
    EXPECT_FALSE(BASS_ChannelPlay(stream, FALSE));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
}

TEST(bass_api, opens_music_files_and_refuses_bad_ones) {
    bass_session_t session;
    const auto dir = std::filesystem::temp_directory_path() / "zemo_bass_api_test";
    std::filesystem::create_directories(dir);
    auto write = [&](const char* name, const std::vector<uint8_t>& bytes) {
        std::ofstream(dir / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return (dir / name).string();
    };
    const std::string ogg = (std::filesystem::path(test_paths::audio_test_data) / "tone_440_mono.ogg").string();
    std::ifstream in(ogg, std::ios::binary);
    const std::vector<uint8_t> ogg_bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    auto lying = audio_test::make_wav({}, std::vector<float>(1000, 0.1f));
    lying[16] = 0xFF;  // the format chunk claims more than the file holds

    const HSTREAM music = BASS_StreamCreateFile(FALSE, ogg.c_str(), 0, 0, 0);
    ASSERT_NE(music, 0u) << BASS_ErrorGetCode();
    EXPECT_NEAR(BASS_ChannelBytes2Seconds(music, BASS_ChannelGetLength(music, BASS_POS_BYTE)), 1.0, 0.005);
    // A file inside a bigger one, by offset and length.
    std::vector<uint8_t> padded(100 + ogg_bytes.size() + 50, 0x55);
    std::copy(ogg_bytes.begin(), ogg_bytes.end(), padded.begin() + 100);
    const std::string inside = write("inside.bin", padded);
    EXPECT_NE(BASS_StreamCreateFile(FALSE, inside.c_str(), 100, ogg_bytes.size(), 0), 0u) << BASS_ErrorGetCode();
    // By its wide name, in a folder named outside any code page.
    const std::filesystem::path foreign = dir / std::filesystem::path(u8"D\u00e9mo \u6f14\u793a");
    std::filesystem::create_directories(foreign);
    std::filesystem::copy_file(ogg, foreign / "song.ogg", std::filesystem::copy_options::overwrite_existing);
    const std::wstring wide = (foreign / "song.ogg").wstring();
    EXPECT_NE(BASS_StreamCreateFile(FALSE, wide.c_str(), 0, 0, BASS_UNICODE), 0u) << BASS_ErrorGetCode();

    // Inside the headers, which come before the sound.
    const std::vector<uint8_t> cut = audio_test::first_bytes(ogg_bytes, audio_test::page_starts(ogg_bytes).at(1) + 100);
    struct {
        const char* name;
        std::string path;
        int code;
    } cases[] = {
        {"missing", (dir / "missing.ogg").string(), BASS_ERROR_FILE_OPEN},
        {"a folder", dir.string(), BASS_ERROR_FILE_OPEN},
        {"zero bytes", write("empty.ogg", {}), BASS_ERROR_FILE_FORMAT},
        {"not audio", write("notes.txt", {'h', 'e', 'l', 'l', 'o'}), BASS_ERROR_FILE_FORMAT},
        {"a WAV with a lying header", write("lying.wav", lying), BASS_ERROR_CORRUPT},
        {"an Ogg stream cut in its headers", write("cut.ogg", cut), BASS_ERROR_CORRUPT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(BASS_StreamCreateFile(FALSE, c.path.c_str(), 0, 0, 0), 0u);
        EXPECT_EQ(BASS_ErrorGetCode(), c.code);
    }
    EXPECT_EQ(BASS_StreamCreateFile(FALSE, ogg.c_str(), 0, 0, 4), 0u);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ARGUMENT);
    EXPECT_EQ(BASS_StreamCreateFile(FALSE, nullptr, 0, 0, 0), 0u);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ARGUMENT);
    EXPECT_EQ(BASS_StreamCreateFile(TRUE, ogg_bytes.data(), 0, 0, 0), 0u);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_FILE_FORMAT);
    std::filesystem::remove_all(dir);
}

// A damaged music file plays what decodes, and the library says so in one warning line on the
// debugger output, where the player's log goes: which file, where it is damaged, and, when the
// music's end is lost, that the show keeps its own length (the stream says so too).
TEST(bass_api, damaged_music_plays_with_one_warning_naming_the_file_and_the_place) {
    bass_session_t session;
    const auto dir = std::filesystem::temp_directory_path() / "zemo_bass_damaged_test";
    std::filesystem::create_directories(dir);
    const auto noise = audio_test::load("noise_mono_3s.ogg");
    const auto pages = audio_test::page_starts(noise);
    ASSERT_GE(pages.size(), 6u);
    const std::size_t middle = pages.size() / 2;
    auto seconds_to = [&](std::size_t page) { return audio_test::granule(noise, pages[page - 1]) / 44100.0; };
    auto byte = [](std::size_t at) { return "at byte " + std::to_string(at); };
    const auto wav = audio_test::make_wav({}, audio_test::sine(440, 44100, 44100));

    struct case_t {
        const char* name;
        std::vector<uint8_t> bytes;
        double seconds;  // what plays
        std::string where;
        bool end_lost;
    };
    const case_t cases[] = {
        {"missing_last_byte.ogg", audio_test::first_bytes(noise, noise.size() - 1), seconds_to(pages.size() - 1),
         "the file ends inside the page that begins " + byte(pages.back()), true},
        {"appended.ogg",
         [&] {
             auto f = noise;
             f.resize(f.size() + 100, 0x5A);
             return f;
         }(),
         3.0, "100 bytes after the last page, " + byte(noise.size()), false},
        {"flipped.ogg",
         [&] {
             auto f = noise;
             f[pages[middle] + 100] ^= 0x40;
             return f;
         }(),
         3.0, "the page " + byte(pages[middle]) + " fails its checksum", false},
        {"cut_at_a_page.ogg", audio_test::first_bytes(noise, pages[middle]), seconds_to(middle),
         "the file ends before the stream's last page, " + byte(pages[middle]), true},
        {"cut_in_its_data.wav", audio_test::first_bytes(wav, 44 + 2 * 22050), 0.5,
         "the data chunk at byte 36 claims 88200 bytes, the file holds 44100 of them", true},
        {"riff_size_half_the_data.wav",
         [&] {
             auto f = wav;
             const uint32_t half = 36 + 44100;
             for (int i = 0; i < 4; ++i) f[4 + i] = static_cast<uint8_t>(half >> (8 * i));
             return f;
         }(),
         1.0, "the RIFF size 44136 ends the file at byte 44144, its data chunk at byte 36 runs to byte 88244", false},
    };
    audio_test::debug_output_capture_t debug_output;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        debug_output.clear();
        const std::string path = (dir / c.name).string();
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(c.bytes.data()), static_cast<std::streamsize>(c.bytes.size()));
        const HSTREAM stream = BASS_StreamCreateFile(FALSE, path.c_str(), 0, 0, 0);
        EXPECT_NE(stream, 0u) << BASS_ErrorGetCode();
        if (stream == 0) continue;
        EXPECT_EQ(BASS_ErrorGetCode(), BASS_OK);
        EXPECT_NEAR(BASS_ChannelBytes2Seconds(stream, BASS_ChannelGetLength(stream, BASS_POS_BYTE)), c.seconds, 0.03);
        const auto warnings = debug_output.lines_with("is damaged");
        EXPECT_EQ(warnings.size(), 1u);
        if (warnings.size() != 1) continue;
        EXPECT_NE(warnings[0].find("[WRN] Music " + path + " is damaged, playing what decodes: "), std::string::npos)
            << warnings[0];
        EXPECT_NE(warnings[0].find(c.where), std::string::npos) << warnings[0];
        const bool says_end_lost =
            warnings[0].find("; its end is lost: the show keeps its own length, silent after the music") !=
            std::string::npos;
        EXPECT_EQ(says_end_lost, c.end_lost) << warnings[0];
        EXPECT_EQ(BASS_ChannelIsEndLost(stream), c.end_lost ? 1u : 0u);
        BASS_StreamFree(stream);
    }

    // A whole file says nothing; one of which nothing decodes is refused, and says nothing either.
    debug_output.clear();
    const HSTREAM whole = BASS_StreamCreateFile(TRUE, noise.data(), 0, noise.size(), 0);
    EXPECT_NE(whole, 0u);
    const auto headers_only = audio_test::first_bytes(noise, pages[2]);
    EXPECT_EQ(BASS_StreamCreateFile(TRUE, headers_only.data(), 0, headers_only.size(), 0), 0u);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_CORRUPT);
    EXPECT_TRUE(debug_output.lines_with("is damaged").empty());
    std::filesystem::remove_all(dir);
}

TEST(bass_api, pause_stop_and_start_act_on_the_whole_output) {
    bass_session_t session;
    const HSTREAM stream = session.tone_stream(4.0);
    ASSERT_NE(stream, 0u);
    auto seconds = [&] { return BASS_ChannelBytes2Seconds(stream, BASS_ChannelGetPosition(stream, BASS_POS_BYTE)); };

    ASSERT_TRUE(BASS_ChannelPlay(stream, FALSE));
    std::this_thread::sleep_for(400ms);
    const double playing = seconds();
    // Generous: the device's buffer delays the start, the machine is shared, and a device that
    // has just started may take in less than real time for a moment.
    EXPECT_GT(playing, 0.1);
    EXPECT_LT(playing, 0.6);

    EXPECT_TRUE(BASS_Pause());
    EXPECT_EQ(BASS_IsStarted(), 0u);
    const double paused = seconds();
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(seconds(), paused);

    EXPECT_TRUE(BASS_Start());
    EXPECT_EQ(BASS_IsStarted(), 1u);
    std::this_thread::sleep_for(250ms);
    const double resumed = seconds();
    EXPECT_GT(resumed, paused + 0.05);

    EXPECT_TRUE(BASS_Stop());
    EXPECT_EQ(BASS_IsStarted(), 0u);
    const double stopped = seconds();
    EXPECT_GE(stopped, resumed);
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(seconds(), stopped);
    // Stopping keeps the position: a start goes on from there.
    EXPECT_TRUE(BASS_Start());
    std::this_thread::sleep_for(250ms);
    EXPECT_GT(seconds(), stopped + 0.05);
    EXPECT_LT(seconds(), stopped + 0.5);

    // A restart begins again; a seek while playing reads its target at once.
    EXPECT_TRUE(BASS_ChannelPlay(stream, TRUE));
    EXPECT_LT(seconds(), 0.05);
    EXPECT_TRUE(BASS_ChannelSetPosition(stream, BASS_ChannelSeconds2Bytes(stream, 3.0), BASS_POS_BYTE));
    EXPECT_NEAR(seconds(), 3.0, 0.001);
    // The end holds.
    const auto give_up = std::chrono::steady_clock::now() + 5s;
    while (seconds() < 4.0 && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(100ms);
    EXPECT_DOUBLE_EQ(seconds(), 4.0);
}

TEST(bass_api, position_is_monotonic_in_small_steps_and_keeps_time) {
    bass_session_t session;
    // A rate below and one above the device's usual ones: the position keeps time either way.
    for (uint32_t rate : {22050u, 48000u}) {
        SCOPED_TRACE(rate);
        const HSTREAM stream = session.tone_stream(2.0, rate);
        ASSERT_NE(stream, 0u);
        audio_test::expect_played_position(audio_test::follow_position(stream, 800ms));
        BASS_StreamFree(stream);
    }
}

// The bins are the stream's own: a tone lights the same bin whatever rate the device runs at
// (bass_output_e2e.sh runs this on devices of 44.1 and 48 kHz) and whatever the stream's rate.
TEST(bass_api, spectrum_lights_the_tone_bin_for_every_size) {
    bass_session_t session;
    std::vector<float> bins(8192 + 1);
    for (uint32_t rate : {44100u, 48000u, 22050u}) {
        // A tone centred on bin 20 of 256 is centred on bin 20 << k of every larger size.
        const double frequency = rate * 20.0 / 256.0;
        const auto tone =
            audio_test::make_wav({3, 32, 2, rate, false}, audio_test::sine(frequency, rate, 20000, 1.0f, 2));
        const HSTREAM stream = BASS_StreamCreateFile(TRUE, tone.data(), 0, tone.size(), 0);
        ASSERT_NE(stream, 0u);
        for (int k = 0; k < 7; ++k) {
            SCOPED_TRACE(testing::Message() << rate << " Hz, size " << k);
            const DWORD size = 128u << k;
            std::fill(bins.begin(), bins.end(), -1.0f);
            EXPECT_EQ(BASS_ChannelGetData(stream, bins.data(),
                                          (BASS_DATA_FFT256 + k) | BASS_DATA_FLOAT | BASS_DATA_FFT_REMOVE_DC),
                      size * 4);
            const auto peak = std::max_element(bins.begin(), bins.begin() + size) - bins.begin();
            EXPECT_EQ(peak, 20 << k);
            EXPECT_NEAR(bins[peak], 1.0, 0.02);
            EXPECT_EQ(bins[size], -1.0f);  // nothing written past the bins
        }
        BASS_StreamFree(stream);
    }

    // Silence and clipping: finite.
    const uint32_t rate = 44100;
    std::vector<float> wild = audio_test::sine(1000, rate, 20000, 30.0f);
    std::fill(wild.begin(), wild.begin() + 10000, 0.0f);
    const auto clipped = audio_test::make_wav({3, 32, 1, rate, false}, wild);
    const HSTREAM noisy = BASS_StreamCreateFile(TRUE, clipped.data(), 0, clipped.size(), 0);
    ASSERT_NE(noisy, 0u);
    for (double at : {0.0, 15000.0 / rate}) {
        BASS_ChannelSetPosition(noisy, BASS_ChannelSeconds2Bytes(noisy, at), BASS_POS_BYTE);
        ASSERT_EQ(BASS_ChannelGetData(noisy, bins.data(), BASS_DATA_FFT2048 | BASS_DATA_FLOAT), 1024u * 4);
        for (int i = 0; i < 1024; ++i) ASSERT_TRUE(std::isfinite(bins[i])) << at << " " << i;
        EXPECT_EQ(*std::max_element(bins.begin(), bins.begin() + 1024) > 0.5f, at > 0);
    }

    // Sizes and requests it does not offer.
    for (DWORD flags : {BASS_DATA_FFT256 + 7, BASS_DATA_FLOAT, 1024u, BASS_DATA_FFT256 | 0x100u}) {
        EXPECT_EQ(BASS_ChannelGetData(noisy, bins.data(), flags), DWORD(-1)) << flags;
        EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ARGUMENT);
    }
    EXPECT_EQ(BASS_ChannelGetData(noisy, nullptr, BASS_DATA_FFT256), DWORD(-1));
}

}  // namespace
