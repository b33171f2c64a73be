// The library's exported calls: one global library behind two locks. `api` serialises the calls
// (and is held while the output thread carries out a start, pause or stop); `mix` guards the
// mixer, which the output thread reads while it refills the device. A call never holds `mix`
// while it talks to the output, so the two never wait on each other.
#include "audio/bass.h"

#include "audio/audio_decode.h"
#include "audio/mixer.h"
#include "audio/output.h"
#include "audio/wasapi_output.h"

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <new>
#include <span>
#include <string>
#include <type_traits>

// The flag masks and the (DWORD)-1 sentinels below rely on DWORD being 32-bit unsigned.
static_assert(sizeof(DWORD) == 4 && std::is_unsigned_v<DWORD>);

namespace {

constexpr uint32_t default_rate = 44100;
constexpr uint32_t default_update_period_ms = 10;
constexpr uint32_t min_update_period_ms = 5;
constexpr uint32_t max_update_period_ms = 100;
// The top bit shared by every BASS_DATA_FFT* value; the low four bits carry k, the size step.
constexpr DWORD fft_flag = 0x80000000u;
constexpr DWORD fft_size_bits = 0x0000000Fu;
// What calls returning QWORD or DWORD give on failure, as the header promises.
constexpr QWORD no_qword = static_cast<QWORD>(-1);
constexpr DWORD no_dword = static_cast<DWORD>(-1);

struct library_t {
    std::mutex api;
    std::mutex mix;
    std::unique_ptr<audio::mixer_t> mixer;    // under `mix`
    std::unique_ptr<audio::output_t> output;  // under `api`
    // initialised and started are read and written only with `api` held.
    bool initialised = false;
    bool started = false;
    uint32_t update_period_ms = default_update_period_ms;
};

// Never destroyed: a process may end without BASS_Free, and the output thread must not be
// joined while the loader unloads the DLL.
library_t& library() {
    static library_t* const instance = new library_t;
    return *instance;
}

// Per thread, so BASS_ErrorGetCode answers for the calling thread's last call.
thread_local int last_error = BASS_OK;

template <typename T>
T fail(int code, T result) {
    last_error = code;
    return result;
}

template <typename T>
T succeed(T result) {
    last_error = BASS_OK;
    return result;
}

// No exception leaves the library: each call runs its body through this.
template <typename T, typename F>
T guarded(T failure_result, F&& body) {
    // Each exported body that can allocate runs inside this, so the failure value plus an error
    // code replace the exception.
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return fail(BASS_ERROR_MEMORY, failure_result);
    } catch (...) {
        return fail(BASS_ERROR_UNKNOWN, failure_result);
    }
}

// A warning on the debugger output, in the shape of the player's own log lines.
void warn(const char* file, int line, const std::string& message) {
    // Nine bytes hold "HH:MM:SS" and its terminator; the time stays empty when localtime_s fails.
    char time_text[9] = "";
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (localtime_s(&local, &now) == 0) std::strftime(time_text, sizeof time_text, "%H:%M:%S", &local);
    // Only the part after the last '/' is kept; a path with no '/' is used whole.
    const char* name = std::strrchr(file, '/');
    name = name ? name + 1 : file;
    // The first snprintf only measures; the second writes into a buffer one byte longer for the
    // terminator.
    const int length = std::snprintf(nullptr, 0, "%s(%d): %s: [WRN] %s\n", name, line, time_text, message.c_str());
    if (length < 0) return;
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    std::snprintf(text.data(), text.size(), "%s(%d): %s: [WRN] %s\n", name, line, time_text, message.c_str());
    OutputDebugStringA(text.c_str());
}

// The output's refill callback, run on the output thread; without a mixer it writes silence. For
// 480 stereo frames it fills 960 floats.
void mix_into(float* out, uint32_t frames, uint32_t channels) {
    library_t& lib = library();
    std::lock_guard lock(lib.mix);
    if (lib.mixer) {
        lib.mixer->mix(std::span<float>(out, std::size_t{frames} * channels), frames, channels);
    } else {
        std::fill(out, out + std::size_t{frames} * channels, 0.0f);
    }
}

// When the WASAPI output cannot open, a silent output paced by the performance counter at the
// asked-for rate takes its place, so BASS_Init still succeeds.
std::unique_ptr<audio::output_t> open_output(uint32_t rate, uint32_t period_ms) {
    auto device = audio::open_wasapi_output(
        mix_into, [](const std::string& message) { warn(__FILE__, __LINE__, message); }, period_ms);
    if (device) return std::move(*device);
    warn(__FILE__, __LINE__, "No audio output device, playing silently: " + device.error());
    return std::make_unique<audio::silent_output_t>(rate, audio::performance_counter, audio::performance_frequency());
}

