/*
 * Answers device-free layout questions by DXGI format number: texel bit counts come from a range
 * table, and the row pitch and row count of initial data are built on them. It also gives mip
 * chain length and render-target size divisors, and maps a shader's sampler name to a predefined
 * sampler index.
 */
#include "graphics/graphics_common.h"

#include <algorithm>
#include <cctype>
#include <iterator>

namespace {

struct format_bits_t {
    unsigned first;
    unsigned last;
    unsigned bits;
};

// Ranges are searched in order, and the first one holding the format gives its bits.
constexpr format_bits_t format_bits[] = {
    {1, 4, 128},    {5, 8, 96},     {9, 22, 64},    {102, 102, 64}, {108, 109, 64}, {23, 47, 32}, {67, 69, 32},
    {87, 93, 32},   {100, 101, 32}, {107, 107, 32}, {104, 105, 24}, {48, 59, 16},   {85, 86, 16}, {114, 115, 16},
    {103, 103, 12}, {106, 106, 12}, {110, 110, 12}, {60, 65, 8},    {73, 78, 8},    {82, 84, 8},  {94, 99, 8},
    {111, 113, 8},  {70, 72, 4},    {79, 81, 4},    {66, 66, 1},
};

bool is_block_compressed(unsigned format) {
    return (format >= 70 && format <= 84) || (format >= 94 && format <= 99);
}

// R8G8_B8G8 and G8R8_G8B8 store two texels in 32 bits.
bool is_packed_pair(unsigned format) {
    return format == 68 || format == 69;
}

constexpr unsigned r1_unorm = 66;

}  // namespace

unsigned bits_per_pixel(unsigned format) {
    for (const auto& entry : format_bits) {
        if (format >= entry.first && format <= entry.last) return entry.bits;
    }
    return 0;
}

unsigned texture_row_pitch(unsigned format, unsigned width) {
    // A 4x4 block takes 16 texels times the bits, divided by 8, which is bits times 2 bytes.
    // Example: format 71 (4 bits) at width 10 gives 3 blocks, times 8, so 24 bytes. Width 0 still
    // counts one block.
    if (is_block_compressed(format)) return std::max(1u, (width + 3) / 4) * bits_per_pixel(format) * 2;
    // Example: width 5 gives 3 pairs of 4 bytes, so 12 bytes.
    if (is_packed_pair(format)) return (width + 1) / 2 * 4;
    // One bit per texel, rounded up to whole bytes: width 10 gives 2 bytes.
    if (format == r1_unorm) return (width + 7) / 8;
    return bits_per_pixel(format) / 8 * width;
}

unsigned texture_row_count(unsigned format, unsigned height) {
    if (is_block_compressed(format)) return std::max(1u, (height + 3) / 4);
    return height;
}

unsigned full_mip_chain_length(unsigned width, unsigned height) {
    unsigned levels = 0;
    // Example: 256x64 halves 64 down to 1, which gives 7 levels. A zero side gives 0 levels.
    for (unsigned side = std::min(width, height); side > 0; side /= 2) ++levels;
    return levels;
}

int render_target_size_divisor(int size_index) {
    // Index 0 also maps to 1.
    constexpr int divisors[] = {1, 1, 2, 4, 8};
    if (size_index < 0 || size_index >= static_cast<int>(std::size(divisors))) return 0;
    return divisors[size_index];
}

int sampler_index_from_name(const std::string& name) {
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    auto has = [&lower](const char* word) { return lower.find(word) != std::string::npos; };

    sampler_filter_t filter;
    // Filter words are tried in this order, so a name like "linear_point" selects point.
    if (has("point")) {
        filter = sampler_filter_point;
    } else if (has("linear")) {
        filter = sampler_filter_linear;
    } else if (has("aniso")) {
        filter = sampler_filter_aniso;
    } else {
        return predefined_sampler_index(sampler_filter_linear, sampler_address_clamp);
    }

    // Clamp stays when a filter word is found but no address word is.
    sampler_address_t address = sampler_address_clamp;
    if (has("clamp")) {
        address = sampler_address_clamp;
    } else if (has("wrap")) {
        address = sampler_address_wrap;
    } else if (has("mirror")) {
        address = sampler_address_mirror;
    } else if (has("border")) {
        address = sampler_address_border;
    }
    return predefined_sampler_index(filter, address);
}
