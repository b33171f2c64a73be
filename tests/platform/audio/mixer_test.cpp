#include "audio/mixer.h"

#include "audio_test_helpers.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// A mono stream whose sample i is i / 1000 (a ramp), so a mixed value names its stream frame.
audio::audio_data_t ramp(uint64_t frames, uint32_t channels = 1) {
    audio::audio_data_t audio;
    audio.rate = 1000;
    audio.channels = channels;
    for (uint64_t i = 0; i < frames; ++i) {
        for (uint32_t c = 0; c < channels; ++c) audio.samples.push_back(static_cast<float>(i) / 1000.0f * (c ? -1 : 1));
    }
    return audio;
}

std::vector<float> mix(audio::mixer_t& mixer, uint32_t frames, uint32_t channels = 2) {
    std::vector<float> out(std::size_t{frames} * channels, 99.0f);
    mixer.mix(out, frames, channels);
    return out;
}

TEST(mixer, handles_are_never_zero_and_never_reused) {
    audio::mixer_t mixer(1000);
    const uint32_t a = mixer.add(ramp(10));
    const uint32_t b = mixer.add(ramp(10));
    EXPECT_NE(a, 0u);
    EXPECT_NE(a, b);
    EXPECT_TRUE(mixer.remove(a));
    EXPECT_FALSE(mixer.remove(a));
    EXPECT_EQ(mixer.find(a), nullptr);
    const uint32_t c = mixer.add(ramp(10));
    EXPECT_NE(c, a);
    EXPECT_NE(mixer.find(b), nullptr);
}

TEST(mixer, position_is_what_reached_the_listener) {
    audio::mixer_t mixer(1000);
    audio::stream_t& s = *mixer.find(mixer.add(ramp(500)));
    // 40 frames are already queued at the device when the stream starts.
    mix(mixer, 40);
    mixer.play(s, false);
    EXPECT_EQ(mixer.position(s), 0u);
    mix(mixer, 40);
    mixer.advance_played(30);
    EXPECT_EQ(mixer.position(s), 0u);  // still hearing what was queued before
    mixer.advance_played(65);
    EXPECT_EQ(mixer.position(s), 25u);
    // Playing again without a restart changes nothing.
    mixer.play(s, false);
    EXPECT_EQ(mixer.position(s), 25u);

    // A seek reads its target at once and holds it until the new sound is heard.
    mixer.seek(s, 300);
    EXPECT_EQ(mixer.position(s), 300u);
    mixer.advance_played(80);
    EXPECT_EQ(mixer.position(s), 300u);
    const auto out = mix(mixer, 10);
    EXPECT_FLOAT_EQ(out[0], 0.300f);
    mixer.advance_played(85);
    EXPECT_EQ(mixer.position(s), 305u);
    // The end holds.
    mixer.advance_played(5000);
    EXPECT_EQ(mixer.position(s), 500u);
    // A restart plays from the start.
    mixer.play(s, true);
    EXPECT_EQ(mixer.position(s), 0u);
}

// What decoded of a music whose end is lost is not the music's length: its position runs on past
// the last frame while the output plays, in silence, so that a clock read from it keeps going.
TEST(mixer, a_stream_whose_end_is_lost_runs_on_in_silence) {
    audio::mixer_t mixer(1000);
    audio::audio_data_t cut = ramp(100);
    cut.end_lost = true;
    audio::stream_t& s = *mixer.find(mixer.add(std::move(cut)));
    mixer.play(s, false);
    mix(mixer, 90);
    const auto out = mix(mixer, 20);
    EXPECT_FLOAT_EQ(out[2 * 9], 0.099f);
    EXPECT_EQ(out[2 * 10], 0.0f);
    mixer.advance_played(250);
    EXPECT_EQ(mixer.position(s), 250u);
    std::vector<float> bins(128);
    mixer.spectrum(s, 0, false, bins);
    EXPECT_EQ(*std::max_element(bins.begin(), bins.end()), 0.0f);
    // Stopping keeps the time reached; a seek still goes no further than what decoded.
    mixer.drop_unplayed();
    EXPECT_EQ(mixer.position(s), 250u);
    mixer.seek(s, 400);
    EXPECT_EQ(mixer.position(s), 100u);
}

TEST(mixer, dropping_unplayed_sound_continues_from_what_was_heard) {
    audio::mixer_t mixer(1000);
    audio::stream_t& s = *mixer.find(mixer.add(ramp(500)));
    mixer.play(s, false);
    mix(mixer, 100);
    mixer.advance_played(60);
    mixer.drop_unplayed();
    EXPECT_EQ(mixer.written(), 60u);
    EXPECT_EQ(mixer.position(s), 60u);
    const auto out = mix(mixer, 1);
    EXPECT_FLOAT_EQ(out[0], 0.060f);
}

