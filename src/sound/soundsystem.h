#pragma once

// The sound system: the production's music through our audio library, and four FFT history
// textures that follow it. While a music stream is loaded its position is the engine's clock.
// Main thread only; the audio library runs its own threads behind these calls.
//
// FFT textures: analyser k (0..3) has 128, 512, 2048 or 8192 bins and 100 rows, as a
// bins x 100 R32G32B32A32_FLOAT texture. Texel (x, y) holds bin x of the update made y updates
// ago (row 0 is the newest; one update per frame while the music plays): raw magnitude, slowly
// smoothed magnitude, fast smoothed magnitude, and a running sum of raw magnitudes kept within
// [0, 1024].

#include "core/path_utils.h"
#include "core/texture_fwd.h"

#include <expected>
#include <memory>
#include <string>

namespace serial {
struct value_t;
}

class soundsystem_t {
public:
    virtual ~soundsystem_t() = default;

    // Frees the music and starts the audio library over.
    virtual std::expected<void, std::string> reinit() = 0;
    // Writes "soundtrack" (with a stream) and "volume" into `object`.
    virtual std::expected<void, std::string> save(serial::value_t& object) = 0;
    // The project's "soundsystem" table: nothing in it is read.
    virtual std::expected<void, std::string> load(const serial::value_t& table) = 0;
    // play, pause and stop act on the whole output, and only while a stream is loaded.
    virtual void play() = 0;
    virtual void pause() = 0;
    virtual void stop() = 0;
    virtual bool has_stream() = 0;
    virtual void set_mute(bool mute) = 0;
    virtual bool is_muted() = 0;
    virtual float get_volume() = 0;
    // Stores the volume clamped to [0, 1] and applies it (0 while muted).
    virtual void set_volume(float volume) = 0;
    // Applies a volume (0 while muted) without storing it: the music fades use it.
    virtual void apply_volume(float volume) = 0;
    // Seconds: the loaded music's length, 180 until music has been loaded. A music whose end is
    // lost (the file cut short, or damaged to its end) has no length of its own: the show's length
    // then (set_show_length), or what decoded when that is longer; the music is silent after what
    // decoded while its position runs on.
    virtual double get_length() = 0;
    // Seconds: the length of the show itself, which a music whose end is lost plays to; 180 until
    // set.
    virtual void set_show_length(double seconds) = 0;
    // Seconds of music played; 0 without a stream.
    virtual double get_position() = 0;
    // Moves the music and refreshes the FFT textures at the new position.
    virtual void seek(double seconds) = 0;
    // Replaces the music by the file at `path` (relative to the working folder). On failure
    // "Error loading music: {path}. Error code: {code}", a second line with what the code means
    // (bass_error_meaning), and no stream.
    virtual std::expected<void, std::string> load_music(const path_utils::path_t& path) = 0;
    virtual void unload_music() = 0;
    virtual path_utils::path_t get_music_path() = 0;
    // Refreshes the FFT textures at the music position, until the engine time reaches the length.
    virtual void update() = 0;
    // Analyser 0..3; empty for any other index.
    virtual std::shared_ptr<texture2d_t> get_fft_texture(int index) = 0;
};

// "Error initializing BASS. Error code: {:x}" when the audio library does not start.
std::expected<soundsystem_t*, std::string> create_soundsystem();

extern soundsystem_t* g_soundsystem;

// Without music the show lasts this long.
inline constexpr double default_song_length_seconds = 180.0;
