/*
 * Stands in for the sound system in engine tests. Construction makes it g_soundsystem and
 * destruction puts back whatever was installed before, so nested fakes must be destroyed in
 * reverse order of creation. Transport calls and loads only bump counters, and seeks are appended
 * to a list. The getters return public fields that a test sets beforehand.
 */
#pragma once

// A sound system that plays nothing: it counts the calls the engine makes and reports the music
// position and the FFT textures a test sets. Installed as g_soundsystem while it lives.

#include "sound/soundsystem.h"

#include <array>
#include <memory>
#include <vector>

class fake_soundsystem_t final : public soundsystem_t {
public:
    // saved_ is taken before the global is overwritten, so the destructor restores the previous
    // system, which may be nullptr, rather than clearing it.
    fake_soundsystem_t() : saved_(g_soundsystem) { g_soundsystem = this; }
    ~fake_soundsystem_t() override { g_soundsystem = saved_; }

    std::expected<void, std::string> reinit() override { return {}; }
    std::expected<void, std::string> save(serial::value_t&) override { return {}; }
    std::expected<void, std::string> load(const serial::value_t&) override {
        ++loads;
        return {};
    }
    void play() override { ++plays; }
    void pause() override { ++pauses; }
    void stop() override { ++stops; }
    bool has_stream() override { return stream; }
    void set_mute(bool mute) override { muted = mute; }
    bool is_muted() override { return muted; }
    float get_volume() override { return volume; }
    void set_volume(float v) override { volume = v; }
    void apply_volume(float) override {}
    double get_length() override { return length; }
    void set_show_length(double seconds) override { show_length = seconds; }
    double get_position() override { return position; }
    // The requested time is only recorded, in call order, and position is not moved, so
    // get_position keeps returning what the test set.
    void seek(double seconds) override { seeks.push_back(seconds); }
    std::expected<void, std::string> load_music(const path_utils::path_t&) override { return {}; }
    void unload_music() override {}
    path_utils::path_t get_music_path() override { return path_utils::path_t(std::string()); }
    void update() override {}
    std::shared_ptr<texture2d_t> get_fft_texture(int index) override {
        ++fft_requests;
        // The request is counted even when the index is outside 0 to 3. Such an index returns
        // nullptr without touching the array.
        return index >= 0 && index < 4 ? fft_textures[static_cast<std::size_t>(index)] : nullptr;
    }

    bool stream = false;
    bool muted = false;
    float volume = 0.3f;
    double length = default_song_length_seconds;
    double show_length = default_song_length_seconds;
    double position = 0.0;
    int plays = 0, pauses = 0, stops = 0, loads = 0;
    std::vector<double> seeks;
    std::array<std::shared_ptr<texture2d_t>, 4> fft_textures;
    int fft_requests = 0;

private:
    soundsystem_t* saved_;
};
