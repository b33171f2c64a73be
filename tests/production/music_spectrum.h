#pragma once

// The show's music as the player's sound system hands it to the shaders, for frames rendered on
// the engine's clock without the music playing: installed as the sound system while it lives (it
// has no stream, so the engine keeps its own clock), it fills the four FFT textures for a time of
// the show with the rows the player would have analysed in the frames up to it, one row a frame,
// newest first. Each row is read from the music file with the audio library at that time and goes
// through the sound system's own analysers, with the player's flags. The running sum (alpha)
// counts from the oldest row shown, not from the show's start. For a test of what the spectrum
// drives, the 128-bin texture can instead hold given levels.

#include "audio/bass.h"
#include "engine/fake_soundsystem.h"
#include "sound/soundsystem_common.h"

#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace production_test {

class music_spectrum_t {
public:
    // `music`: the show's music file; `frame_step`: the seconds between the player's frames.
    static std::expected<std::unique_ptr<music_spectrum_t>, std::string> open(const std::string& music,
                                                                              double frame_step);
    ~music_spectrum_t();
    music_spectrum_t(const music_spectrum_t&) = delete;
    music_spectrum_t& operator=(const music_spectrum_t&) = delete;

    // The textures as the player has them at `seconds`; nothing changes while levels are held, nor
    // for the time shown last.
    void show_at(double seconds);
    // The rows of the 128-bin texture from `first_row` on hold `levels` (one a bin, the rest
    // silent) in each of their channels, the rest of it and the other textures silence, until
    // follow_music.
    void hold_levels(std::span<const float> levels, int first_row = 0);
    void follow_music();

private:
    music_spectrum_t(HSTREAM stream, double frame_step);
    std::expected<void, std::string> make_textures();
    void analyse_row(double seconds);
    void upload();

    fake_soundsystem_t sound_;
    HSTREAM stream_;
    double step_;
    std::vector<fft_analyser_t> analysers_;
    // The history analysed afresh last, to start from again when the next frame asks for it.
    double fresh_at_ = -1.0e9;
    std::vector<fft_analyser_t> fresh_;
    double shown_at_ = -1.0e9;
    bool held_ = false;
};

}  // namespace production_test
