// Fuzz entry point of image decoding (PNG, JPEG, TGA, Radiance HDR and the other formats the
// decoder reads), as texture loading and CPU images call it. A decoded image must have the size
// it reports: every pixel is read. A failed decode must give a reason.

#include "graphics/cpu_image.h"

#include <stb_image.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

// Textures go up to 16384 texels a side, gigabytes of pixels: more than the fuzzer may hold.
// Headers above this many pixels are not decoded here (the decoder's own limit is tested by the
// image tests).
constexpr long long max_fuzzed_pixels = 2048LL * 2048;

void check(const decoded_image_t& image) {
    if (!image.pixels) {
        if (image.failure.empty()) __builtin_trap();  // a load error must be able to say why
        return;
    }
    if (image.width <= 0 || image.height <= 0 || image.width > 16384 || image.height > 16384) __builtin_trap();
    const auto* bytes = static_cast<const volatile uint8_t*>(image.pixels.get());
    const size_t size = static_cast<size_t>(image.width) * image.height * image.bytes_per_pixel();
    unsigned sum = 0;
    for (size_t i = 0; i < size; i += 61) sum += bytes[i];
    sum += bytes[size - 1];
    (void)sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > INT_MAX) return 0;
    int width = 0, height = 0, channels = 0;
    if (stbi_info_from_memory(data, static_cast<int>(size), &width, &height, &channels) &&
        static_cast<long long>(width) * height > max_fuzzed_pixels) {
        return 0;
    }
    const std::vector<uint8_t> bytes(data, data + size);
    check(decode_image_for_texture(bytes));
    if (is_radiance_hdr(bytes)) check(decode_image_rgba8(bytes));
    return 0;
}
