// Fuzz entry point of the colour grade's lookup images, as the colour grade loads them: a table
// that decodes holds the N x N x N texels of an N-wide image, every byte of them readable.

#include "ops/op_color_grade/color_grade_lut.h"

#include <cstddef>
#include <cstdint>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto lut = decode_color_grade_lut(std::span<const uint8_t>(data, size));
    if (!lut) return 0;
    const auto n = static_cast<size_t>(lut->size);
    if (n < 1 || n > static_cast<size_t>(max_color_grade_lut_size) || lut->texels.size() != n * n * n * 4) {
        __builtin_trap();
    }
    const volatile uint8_t* bytes = lut->texels.data();
    unsigned sum = 0;
    for (size_t i = 0; i < lut->texels.size(); i += 61) sum += bytes[i];
    sum += bytes[lut->texels.size() - 1];
    (void)sum;
    return 0;
}
