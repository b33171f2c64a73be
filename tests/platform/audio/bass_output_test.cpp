// What only a real output device or only its absence can show. These suites run from
// bass_output_e2e.sh (not in the test program's ordinary run):
//   bass_output           plays a known tone sequence while the script records the sound
//                         server's sink;
//   bass_output_recording checks that recording (ZEMO_AUDIO_RECORDING: raw 16-bit stereo at
//                         44.1 kHz);
//   bass_no_device        runs with no sound server at all.
#include "audio/bass.h"
#include "audio_test_helpers.h"
#include "bass_test_session.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <numbers>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

struct tone_t {
    double frequency;
    double seconds;
};
// Each tone is followed by a tenth of a second of silence.
const tone_t tone_sequence[] = {{440.0, 0.3}, {880.0, 0.3}, {660.0, 0.3}, {330.0, 0.3}};
constexpr double gap_seconds = 0.1;
constexpr float tone_amplitude = 0.8f;
constexpr float stream_volume = 0.5f;  // applied by the library's mix
constexpr uint32_t recording_rate = 44100;

std::vector<uint8_t> tone_sequence_wav(uint32_t rate) {
    std::vector<float> samples;
    for (const tone_t& tone : tone_sequence) {
        for (float s :
             audio_test::sine(tone.frequency, rate, static_cast<std::size_t>(tone.seconds * rate), tone_amplitude)) {
            samples.push_back(s);
        }
        samples.resize(samples.size() + static_cast<std::size_t>(gap_seconds * rate), 0.0f);
    }
    return audio_test::make_wav({1, 16, 1, rate, false}, samples);
}

TEST(bass_output, plays_tone_sequence) {
    audio_test::bass_session_t session;
    // A sound server that has just taken a stream on may run it slow for a moment; let it settle.
    std::this_thread::sleep_for(1500ms);
    // Half the device's usual rate: the mix converts as it plays, the tones keep their pitch.
    const auto wav = tone_sequence_wav(22050);
    const HSTREAM stream = BASS_StreamCreateFile(TRUE, wav.data(), 0, wav.size(), 0);
    ASSERT_NE(stream, 0u) << BASS_ErrorGetCode();
    ASSERT_TRUE(BASS_ChannelSetAttribute(stream, BASS_ATTRIB_VOL, stream_volume));
    const double length = BASS_ChannelBytes2Seconds(stream, BASS_ChannelGetLength(stream, BASS_POS_BYTE));

    audio_test::expect_played_position(audio_test::follow_position(stream, 1200ms));

    // Played to its end, where the position stays.
    const auto give_up = std::chrono::steady_clock::now() + 3s;
    double position = 0;
    while (position < length && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(10ms);
        position = BASS_ChannelBytes2Seconds(stream, BASS_ChannelGetPosition(stream, BASS_POS_BYTE));
    }
    EXPECT_DOUBLE_EQ(position, length);
    // The last samples reach the sink before the output closes.
    std::this_thread::sleep_for(200ms);
}

struct heard_tone_t {
    double start, seconds, frequency, amplitude;
};

// The frequency between 200 and 1000 Hz (1 Hz apart) with the most power in the samples: unlike
// counting zero crossings, a dropout of a few milliseconds inside a tone does not move it.
double strongest_frequency(const float* samples, std::size_t count, uint32_t rate) {
    double best = 0, best_power = -1;
    for (int frequency = 200; frequency <= 1000; ++frequency) {
        // Goertzel's recurrence for one frequency.
        const double coefficient = 2.0 * std::cos(2.0 * std::numbers::pi * frequency / rate);
        double s1 = 0, s2 = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const double s0 = samples[i] + coefficient * s1 - s2;
            s2 = s1;
            s1 = s0;
        }
        const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
        if (power > best_power) {
            best_power = power;
            best = frequency;
        }
    }
    return best;
}

// Stretches of sound between silences (5 ms blocks), each with its frequency and level.
std::vector<heard_tone_t> find_sounds(const std::vector<float>& left, uint32_t rate) {
    const std::size_t block = rate / 200;  // 5 ms
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    std::size_t quiet_blocks = 0;
    for (std::size_t b = 0; (b + 1) * block <= left.size(); ++b) {
        double energy = 0;
        for (std::size_t i = b * block; i < (b + 1) * block; ++i) energy += double(left[i]) * left[i];
        const bool loud = std::sqrt(energy / block) > 0.05;
        if (loud && (spans.empty() || quiet_blocks > 0)) spans.push_back({b * block, (b + 1) * block});
        if (loud) {
            spans.back().second = (b + 1) * block;
            quiet_blocks = 0;
        } else {
            ++quiet_blocks;
        }
    }
    std::vector<heard_tone_t> sounds;
    for (const auto& [first, end] : spans) {
        const std::size_t length = end - first;
        if (length < rate / 25) continue;  // too short to measure
        // The middle, away from the edges.
        const std::size_t from = first + length / 5, count = length * 3 / 5;
        float peak = 0;
        for (std::size_t i = from; i < from + count; ++i) peak = std::max(peak, std::fabs(left[i]));
        sounds.push_back(
            {double(first) / rate, double(length) / rate, strongest_frequency(left.data() + from, count, rate), peak});
    }
    return sounds;
}

