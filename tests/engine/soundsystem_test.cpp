#include "sound/soundsystem.h"

#include "core/seams.h"
#include "engine/engine.h"
#include "engine/fake_bass.h"
#include "graphics/graphics_test_support.h"
#include "sound/soundsystem_common.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <optional>

namespace {

class soundsystem_test : public gpu {
protected:
    std::unique_ptr<soundsystem_t> make() {
        auto created = create_soundsystem(bass.api());
        EXPECT_TRUE(created.has_value()) << (created ? "" : created.error());
        return std::unique_ptr<soundsystem_t>(created ? *created : nullptr);
    }

    std::unique_ptr<soundsystem_t> make_with_music() {
        auto sound = make();
        EXPECT_TRUE(sound->load_music(path_utils::path_t(std::string("Music/Song.ogg"))).has_value());
        bass.calls.clear();
        return sound;
    }

    // The texels of an FFT texture as shaders sample them: from the texture its view names, rows
    // packed.
    std::vector<float4> read_fft(soundsystem_t& sound, int index) {
        auto texture = sound.get_fft_texture(index);
        const Microsoft::WRL::ComPtr<ID3D11Texture2D> sampled = texture_of(texture->srv_.Get());
        const D3D11_TEXTURE2D_DESC desc = desc_of(sampled.Get());
        std::vector<uint8_t> bytes = read_texture(device_, context_, sampled.Get(), 16);
        std::vector<float4> texels(desc.Width * desc.Height);
        std::memcpy(texels.data(), bytes.data(), std::min(bytes.size(), texels.size() * sizeof(float4)));
        return texels;
    }