// Brings the mixer up to the output's clock. Called with `api` held and `mix` not held.
void sync_clock(library_t& lib) {
    // played_frames is read before `mix` is taken, keeping the rule that no call talks to the
    // output while holding `mix`.
    const uint64_t played = lib.output->played_frames();
    std::lock_guard lock(lib.mix);
    lib.mixer->advance_played(played);
}

// Runs body(mixer, stream) for a stream handle, with the clock brought up to date and the mixer
// locked; fails with BASS_ERROR_NOT_INIT or BASS_ERROR_HANDLE.
template <typename T, typename F>
T with_stream(DWORD handle, T failure_result, F&& body) {
    // Lock order is always `api` then `mix`; sync_clock runs before `mix` is taken because it
    // takes `mix` itself.
    return guarded(failure_result, [&]() -> T {
        library_t& lib = library();
        std::lock_guard api(lib.api);
        if (!lib.initialised) return fail(BASS_ERROR_NOT_INIT, failure_result);
        sync_clock(lib);
        std::lock_guard lock(lib.mix);
        audio::stream_t* stream = lib.mixer->find(handle);
        if (!stream) return fail(BASS_ERROR_HANDLE, failure_result);
        return body(*lib.mixer, *stream);
    });
}

// Runs an output command on an initialised library.
BOOL output_command(void (audio::output_t::*command)(), bool started_after) {
    // The member pointer picks start or pause; started records the state after it.
    return guarded<BOOL>(FALSE, [&]() -> BOOL {
        library_t& lib = library();
        std::lock_guard api(lib.api);
        if (!lib.initialised) return fail(BASS_ERROR_NOT_INIT, FALSE);
        (lib.output.get()->*command)();
        lib.started = started_after;
        return succeed(TRUE);
    });
}

}  // namespace

