#pragma once

// The library's streams and how they map onto the output: which stream sample is heard at which
// output frame, the mix handed to the device, positions and spectra. Platform-free; the caller
// serialises access.
//
// A stream keeps the samples of its file at the file's own rate: its positions, its length and
// its spectrum are the file's, whatever rate the device runs at. Only the mix converts, as it
// hands the sound to the device.
//
// The output counts frames twice: `played` (heard so far, from the device's clock) and `written`
// (handed to the device; never behind played). A playing stream is anchored to an output frame:
// stream frame `anchor_frame` is heard at output frame `anchor_out`, and every later output frame
// moves on by stream rate / output rate stream frames. Play and seek anchor at `written`, the
// first frame not yet handed to the device, so the position reports exactly what has reached the
// listener.

#include "audio/audio_data.h"
#include "audio/spectrum.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <span>

namespace audio {

struct stream_t {
    audio_data_t audio;
    bool playing = false;
    uint64_t anchor_frame = 0;
    uint64_t anchor_out = 0;
    float volume = 1.0f;

    uint64_t frames() const { return audio.frames(); }
    // Where the position stops while the stream plays: its last frame, or never when the music's
    // end is lost (what decoded is not all of it): the position then runs on past the last frame
    // in silence, as if the rest of the music played unheard.
    uint64_t position_limit() const { return audio.end_lost ? UINT64_MAX : frames(); }
    uint32_t rate() const { return audio.rate; }
    uint64_t frame_bytes() const { return uint64_t{audio.channels} * sizeof(float); }
};

class mixer_t {
public:
    explicit mixer_t(uint32_t rate) : rate_(rate) {}

    uint32_t rate() const { return rate_; }

    // Handles are never 0 and never reused.
    uint32_t add(audio_data_t audio);
    bool remove(uint32_t handle);
    stream_t* find(uint32_t handle);

    // The device's clock moved on (monotonic). An output that writes nothing (the silent one)
    // counts what it plays as written.
    void advance_played(uint64_t played);
    uint64_t played() const { return played_; }
    uint64_t written() const { return written_; }

    uint64_t position(const stream_t& stream) const;
    void play(stream_t& stream, bool restart);
    // frame <= frames().
    void seek(stream_t& stream, uint64_t frame);
    // The device threw away what it had not played yet: streams continue from what was heard.
    void drop_unplayed();

    // The next `frames` output frames of `channels` interleaved floats in [-1, 1]; the streams'
    // first two channels go to the first two outputs (mono to both), further outputs get silence.
    // A stream of another rate is interpolated linearly between its neighbouring frames.
    void mix(std::span<float> out, uint32_t frames, uint32_t channels);

    // The spectrum of the `fft_size(k)` frames from the stream's position (see bass.h).
    void spectrum(const stream_t& stream, int k, bool remove_dc, std::span<float> bins);

private:
    // The stream frames (whole, and the fraction in output frames) heard `elapsed` output frames
    // after the anchor.
    struct stream_step_t {
        uint64_t whole;
        uint64_t remainder;  // of rate_
    };
    stream_step_t stream_step(const stream_t& stream, uint64_t elapsed) const;
    void mix_stream(const stream_t& stream, std::span<float> out, uint32_t frames, uint32_t channels) const;

    uint32_t rate_;
    uint64_t played_ = 0;
    uint64_t written_ = 0;
    uint32_t next_handle_ = 1;
    std::map<uint32_t, std::unique_ptr<stream_t>> streams_;
    std::array<std::unique_ptr<spectrum_t>, fft_size_count> spectra_;
    std::vector<float> mono_;
};

}  // namespace audio
