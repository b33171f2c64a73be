#include "graphics/cpu_image.h"

#include "core/filesystem.h"
#include "core/path_utils.h"

#include <stb_image.h>

#include <climits>
#include <utility>

namespace {

constexpr int rgba = 4;

// The decoder counts bytes in an int.
bool fits_decoder(const std::vector<uint8_t>& bytes) {
    return !bytes.empty() && bytes.size() <= INT_MAX;
}

decoded_image_t not_decoded(const std::vector<uint8_t>& bytes) {
    decoded_image_t image;
    image.failure = bytes.empty() ? "the file is empty" : "the file is too large to decode";
    return image;
}

// The decoder keeps the reason of its last failure per thread: it is read right after the call.
// A chunk it cannot read is named by the chunk's type, which a cut file leaves empty.
void note_failure(decoded_image_t& image) {
    if (image.pixels) return;
    const char* reason = stbi_failure_reason();
    image.failure = reason && *reason ? reason : "the decoder gave no reason";
}

// The decoder accepts a Radiance header of zero width as an image of no pixels; nothing can be
// made of that, so it is no image.
decoded_image_t refuse_empty(decoded_image_t image) {
    if (image.pixels && (image.width <= 0 || image.height <= 0)) {
        image.pixels.reset();
        image.failure = "the image has no pixels";
    }
    return image;
}

}  // namespace

void decoder_pixels_deleter_t::operator()(void* pixels) const {
    stbi_image_free(pixels);
}

bool is_radiance_hdr(const std::vector<uint8_t>& bytes) {
    if (!fits_decoder(bytes)) return false;
    return stbi_is_hdr_from_memory(bytes.data(), static_cast<int>(bytes.size())) != 0;
}

decoded_image_t decode_image_rgba8(const std::vector<uint8_t>& bytes) {
    if (!fits_decoder(bytes)) return not_decoded(bytes);
    decoded_image_t image;
    int channels_in_file = 0;
    image.pixels.reset(stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &image.width, &image.height,
                                             &channels_in_file, rgba));
    note_failure(image);
    return refuse_empty(std::move(image));
}

decoded_image_t decode_image_for_texture(const std::vector<uint8_t>& bytes) {
    if (!is_radiance_hdr(bytes)) return decode_image_rgba8(bytes);
    decoded_image_t image;
    image.is_float = true;
    int channels_in_file = 0;
    image.pixels.reset(stbi_loadf_from_memory(bytes.data(), static_cast<int>(bytes.size()), &image.width, &image.height,
                                              &channels_in_file, rgba));
    note_failure(image);
    return refuse_empty(std::move(image));
}

cpu_image_t::~cpu_image_t() {
    free_pixels();
}

void cpu_image_t::free_pixels() {
    if (pixels) stbi_image_free(pixels);
    pixels = nullptr;
}

bool cpu_image_t::load(const std::string& path) {
    std::vector<uint8_t> bytes;
    if (!g_filesystem || !g_filesystem->read_file_into(path_utils::path_t(path), bytes)) return false;
    decoded_image_t image = decode_image_rgba8(bytes);
    // A second load replaces the first image instead of losing its pixels.
    free_pixels();
    width = image.width;
    height = image.height;
    channels = rgba;
    pixels = static_cast<unsigned char*>(image.pixels.release());
    return pixels != nullptr;
}

float cpu_image_t::sample(int x, int y, int channel) const {
    if (!pixels || x < 0 || x >= width || y < 0 || y >= height || channel < 0 || channel >= channels) return 0.0f;
    const size_t index = static_cast<size_t>(channel) +
                         static_cast<size_t>(channels) * (static_cast<size_t>(x) + static_cast<size_t>(y) * width);
    return pixels[index] / 255.0f;
}
