#pragma once

// Rules of the graphics layer that need no device: the size of a texel of each DXGI format, the
// layout of initial texture data, the mip chain length, the render-target size divisors and the
// predefined sampler a shader's sampler name selects. Formats are DXGI format numbers.

#include <string>

// Bits of one texel; for block-compressed formats the bits per texel of a 4x4 block. 0 for
// unknown numbers.
unsigned bits_per_pixel(unsigned format);

// Bytes from one row of initial data to the next: a row of texels, or a row of 4x4 blocks for
// block-compressed formats (whose bits per texel would give too short a row, or none at all).
unsigned texture_row_pitch(unsigned format, unsigned width);
// Rows of initial data: the height, or the rows of 4x4 blocks.
unsigned texture_row_count(unsigned format, unsigned height);

// Levels of a full mip chain: halvings of the smaller side until it reaches 0.
unsigned full_mip_chain_length(unsigned width, unsigned height);

// Size indexes of render targets: 0 an explicit size, 1 to 4 the engine resolution divided by
// 1, 2, 4 or 8. 0 for any other index.
int render_target_size_divisor(int size_index);

// Predefined samplers: index 4 x filter + address mode.
enum sampler_filter_t : int { sampler_filter_point = 0, sampler_filter_linear = 1, sampler_filter_aniso = 2 };
enum sampler_address_t : int {
    sampler_address_wrap = 1,
    sampler_address_mirror = 2,
    sampler_address_clamp = 3,
    sampler_address_border = 4,
};
inline constexpr int predefined_sampler_count = 12;

constexpr int predefined_sampler_index(sampler_filter_t filter, sampler_address_t address) {
    return 4 * filter + address;
}

// The predefined sampler a shader's sampler name asks for: filter and address words are looked
// for anywhere in the name, in any letter case; a name without a filter word gets linear clamp.
int sampler_index_from_name(const std::string& name);
