/*
 * Compares a rendered float image with a stored PNG reference as 8-bit sRGB, or makes it the new
 * reference when ZEMO_UPDATE_REFERENCES is set to anything other than empty or "0". Pictures are
 * converted by to_rgb and encoded by a small PNG writer built on zlib that emits one unfiltered
 * IDAT chunk. References are read back through stb_image, forced to three channels. A failed
 * comparison writes the actual picture to the screenshot folder and names it in the failure
 * message.
 */
#include "screenshot.h"

#include "test_paths.h"

#include <fmt/format.h>
#include <stb_image.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

struct rgb_image_t {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> bytes;  // r, g, b per pixel
};

uint8_t srgb_byte(float linear) {
    // The negated comparison sends NaN, which fails every comparison, to 0 along with negatives.
    if (!(linear > 0.0f)) return 0;
    if (linear >= 1.0f) return 255;
    // The sRGB transfer function: a linear segment up to 0.0031308 and a 1/2.4 power above it. For
    // example, 0.5 encodes to about 0.7354, and 0.7354 * 255 = 187.5 rounds to 188.
    const float encoded = linear <= 0.0031308f ? linear * 12.92f : 1.055f * std::pow(linear, 1.0f / 2.4f) - 0.055f;
    return static_cast<uint8_t>(std::lround(encoded * 255.0f));
}

rgb_image_t to_rgb(const image_t& image) {
    rgb_image_t rgb{image.width, image.height, {}};
    rgb.bytes.reserve(image.pixels.size() * 3);
    // Only x, y and z are used, so alpha never reaches the comparison.
    for (const float4& pixel : image.pixels) {
        rgb.bytes.push_back(srgb_byte(pixel.x));
        rgb.bytes.push_back(srgb_byte(pixel.y));
        rgb.bytes.push_back(srgb_byte(pixel.z));
    }
    return rgb;
}

void append_u32(std::vector<uint8_t>& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

// The PNG chunk layout is a big-endian length of the data alone, then the four-letter kind and the
// data, then a CRC-32. start marks where the CRC begins, so the CRC covers kind and data but not
// the length.
void append_chunk(std::vector<uint8_t>& out, const char* kind, const std::vector<uint8_t>& data) {
    append_u32(out, static_cast<uint32_t>(data.size()));
    const std::size_t start = out.size();
    out.insert(out.end(), kind, kind + 4);
    out.insert(out.end(), data.begin(), data.end());
    append_u32(out, static_cast<uint32_t>(crc32(0, out.data() + start, static_cast<uInt>(out.size() - start))));
}

std::vector<uint8_t> encode_png(const rgb_image_t& image) {
    std::vector<uint8_t> raw;
    const std::size_t stride = static_cast<std::size_t>(image.width) * 3;
    for (int y = 0; y < image.height; ++y) {
        raw.push_back(0);  // no filter
        // Each scanline is one filter-type byte followed by width*3 bytes; for a 2-pixel-wide
        // image, row y=1 copies bytes 6 to 11.
        raw.insert(raw.end(), image.bytes.begin() + static_cast<std::ptrdiff_t>(y * stride),
                   image.bytes.begin() + static_cast<std::ptrdiff_t>((y + 1) * stride));
    }
    uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
    std::vector<uint8_t> packed(packed_size);
    // compress2 writes a zlib stream, which is what IDAT holds, and sets packed_size to the bytes
    // it used, so the resize trims the spare room of the bound.
    compress2(packed.data(), &packed_size, raw.data(), static_cast<uLong>(raw.size()), 9);
    packed.resize(packed_size);

    std::vector<uint8_t> header;
    append_u32(header, static_cast<uint32_t>(image.width));
    append_u32(header, static_cast<uint32_t>(image.height));
    header.insert(header.end(), {8, 2, 0, 0, 0});  // 8 bits, RGB, deflate, no filter, no interlace

    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    append_chunk(png, "IHDR", header);
    append_chunk(png, "IDAT", packed);
    append_chunk(png, "IEND", {});
    return png;
}

bool write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // fclose is checked as well, since buffered bytes are flushed there and that write can fail
    // too.
    return std::fclose(file) == 0 && written;
}

