#pragma once

// The library initialised for one test, and how a test watches a stream's position.

#include "audio/bass.h"
#include "audio_test_helpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

namespace audio_test {

class bass_session_t {
public:
    bass_session_t() {
        ok_ = BASS_SetConfig(BASS_CONFIG_POSITION_SOURCE, BASS_POSITION_PLAYED) &&
              BASS_SetConfig(BASS_CONFIG_UPDATE_PERIOD, 10) &&
              BASS_Init(BASS_DEVICE_DEFAULT, 44100, BASS_DEVICE_PLAYED_POSITION, nullptr, nullptr);
        EXPECT_TRUE(ok_) << "BASS_Init: " << BASS_ErrorGetCode();
    }
    ~bass_session_t() {
        if (ok_) BASS_Free();
    }
    bass_session_t(const bass_session_t&) = delete;
    bass_session_t& operator=(const bass_session_t&) = delete;

    // A stream of a mono 440 Hz tone; 0 when it cannot be made.
    static HSTREAM tone_stream(double seconds, uint32_t rate = 44100) {
        const auto frames = static_cast<std::size_t>(seconds * rate);
        const auto wav = make_wav({1, 16, 1, rate, false}, sine(440, rate, frames, 0.3f));
        return BASS_StreamCreateFile(TRUE, wav.data(), 0, wav.size(), 0);
    }

private:
    bool ok_ = false;
};

struct position_report_t {
    bool started = false;  // the position left 0
    bool monotonic = true;
    int looks = 0;
    double largest_step = 0;         // seconds between two looks
    double largest_excess_step = 0;  // a step minus the wall time between its two looks
    int coarse_steps = 0;            // steps more than 12 ms beyond the wall time between looks
    double position_advance = 0;
    double wall_seconds = 0;

    // The position's resolution is about a device period (10 ms): a step never runs much ahead
    // of the time between two looks. On a loaded machine a late sound server now and then
    // catches up in one bigger step, so a few such steps are allowed. (The arithmetic behind the
    // resolution is tested exactly on the host: output_clock_test.)
    bool resolution_fine() const { return coarse_steps * 20 <= looks && largest_excess_step <= 0.1; }
};

// Plays the stream and looks at its position about every millisecond for `duration`, from the
// moment the first sound is heard.
inline position_report_t follow_position(HSTREAM stream, std::chrono::milliseconds duration) {
    using clock = std::chrono::steady_clock;
    auto position = [&] { return BASS_ChannelBytes2Seconds(stream, BASS_ChannelGetPosition(stream, BASS_POS_BYTE)); };
    position_report_t report;
    EXPECT_TRUE(BASS_ChannelPlay(stream, FALSE));
    const auto give_up = clock::now() + std::chrono::milliseconds(500);
    double previous = position();
    while (previous == 0.0 && clock::now() < give_up) previous = position();
    report.started = previous > 0.0;
    EXPECT_TRUE(report.started);
    auto previous_time = clock::now();
    const auto first_time = previous_time;
    const double first = previous;
    while (clock::now() - first_time < duration) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const double now_position = position();
        const auto now = clock::now();
        const double step = now_position - previous;
        const double wall = std::chrono::duration<double>(now - previous_time).count();
        if (step < 0) report.monotonic = false;
        report.largest_step = std::max(report.largest_step, step);
        report.largest_excess_step = std::max(report.largest_excess_step, step - wall);
        if (step - wall > 0.012) ++report.coarse_steps;
        ++report.looks;
        previous = now_position;
        previous_time = now;
    }
    report.position_advance = previous - first;
    report.wall_seconds = std::chrono::duration<double>(previous_time - first_time).count();
    return report;
}

// What a stream playing on the device's clock must show: monotonic, in fine steps, playing and
// never ahead of time. (A sound server that has just taken a stream on, or that a loaded machine
// starves, may run it slow for a while; without a device the position keeps wall-clock time,
// which bass_no_device checks closely.)
inline void expect_played_position(const position_report_t& report) {
    EXPECT_TRUE(report.monotonic);
    EXPECT_TRUE(report.resolution_fine())
        << report.coarse_steps << " coarse steps in " << report.looks << ", largest " << report.largest_step;
    EXPECT_GT(report.position_advance, report.wall_seconds * 0.25);
    EXPECT_LT(report.position_advance, report.wall_seconds + 0.03);
}

}  // namespace audio_test
