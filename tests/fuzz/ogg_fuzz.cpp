// Fuzz entry point of the Ogg Vorbis reader: any byte string must decode or be refused with a
// code, never crash, read past its input or allocate beyond what it holds.

#include "audio/ogg_decoder.h"
#include "audio_fuzz_checks.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    audio_fuzz::check(audio::decode_ogg_vorbis({data, size}, audio_fuzz::max_samples));
    return 0;
}
