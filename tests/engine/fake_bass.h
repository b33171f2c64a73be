#pragma once

// An audio library that plays nothing: every call is recorded, and the answers (the stream's
// length and position, the spectrum, whether the output runs, errors) are set by the test.
// One at a time: the functions reach it through a global. (The library's calling convention is
// the only one on x64, so plain lambdas stand in for its functions.)

#include "sound/soundsystem_bass.h"

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

struct fake_bass_t {
    fake_bass_t() { current() = this; }
    ~fake_bass_t() { current() = nullptr; }

    static fake_bass_t*& current() {
        static fake_bass_t* instance = nullptr;
        return instance;
    }

    // Calls in order, e.g. "Init(-1,44100,256)", "ChannelSetAttribute(7,2,0.3)".
    std::vector<std::string> calls;
    bool init_fails = false;
    int error = BASS_OK;
    HSTREAM next_stream = 7;  // 0: the next stream cannot be made
    DWORD started = 1;
    double bytes_per_second = 352800.0;  // 44.1 kHz stereo float
    QWORD length_bytes = 352800 * 3;
    QWORD position_bytes = 0;
    DWORD end_lost = 0;  // what ChannelIsEndLost answers
    // Each GetData fills the buffer from this (bin i gets spectrum[i], missing bins untouched).
    std::vector<float> spectrum;
    bool get_data_fails = false;

    // The name a stream was asked for, in UTF-8 whichever way it came.
    static std::string file_name(const void* file, DWORD flags) {
        if (!(flags & BASS_UNICODE)) return static_cast<const char*>(file);
        const std::u8string text = std::filesystem::path(static_cast<const wchar_t*>(file)).u8string();
        return std::string(text.begin(), text.end());
    }

    int count(const std::string& prefix) const {
        int n = 0;
        for (const std::string& call : calls) n += call.rfind(prefix, 0) == 0;
        return n;
    }

    bass_api_t api() const {
        bass_api_t api;
        api.set_config = [](DWORD option, DWORD value) -> BOOL {
            return record("SetConfig(" + std::to_string(option) + "," + std::to_string(value) + ")"), TRUE;
        };
        api.init = [](int device, DWORD freq, DWORD flags, void*, const void*) -> BOOL {
            record("Init(" + std::to_string(device) + "," + std::to_string(freq) + "," + std::to_string(flags) + ")");
            return current()->init_fails ? FALSE : TRUE;
        };
        api.free = []() -> BOOL { return record("Free"), TRUE; };
        api.error_get_code = []() -> int { return current()->error; };
        api.start = []() -> BOOL { return record("Start"), TRUE; };
        api.pause = []() -> BOOL { return record("Pause"), TRUE; };
        api.stop = []() -> BOOL { return record("Stop"), TRUE; };
        api.is_started = []() -> DWORD { return current()->started; };
        api.stream_create_file = [](BOOL mem, const void* file, QWORD, QWORD, DWORD flags) -> HSTREAM {
            record("StreamCreateFile(" + std::to_string(mem) + "," + file_name(file, flags) + "," +
                   std::to_string(flags) + ")");
            return current()->next_stream;
        };
        api.stream_free = [](HSTREAM handle) -> BOOL {
            return record("StreamFree(" + std::to_string(handle) + ")"), TRUE;
        };
        api.channel_play = [](DWORD handle, BOOL restart) -> BOOL {
            return record("ChannelPlay(" + std::to_string(handle) + "," + std::to_string(restart) + ")"), TRUE;
        };
        api.channel_get_length = [](DWORD, DWORD) -> QWORD { return current()->length_bytes; };
        api.channel_is_end_lost = [](DWORD) -> DWORD { return current()->end_lost; };
        api.channel_get_position = [](DWORD, DWORD) -> QWORD { return current()->position_bytes; };
        api.channel_set_position = [](DWORD handle, QWORD pos, DWORD mode) -> BOOL {
            record("ChannelSetPosition(" + std::to_string(handle) + "," + std::to_string(pos) + "," +
                   std::to_string(mode) + ")");
            current()->position_bytes = pos;
            return TRUE;
        };
        api.channel_bytes2seconds = [](DWORD, QWORD pos) -> double {
            return static_cast<double>(pos) / current()->bytes_per_second;
        };
        api.channel_seconds2bytes = [](DWORD, double pos) -> QWORD {
            return static_cast<QWORD>(std::llround(pos * current()->bytes_per_second));
        };
        api.channel_set_attribute = [](DWORD handle, DWORD attrib, float value) -> BOOL {
            return record("ChannelSetAttribute(" + std::to_string(handle) + "," + std::to_string(attrib) + "," +
                          std::to_string(value) + ")"),
                   TRUE;
        };
        api.channel_get_data = [](DWORD handle, void* buffer, DWORD length) -> DWORD {
            record("ChannelGetData(" + std::to_string(handle) + "," + std::to_string(length) + ")");
            fake_bass_t& self = *current();
            if (self.get_data_fails) return static_cast<DWORD>(-1);
            const DWORD bins = 128u << (length & 0xF);
            auto* out = static_cast<float*>(buffer);
            for (size_t i = 0; i < self.spectrum.size() && i < bins; ++i) out[i] = self.spectrum[i];
            return bins * 4;
        };
        return api;
    }

private:
    static void record(const std::string& call) { current()->calls.push_back(call); }
};
