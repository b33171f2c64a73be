/*
 * Holds the streams by handle and turns two output counters into stream positions and mixed sound:
 * play and seek anchor a stream at written_, position reads the heard frame from played_,
 * mix_stream renders from written_, and mix then advances written_. advance_played follows the
 * device clock, and drop_unplayed re-anchors every stream at played_ when unplayed output is
 * thrown away. spectrum reads the stream's own samples from its position, keeping one plan per
 * size k.
 */
#include "audio/mixer.h"

#include <algorithm>

namespace audio {

uint32_t mixer_t::add(audio_data_t audio) {
    const uint32_t handle = next_handle_++;
    auto stream = std::make_unique<stream_t>();
    stream->audio = std::move(audio);
    stream->anchor_out = written_;
    streams_.emplace(handle, std::move(stream));
    return handle;
}

bool mixer_t::remove(uint32_t handle) {
    // True only when the handle existed, as erase returns the count removed.
    return streams_.erase(handle) == 1;
}

stream_t* mixer_t::find(uint32_t handle) {
    const auto it = streams_.find(handle);
    return it == streams_.end() ? nullptr : it->second.get();
}

void mixer_t::advance_played(uint64_t played) {
    // The max keeps played_ from going back on a stale clock reading, and pulling written_ up
    // keeps written_ >= played_.
    played_ = std::max(played_, played);
    written_ = std::max(written_, played_);
}

mixer_t::stream_step_t mixer_t::stream_step(const stream_t& stream, uint64_t elapsed) const {
    // Exact in integers: hours of output at the highest rates stay far below 2^64.
    const uint64_t stream_frames_times_rate = elapsed * stream.rate();
    // Output 48000 Hz, stream 44100 Hz, elapsed 10: 441000 gives whole 9 and remainder 9000.
    return {stream_frames_times_rate / rate_, stream_frames_times_rate % rate_};
}

uint64_t mixer_t::position(const stream_t& stream) const {
    // Paused, or not yet heard since the anchor: the anchor frame itself, capped by the limit.
    if (!stream.playing || played_ <= stream.anchor_out) return std::min(stream.anchor_frame, stream.position_limit());
    return std::min(stream.position_limit(),
                    stream.anchor_frame + stream_step(stream, played_ - stream.anchor_out).whole);
}

void mixer_t::play(stream_t& stream, bool restart) {
    if (stream.playing && !restart) return;
    // Without restart a playing stream keeps its anchor, so its position does not jump.
    if (restart) stream.anchor_frame = 0;
    stream.playing = true;
    // Frames already handed out keep what they held; the change is heard from the next mix on.
    stream.anchor_out = written_;
}

void mixer_t::seek(stream_t& stream, uint64_t frame) {
    stream.anchor_frame = std::min(frame, stream.frames());
    stream.anchor_out = written_;
}

void mixer_t::drop_unplayed() {
    for (auto& [handle, stream] : streams_) {
        // Position must be taken before anchor_out moves, since it is measured from anchor_out.
        stream->anchor_frame = position(*stream);
        stream->anchor_out = played_;
    }
    written_ = played_;
}

void mixer_t::mix_stream(const stream_t& stream, std::span<float> out, uint32_t frames, uint32_t channels) const {
    // written_ >= anchor_out always: play and seek anchor at written_, which only grows.
    stream_step_t step = stream_step(stream, written_ - stream.anchor_out);
    const uint64_t total = stream.frames();
    const uint32_t source_channels = stream.audio.channels;
    const float* source = stream.audio.samples.data();
    const float to_fraction = 1.0f / static_cast<float>(rate_);
    for (uint32_t i = 0; i < frames; ++i) {
        const uint64_t at = stream.anchor_frame + step.whole;
        // A finished stream adds nothing to the rest of the block.
        if (at >= total) break;
        const float* a = source + at * source_channels;
        // The last frame is held rather than faded towards silence.
        const float* b = at + 1 < total ? a + source_channels : a;
        // The remainder, in rate_ units, is the fraction of the way from a to b.
        const float t = static_cast<float>(step.remainder) * to_fraction;
        const float left = a[0] + (b[0] - a[0]) * t;
        const float right = source_channels > 1 ? a[1] + (b[1] - a[1]) * t : left;
        float* frame = out.data() + std::size_t{i} * channels;
        if (channels == 1) {
            frame[0] += 0.5f * (left + right) * stream.volume;
        } else {
            frame[0] += left * stream.volume;
            frame[1] += right * stream.volume;
        }
        // Each output frame moves remainder on by the stream's rate, carrying whole frames: 44100
        // into 48000 steps 0 or 1 frame each time.
        step.remainder += stream.rate();
        step.whole += step.remainder / rate_;
        step.remainder %= rate_;
    }
}

void mixer_t::mix(std::span<float> out, uint32_t frames, uint32_t channels) {
    // Only the frames being mixed are zeroed, which also silences outputs beyond the first two.
    std::fill(out.begin(), out.begin() + std::size_t{frames} * channels, 0.0f);
    for (auto& [handle, stream] : streams_) {
        if (stream->playing && stream->volume > 0.0f) mix_stream(*stream, out, frames, channels);
    }
    // Clamping after all streams are summed lets them cancel before the limit applies.
    for (std::size_t i = 0; i < std::size_t{frames} * channels; ++i) out[i] = std::clamp(out[i], -1.0f, 1.0f);
    written_ += frames;
}

void mixer_t::spectrum(const stream_t& stream, int k, bool remove_dc, std::span<float> bins) {
    auto& plan = spectra_[static_cast<std::size_t>(k)];
    // Each size's plan is built on first use and reused.
    if (!plan) plan = std::make_unique<spectrum_t>(fft_size(k));
    const std::size_t n = plan->size();
    mono_.assign(n, 0.0f);
    const uint64_t start = position(stream);
    const uint64_t total = stream.frames();
    const uint32_t channels = stream.audio.channels;
    // Zero when the position is at or past the end, which happens when the end is lost; the zeros
    // then stand as silence.
    const uint64_t count = start < total ? std::min<uint64_t>(n, total - start) : 0;
    for (uint64_t i = 0; i < count; ++i) {
        const float* frame = stream.audio.samples.data() + (start + i) * channels;
        mono_[i] = channels > 1 ? 0.5f * (frame[0] + frame[1]) : frame[0];
    }
    plan->magnitudes(mono_, remove_dc, bins);
}

}  // namespace audio
