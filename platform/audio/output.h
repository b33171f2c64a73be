#pragma once

// Where the mix goes: the Windows audio output, or, without a device, nowhere at the pace of the
// performance counter. The library drives it from its callers' threads, one call at a time.

#include "audio/output_clock.h"

#include <cstdint>
#include <functional>

namespace audio {

class output_t {
public:
    virtual ~output_t() = default;

    virtual uint32_t rate() const = 0;
    // Runs or resumes the output.
    virtual void start() = 0;
    // Halts it; what was queued plays when it resumes.
    virtual void pause() = 0;
    // Halts it and drops what was queued but not played.
    virtual void stop() = 0;
    // Frames heard since the output was opened: monotonic, still while halted.
    virtual uint64_t played_frames() = 0;
};

// Plays nothing: the frames it "plays" are paced by a counter.
class silent_output_t final : public output_t {
public:
    silent_output_t(uint32_t rate, std::function<int64_t()> counter, int64_t frequency)
        : rate_(rate), counter_(std::move(counter)), clock_(rate, frequency) {}

    uint32_t rate() const override { return rate_; }
    void start() override { clock_.start(counter_()); }
    void pause() override { clock_.halt(counter_()); }
    void stop() override { clock_.halt(counter_()); }
    uint64_t played_frames() override { return clock_.frames(counter_()); }

private:
    uint32_t rate_;
    std::function<int64_t()> counter_;
    pacing_clock_t clock_;
};

}  // namespace audio
