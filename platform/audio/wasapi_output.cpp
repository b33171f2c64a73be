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
    std::snprintf(text, sizeof text, "mix format tag %u with %u bits is not one we write", tag,
                  format.wBitsPerSample);
    return std::unexpected(std::string(text));
}

struct co_task_deleter_t {
    void operator()(void* p) const { CoTaskMemFree(p); }
};

class wasapi_output_t final : public output_t {
public:
    wasapi_output_t(mix_source_t mix, warning_sink_t warn, uint32_t period_ms)
        : mix_(std::move(mix)), warn_(std::move(warn)), period_ms_(period_ms), frequency_(performance_frequency()),
          smoother_(48000, frequency_), lost_clock_(48000, frequency_) {}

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

    std::string open_device() {
        ComPtr<IMMDeviceEnumerator> enumerator;
        HRESULT hr = CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                                      IID_PPV_ARGS(enumerator.GetAddressOf()));
        if (FAILED(hr)) return failure("creating the device enumerator", hr);
        ComPtr<IMMDevice> device;
        hr = enumerator->GetDefaultAudioEndpoint(eRender, eConsole, device.GetAddressOf());
        if (FAILED(hr)) return failure("finding the default output device", hr);
        hr = device->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr,
                              reinterpret_cast<void**>(client_.GetAddressOf()));
        if (FAILED(hr)) return failure("activating the output device", hr);

        WAVEFORMATEX* mix_format_raw = nullptr;
        hr = client_->GetMixFormat(&mix_format_raw);
        if (FAILED(hr)) return failure("GetMixFormat", hr);
        std::unique_ptr<WAVEFORMATEX, co_task_deleter_t> mix_format(mix_format_raw);
        auto format = sample_format_of(*mix_format);
        if (!format) return format.error();
        format_ = *format;
        channels_ = mix_format->nChannels;
        rate_ = mix_format->nSamplesPerSec;
        if (channels_ == 0 || rate_ == 0) return "the output device reports no channels or no rate";

        const REFERENCE_TIME buffer_duration = REFERENCE_TIME{period_ms_} * 4 * 10000;
        hr = client_->Initialize(AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_EVENTCALLBACK, buffer_duration, 0,
                                 mix_format.get(), nullptr);
        if (FAILED(hr)) return failure("IAudioClient::Initialize", hr);
        if (FAILED(hr = client_->SetEventHandle(device_event_))) return failure("SetEventHandle", hr);
        if (FAILED(hr = client_->GetBufferSize(&buffer_frames_))) return failure("GetBufferSize", hr);
        hr = client_->GetService(IID_PPV_ARGS(render_.GetAddressOf()));
        if (FAILED(hr)) return failure("getting the render client", hr);
        hr = client_->GetService(IID_PPV_ARGS(clock_.GetAddressOf()));
        if (FAILED(hr)) return failure("getting the audio clock", hr);
        if (FAILED(hr = clock_->GetFrequency(&clock_frequency_)) || clock_frequency_ == 0) {
            return failure("IAudioClock::GetFrequency", hr);
        }
        smoother_ = position_smoother_t(rate_, frequency_);
        lost_clock_ = pacing_clock_t(rate_, frequency_);
        scratch_.resize(std::size_t{buffer_frames_} * channels_);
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
                if (std::string error = refill(); !error.empty()) lose_device(error);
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
                if (std::string error = refill(); !error.empty()) return lose_device_locked(error);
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
            default: return;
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

    // Tops the device buffer up from the mix; the error text when the device fails. The mix
    // takes the library's mixer lock: never called while a library call holds it.
    std::string refill() {
        UINT32 padding = 0;
        HRESULT hr = client_->GetCurrentPadding(&padding);
        if (FAILED(hr)) return failure("GetCurrentPadding", hr);
        const UINT32 frames = padding < buffer_frames_ ? buffer_frames_ - padding : 0;
        if (frames == 0) return {};
        BYTE* data = nullptr;
        hr = render_->GetBuffer(frames, &data);
        if (FAILED(hr)) return failure("IAudioRenderClient::GetBuffer", hr);
        mix_(scratch_.data(), frames, channels_);
        const std::size_t count = std::size_t{frames} * channels_;
        if (format_ == sample_format_t::float32) {
            std::memcpy(data, scratch_.data(), count * sizeof(float));
        } else {
            auto* out = reinterpret_cast<int16_t*>(data);
            for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<int16_t>(scratch_[i] * 32767.0f);
        }
        hr = render_->ReleaseBuffer(frames, 0);
        if (FAILED(hr)) return failure("IAudioRenderClient::ReleaseBuffer", hr);
        return {};
    }

    // Under the state lock.
    bool device_call(HRESULT hr, const char* call) {
        if (SUCCEEDED(hr)) return true;
        lose_device_locked(failure(call, hr));
        return false;
    }

    void lose_device(const std::string& reason) {
        std::lock_guard lock(state_mutex_);
        lose_device_locked(reason);
    }

    // The device failed while in use (unplugged, its service stopped): the output goes on
    // silently, from where it was, on the counter.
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

std::expected<std::unique_ptr<output_t>, std::string> open_wasapi_output(mix_source_t mix, warning_sink_t warn,
                                                                         uint32_t period_ms) {
    auto output = std::make_unique<wasapi_output_t>(std::move(mix), std::move(warn), period_ms);
    std::string error = output->open();
    if (!error.empty()) return std::unexpected(std::move(error));
    return output;
}

}  // namespace audio
