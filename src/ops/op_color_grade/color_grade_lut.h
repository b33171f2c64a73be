#pragma once

// The lookup images of the colour grade: a PNG of N columns holding N square slices of N x N
// texels stacked from the top, so that texel (x, y, z) of the table is the pixel in column x and
// row z N + y. Rows below the N x N that the table uses are ignored. Platform-free.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

// The largest table side: a 256-wide image holds 65536 rows of slices.
inline constexpr int max_color_grade_lut_size = 256;

struct color_grade_lut_t {
    int size = 0;                 // N
    std::vector<uint8_t> texels;  // N^3 RGBA8 texels: rows of N, slices of N x N
};

// Decodes a lookup image. The error says why it is no lookup image: the decoder's text for bytes
// that are no PNG or a damaged one, else what is wrong with its size. The size is checked from
// the header before any pixel is decoded.
std::expected<color_grade_lut_t, std::string> decode_color_grade_lut(std::span<const uint8_t> png);
