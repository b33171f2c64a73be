#pragma once

// The Windows audio output: the default render endpoint in shared mode, fed by a thread of its
// own that wakes on the device's event (about once a device period) and refills its buffer from
// the mix. Every call on the device is made on that thread, which lives in the multithreaded COM
// apartment; the library's calls are handed to it and wait for it. When the device goes away
// (unplugged, another default chosen), the output reopens the default device and goes on from
// where it was.

#include "audio/output.h"

#include <windows.h>

#include <audioclient.h>

#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace audio {

// The performance counter, in ticks, and its ticks per second.
int64_t performance_counter();
int64_t performance_frequency();

// Fills `frames` frames of `channels` interleaved floats.
using mix_source_t = std::function<void(float* out, uint32_t frames, uint32_t channels)>;
// Told when the output moves to another device, and once when it can play on none: it then goes
// on silently.
using warning_sink_t = std::function<void(const std::string& message)>;
// Hands out a fresh, uninitialised client of the device to play on; called on the output's thread,
// at the opening and again each time the device in use is invalidated.
using audio_client_source_t = std::function<HRESULT(IAudioClient** client)>;

// The system's default render endpoint.
HRESULT activate_default_output(IAudioClient** client);

// period_ms: how often the buffer is refilled; the device buffer holds about four periods.
std::expected<std::unique_ptr<output_t>, std::string> open_wasapi_output(
    mix_source_t mix, warning_sink_t warn, uint32_t period_ms, audio_client_source_t source = activate_default_output);

}  // namespace audio
