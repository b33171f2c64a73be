// Fuzz entry point of the WAV reader: any byte string must decode or be refused with a code,
// never crash, read past its input or allocate beyond what it holds.

#include "audio/wav_reader.h"
#include "audio_fuzz_checks.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto audio = audio::read_wav({data, size}, audio_fuzz::max_samples);
    audio_fuzz::check(audio);
    // At least one byte of input per sample.
    if (audio && audio->samples.size() > size) __builtin_trap();
    return 0;
}
