#pragma once

// Image files decoded into memory: JPEG, PNG, TGA and the other formats the decoder reads become
// 8-bit RGBA, Radiance HDR becomes 32-bit float RGBA when a texture wants it. Rows run top to
// bottom. Files come through the file system.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct decoder_pixels_deleter_t {
    void operator()(void* pixels) const;
};
using decoder_pixels_t = std::unique_ptr<void, decoder_pixels_deleter_t>;

struct decoded_image_t {
    decoder_pixels_t pixels;  // empty when the bytes were no image the decoder reads
    int width = 0;
    int height = 0;
    bool is_float = false;  // four floats per pixel, else four bytes
    std::string failure;    // without pixels: why, in the decoder's words

    int bytes_per_pixel() const { return is_float ? 16 : 4; }
};

// The Radiance signature "#?RADIANCE\n" or "#?RGBE\n" at the start.
bool is_radiance_hdr(const std::vector<uint8_t>& bytes);

// Four 8-bit channels of any image the decoder reads (grey and RGB images get equal colour
// channels and opaque alpha).
decoded_image_t decode_image_rgba8(const std::vector<uint8_t>& bytes);

// Radiance HDR as four floats, anything else as decode_image_rgba8 gives it.
decoded_image_t decode_image_for_texture(const std::vector<uint8_t>& bytes);

// An image decoded for code that reads its pixels on the CPU.
class cpu_image_t {
public:
    cpu_image_t() = default;
    ~cpu_image_t();
    cpu_image_t(const cpu_image_t&) = delete;
    cpu_image_t& operator=(const cpu_image_t&) = delete;

    // True when the file was read and decoded. A failed read leaves the object as it was.
    bool load(const std::string& path);
    // The channel of a pixel in 0..1; 0 outside the image or before a load.
    float sample(int x, int y, int channel) const;

    unsigned char* pixels = nullptr;  // allocated by the decoder
    int width = 0;
    int height = 0;
    int channels = 0;

private:
    void free_pixels();
};
