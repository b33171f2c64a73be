#pragma once

// The arithmetic of the output's clock, apart from any device so that it can be driven exactly.
// Counter values are ticks of the performance counter (`frequency` ticks per second).
// Platform-free.

#include <cstdint>

namespace audio {

// Whole frames in `ticks` at `rate` frames per second; 0 for negative ticks. Exact for any
// counter value (no intermediate product can overflow).
uint64_t ticks_to_frames(int64_t ticks, uint32_t rate, int64_t frequency);

// The clock of the silent output: frames "played" while running, paced by the counter.
class pacing_clock_t {
public:
    pacing_clock_t(uint32_t rate, int64_t frequency) : rate_(rate), frequency_(frequency) {}

    void start(int64_t now);
    void halt(int64_t now);
    bool running() const { return running_; }
    uint64_t frames(int64_t now) const;

private:
    uint32_t rate_;
    int64_t frequency_;
    int64_t accumulated_ = 0;
    int64_t started_at_ = 0;
    bool running_ = false;
};

// Turns a device's played-frame count, which advances in steps of one device period, into a
// position that advances with the counter between the steps. The estimate runs on for at most
// the size of the last step past the last reading, never goes backwards, and stands still while
// the output is halted.
class position_smoother_t {
public:
    position_smoother_t(uint32_t rate, int64_t frequency) : rate_(rate), frequency_(frequency) {}

    // A reading of the device's played frames, taken at `at`. Readings never go backwards.
    void observe(uint64_t device_frames, int64_t at);
    void halt(int64_t now);
    void resume(int64_t now);
    uint64_t estimate(int64_t now);

private:
    uint32_t rate_;
    int64_t frequency_;
    uint64_t last_reading_ = 0;
    int64_t read_at_ = 0;
    uint64_t step_ = 0;
    uint64_t reported_ = 0;
    bool running_ = false;
};

}  // namespace audio
