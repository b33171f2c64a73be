/*
 * Decodes a PNG colour-grading lookup image into RGBA texels, checking its size before the full
 * decode.
 */
#include "ops/op_color_grade/color_grade_lut.h"

#include <fmt/format.h>
#include <lodepng.h>

#include <cstdlib>
#include <memory>

namespace {

// Width N must be 1 to the maximum size and the height at least N x N rows. The height may reach
// the maximum squared, so for N = 16 any height from 256 up to that bound passes.
std::expected<void, std::string> check_lut_size(unsigned width, unsigned height) {
    const unsigned most_rows = static_cast<unsigned>(max_color_grade_lut_size * max_color_grade_lut_size);
    if (width < 1 || width > static_cast<unsigned>(max_color_grade_lut_size) || height < width * width ||
        height > most_rows) {
        return std::unexpected(
            fmt::format("a lookup image is N pixels wide (N from 1 to {}) and N x N rows high; "
                        "this one is {} x {}",
                        max_color_grade_lut_size, width, height));
    }
    return {};
}

}  // namespace

std::expected<color_grade_lut_t, std::string> decode_color_grade_lut(std::span<const uint8_t> png) {
    unsigned width = 0;
    unsigned height = 0;
    LodePNGState state;
    lodepng_state_init(&state);
    // Reads only the header, so an image of the wrong size fails before its pixels are decoded.
    const unsigned inspected = lodepng_inspect(&width, &height, &state, png.data(), png.size());
    lodepng_state_cleanup(&state);
    if (inspected) return std::unexpected(std::string(lodepng_error_text(inspected)));
    if (auto size = check_lut_size(width, height); !size) return std::unexpected(size.error());

    unsigned char* decoded = nullptr;
    const unsigned error = lodepng_decode32(&decoded, &width, &height, png.data(), png.size());
    // Frees lodepng's buffer with free on every return, the error return included.
    const std::unique_ptr<unsigned char, decltype(&std::free)> pixels(decoded, &std::free);
    if (error) return std::unexpected(std::string(lodepng_error_text(error)));

    color_grade_lut_t lut;
    lut.size = static_cast<int>(width);
    // Keeps only the first N x N rows at 4 bytes a pixel: N = 16 gives 16 x 16 x 16 x 4 = 16384
    // bytes, and any rows past those are dropped.
    const std::size_t bytes = static_cast<std::size_t>(width) * width * width * 4;
    lut.texels.assign(pixels.get(), pixels.get() + bytes);
    return lut;
}
