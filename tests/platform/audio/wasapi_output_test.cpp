// The Windows output when its device goes away in the middle of a show, with audio clients of
// our own making: each plays at the pace of the clock from what was written into it, and can be
// told to start failing as an invalidated device does.
#include "audio/wasapi_output.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;

constexpr uint32_t mix_rate = 48000;
constexpr uint32_t period_ms = 10;

// One device: what it was initialised with, what was written into it and what it played.
// Shared by its audio client, render client and clock; every call is made under its lock.
struct fake_device_t {
    explicit fake_device_t(uint32_t rate, int invalid_after)
        : device_rate(rate), invalid_after_buffers(invalid_after) {}

    // The rate it mixes in; after this many buffers written it is invalidated (-1: never).
    const uint32_t device_rate;
    const int invalid_after_buffers;

    std::mutex mutex;
    bool invalidated = false;
    uint32_t rate = 0;  // as initialised
    uint16_t channels = 0;
    DWORD flags = 0;
    UINT32 buffer_frames = 0;
    std::vector<float> buffer;
    int buffers = 0;
    uint64_t total_written = 0;
    uint64_t written = 0;  // since the last reset
    uint64_t played_before = 0;
    steady::time_point started;
    bool running = false;

    uint64_t played_locked() const {
        if (!running) return played_before;
        const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(steady::now() - started);
        return std::min<uint64_t>(written, played_before + static_cast<uint64_t>(elapsed.count()) * rate / 1'000'000);
    }
    void halt_locked() {
        played_before = played_locked();
        running = false;
    }
    uint64_t played() {
        std::lock_guard lock(mutex);
        return played_locked();
    }
    uint64_t written_frames() {
        std::lock_guard lock(mutex);
        return total_written;
    }
};

// Reference counting and the interface lookup shared by the three fakes.
template <typename Interface>
class fake_com_t : public Interface {
public:
    explicit fake_com_t(std::shared_ptr<fake_device_t> device) : device_(std::move(device)) {}
    virtual ~fake_com_t() = default;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (riid != __uuidof(IUnknown) && riid != __uuidof(Interface)) {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        *object = static_cast<Interface*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }

protected:
    // Runs `call` under the device's lock, unless the device is gone.
    template <typename F>
    HRESULT on_device(F&& call) {
        std::lock_guard lock(device_->mutex);
        if (device_->invalidated) return AUDCLNT_E_DEVICE_INVALIDATED;
        return call(*device_);
    }

    std::shared_ptr<fake_device_t> device_;

private:
    std::atomic<ULONG> references_{1};
};

class fake_render_client_t final : public fake_com_t<IAudioRenderClient> {
public:
    using fake_com_t::fake_com_t;

    HRESULT STDMETHODCALLTYPE GetBuffer(UINT32 frames, BYTE** data) override {
        return on_device([&](fake_device_t& d) {
            if (frames > d.buffer_frames) return AUDCLNT_E_BUFFER_TOO_LARGE;
            *data = reinterpret_cast<BYTE*>(d.buffer.data());
            return S_OK;
        });
    }
    HRESULT STDMETHODCALLTYPE ReleaseBuffer(UINT32 frames, DWORD) override {
        return on_device([&](fake_device_t& d) {
            d.written += frames;
            d.total_written += frames;
            // The device goes away just after this buffer: what it plays stops where it was.
            if (++d.buffers == d.invalid_after_buffers) {
                d.halt_locked();
                d.invalidated = true;
            }
            return S_OK;
        });
    }
};

class fake_clock_t final : public fake_com_t<IAudioClock> {
public:
    using fake_com_t::fake_com_t;

    HRESULT STDMETHODCALLTYPE GetFrequency(UINT64* frequency) override {
        return on_device([&](fake_device_t& d) {
            *frequency = d.rate;
            return S_OK;
        });
    }
    HRESULT STDMETHODCALLTYPE GetPosition(UINT64* position, UINT64* counter) override {
        return on_device([&](fake_device_t& d) {
            *position = d.played_locked();
            if (counter) *counter = 0;
            return S_OK;
        });
    }
    HRESULT STDMETHODCALLTYPE GetCharacteristics(DWORD* characteristics) override {
        *characteristics = 0;
        return S_OK;
    }
};

class fake_audio_client_t final : public fake_com_t<IAudioClient> {
public:
    using fake_com_t::fake_com_t;

