// Drift of the engine's clock against the wall clock while music plays: plays a WAV of the given
// length (seconds, default 60) through the sound system and reads the engine time every 10 ms
// against the performance counter. Prints the largest and the final difference, taken relative
// to the difference half a second in (the output's start-up latency).
//   clock_drift_bench.exe [seconds] [trace] [no-fft]
// "trace" adds the difference at every whole second; "no-fft" leaves out the sound system's
// update (its spectra and their textures), to tell the process's own load from the machine's.
// Run it with a sound server for the output device, and without one for the paced silent clock.
#include "engine/engine.h"
#include "graphics/graphics.h"
#include "process_exit.h"
#include "sound/soundsystem.h"

#include <windows.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    return DefWindowProcA(window, message, wparam, lparam);
}

void put(std::ofstream& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.put(static_cast<char>(value >> (8 * i)));
}

// A quiet 440 Hz tone, 16-bit mono at 44.1 kHz.
void write_wav(const char* path, double seconds) {
    const uint32_t frames = static_cast<uint32_t>(seconds * 44100);
    std::ofstream out(path, std::ios::binary);
    out.write("RIFF", 4);
    put(out, 36 + frames * 2, 4);
    out.write("WAVEfmt ", 8);
    put(out, 16, 4);
    put(out, 1, 2);
    put(out, 1, 2);
    put(out, 44100, 4);
    put(out, 88200, 4);
    put(out, 2, 2);
    put(out, 16, 2);
    out.write("data", 4);
    put(out, frames * 2, 4);
    for (uint32_t i = 0; i < frames; ++i) {
        put(out, static_cast<uint16_t>(static_cast<int16_t>(1000 * std::sin(2 * 3.141592653589793 * 440 * i / 44100))),
            2);
    }
}

double now_seconds() {
    LARGE_INTEGER counter, frequency;
    QueryPerformanceCounter(&counter);
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(counter.QuadPart) / static_cast<double>(frequency.QuadPart);
}

int run_bench(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 60.0;
    bool trace = false, fft = true;
    for (int i = 2; i < argc; ++i) {
        trace = trace || std::string(argv[i]) == "trace";
        fft = fft && std::string(argv[i]) != "no-fft";
    }
    const char* music = "clock_drift_bench.wav";
    write_wav(music, seconds);

    auto graphics = create_graphics(false);
    if (!graphics || !(*graphics)->init(64, 64, 0, 0, 11, GetModuleHandleA(nullptr), window_proc)) return 1;
    g_graphics = *graphics;
    auto sound = create_soundsystem();
    if (!sound) return std::printf("%s\n", sound.error().c_str()), 1;
    g_soundsystem = *sound;
    if (auto loaded = g_soundsystem->load_music(path_utils::path_t(std::string(music))); !loaded)
        return std::printf("%s\n", loaded.error().c_str()), 1;
    auto engine = create_engine(0);
    if (!engine) return 1;
    g_engine = engine->get();

    g_engine->play();
    const double start = now_seconds();
    double reference = NAN, largest = 0.0, last = 0.0;
    int samples = 0;
    double next_trace = 1.0;
    for (double time = 0.0; time < g_soundsystem->get_length();) {
        Sleep(10);
        if (fft) g_soundsystem->update();
        time = g_engine->get_time();
        const double wall = now_seconds() - start;
        const double drift = time - wall;
        if (wall < 0.5) continue;
        if (std::isnan(reference)) reference = drift;
        last = drift - reference;
        largest = std::max(largest, std::fabs(last));
        ++samples;
        // One line a second shows a steady rate apart from the output's gaps.
        if (trace && wall >= next_trace) {
            std::printf("%5.1f s: %.2f ms\n", wall, last * 1000);
            next_trace += 1.0;
        }
    }
    g_engine->stop();
    std::printf("drift over %.1f s: largest %.2f ms, final %.2f ms, %d readings\n", seconds, largest * 1000,
                last * 1000, samples);

    engine->reset();
    g_engine = nullptr;
    delete g_soundsystem;
    g_soundsystem = nullptr;
    delete g_graphics;
    g_graphics = nullptr;
    std::remove(music);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return end_process(run_bench(argc, argv));
}
