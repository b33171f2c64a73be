/*
 * Turns performance-counter ticks into frames for the output's position: pacing_clock_t sums
 * running time across start and halt, and position_smoother_t runs an estimate on between device
 * readings. Callers feed the smoother readings through observe and ask for the position through
 * estimate, which never reports less than before.
 */
#include "audio/output_clock.h"

#include <algorithm>

namespace audio {
namespace {
// A step larger than this is a gap (a stall, a restart), not a device period.
constexpr uint64_t max_step_seconds_divisor = 10;  // 100 ms
}  // namespace

uint64_t ticks_to_frames(int64_t ticks, uint32_t rate, int64_t frequency) {
    if (ticks <= 0 || frequency <= 0) return 0;
    const uint64_t t = static_cast<uint64_t>(ticks);
    const uint64_t f = static_cast<uint64_t>(frequency);
    // Whole seconds and the remainder are scaled apart so the products stay small: 25 ticks at
    // frequency 10 and rate 48000 give 2 * 48000 + 5 * 48000 / 10 = 120000.
    return t / f * rate + t % f * rate / f;
}

void pacing_clock_t::start(int64_t now) {
    if (running_) return;
    started_at_ = now;
    running_ = true;
}

void pacing_clock_t::halt(int64_t now) {
    if (!running_) return;
    // A counter read earlier than the start adds nothing, not a negative span.
    accumulated_ += std::max<int64_t>(0, now - started_at_);
    running_ = false;
}

uint64_t pacing_clock_t::frames(int64_t now) const {
    const int64_t ticks = accumulated_ + (running_ ? std::max<int64_t>(0, now - started_at_) : 0);
    return ticks_to_frames(ticks, rate_, frequency_);
}

void position_smoother_t::observe(uint64_t device_frames, int64_t at) {
    if (device_frames <= last_reading_) return;
    // A step longer than a tenth of a second, such as more than 4800 frames at 48000, is capped so
    // that a gap does not stretch later estimates.
    step_ = std::min<uint64_t>(device_frames - last_reading_, rate_ / max_step_seconds_divisor);
    last_reading_ = device_frames;
    read_at_ = at;
}

void position_smoother_t::halt(int64_t now) {
    if (!running_) return;
    reported_ = estimate(now);
    running_ = false;
}

void position_smoother_t::resume(int64_t now) {
    if (running_) return;
    running_ = true;
    // Time spent halted is not time the device played.
    read_at_ = now;
}

uint64_t position_smoother_t::estimate(int64_t now) {
    uint64_t estimate = last_reading_;
    if (running_) estimate += std::min(step_, ticks_to_frames(now - read_at_, rate_, frequency_));
    // Keeping the largest estimate stops a reading below an earlier estimate from moving the
    // position back.
    reported_ = std::max(reported_, estimate);
    return reported_;
}

}  // namespace audio