    fake_bass_t bass;
};

TEST_F(soundsystem_test, starts_the_library_and_makes_four_fft_textures) {
    auto sound = make();
    EXPECT_EQ(bass.calls, (std::vector<std::string>{"SetConfig(30,0)", "SetConfig(1,10)", "Init(-1,44100,256)"}));
    const int bins[] = {128, 512, 2048, 8192};
    for (int i = 0; i < 4; ++i) {
        auto texture = sound->get_fft_texture(i);
        ASSERT_TRUE(texture);
        const D3D11_TEXTURE2D_DESC desc = desc_of(texture->texture_.Get());
        EXPECT_EQ(desc.Width, static_cast<UINT>(bins[i]));
        EXPECT_EQ(desc.Height, 100u);
        EXPECT_EQ(desc.Format, DXGI_FORMAT_R32G32B32A32_FLOAT);
        EXPECT_EQ(desc.Usage, D3D11_USAGE_DEFAULT);
        EXPECT_TRUE(texture->srv_);
    }
    EXPECT_FALSE(sound->get_fft_texture(4));
    EXPECT_FALSE(sound->get_fft_texture(-1));
    EXPECT_FALSE(sound->has_stream());
    EXPECT_EQ(sound->get_length(), 180.0);
    EXPECT_EQ(sound->get_position(), 0.0);
    sound.reset();
    EXPECT_EQ(bass.count("Free"), 2);
}

TEST_F(soundsystem_test, a_library_that_does_not_start_ends_creation) {
    bass.init_fails = true;
    bass.error = 23;
    auto created = create_soundsystem(bass.api());
    ASSERT_FALSE(created.has_value());
    EXPECT_EQ(created.error(), "Error initializing BASS. Error code: 17");
}

TEST_F(soundsystem_test, without_a_stream_playback_calls_do_nothing) {
    auto sound = make();
    bass.calls.clear();
    sound->play();
    sound->pause();
    sound->stop();
    sound->seek(3.0);
    sound->set_volume(0.5f);
    sound->apply_volume(0.5f);
    sound->set_mute(true);
    sound->update();
    EXPECT_TRUE(bass.calls.empty());
}

TEST_F(soundsystem_test, loads_music_and_applies_its_volume) {
    auto sound = make();
    sound->set_mute(true);
    bass.calls.clear();
    ASSERT_TRUE(sound->load_music(path_utils::path_t(std::string("Music/Song.ogg"))).has_value());
    ASSERT_GE(bass.calls.size(), 2u);
    EXPECT_EQ(bass.calls[0], "StreamCreateFile(0,music/song.ogg,2147483648)");
    EXPECT_EQ(bass.calls[1], "ChannelSetAttribute(7,2,0.000000)");
    EXPECT_EQ(bass.count("ChannelGetData"), 4);
    EXPECT_TRUE(sound->has_stream());
    EXPECT_EQ(sound->get_length(), 3.0);
    EXPECT_EQ(sound->get_music_path().full_path, "music/song.ogg");

    bass.position_bytes = 352800 / 2;
    EXPECT_DOUBLE_EQ(sound->get_position(), 0.5);
}

TEST_F(soundsystem_test, volume_mute_and_music_fades) {
    auto sound = make_with_music();
    sound->set_volume(1.5f);
    EXPECT_EQ(sound->get_volume(), 1.0f);
    sound->set_volume(-1.0f);
    EXPECT_EQ(sound->get_volume(), 0.0f);
    sound->set_volume(0.25f);
    sound->apply_volume(0.5f);
    sound->set_mute(true);
    sound->apply_volume(0.5f);
    EXPECT_EQ(sound->get_volume(), 0.25f);
    EXPECT_TRUE(sound->is_muted());
    sound->set_mute(false);
    EXPECT_EQ(bass.calls,
              (std::vector<std::string>{"ChannelSetAttribute(7,2,1.000000)", "ChannelSetAttribute(7,2,0.000000)",
                                        "ChannelSetAttribute(7,2,0.250000)", "ChannelSetAttribute(7,2,0.500000)",
                                        "ChannelSetAttribute(7,2,0.000000)", "ChannelSetAttribute(7,2,0.000000)",
                                        "ChannelSetAttribute(7,2,0.250000)"}));
}

TEST_F(soundsystem_test, play_pause_stop_and_seek_act_on_the_output) {
    auto sound = make_with_music();
    sound->play();
    sound->pause();
    sound->stop();
    sound->seek(1.5);
    EXPECT_EQ(bass.calls,
              (std::vector<std::string>{"Start", "ChannelPlay(7,0)", "Pause", "Stop", "ChannelSetPosition(7,529200,0)",
                                        "ChannelGetData(7,3221225536)", "ChannelGetData(7,3221225538)",
                                        "ChannelGetData(7,3221225540)", "ChannelGetData(7,3221225542)"}));
    EXPECT_DOUBLE_EQ(sound->get_position(), 1.5);
}

TEST_F(soundsystem_test, a_music_file_that_does_not_load_leaves_no_stream) {
    auto sound = make_with_music();
    bass.next_stream = 0;
    bass.error = BASS_ERROR_FILE_OPEN;
    auto loaded = sound->load_music(path_utils::path_t(std::string("missing.ogg")));
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error(),
              "Error loading music: missing.ogg. Error code: 6\n"
              "Error code 6 is BASS_ERROR_FILE_OPEN: the file cannot be opened or read (missing, "
              "a folder, no access)");
    EXPECT_EQ(bass.calls.front(), "StreamFree(7)");
    EXPECT_FALSE(sound->has_stream());
    EXPECT_TRUE(sound->get_music_path().full_path.empty());
    // The length of the music that was loaded before stays.
    EXPECT_EQ(sound->get_length(), 3.0);
    sound->unload_music();
    EXPECT_EQ(bass.count("StreamFree"), 1);
}

