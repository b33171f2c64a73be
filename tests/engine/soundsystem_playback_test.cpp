// The sound system and the engine's clock with the real audio library: its spectrum in the FFT
// textures, the music as the clock, and music files that do not load. The test command runs a
// sound server, so this plays through a real output device.

#include "audio/bass.h"
#include "engine/engine.h"
#include "graphics/graphics_test_support.h"
#include "platform/audio/audio_test_helpers.h"
#include "sound/soundsystem.h"
#include "sound/soundsystem_common.h"
#include "test_paths.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

namespace {

// Music files written beside the test program (the working folder, where the player finds its
// music too) and removed again.
class music_file_t {
public:
    music_file_t(const std::string& name, const std::vector<uint8_t>& bytes) : name_(name) {
        std::ofstream out(name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    ~music_file_t() { std::filesystem::remove(name_); }
    const std::string& name() const { return name_; }

private:
    std::string name_;
};

std::vector<uint8_t> float_wav(const std::vector<float>& samples) {
    audio_test::wav_format_t sample_format;
    sample_format.tag = 3;
    sample_format.bits = 32;
    return audio_test::make_wav(sample_format, samples);
}

class soundsystem_playback : public gpu {
protected:
    void SetUp() override {
        gpu::SetUp();
        auto created = create_soundsystem();
        ASSERT_TRUE(created.has_value()) << created.error();
        sound.reset(*created);
    }
    void TearDown() override {
        sound.reset();
        gpu::TearDown();
    }

    std::vector<float4> newest_row(int index) {
        auto texture = sound->get_fft_texture(index);
        const UINT bins = desc_of(texture->texture_.Get()).Width;
        const std::vector<uint8_t> bytes =
            read_subresource(device_, context_, texture->texture_.Get(), 0, 0, bins * 16, 1);
        std::vector<float4> row(bins);
        std::memcpy(row.data(), bytes.data(), std::min(bytes.size(), row.size() * sizeof(float4)));
        return row;
    }

    std::unique_ptr<soundsystem_t> sound;
};

// Bin i of an N-sample transform is centred on i * 44100 / N Hz: this tone sits on bin 8 of the
// smallest transform, 32, 128 and 512 of the larger ones.
TEST_F(soundsystem_playback, a_tone_lights_its_bin_in_every_fft_texture) {
    const double frequency = 44100.0 * 8 / 256;
    const music_file_t music("engine_tone.wav", float_wav(audio_test::sine(frequency, 44100, 44100)));
    ASSERT_TRUE(sound->load_music(path_utils::path_t(music.name())).has_value());
    sound->update();
    const int expected_bins[] = {8, 32, 128, 512};
    for (int index = 0; index < 4; ++index) {
        SCOPED_TRACE(index);
        const std::vector<float4> row = newest_row(index);
        size_t loudest = 0;
        for (size_t i = 0; i < row.size(); ++i) {
            if (row[i].x > row[loudest].x) loudest = i;
        }
        EXPECT_EQ(loudest, static_cast<size_t>(expected_bins[index]));
        EXPECT_GT(row[loudest].x, 0.3f);
        EXPECT_LT(row[loudest].x, 0.7f);
    }
}

TEST_F(soundsystem_playback, silence_and_clipping_give_finite_textures) {
    std::vector<float> clipped(44100);
    for (size_t i = 0; i < clipped.size(); ++i) clipped[i] = (i / 50) % 2 ? 4.0f : -4.0f;
    for (const auto& samples : {std::vector<float>(44100, 0.0f), clipped}) {
        const music_file_t music("engine_level.wav", float_wav(samples));
        ASSERT_TRUE(sound->load_music(path_utils::path_t(music.name())).has_value());
        for (int update = 0; update < 3; ++update) sound->update();
        for (int index = 0; index < 4; ++index) {
            for (const float4& t : newest_row(index)) {
                ASSERT_TRUE(std::isfinite(t.x) && std::isfinite(t.y) && std::isfinite(t.z) && std::isfinite(t.w));
            }
        }
        sound->unload_music();
    }
}

TEST_F(soundsystem_playback, music_that_does_not_load_leaves_the_show_silent) {
    std::ifstream ogg_in(std::filesystem::path(test_paths::audio_test_data) / "tone_440_mono.ogg", std::ios::binary);
    std::vector<uint8_t> ogg((std::istreambuf_iterator<char>(ogg_in)), std::istreambuf_iterator<char>());
    ASSERT_GT(ogg.size(), 2000u);
    ogg.resize(ogg.size() / 2);
    std::vector<uint8_t> lying = float_wav(std::vector<float>(100, 0.25f));
    lying[16] = 0xFF;  // the format chunk claims far more bytes than follow
    lying[17] = 0xFF;
    lying[18] = 0xFF;

    struct case_t {
        const char* name;
        std::vector<uint8_t> bytes;
        int code;
    };
    const case_t cases[] = {
        {"not_audio.wav", {'h', 'e', 'l', 'l', 'o'}, BASS_ERROR_FILE_FORMAT},
        {"empty.wav", {}, BASS_ERROR_FILE_FORMAT},
        {"lying.wav", lying, BASS_ERROR_CORRUPT},
        {"cut.ogg", ogg, BASS_ERROR_CORRUPT},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        const music_file_t music(c.name, c.bytes);
        auto loaded = sound->load_music(path_utils::path_t(music.name()));
        ASSERT_FALSE(loaded.has_value());
        EXPECT_EQ(loaded.error(), "Error loading music: " + std::string(c.name) +
                                      ". Error code: " + std::to_string(c.code) + "\n" + bass_error_meaning(c.code));
        EXPECT_FALSE(sound->has_stream());
        EXPECT_EQ(sound->get_length(), 180.0);
    }
    auto missing = sound->load_music(path_utils::path_t(std::string("no_such_music.wav")));
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), "Error loading music: no_such_music.wav. Error code: 6\n" + bass_error_meaning(6));
    // A name that cannot be read as a file.
    std::filesystem::create_directory("folder.wav");
    auto folder = sound->load_music(path_utils::path_t(std::string("folder.wav")));
    std::filesystem::remove("folder.wav");
    ASSERT_FALSE(folder.has_value());
    EXPECT_EQ(folder.error(), "Error loading music: folder.wav. Error code: 6\n" + bass_error_meaning(6));
    EXPECT_FALSE(sound->has_stream());
}

// While music plays, the engine's clock is the music position: it never runs backwards and moves
// in steps of about the output's period (10 ms) beyond the time between two looks at it. A loaded
// machine's sound server now and then catches up in one bigger step: one look in twenty may.
TEST_F(soundsystem_playback, the_engine_clock_follows_the_music) {
    using clock = std::chrono::steady_clock;
    const music_file_t music("engine_clock.wav", float_wav(audio_test::sine(440.0, 44100, 44100 * 2, 0.1f)));
    ASSERT_TRUE(sound->load_music(path_utils::path_t(music.name())).has_value());
    g_soundsystem = sound.get();
    auto engine = create_engine(0);
    ASSERT_TRUE(engine.has_value());
    (*engine)->play();
    const auto start = clock::now();
    auto looked = start;
    const double first = (*engine)->get_time();
    double last = first, largest_excess = 0.0;
    int looks = 0, coarse = 0;
    while (looked - start < std::chrono::milliseconds(1000)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const double now = (*engine)->get_time();
        const auto now_looked = clock::now();
        ASSERT_GE(now, last);
        const double excess = (now - last) - std::chrono::duration<double>(now_looked - looked).count();
        largest_excess = std::max(largest_excess, excess);
        coarse += excess > 0.012;
        ++looks;
        last = now;
        looked = now_looked;
    }
    const double wall = std::chrono::duration<double>(looked - start).count();
    (*engine)->stop();
    g_soundsystem = nullptr;
    EXPECT_LE(coarse * 20, looks) << coarse << " coarse steps in " << looks;
    EXPECT_LE(largest_excess, 0.1);
    EXPECT_GT(last - first, wall * 0.25);
    EXPECT_LT(last - first, wall + 0.03);
}

}  // namespace