// A sound server on a busy machine may drop a few milliseconds now and then, which splits a
// tone or garbles a short stretch of it. Each stretch is named by the tone of the sequence it is
// nearest to (within 5 %); neighbouring stretches of one tone are joined, and short stretches
// that match none are dropped as such glitches. A tone's frequency and level are measured on its
// longest unbroken stretch.
struct heard_sequence_t {
    std::vector<std::size_t> tones;     // indexes into tone_sequence, in the order heard
    std::vector<heard_tone_t> longest;  // the longest stretch of each
    std::vector<double> starts, ends;   // of the first and the last stretch of each
};

heard_sequence_t name_tones(const std::vector<heard_tone_t>& sounds) {
    heard_sequence_t heard;
    for (const heard_tone_t& sound : sounds) {
        std::size_t match = std::size(tone_sequence);  // a sound that is no tone of ours
        for (std::size_t t = 0; t < std::size(tone_sequence); ++t) {
            if (std::fabs(sound.frequency - tone_sequence[t].frequency) < tone_sequence[t].frequency * 0.05) match = t;
        }
        if (match == std::size(tone_sequence) && sound.seconds < 0.05) continue;
        if (heard.tones.empty() || heard.tones.back() != match) {
            heard.tones.push_back(match);
            heard.longest.push_back(sound);
            heard.starts.push_back(sound.start);
            heard.ends.push_back(sound.start + sound.seconds);
            continue;
        }
        if (sound.seconds > heard.longest.back().seconds) heard.longest.back() = sound;
        heard.ends.back() = sound.start + sound.seconds;
    }
    return heard;
}

TEST(bass_output_recording, tones_come_back_in_order) {
    const char* path = std::getenv("ZEMO_AUDIO_RECORDING");
    ASSERT_NE(path, nullptr) << "run by bass_output_e2e.sh, which records the sink";
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    ASSERT_GT(bytes.size(), recording_rate * 4u) << "less than a second recorded";
    std::vector<float> left, right;
    for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4) {
        auto sample = [&](std::size_t at) {
            return static_cast<int16_t>(static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8) /
                   32768.0f;
        };
        left.push_back(sample(i));
        right.push_back(sample(i + 2));
    }
    EXPECT_EQ(left, right) << "a mono stream sounds the same on both sides";

    const heard_sequence_t heard = name_tones(find_sounds(left, recording_rate));
    ASSERT_EQ(heard.tones, (std::vector<std::size_t>{0, 1, 2, 3})) << "the tones in the order heard";
    for (std::size_t i = 0; i < heard.tones.size(); ++i) {
        SCOPED_TRACE(i);
        const heard_tone_t& tone = heard.longest[i];
        EXPECT_NEAR(tone.frequency, tone_sequence[i].frequency, tone_sequence[i].frequency * 0.015);
        EXPECT_NEAR(tone.amplitude, tone_amplitude * stream_volume, 0.04);
        // Not two tones run together (a starved server may stretch one a little).
        EXPECT_LT(heard.ends[i] - heard.starts[i], tone_sequence[i].seconds * 1.5);
    }
}

TEST(bass_no_device, plays_silently_on_the_wall_clock) {
    audio_test::bass_session_t session;
    EXPECT_EQ(BASS_IsStarted(), 1u);
    const auto wav = audio_test::make_wav({1, 16, 2, 22050, false}, audio_test::sine(440, 22050, 22050 * 2, 0.3f, 2));
    const HSTREAM stream = BASS_StreamCreateFile(TRUE, wav.data(), 0, wav.size(), 0);
    ASSERT_NE(stream, 0u);
    EXPECT_DOUBLE_EQ(BASS_ChannelBytes2Seconds(stream, BASS_ChannelGetLength(stream, BASS_POS_BYTE)), 2.0);

    const auto report = audio_test::follow_position(stream, 800ms);
    EXPECT_TRUE(report.monotonic);
    // The counter's own resolution (a look may be preempted between reading the position and
    // the clock).
    EXPECT_LE(report.largest_excess_step, 0.005);
    EXPECT_NEAR(report.position_advance, report.wall_seconds, 0.002);
}

}  // namespace
