#include "audio/wasapi_output.h"

#include <windows.h>

#include <audioclient.h>
#include <mmdeviceapi.h>
#include <wrl/client.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace audio {
namespace {

using Microsoft::WRL::ComPtr;

std::string failure(const char* call, HRESULT hr) {
    char text[120];
    std::snprintf(text, sizeof text, "%s failed, HRESULT %08lX", call, static_cast<unsigned long>(hr));
    return text;
}

// The sample encodings we write: the shared-mode mix format is float on every current system;
// 16-bit integer is taken as well.
enum class sample_format_t { float32, int16 };

std::expected<sample_format_t, std::string> sample_format_of(const WAVEFORMATEX& format) {
    WORD tag = format.wFormatTag;
    if (tag == WAVE_FORMAT_EXTENSIBLE && format.cbSize >= 22) {
        const auto& extensible = reinterpret_cast<const WAVEFORMATEXTENSIBLE&>(format);
        // The sub-format GUID starts with the plain format tag.
        tag = static_cast<WORD>(extensible.SubFormat.Data1);
    }
    if (tag == WAVE_FORMAT_IEEE_FLOAT && format.wBitsPerSample == 32) return sample_format_t::float32;
    if (tag == WAVE_FORMAT_PCM && format.wBitsPerSample == 16) return sample_format_t::int16;
    char text[100];
    std::snprintf(text, sizeof text, "mix format tag %u with %u bits is not one we write", tag, format.wBitsPerSample);
    return std::unexpected(std::string(text));
}

struct co_task_deleter_t {
    void operator()(void* p) const { CoTaskMemFree(p); }
};
using format_ptr_t = std::unique_ptr<WAVEFORMATEX, co_task_deleter_t>;

DWORD channel_mask_of(const WAVEFORMATEX& format) {
    if (format.wFormatTag != WAVE_FORMAT_EXTENSIBLE || format.cbSize < 22) return 0;
    return reinterpret_cast<const WAVEFORMATEXTENSIBLE&>(format).dwChannelMask;
}

// Interleaved 32-bit float at `rate` and `channels`, what the mix is made in.
WAVEFORMATEXTENSIBLE float_format(uint32_t rate, uint32_t channels, DWORD channel_mask) {
    // The float sub-format: the plain format tag in the base GUID of the wave formats.
    constexpr GUID float_sub_format = {
        WAVE_FORMAT_IEEE_FLOAT, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
    WAVEFORMATEXTENSIBLE format{};
    format.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    format.Format.nChannels = static_cast<WORD>(channels);
    format.Format.nSamplesPerSec = rate;
    format.Format.wBitsPerSample = 32;
    format.Format.nBlockAlign = static_cast<WORD>(channels * sizeof(float));
    format.Format.nAvgBytesPerSec = rate * format.Format.nBlockAlign;
    format.Format.cbSize = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
    format.Samples.wValidBitsPerSample = 32;
    format.dwChannelMask = channel_mask;
    format.SubFormat = float_sub_format;
    return format;
}

// A call on the device that failed, or none.
struct device_error_t {
    const char* call = nullptr;
    HRESULT hr = S_OK;

    explicit operator bool() const { return call != nullptr; }
    std::string text() const { return failure(call, hr); }
};

// A device invalidated this often within a second is given up on (a loose plug would otherwise
// keep the thread reopening it).
constexpr int max_reopens_per_second = 3;

class wasapi_output_t final : public output_t {
public:
    wasapi_output_t(mix_source_t mix, warning_sink_t warn, uint32_t period_ms, audio_client_source_t source)
        : mix_(std::move(mix)),
          warn_(std::move(warn)),
          source_(std::move(source)),
          period_ms_(period_ms),
          frequency_(performance_frequency()),
          smoother_(48000, frequency_),
          lost_clock_(48000, frequency_) {}

    ~wasapi_output_t() override {
        if (thread_.joinable()) {
            run(command_t::quit);
            thread_.join();
        }
        if (wake_) CloseHandle(wake_);
        if (device_event_) CloseHandle(device_event_);
    }

    // Starts the thread, which opens the device; the error text when it cannot.
    std::string open() {
        wake_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        device_event_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        if (!wake_ || !device_event_) return "CreateEvent failed";
        std::promise<std::string> opened;
        auto result = opened.get_future();
        thread_ = std::thread([this, promise = std::move(opened)]() mutable { thread_main(promise); });
        std::string error = result.get();
        if (!error.empty()) thread_.join();
        return error;
    }

    uint32_t rate() const override { return rate_; }
    void start() override { run(command_t::start); }
    void pause() override { run(command_t::pause); }
    void stop() override { run(command_t::stop); }

    uint64_t played_frames() override {
        std::lock_guard lock(state_mutex_);
        return played_locked(performance_counter());
    }

private:
    enum class command_t { none, start, pause, stop, quit };

    void run(command_t command) {
        std::unique_lock lock(state_mutex_);
        pending_ = command;
        SetEvent(wake_);
        done_.wait(lock, [&] { return pending_ == command_t::none; });
    }

    uint64_t played_locked(int64_t now) {
        if (lost_) return lost_base_ + lost_clock_.frames(now);
        return smoother_.estimate(now);
    }

    void thread_main(std::promise<std::string>& opened) {
        const HRESULT co = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        std::string error = SUCCEEDED(co) ? open_device() : failure("CoInitializeEx", co);
        const bool ok = error.empty();
        opened.set_value(std::move(error));
        if (ok) serve();
        release_device();
        if (SUCCEEDED(co)) CoUninitialize();
    }

    // The first device: its mix format sets the rate and the channels for the output's life.
    std::string open_device() {
        ComPtr<IAudioClient> client;
        format_ptr_t mix_format;
        if (std::string error = next_client(client, mix_format); !error.empty()) return error;
        auto format = sample_format_of(*mix_format);
        if (!format) return format.error();
        channels_ = mix_format->nChannels;
        rate_ = mix_format->nSamplesPerSec;
        if (channels_ == 0 || rate_ == 0) return "the output device reports no channels or no rate";
        channel_mask_ = channel_mask_of(*mix_format);
        if (std::string error = adopt(std::move(client), *mix_format, *format, 0); !error.empty()) return error;
        smoother_ = position_smoother_t(rate_, frequency_);
        lost_clock_ = pacing_clock_t(rate_, frequency_);
        return {};
    }

    // A fresh client from the source, and the format its device mixes in.
    std::string next_client(ComPtr<IAudioClient>& client, format_ptr_t& mix_format) {
        HRESULT hr = source_(client.GetAddressOf());
        if (FAILED(hr)) return failure("activating the output device", hr);
        if (!client) return "the output device gave no audio client";
        WAVEFORMATEX* mix_format_raw = nullptr;
        if (FAILED(hr = client->GetMixFormat(&mix_format_raw))) return failure("GetMixFormat", hr);
        mix_format.reset(mix_format_raw);
        return {};
    }

    // Initialises `client` to play `format` and makes it the device in use.
    std::string adopt(ComPtr<IAudioClient> client, const WAVEFORMATEX& format, sample_format_t sample_format,
                      DWORD extra_flags) {
        const REFERENCE_TIME buffer_duration = REFERENCE_TIME{period_ms_} * 4 * 10000;
        HRESULT hr = client->Initialize(AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_EVENTCALLBACK | extra_flags,
                                        buffer_duration, 0, &format, nullptr);
        if (FAILED(hr)) return failure("IAudioClient::Initialize", hr);
        if (FAILED(hr = client->SetEventHandle(device_event_))) return failure("SetEventHandle", hr);
        UINT32 buffer_frames = 0;
        if (FAILED(hr = client->GetBufferSize(&buffer_frames))) return failure("GetBufferSize", hr);
        ComPtr<IAudioRenderClient> render;
        if (FAILED(hr = client->GetService(IID_PPV_ARGS(render.GetAddressOf())))) {
            return failure("getting the render client", hr);
        }
        ComPtr<IAudioClock> clock;
        if (FAILED(hr = client->GetService(IID_PPV_ARGS(clock.GetAddressOf())))) {
            return failure("getting the audio clock", hr);
        }
        UINT64 clock_frequency = 0;
        if (FAILED(hr = clock->GetFrequency(&clock_frequency)) || clock_frequency == 0) {
            return failure("IAudioClock::GetFrequency", hr);
        }
        client_ = std::move(client);
        render_ = std::move(render);
        clock_ = std::move(clock);
        format_ = sample_format;
        buffer_frames_ = buffer_frames;
        clock_frequency_ = clock_frequency;
        scratch_.resize(std::size_t{buffer_frames_} * channels_);
        return {};
    }

    // Under the state lock. The device in use went away: plays on whatever is the default now,
    // from the position that was heard. The mixer was made for the first device's rate and
    // channels, so a device that mixes otherwise is given those and converts them itself.
    std::string reopen() {
        const int64_t now = performance_counter();
        const uint64_t heard = smoother_.estimate(now);
        // A device that is gone cannot be stopped; its client is only let go.
        render_.Reset();
        clock_.Reset();
        client_.Reset();
        ComPtr<IAudioClient> client;
        format_ptr_t mix_format;
        if (std::string error = next_client(client, mix_format); !error.empty()) return error;
        const auto own = sample_format_of(*mix_format);
        std::string error;
        if (own && mix_format->nSamplesPerSec == rate_ && mix_format->nChannels == channels_) {
            error = adopt(std::move(client), *mix_format, *own, 0);
        } else {
            const WAVEFORMATEXTENSIBLE ours = float_format(rate_, channels_, channel_mask_);
            error = adopt(std::move(client), ours.Format, sample_format_t::float32,
                          AUDCLNT_STREAMFLAGS_AUTOCONVERTPCM | AUDCLNT_STREAMFLAGS_SRC_DEFAULT_QUALITY);
        }
        if (!error.empty()) return error;
        // The new device counts its position from 0.
        offset_ = static_cast<int64_t>(heard);
        if (!running_) return {};
        if (const device_error_t failed = refill()) return failed.text();
        if (const HRESULT hr = client_->Start(); FAILED(hr)) return failure("IAudioClient::Start", hr);
        smoother_.resume(now);
        return {};
    }

    void release_device() {
        if (client_ && running_ && !lost_) client_->Stop();
        render_.Reset();
        clock_.Reset();
        client_.Reset();
    }

    void serve() {
        const HANDLE events[] = {wake_, device_event_};
        for (;;) {
            WaitForMultipleObjects(2, events, FALSE, period_ms_);
            bool running;
            {
                std::lock_guard lock(state_mutex_);
                if (pending_ == command_t::quit) {
                    pending_ = command_t::none;
                    done_.notify_all();
                    return;
                }
                if (pending_ != command_t::none) {
                    execute(pending_);
                    pending_ = command_t::none;
                    done_.notify_all();
                }
                running = running_ && !lost_;
            }
            if (running) {
                if (const device_error_t error = refill()) device_failed(error);
            }
            observe_position();
        }
    }

    // On the thread, under the state lock.
    void execute(command_t command) {
        const int64_t now = performance_counter();
        switch (command) {
            case command_t::start:
                if (running_) return;
                running_ = true;
                if (lost_) {
                    lost_clock_.start(now);
                    return;
                }
                // A buffer's worth first, so the device does not start on an empty buffer.
                if (const device_error_t error = refill()) return device_failed_locked(error);
                device_call(client_->Start(), "IAudioClient::Start");
                smoother_.resume(now);
                return;
            case command_t::pause:
            case command_t::stop:
                if (running_) {
                    running_ = false;
                    if (lost_) {
                        lost_clock_.halt(now);
                    } else {
                        device_call(client_->Stop(), "IAudioClient::Stop");
                        smoother_.halt(now);
                    }
                }
                if (command == command_t::stop && !lost_) drop_queued(now);
                return;
            default:
                return;
        }
    }

    // After a reset the device counts its position afresh; ours goes on from what was heard.
    void drop_queued(int64_t now) {
        const uint64_t heard = smoother_.estimate(now);
        if (!device_call(client_->Reset(), "IAudioClient::Reset")) return;
        UINT64 position = 0;
        if (!device_call(clock_->GetPosition(&position, nullptr), "IAudioClock::GetPosition")) return;
        offset_ = static_cast<int64_t>(heard) - static_cast<int64_t>(device_frames(position));
    }

    uint64_t device_frames(UINT64 position) const {
        return position / clock_frequency_ * rate_ + position % clock_frequency_ * rate_ / clock_frequency_;
    }

    void observe_position() {
        std::lock_guard lock(state_mutex_);
        if (lost_ || !clock_) return;
        UINT64 position = 0;
        if (!device_call(clock_->GetPosition(&position, nullptr), "IAudioClock::GetPosition")) return;
        const int64_t frames = static_cast<int64_t>(device_frames(position)) + offset_;
        smoother_.observe(frames > 0 ? static_cast<uint64_t>(frames) : 0, performance_counter());
    }

    // Tops the device buffer up from the mix; the call that failed when the device fails. The mix
    // takes the library's mixer lock: never called while a library call holds it.
    device_error_t refill() {
        UINT32 padding = 0;
        HRESULT hr = client_->GetCurrentPadding(&padding);
        if (FAILED(hr)) return {"GetCurrentPadding", hr};
        const UINT32 frames = padding < buffer_frames_ ? buffer_frames_ - padding : 0;
        if (frames == 0) return {};
        BYTE* data = nullptr;
        hr = render_->GetBuffer(frames, &data);
        if (FAILED(hr)) return {"IAudioRenderClient::GetBuffer", hr};
        mix_(scratch_.data(), frames, channels_);
        const std::size_t count = std::size_t{frames} * channels_;
        if (format_ == sample_format_t::float32) {
            std::memcpy(data, scratch_.data(), count * sizeof(float));
        } else {
            auto* out = reinterpret_cast<int16_t*>(data);
            for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<int16_t>(scratch_[i] * 32767.0f);
        }
        hr = render_->ReleaseBuffer(frames, 0);
        if (FAILED(hr)) return {"IAudioRenderClient::ReleaseBuffer", hr};
        return {};
    }

    // Under the state lock.
    bool device_call(HRESULT hr, const char* call) {
        if (SUCCEEDED(hr)) return true;
        device_failed_locked({call, hr});
        return false;
    }

    void device_failed(const device_error_t& error) {
        std::lock_guard lock(state_mutex_);
        device_failed_locked(error);
    }

    // A device that went away (unplugged, another default chosen) is replaced by the default
    // one; any other failure, or a replacement that fails as well, leaves the output silent.
    void device_failed_locked(const device_error_t& error) {
        if (lost_) return;
        const std::string reason = error.text();
        if (error.hr != AUDCLNT_E_DEVICE_INVALIDATED) return lose_device_locked(reason);
        if (!reopen_allowed(performance_counter())) {
            return lose_device_locked(reason + "; the output device keeps going away");
        }
        if (std::string failed = reopen(); !failed.empty()) {
            return lose_device_locked(reason + "; reopening the default device: " + failed);
        }
        warn_("Audio output device changed, playing on the new default device: " + reason);
    }

    // One attempt per invalidation, and only a few within a second.
    bool reopen_allowed(int64_t now) {
        if (reopens_in_window_ == 0 || now - reopen_window_start_ >= frequency_) {
            reopen_window_start_ = now;
            reopens_in_window_ = 0;
        }
        return ++reopens_in_window_ <= max_reopens_per_second;
    }

    // The device failed while in use (its service stopped, no other device to play on): the
    // output goes on silently, from where it was, on the counter.
    void lose_device_locked(const std::string& reason) {
        if (lost_) return;
        const int64_t now = performance_counter();
        lost_base_ = smoother_.estimate(now);
        lost_ = true;
        if (running_) lost_clock_.start(now);
        warn_("Audio output device failed, playing silently: " + reason);
    }

    mix_source_t mix_;
    warning_sink_t warn_;
    audio_client_source_t source_;
    uint32_t period_ms_;
    int64_t frequency_;

    std::thread thread_;
    HANDLE wake_ = nullptr;
    HANDLE device_event_ = nullptr;

    // Used on the thread only.
    ComPtr<IAudioClient> client_;
    ComPtr<IAudioRenderClient> render_;
    ComPtr<IAudioClock> clock_;
    sample_format_t format_ = sample_format_t::float32;
    uint32_t channels_ = 0;
    uint32_t rate_ = 0;
    DWORD channel_mask_ = 0;
    UINT32 buffer_frames_ = 0;
    UINT64 clock_frequency_ = 0;
    std::vector<float> scratch_;

    // Shared with the library's calls.
    std::mutex state_mutex_;
    std::condition_variable done_;
    command_t pending_ = command_t::none;
    bool running_ = false;
    int64_t offset_ = 0;
    position_smoother_t smoother_;
    bool lost_ = false;
    uint64_t lost_base_ = 0;
    pacing_clock_t lost_clock_;
    int64_t reopen_window_start_ = 0;
    int reopens_in_window_ = 0;
};

}  // namespace

int64_t performance_counter() {
    LARGE_INTEGER value;
    QueryPerformanceCounter(&value);
    return value.QuadPart;
}

int64_t performance_frequency() {
    LARGE_INTEGER value;
    QueryPerformanceFrequency(&value);
    return value.QuadPart;
}

HRESULT activate_default_output(IAudioClient** client) {
    ComPtr<IMMDeviceEnumerator> enumerator;
    HRESULT hr =
        CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, IID_PPV_ARGS(enumerator.GetAddressOf()));
    if (FAILED(hr)) return hr;
    ComPtr<IMMDevice> device;
    hr = enumerator->GetDefaultAudioEndpoint(eRender, eConsole, device.GetAddressOf());
    if (FAILED(hr)) return hr;
    return device->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, reinterpret_cast<void**>(client));
}

std::expected<std::unique_ptr<output_t>, std::string> open_wasapi_output(mix_source_t mix, warning_sink_t warn,
                                                                         uint32_t period_ms,
                                                                         audio_client_source_t source) {
    auto output = std::make_unique<wasapi_output_t>(std::move(mix), std::move(warn), period_ms, std::move(source));
    std::string error = output->open();
    if (!error.empty()) return std::unexpected(std::move(error));
    return output;
}

}  // namespace audio