// A music file named in bytes that are not UTF-8 (a project saved in a Windows code page) has no
// wide name to open it by: it is a file that cannot be opened, and the audio library is not asked.
TEST_F(soundsystem_test, a_music_name_that_is_not_utf8_cannot_be_opened) {
    auto sound = make();
    auto loaded = sound->load_music(path_utils::path_t(std::string("caf\xE9.ogg")));
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error(), "Error loading music: caf\xE9.ogg. Error code: 6\n" + bass_error_meaning(6));
    EXPECT_EQ(bass.count("StreamCreateFile"), 0);
    EXPECT_FALSE(sound->has_stream());
}

// The main loop ends when the engine time reaches the length: a length rounded up above the
// music's own end would never be reached.
TEST_F(soundsystem_test, the_length_is_a_float_that_the_music_reaches) {
    auto sound = make();
    bass.bytes_per_second = 10.0;
    bass.length_bytes = 1;  // 0.1 s, which rounds up as a float
    ASSERT_TRUE(sound->load_music(path_utils::path_t(std::string("a.wav"))).has_value());
    EXPECT_LE(sound->get_length(), 0.1);
    EXPECT_EQ(sound->get_length(), static_cast<double>(static_cast<float>(sound->get_length())));
    bass.position_bytes = 1;
    EXPECT_GE(sound->get_position(), sound->get_length());
}

// What decoded of a music whose end is lost says nothing of its length: the show's own length
// ends the show then (what decoded when that is longer), and the textures follow the music's
// position, silence past what decoded, up to it.
TEST_F(soundsystem_test, a_music_whose_end_is_lost_lasts_as_long_as_the_show) {
    struct case_t {
        const char* name;
        DWORD end_lost;
        std::optional<double> show_length;  // none: never set
        double length;
    };
    const case_t cases[] = {
        {"a whole music ends the show", 0, 10.0, 3.0},
        {"the show's own length", 1, 10.0, 10.0},
        {"a show shorter than what decoded", 1, 2.0, 3.0},
        {"no show length given: the silent default", 1, std::nullopt, 180.0},
    };
    static double engine_time = 0.0;
    g_engine_time_source = [] { return engine_time; };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        bass.end_lost = c.end_lost;
        auto sound = make();
        if (c.show_length) sound->set_show_length(*c.show_length);
        ASSERT_TRUE(sound->load_music(path_utils::path_t(std::string("cut.ogg"))).has_value());
        EXPECT_EQ(sound->get_length(), c.length);
        for (double time : {c.length - 0.5, c.length}) {
            engine_time = time;
            bass.calls.clear();
            sound->update();
            EXPECT_EQ(bass.count("ChannelGetData"), time < c.length ? 4 : 0) << time;
        }
    }
    g_engine_time_source = nullptr;
}

// The textures follow the music while the output runs and until the show's time reaches the
// music's end (the engine's clock is the music then).
TEST_F(soundsystem_test, the_fft_refreshes_only_while_the_output_runs_and_the_show_lasts) {
    auto sound = make_with_music();
    bass.started = 0;
    sound->update();
    sound->seek(1.0);
    EXPECT_EQ(bass.count("ChannelGetData"), 0);
    bass.started = 1;
    sound->update();
    EXPECT_EQ(bass.count("ChannelGetData"), 4);

    soundsystem_t* const saved_sound = g_soundsystem;
    engine_t* const saved_engine = g_engine;
    auto engine = create_engine(0);
    ASSERT_TRUE(engine.has_value()) << engine.error();
    g_soundsystem = sound.get();
    g_engine = engine->get();
    g_engine_time_source = [] { return g_engine->get_time(); };
    struct case_t {
        QWORD position_bytes;
        int reads;
    };
    const case_t cases[] = {{bass.length_bytes - 1, 4}, {bass.length_bytes, 0}, {bass.length_bytes * 2, 0}};
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.position_bytes);
        bass.position_bytes = c.position_bytes;
        bass.calls.clear();
        sound->update();
        EXPECT_EQ(bass.count("ChannelGetData"), c.reads);
    }
    g_engine_time_source = nullptr;
    g_engine = saved_engine;
    g_soundsystem = saved_sound;
}