TEST(mixer, silent_output_counts_played_as_written) {
    audio::mixer_t mixer(1000);
    audio::stream_t& s = *mixer.find(mixer.add(ramp(500)));
    mixer.play(s, false);
    mixer.advance_played(120);
    EXPECT_EQ(mixer.written(), 120u);
    EXPECT_EQ(mixer.position(s), 120u);
    mixer.seek(s, 10);
    mixer.advance_played(130);
    EXPECT_EQ(mixer.position(s), 20u);
}

TEST(mixer, mixes_channels_with_volume_and_clamps) {
    audio::mixer_t mixer(1000);
    audio::stream_t& mono = *mixer.find(mixer.add(ramp(1000)));
    audio::stream_t& stereo = *mixer.find(mixer.add(ramp(3, 2)));
    audio::stream_t& idle = *mixer.find(mixer.add(ramp(1000)));
    (void)idle;  // never played: never heard
    mono.volume = 0.5f;
    mixer.seek(mono, 800);
    mixer.play(mono, false);
    mixer.play(stereo, false);

    // Stereo out: mono to both sides, the stereo stream's sides apart, until it ends.
    auto out = mix(mixer, 4);
    const float expected[] = {0.4f,    0.4f,   0.4005f + 0.001f, 0.4005f - 0.001f, 0.401f + 0.002f, 0.401f - 0.002f,
                              0.4015f, 0.4015f};
    for (int i = 0; i < 8; ++i) EXPECT_NEAR(out[i], expected[i], 1e-6f) << i;

    // Mono out averages; four outputs get silence past the first two.
    out = mix(mixer, 1, 1);
    EXPECT_NEAR(out[0], 0.402f, 1e-6f);
    out = mix(mixer, 1, 4);
    EXPECT_NEAR(out[0], 0.4025f, 1e-6f);
    EXPECT_EQ(out[2], 0.0f);
    EXPECT_EQ(out[3], 0.0f);

    // Loud streams add up and clip at full scale.
    mono.volume = 1.0f;
    audio::stream_t& loud = *mixer.find(mixer.add(ramp(2000)));
    mixer.seek(loud, 1500);
    mixer.play(loud, false);
    out = mix(mixer, 1);
    EXPECT_EQ(out[0], 1.0f);

    // Past every end: silence.
    for (int i = 0; i < 3; ++i) mix(mixer, 400);
    out = mix(mixer, 2);
    EXPECT_EQ(*std::max_element(out.begin(), out.end()), 0.0f);
}

// A stream keeps its own rate: the mix moves through it by stream rate / output rate frames per
// output frame, interpolating between frames, and its position counts its own frames.
TEST(mixer, converts_a_stream_of_another_rate_as_it_mixes) {
    for (uint32_t rate : {500u, 2000u}) {
        SCOPED_TRACE(rate);
        audio::mixer_t mixer(1000);
        audio::audio_data_t audio = ramp(100);
        audio.rate = rate;
        audio::stream_t& s = *mixer.find(mixer.add(std::move(audio)));
        mixer.play(s, false);
        const double per_output_frame = rate / 1000.0;
        auto out = mix(mixer, 40, 1);
        for (int i = 0; i < 40; ++i) EXPECT_NEAR(out[i], i * per_output_frame / 1000.0, 1e-6) << i;
        mixer.advance_played(30);
        EXPECT_EQ(mixer.position(s), 30u * rate / 1000);

        // From frame 90 the last 10 frames last 10 / per_output_frame output frames.
        mixer.seek(s, 90);
        out = mix(mixer, 30, 1);
        const int sounding = static_cast<int>(10 / per_output_frame);
        for (int i = 0; i < 30; ++i) EXPECT_EQ(out[i] > 0.0f, i < sounding) << i;
        mixer.advance_played(50);
        EXPECT_EQ(mixer.position(s), std::min<uint64_t>(100, 90 + 10u * rate / 1000));
    }
}

TEST(mixer, spectrum_reads_from_the_position_and_pads_with_silence) {
    audio::mixer_t mixer(44100);
    audio::audio_data_t audio;
    audio.rate = 44100;
    audio.channels = 2;
    // 1 s of a tone on bin 32 of 256, then 256 frames of silence.
    audio.samples = audio_test::sine(44100.0 * 32 / 256, 44100, 44100, 1.0f, 2);
    audio.samples.resize(audio.samples.size() + 512, 0.0f);
    audio::stream_t& s = *mixer.find(mixer.add(audio));
    std::vector<float> bins(128);

    mixer.spectrum(s, 0, true, bins);
    EXPECT_NEAR(bins[32], 1.0f, 0.01f);
    mixer.seek(s, 44100);
    mixer.spectrum(s, 0, true, bins);
    EXPECT_EQ(*std::max_element(bins.begin(), bins.end()), 0.0f);
    // The biggest transform at the end of the stream: silence past it, nothing read beyond.
    std::vector<float> wide(8192);
    mixer.seek(s, s.frames());
    mixer.spectrum(s, 6, true, wide);
    EXPECT_EQ(*std::max_element(wide.begin(), wide.end()), 0.0f);
}

}  // namespace
