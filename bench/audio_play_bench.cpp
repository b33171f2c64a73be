// CPU cost of the audio library while it plays, the way the player uses it: decode a music file,
// play it, and once a frame (60 per second) read the position and the four spectra.
//   audio_play_bench <music file> <seconds> play|position|idle
// "position" plays and reads only the position each frame; "idle" decodes the same file and
// frees the library at once, then sleeps as long: the difference between two runs' CPU time is
// the cost of playing (with or without the spectra).
#include "audio/bass.h"
#include "process_exit.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

int run_bench(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: audio_play_bench <music file> <seconds> play|idle\n");
        return 2;
    }
    const double seconds = std::atof(argv[2]);
    const bool play = std::strcmp(argv[3], "idle") != 0;
    const bool spectra = std::strcmp(argv[3], "play") == 0;
    BASS_SetConfig(BASS_CONFIG_POSITION_SOURCE, BASS_POSITION_PLAYED);
    BASS_SetConfig(BASS_CONFIG_UPDATE_PERIOD, 10);
    if (!BASS_Init(BASS_DEVICE_DEFAULT, 44100, BASS_DEVICE_PLAYED_POSITION, nullptr, nullptr)) return 1;
    const HSTREAM stream = BASS_StreamCreateFile(FALSE, argv[1], 0, 0, 0);
    if (!stream) {
        std::fprintf(stderr, "cannot play %s: error %d\n", argv[1], BASS_ErrorGetCode());
        return 1;
    }
    if (!play) {
        BASS_Free();
        Sleep(static_cast<DWORD>(seconds * 1000));
        return 0;
    }
    BASS_ChannelSetAttribute(stream, BASS_ATTRIB_VOL, 0.3f);
    BASS_Start();
    BASS_ChannelPlay(stream, FALSE);
    std::vector<float> bins(8192);
    const DWORD sizes[] = {BASS_DATA_FFT256, BASS_DATA_FFT1024, BASS_DATA_FFT4096, BASS_DATA_FFT16384};
    const ULONGLONG end = GetTickCount64() + static_cast<ULONGLONG>(seconds * 1000);
    double last = 0;
    while (GetTickCount64() < end) {
        last = BASS_ChannelBytes2Seconds(stream, BASS_ChannelGetPosition(stream, BASS_POS_BYTE));
        for (DWORD size : sizes) {
            if (spectra) BASS_ChannelGetData(stream, bins.data(), size | BASS_DATA_FLOAT | BASS_DATA_FFT_REMOVE_DC);
        }
        Sleep(16);
    }
    std::printf("played to %.3f s\n", last);
    BASS_Free();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return end_process(run_bench(argc, argv));
}