TEST_F(soundsystem_test, fft_rows_are_newest_first_and_always_finite) {
    auto sound = make();
    // A texture is made when first asked for: two sizes before any update (their rows move on the
    // GPU), two after (they start with the rows analysed so far).
    for (int index : {0, 2}) ASSERT_TRUE(sound->get_fft_texture(index));
    bass.spectrum = {1.0f, 2.0f};
    ASSERT_TRUE(sound->load_music(path_utils::path_t(std::string("a.ogg"))).has_value());
    bass.spectrum = {3.0f, std::nanf(""), INFINITY};
    sound->update();
    bass.get_data_fails = true;  // leaves the buffer alone: it reads as silence
    sound->update();
    for (int index = 0; index < 4; ++index) {
        SCOPED_TRACE(index);
        const int bins = 128 << (2 * index);
        const std::vector<float4> texels = read_fft(*sound, index);
        ASSERT_EQ(texels.size(), static_cast<size_t>(bins) * 100);
        // Row 0: the failed read; row 1: 3, NaN and infinity; row 2: the first update.
        EXPECT_EQ(texels[0].x, 0.0f);
        EXPECT_EQ(texels[bins].x, 3.0f);
        EXPECT_EQ(texels[bins + 1].x, 0.0f);
        EXPECT_EQ(texels[bins + 2].x, 0.0f);
        EXPECT_EQ(texels[2 * bins].x, 1.0f);
        EXPECT_EQ(texels[2 * bins + 1].x, 2.0f);
        // Seeded by the first update, then smoothed: slow 0.1 r + 0.9 old, fast 0.4 r + 0.6 old.
        EXPECT_FLOAT_EQ(texels[2 * bins].y, 1.0f);
        EXPECT_FLOAT_EQ(texels[bins].y, 0.1f * 3.0f + 0.9f * 1.0f);
        EXPECT_FLOAT_EQ(texels[bins].z, 0.4f * 3.0f + 0.6f * 1.0f);
        EXPECT_FLOAT_EQ(texels[bins].w, 4.0f);
        EXPECT_EQ(texels[3 * bins].x, 0.0f);
        for (const float4& t : texels)
            ASSERT_TRUE(std::isfinite(t.x) && std::isfinite(t.y) && std::isfinite(t.z) && std::isfinite(t.w));
    }
}

// Every update, odd or even, reaches what shaders sample: the view shows the newest row on top and
// the one before under it. (Two sizes: every size updates the same way, and the larger ones are
// slow to read back.)
TEST_F(soundsystem_test, every_update_reaches_the_view_that_shaders_sample) {
    auto sound = make_with_music();
    for (int index = 0; index < 2; ++index) ASSERT_TRUE(sound->get_fft_texture(index));
    float previous = 0.0f;
    for (float level : {5.0f, 6.0f, 7.0f}) {
        SCOPED_TRACE(level);
        bass.spectrum = {level};
        sound->update();
        for (int index = 0; index < 2; ++index) {
            SCOPED_TRACE(index);
            const std::vector<float4> texels = read_fft(*sound, index);
            const size_t bins = size_t{128} << (2 * index);
            ASSERT_EQ(texels.size(), bins * 100);
            EXPECT_EQ(texels[0].x, level);
            EXPECT_EQ(texels[bins].x, previous);
        }
        previous = level;
    }
}

TEST_F(soundsystem_test, reinit_frees_the_music_and_keeps_the_show_length) {
    auto sound = make_with_music();
    sound->set_volume(0.8f);
    ASSERT_TRUE(sound->reinit().has_value());
    EXPECT_FALSE(sound->has_stream());
    EXPECT_EQ(sound->get_length(), 180.0);
    EXPECT_EQ(sound->get_volume(), 0.3f);
    EXPECT_EQ(bass.count("Init"), 1);
    EXPECT_TRUE(sound->get_fft_texture(3));
}

}  // namespace