extern "C" {

BOOL BASSDEF_CALL BASS_SetConfig(DWORD option, DWORD value) {
    library_t& lib = library();
    std::lock_guard api(lib.api);
    switch (option) {
        case BASS_CONFIG_UPDATE_PERIOD:
            // Only 5 to 100 ms is accepted.
            if (value < min_update_period_ms || value > max_update_period_ms) return fail(BASS_ERROR_ARGUMENT, FALSE);
            // Takes effect at the next BASS_Init.
            lib.update_period_ms = value;
            return succeed(TRUE);
        case BASS_CONFIG_POSITION_SOURCE:
            // The played position is the only source offered, so any other value is refused.
            return value == BASS_POSITION_PLAYED ? succeed(TRUE) : fail(BASS_ERROR_ARGUMENT, FALSE);
        default:
            return fail(BASS_ERROR_ARGUMENT, FALSE);
    }
}

BOOL BASSDEF_CALL BASS_Init(int device, DWORD freq, DWORD flags, void*, const void*) {
    return guarded<BOOL>(FALSE, [&]() -> BOOL {
        library_t& lib = library();
        std::lock_guard api(lib.api);
        if (lib.initialised) return fail(BASS_ERROR_ALREADY, FALSE);
        if (device != BASS_DEVICE_DEFAULT) return fail(BASS_ERROR_DEVICE, FALSE);
        // BASS_DEVICE_PLAYED_POSITION is the only flag taken; any other bit fails.
        if ((flags & ~DWORD{BASS_DEVICE_PLAYED_POSITION}) != 0) return fail(BASS_ERROR_ARGUMENT, FALSE);
        // freq 0 means 44100 Hz.
        const uint32_t rate = freq == 0 ? default_rate : freq;
        if (rate < audio::min_rate || rate > audio::max_rate) return fail(BASS_ERROR_ARGUMENT, FALSE);

        auto output = open_output(rate, lib.update_period_ms);
        {
            std::lock_guard lock(lib.mix);
            // The mixer runs at the rate the output reports, which can differ from the rate asked
            // for.
            lib.mixer = std::make_unique<audio::mixer_t>(output->rate());
        }
        lib.output = std::move(output);
        // The output runs from the start.
        lib.output->start();
        lib.started = true;
        lib.initialised = true;
        return succeed(TRUE);
    });
}

BOOL BASSDEF_CALL BASS_Free(void) {
    return guarded<BOOL>(FALSE, [&]() -> BOOL {
        library_t& lib = library();
        std::lock_guard api(lib.api);
        if (!lib.initialised) return fail(BASS_ERROR_NOT_INIT, FALSE);
        // The output goes first, with only `api` held; the mixer is reset under `mix` because
        // mix_into reads it.
        lib.output.reset();
        {
            std::lock_guard lock(lib.mix);
            lib.mixer.reset();
        }
        lib.initialised = false;
        lib.started = false;
        return succeed(TRUE);
    });
}

int BASSDEF_CALL BASS_ErrorGetCode(void) {
    // No lock is needed: the code is thread-local.
    return last_error;
}

BOOL BASSDEF_CALL BASS_Start(void) {
    return output_command(&audio::output_t::start, true);
}
BOOL BASSDEF_CALL BASS_Pause(void) {
    return output_command(&audio::output_t::pause, false);
}

BOOL BASSDEF_CALL BASS_Stop(void) {
    return guarded<BOOL>(FALSE, [&]() -> BOOL {
        library_t& lib = library();
        std::lock_guard api(lib.api);
        if (!lib.initialised) return fail(BASS_ERROR_NOT_INIT, FALSE);
        lib.output->stop();
        lib.started = false;
        // What the device dropped is heard by nobody: streams go on from what was.
        sync_clock(lib);
        std::lock_guard lock(lib.mix);
        lib.mixer->drop_unplayed();
        return succeed(TRUE);
    });
}

DWORD BASSDEF_CALL BASS_IsStarted(void) {
    library_t& lib = library();
    std::lock_guard api(lib.api);
    return lib.initialised && lib.started ? 1 : 0;
}

namespace {

// A wide name is taken as it is; a narrow one in the system's code page, as the C library's fopen
// would read it.
std::filesystem::path file_name(const void* file, DWORD flags) {
    if (flags & BASS_UNICODE) return std::filesystem::path(static_cast<const wchar_t*>(file));
    return std::filesystem::path(static_cast<const char*>(file));
}

}  // namespace

HSTREAM BASSDEF_CALL BASS_StreamCreateFile(BOOL mem, const void* file, QWORD offset, QWORD length, DWORD flags) {
    return guarded<HSTREAM>(0, [&]() -> HSTREAM {
        library_t& lib = library();
        std::lock_guard api(lib.api);
        if (!lib.initialised) return fail(BASS_ERROR_NOT_INIT, HSTREAM{0});
        // BASS_UNICODE is the only flag taken, and a null file is refused in either mode.
        if ((flags & ~BASS_UNICODE) != 0 || file == nullptr) return fail(BASS_ERROR_ARGUMENT, HSTREAM{0});
        std::expected<audio::audio_data_t, audio::audio_error_t> audio;
        std::string name = "in memory";
        if (mem) {
            // In memory the size is capped before decoding, and offset is unused; a length of 0
            // gives an empty span, which decoding refuses as an empty file.
            if (length > audio::max_file_bytes) return fail(BASS_ERROR_TOO_LARGE, HSTREAM{0});
            audio = audio::decode_audio({static_cast<const uint8_t*>(file), static_cast<std::size_t>(length)});
        } else {
            const std::filesystem::path path = file_name(file, flags);
            name = audio::utf8_name(path);
            auto bytes = audio::read_file_part(path, offset, length);
            // A read failure keeps the reader's own error code.
            if (!bytes) return fail(bytes.error().code, HSTREAM{0});
            audio = audio::decode_audio(*bytes);
        }
        if (!audio) return fail(audio.error().code, HSTREAM{0});
        // What decodes of a damaged file plays; the show's log says what was lost, and whether the
        // show's length still comes from the music.
        if (!audio->damage.empty()) {
            // The extra text is added only when the music's end is lost as well.
            const char* const end = audio->end_lost ? "; its end is lost: the show keeps its own length, silent after "
                                                      "the music"
                                                    : "";
            warn(__FILE__, __LINE__, "Music " + name + " is damaged, playing what decodes: " + audio->damage + end);
        }
        // Decoding happens with only `api` held; `mix` is taken just to add the stream, so the
        // output thread waits only for that.
        std::lock_guard lock(lib.mix);
        return succeed(HSTREAM{lib.mixer->add(std::move(*audio))});
    });
}

BOOL BASSDEF_CALL BASS_StreamFree(HSTREAM handle) {
    return with_stream<BOOL>(handle, FALSE, [&](audio::mixer_t& mixer, audio::stream_t&) {
        mixer.remove(handle);
        return succeed(TRUE);
    });
}

BOOL BASSDEF_CALL BASS_ChannelPlay(DWORD handle, BOOL restart) {
    return with_stream<BOOL>(handle, FALSE, [&](audio::mixer_t& mixer, audio::stream_t& stream) {
        mixer.play(stream, restart != FALSE);
        return succeed(TRUE);
    });
}

QWORD BASSDEF_CALL BASS_ChannelGetLength(DWORD handle, DWORD mode) {
    if (mode != BASS_POS_BYTE) return fail(BASS_ERROR_ARGUMENT, no_qword);
    return with_stream<QWORD>(handle, no_qword, [&](audio::mixer_t&, audio::stream_t& stream) {
        // Byte length is frames times bytes per frame; one second of 44100 Hz stereo float is
        // 44100 * 8 = 352800 bytes.
        return succeed(stream.frames() * stream.frame_bytes());
    });
}

DWORD BASSDEF_CALL BASS_ChannelIsEndLost(DWORD handle) {
    return with_stream<DWORD>(handle, no_dword, [&](audio::mixer_t&, audio::stream_t& stream) {
        return succeed(DWORD{stream.audio.end_lost ? 1u : 0u});
    });
}

QWORD BASSDEF_CALL BASS_ChannelGetPosition(DWORD handle, DWORD mode) {
    if (mode != BASS_POS_BYTE) return fail(BASS_ERROR_ARGUMENT, no_qword);
    return with_stream<QWORD>(handle, no_qword, [&](audio::mixer_t& mixer, audio::stream_t& stream) {
        return succeed(mixer.position(stream) * stream.frame_bytes());
    });
}

BOOL BASSDEF_CALL BASS_ChannelSetPosition(DWORD handle, QWORD pos, DWORD mode) {
    if (mode != BASS_POS_BYTE) return fail(BASS_ERROR_ARGUMENT, FALSE);
    return with_stream<BOOL>(handle, FALSE, [&](audio::mixer_t& mixer, audio::stream_t& stream) {
        // Rounds down to a whole frame: byte 10 of a stereo float stream is frame 1. A frame equal
        // to the length is allowed, one past it fails.
        const uint64_t frame = pos / stream.frame_bytes();
        if (frame > stream.frames()) return fail(BASS_ERROR_POSITION, FALSE);
        mixer.seek(stream, frame);
        return succeed(TRUE);
    });
}

double BASSDEF_CALL BASS_ChannelBytes2Seconds(DWORD handle, QWORD pos) {
    return with_stream<double>(handle, -1.0, [&](audio::mixer_t&, audio::stream_t& stream) {
        // Seconds are bytes over bytes per second: 352800 / (8 * 44100) = 1.0.
        return succeed(static_cast<double>(pos) / static_cast<double>(stream.frame_bytes() * stream.rate()));
    });
}

QWORD BASSDEF_CALL BASS_ChannelSeconds2Bytes(DWORD handle, double pos) {
    return with_stream<QWORD>(handle, no_qword, [&](audio::mixer_t&, audio::stream_t& stream) {
        // NaN is refused, negative times become 0, and more than 1e15 frames is refused so the
        // product fits in a QWORD.
        if (std::isnan(pos)) return fail(BASS_ERROR_ARGUMENT, no_qword);
        const double frames = std::max(0.0, pos) * stream.rate();
        if (frames > 1e15) return fail(BASS_ERROR_ARGUMENT, no_qword);
        // A time that lands a hair below a whole frame through rounding still names that frame.
        return succeed(static_cast<QWORD>(std::floor(frames + 1e-6)) * stream.frame_bytes());
    });
}

BOOL BASSDEF_CALL BASS_ChannelSetAttribute(DWORD handle, DWORD attrib, float value) {
    if (attrib != BASS_ATTRIB_VOL || std::isnan(value)) return fail(BASS_ERROR_ARGUMENT, FALSE);
    return with_stream<BOOL>(handle, FALSE, [&](audio::mixer_t&, audio::stream_t& stream) {
        // Volume outside 0..1 is clamped rather than refused.
        stream.volume = std::clamp(value, 0.0f, 1.0f);
        return succeed(TRUE);
    });
}

DWORD BASSDEF_CALL BASS_ChannelGetData(DWORD handle, void* buffer, DWORD length) {
    // Stripping the FFT, float and remove-DC bits leaves k; it must fit the low four bits and be
    // below fft_size_count, and the FFT bit must be set.
    const DWORD size = length & ~(fft_flag | BASS_DATA_FLOAT | BASS_DATA_FFT_REMOVE_DC);
    if (buffer == nullptr || !(length & fft_flag) || (size & ~fft_size_bits) != 0 ||
        size >= static_cast<DWORD>(audio::fft_size_count)) {
        return fail(BASS_ERROR_ARGUMENT, no_dword);
    }
    const int k = static_cast<int>(size);
    const bool remove_dc = (length & BASS_DATA_FFT_REMOVE_DC) != 0;
    return with_stream<DWORD>(handle, no_dword, [&](audio::mixer_t& mixer, audio::stream_t& stream) {
        // The header gives 256 << k samples per transform, so BASS_DATA_FFT1024 (k = 2) fills 512
        // floats and returns 2048; the caller's buffer must hold that many.
        const std::size_t bins = audio::fft_size(k) / 2;
        mixer.spectrum(stream, k, remove_dc, std::span<float>(static_cast<float*>(buffer), bins));
        return succeed(static_cast<DWORD>(bins * sizeof(float)));
    });
}

}  // extern "C"