    HRESULT STDMETHODCALLTYPE Initialize(AUDCLNT_SHAREMODE, DWORD flags, REFERENCE_TIME duration, REFERENCE_TIME,
                                         const WAVEFORMATEX* format, LPCGUID) override {
        return on_device([&](fake_device_t& d) {
            d.rate = format->nSamplesPerSec;
            d.channels = format->nChannels;
            d.flags = flags;
            d.buffer_frames = static_cast<UINT32>(duration * d.rate / 10'000'000);
            d.buffer.resize(std::size_t{d.buffer_frames} * d.channels);
            return S_OK;
        });
    }
    HRESULT STDMETHODCALLTYPE GetBufferSize(UINT32* frames) override {
        return on_device([&](fake_device_t& d) {
            *frames = d.buffer_frames;
            return S_OK;
        });
    }
    HRESULT STDMETHODCALLTYPE GetStreamLatency(REFERENCE_TIME*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetCurrentPadding(UINT32* padding) override {
        return on_device([&](fake_device_t& d) {
            *padding = static_cast<UINT32>(d.written - d.played_locked());
            return S_OK;
        });
    }
    HRESULT STDMETHODCALLTYPE IsFormatSupported(AUDCLNT_SHAREMODE, const WAVEFORMATEX*, WAVEFORMATEX**) override {
        return E_NOTIMPL;
    }
    // Float stereo, as shared-mode devices mix.
    HRESULT STDMETHODCALLTYPE GetMixFormat(WAVEFORMATEX** format) override {
        return on_device([&](fake_device_t& d) {
            auto* mix = static_cast<WAVEFORMATEXTENSIBLE*>(CoTaskMemAlloc(sizeof(WAVEFORMATEXTENSIBLE)));
            *mix = {};
            mix->Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
            mix->Format.nChannels = 2;
            mix->Format.nSamplesPerSec = d.device_rate;
            mix->Format.wBitsPerSample = 32;
            mix->Format.nBlockAlign = 8;
            mix->Format.nAvgBytesPerSec = d.device_rate * 8;
            mix->Format.cbSize = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
            mix->Samples.wValidBitsPerSample = 32;
            mix->dwChannelMask = SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT;
            mix->SubFormat = {WAVE_FORMAT_IEEE_FLOAT, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
            *format = &mix->Format;
            return S_OK;
        });
    }
    HRESULT STDMETHODCALLTYPE GetDevicePeriod(REFERENCE_TIME*, REFERENCE_TIME*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Start() override {
        return on_device([&](fake_device_t& d) {
            if (d.running) return AUDCLNT_E_NOT_STOPPED;
            d.started = steady::now();
            d.running = true;
            return S_OK;
        });
    }
    HRESULT STDMETHODCALLTYPE Stop() override {
        return on_device([&](fake_device_t& d) {
            d.halt_locked();
            return S_OK;
        });
    }
    HRESULT STDMETHODCALLTYPE Reset() override {
        return on_device([&](fake_device_t& d) {
            d.written = 0;
            d.played_before = 0;
            return S_OK;
        });
    }
    // The output's own timeout wakes it about once a period; the fake never signals.
    HRESULT STDMETHODCALLTYPE SetEventHandle(HANDLE) override {
        return on_device([](fake_device_t&) { return S_OK; });
    }
    HRESULT STDMETHODCALLTYPE GetService(REFIID riid, void** service) override {
        return on_device([&](fake_device_t&) {
            *service = nullptr;
            if (riid == __uuidof(IAudioRenderClient)) {
                *service = static_cast<IAudioRenderClient*>(new fake_render_client_t(device_));
            } else if (riid == __uuidof(IAudioClock)) {
                *service = static_cast<IAudioClock*>(new fake_clock_t(device_));
            } else {
                return E_NOINTERFACE;
            }
            return S_OK;
        });
    }
};

// What the output's source hands out: the first device, then what the case asks for.
struct fake_source_t {
    fake_source_t(int first_invalid_after, HRESULT later_result, uint32_t later_rate, int later_invalid_after)
        : first_invalid_after(first_invalid_after),
          later_result(later_result),
          later_rate(later_rate),
          later_invalid_after(later_invalid_after) {}

    const int first_invalid_after;
    const HRESULT later_result;
    const uint32_t later_rate;
    const int later_invalid_after;

    std::mutex mutex;
    std::size_t calls = 0;
    std::vector<std::shared_ptr<fake_device_t>> devices;

    HRESULT next(IAudioClient** client) {
        std::lock_guard lock(mutex);
        const bool first = calls++ == 0;
        if (!first && FAILED(later_result)) return later_result;
        devices.push_back(std::make_shared<fake_device_t>(first ? mix_rate : later_rate,
                                                          first ? first_invalid_after : later_invalid_after));
        *client = new fake_audio_client_t(devices.back());
        return S_OK;
    }
    std::size_t calls_so_far() {
        std::lock_guard lock(mutex);
        return calls;
    }
    std::vector<std::shared_ptr<fake_device_t>> handed_out() {
        std::lock_guard lock(mutex);
        return devices;
    }
};

const std::string changed = "Audio output device changed, playing on the new default device: ";
const std::string silent = "Audio output device failed, playing silently: ";
constexpr DWORD converting = AUDCLNT_STREAMFLAGS_AUTOCONVERTPCM | AUDCLNT_STREAMFLAGS_SRC_DEFAULT_QUALITY;

struct going_away_case_t {
    const char* name;
    // What the source answers once the first device is gone, the rate its devices mix in, and
    // after how many buffers they go away as well (-1: never).
    HRESULT later_result;
    uint32_t later_rate;
    int later_invalid_after;
    std::size_t source_calls;
    DWORD second_flags;                 // the conversion asked of the second device
    std::vector<std::string> warnings;  // the start of each, in order
    bool plays_on;                      // the second device gets the mix from where the first left off
};

const going_away_case_t going_away_cases[] = {
    {"same_format", S_OK, mix_rate, -1, 2, 0, {changed}, true},
    // The mixer keeps its rate: the new device is asked to convert.
    {"other_rate", S_OK, 44100, -1, 2, converting, {changed}, true},
    {"no_device_left", HRESULT_FROM_WIN32(ERROR_NOT_FOUND), mix_rate, -1, 2, 0, {silent}, false},
    // Each new device lasts two buffers: a few reopens within the second, then silence.
    {"device_keeps_going_away", S_OK, mix_rate, 2, 4, 0, {changed, changed, changed, silent}, false},
};

// The output's position, read every couple of milliseconds; whether it ever went backwards.
struct position_watch_t {
    audio::output_t& output;
    uint64_t last = 0;
    bool went_back = false;

    void watch_until(
        steady::time_point end, const std::function<bool()>& done = [] { return false; }) {
        while (steady::now() < end && !done()) {
            const uint64_t now = output.played_frames();
            went_back = went_back || now < last;
            last = std::max(last, now);
            std::this_thread::sleep_for(2ms);
        }
    }
};

TEST(wasapi_output, goes_on_from_where_it_was_when_the_device_goes_away) {
    for (const going_away_case_t& c : going_away_cases) {
        SCOPED_TRACE(c.name);
        // The first device goes away after about 300 ms of playing.
        auto source = std::make_shared<fake_source_t>(30, c.later_result, c.later_rate, c.later_invalid_after);
        std::mutex warnings_mutex;
        std::vector<std::string> warnings;
        std::atomic<uint64_t> mixed{0};
        auto opened = audio::open_wasapi_output(
            [&](float* out, uint32_t frames, uint32_t channels) {
                std::fill(out, out + std::size_t{frames} * channels, 0.25f);
                mixed += frames;
            },
            [&](const std::string& message) {
                std::lock_guard lock(warnings_mutex);
                warnings.push_back(message);
            },
            period_ms, [source](IAudioClient** client) { return source->next(client); });
        ASSERT_TRUE(opened) << opened.error();
        audio::output_t& output = **opened;
        output.start();

        position_watch_t watch{output};
        watch.watch_until(steady::now() + 3s, [&] { return source->calls_so_far() >= c.source_calls; });
        ASSERT_EQ(source->calls_so_far(), c.source_calls);
        const uint64_t at_change = output.played_frames();
        const uint64_t mixed_at_change = mixed;
        watch.watch_until(steady::now() + 300ms);
        output.pause();
        const uint64_t heard = output.played_frames();

        EXPECT_FALSE(watch.went_back);
        EXPECT_EQ(source->calls_so_far(), c.source_calls) << "reopened without end";
        {
            std::lock_guard lock(warnings_mutex);
            ASSERT_EQ(warnings.size(), c.warnings.size());
            for (std::size_t i = 0; i < warnings.size(); ++i) {
                EXPECT_TRUE(warnings[i].starts_with(c.warnings[i])) << warnings[i];
            }
        }
        // Whether on a device or on the counter, the position runs on after the change.
        EXPECT_GE(heard - at_change, mix_rate / 10) << "at the change " << at_change << ", then " << heard;

        const auto devices = source->handed_out();
        uint64_t played_by_devices = 0;
        for (const auto& device : devices) played_by_devices += device->played();
        if (!c.plays_on) {
            EXPECT_GE(heard, played_by_devices);
            continue;
        }
        ASSERT_EQ(devices.size(), 2u);
        fake_device_t& second = *devices[1];
        {
            std::lock_guard lock(second.mutex);
            EXPECT_EQ(second.rate, mix_rate);
            EXPECT_EQ(second.channels, 2u);
            EXPECT_EQ(second.flags & converting, c.second_flags);
        }
        EXPECT_GT(mixed, mixed_at_change);
        EXPECT_GE(second.played(), mix_rate / 10);
        // What was heard is what both devices played: no jump back to the start, none ahead.
        EXPECT_NEAR(static_cast<double>(heard), static_cast<double>(played_by_devices), mix_rate / 10.0);
    }
}

}  // namespace
