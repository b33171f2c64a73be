#include "graphics/cpu_image.h"

#include "core/filesystem.h"
#include "core/path_utils.h"

#include <fmt/format.h>
#include <stb_image.h>

#include <climits>
#include <string>
#include <utility>

// Beside the decoder's implementation (the build's stb_image_impl.c): forgets the reason of the
// thread's last failure.
extern "C" void zemo_stbi_clear_failure_reason(void);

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

// What is known of an image the decoder refused without a reason: the size its header gives,
// which passed the decoder's limit.
std::string unexplained_failure(const std::vector<uint8_t>& bytes) {
    const std::string text = "the decoder gave no reason";
    int width = 0, height = 0, channels = 0;
    const int size = static_cast<int>(bytes.size());
    if (!stbi_info_from_memory(bytes.data(), size, &width, &height, &channels)) return text;
    const char* depth = stbi_is_16_bit_from_memory(bytes.data(), size) ? " of 16 bits a channel" : "";
    return fmt::format("{} for this {} x {} image{}, which is within its limit of {} pixels a side", text, width,
                       height, depth, STBI_MAX_DIMENSIONS);
}

// The decoder keeps the reason of its last failure per thread and does not give one for every
// failure (an allocation it cannot make), so the reason is cleared before each call and read right
// after it: a reason left over from an earlier failure must not be taken for this one's. A chunk
// it cannot read is named by the chunk's type, which a cut file leaves empty.
template <typename Decode>
void decode_into(decoded_image_t& image, const std::vector<uint8_t>& bytes, Decode decode) {
    int channels_in_file = 0;
    zemo_stbi_clear_failure_reason();
    image.pixels.reset(
        decode(bytes.data(), static_cast<int>(bytes.size()), &image.width, &image.height, &channels_in_file, rgba));
    if (image.pixels) return;
    const char* reason = stbi_failure_reason();
    image.failure = reason && *reason ? std::string(reason) : unexplained_failure(bytes);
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
    decode_into(image, bytes, &stbi_load_from_memory);
    return refuse_empty(std::move(image));
}

decoded_image_t decode_image_for_texture(const std::vector<uint8_t>& bytes) {
    if (!is_radiance_hdr(bytes)) return decode_image_rgba8(bytes);
    decoded_image_t image;
    image.is_float = true;
    decode_into(image, bytes, &stbi_loadf_from_memory);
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