std::vector<uint8_t> read_file(const std::string& path) {
    std::vector<uint8_t> bytes;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return bytes;
    uint8_t buffer[65536];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof(buffer), file)) > 0) bytes.insert(bytes.end(), buffer, buffer + got);
    std::fclose(file);
    return bytes;
}

// Asking stb_image for 3 channels converts grey or RGBA files to RGB, so the copied count is
// width*height*3 whatever the file held.
bool decode_png(const std::vector<uint8_t>& bytes, rgb_image_t& image) {
    int channels = 0;
    stbi_uc* pixels =
        stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &image.width, &image.height, &channels, 3);
    if (!pixels) return false;
    image.bytes.assign(pixels, pixels + static_cast<std::size_t>(image.width) * image.height * 3);
    stbi_image_free(pixels);
    return true;
}

bool updating_references() {
    const char* value = std::getenv("ZEMO_UPDATE_REFERENCES");
    return value && *value && std::string(value) != "0";
}

}  // namespace

::testing::AssertionResult matches_reference(const image_t& image, const std::string& name,
                                             const screenshot_tolerance_t& tolerance) {
    const rgb_image_t actual = to_rgb(image);
    const std::string reference_path = fmt::format("{}/{}.png", test_paths::effects_reference_dir, name);
    // In update mode nothing is compared: the picture becomes the reference and the assertion
    // passes.
    if (updating_references()) {
        if (!write_file(reference_path, encode_png(actual))) {
            return ::testing::AssertionFailure() << "could not write the reference " << reference_path;
        }
        std::printf("[ reference ] %s written: look at it before you keep it\n", reference_path.c_str());
        return ::testing::AssertionSuccess();
    }

    const std::string actual_path = fmt::format("{}/{}.actual.png", test_paths::effects_screenshot_dir, name);
    // Every failure path writes the actual picture first; the message names its path only if that
    // write worked.
    auto fail = [&](const std::string& why) {
        const bool kept = write_file(actual_path, encode_png(actual));
        return ::testing::AssertionFailure()
               << name << ": " << why << (kept ? "; the picture is in " + actual_path : "");
    };
    rgb_image_t expected;
    if (!decode_png(read_file(reference_path), expected)) {
        return fail("no reference image " + reference_path + " (make it with ZEMO_UPDATE_REFERENCES=1)");
    }
    if (expected.width != actual.width || expected.height != actual.height) {
        return fail(fmt::format("the reference is {} x {}, the picture {} x {}", expected.width, expected.height,
                                actual.width, actual.height));
    }
    std::size_t differing = 0;
    int largest = 0;
    // A pixel counts as differing when its worst channel exceeds tolerance.channel; largest keeps
    // the worst step seen anywhere, for the message.
    for (std::size_t pixel = 0; pixel * 3 < actual.bytes.size(); ++pixel) {
        int worst = 0;
        for (std::size_t c = 0; c < 3; ++c) {
            worst = std::max(worst, std::abs(actual.bytes[pixel * 3 + c] - expected.bytes[pixel * 3 + c]));
        }
        largest = std::max(largest, worst);
        if (worst > tolerance.channel) ++differing;
    }
    const std::size_t pixels = actual.bytes.size() / 3;
    // With the default share of 0.01, a 64 x 64 picture (4096 pixels) fails once more than 40.96
    // pixels differ, that is 41 or more.
    if (static_cast<double>(differing) > tolerance.max_share * static_cast<double>(pixels)) {
        return fail(fmt::format("{} of {} pixels differ by more than {} (at most {})", differing, pixels,
                                tolerance.channel, largest));
    }
    return ::testing::AssertionSuccess();
}
