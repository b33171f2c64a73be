// Fuzz entry point of the Ogg Vorbis reader: any byte string must decode or be refused with a
// code, never crash, read past its input or allocate beyond what it holds. What decodes must be
// what the rest of the library counts on.

#include "audio/ogg_decoder.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A smaller cap than the player's keeps every run quick; the cap's own check is the same.
    constexpr std::size_t max_samples = std::size_t{1} << 22;
    auto audio = audio::decode_ogg_vorbis({data, size}, max_samples);
    if (!audio) {
        if (audio.error().code == 0 || audio.error().text.empty()) __builtin_trap();
        return 0;
    }
    if (audio->channels < 1 || audio->channels > 2) __builtin_trap();
    if (audio->rate < audio::min_rate || audio->rate > audio::max_rate) __builtin_trap();
    if (audio->samples.empty() || audio->samples.size() % audio->channels != 0) __builtin_trap();
    if (audio->samples.size() > max_samples) __builtin_trap();
    for (float s : audio->samples) {
        if (!std::isfinite(s)) __builtin_trap();
    }
    return 0;
}
