/*
 * Checks the format and naming helpers of graphics_common against tables of expected values: bits
 * per pixel, row pitch and row count, mip chain length, render-target size divisors, sampler
 * indexes found in names and the quad index order. Each test walks its table and puts the failing
 * input in the failure message.
 */
#include "graphics/graphics_common.h"

#include "core/utils.h"

#include <gtest/gtest.h>

#include <string>

// Each range is inclusive. The last range checks that every value past the table reports 0 bits.
TEST(bits_per_pixel, follows_the_format_table) {
    const struct {
        unsigned first;
        unsigned last;
        unsigned bits;
    } ranges[] = {
        {0, 0, 0},      {1, 4, 128},    {5, 8, 96},     {9, 22, 64},    {23, 47, 32},   {48, 59, 16},   {60, 65, 8},
        {66, 66, 1},    {67, 69, 32},   {70, 72, 4},    {73, 78, 8},    {79, 81, 4},    {82, 84, 8},    {85, 86, 16},
        {87, 93, 32},   {94, 99, 8},    {100, 101, 32}, {102, 102, 64}, {103, 103, 12}, {104, 105, 24}, {106, 106, 12},
        {107, 107, 32}, {108, 109, 64}, {110, 110, 12}, {111, 113, 8},  {114, 115, 16}, {116, 300, 0},
    };
    for (const auto& range : ranges) {
        for (unsigned format = range.first; format <= range.last; ++format) {
            EXPECT_EQ(bits_per_pixel(format), range.bits) << "format " << format;
        }
    }
}

// Further worked cases: {71, 1, 1} shows that a single texel still takes one 8-byte block and one
// row. {66, 9, 1} shows that 9 one-bit texels need 2 bytes. {68, 3, 1} shows that 3 texels round
// up to two pairs, which is 8 bytes.
TEST(texture_row_pitch, counts_texels_or_blocks) {
    const struct {
        unsigned format;
        unsigned width;
        unsigned height;
        unsigned pitch;
        unsigned rows;
    } cases[] = {
        {28, 3, 2, 12, 2},                       // R8G8B8A8: 4 bytes a texel
        {2, 5, 1, 80, 1},                        // R32G32B32A32_FLOAT
        {41, 7, 3, 28, 3},                       // R32_FLOAT
        {71, 8, 8, 16, 2},                       // BC1: two 8-byte blocks a row, two rows of blocks
        {71, 5, 5, 16, 2},                       // a partial block still takes a whole one
        {71, 1, 1, 8, 1},    {77, 8, 4, 32, 1},  // BC3: 16-byte blocks
        {98, 12, 12, 48, 3},                     // BC7
        {68, 3, 1, 8, 1},                        // R8G8_B8G8: two texels in 4 bytes
        {66, 9, 1, 2, 1},                        // R1: 8 texels a byte
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "format " << c.format << ", " << c.width << " x " << c.height);
        EXPECT_EQ(texture_row_pitch(c.format, c.width), c.pitch);
        EXPECT_EQ(texture_row_count(c.format, c.height), c.rows);
    }
}

// The smaller side is counted down by halving. 128 gives 128, 64, 32, 16, 8, 4, 2, 1, which is 8
// levels. 255 gives 255, 127, 63, 31, 15, 7, 3, 1, also 8. 2 × 1000 gives 2 and 1, which is 2. A
// zero side gives 0.
TEST(full_mip_chain_length, halves_the_smaller_side_to_zero) {
    const struct {
        unsigned width;
        unsigned height;
        unsigned levels;
    } cases[] = {{256, 128, 8}, {128, 256, 8}, {1, 1, 1}, {2, 1000, 2}, {255, 255, 8}, {1024, 1024, 11}, {0, 8, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(full_mip_chain_length(c.width, c.height), c.levels) << c.width << " x " << c.height;
    }
}

TEST(render_target_size_divisor, has_five_entries) {
    const int expected[] = {1, 1, 2, 4, 8};
    for (int index = 0; index < 5; ++index) EXPECT_EQ(render_target_size_divisor(index), expected[index]);
    // Indexes outside 0–4, above or below, return 0.
    EXPECT_EQ(render_target_size_divisor(5), 0);
    EXPECT_EQ(render_target_size_divisor(-1), 0);
}

// The indexes come four per filter: point 1–4, linear 5–8 and aniso 9–12. Within each filter the
// addresses run wrap, mirror, clamp, border. Words match in any case and anywhere in the name, and
// "g_samPointWrapMirror" shows that wrap wins over mirror.
TEST(sampler_index_from_name, finds_filter_and_address_words) {
    const struct {
        const char* name;
        int index;
    } cases[] = {
        {"LinearWrap", 5},
        {"s_WRAP_linear", 5},
        {"point_clamp_border", 3},  // clamp is looked for before border
        {"aniso_mirror", 10},
        {"wrapSampler", 7},  // no filter word: linear clamp, whatever else the name says
        {"", 7},
        {"pointSampler", 3},  // no address word: clamp
        {"point_wrap", 1},
        {"point_mirror", 2},
        {"point_border", 4},
        {"linear_mirror", 6},
        {"linear_border", 8},
        {"anisoWrap", 9},
        {"AnisoClamp", 11},
        {"aniso_border", 12},
        {"linear_point", 3},  // point is looked for first
        {"aniso_linear_wrap", 5},
        {"g_samPointWrapMirror", 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sampler_index_from_name(c.name), c.index) << '"' << c.name << '"';
    }
    // Linear clamp is 7, the same index a name without a filter word falls back to.
    EXPECT_EQ(predefined_sampler_index(sampler_filter_linear, sampler_address_clamp), 7);
}

TEST(make_quad_indices, is_the_built_in_quad_order) {
    EXPECT_EQ(make_quad_indices(), (std::vector<int>{0, 1, 3, 3, 1, 2}));
}
