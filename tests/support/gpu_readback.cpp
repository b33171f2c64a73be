/*
 * Reads one subresource of a 2D texture back through read_subresource and decodes its texels into
 * the float4 pixels of an image_t, whatever the format. The image size and the packed row width
 * both come from the texture's description, shifted by the mip level. Each format case picks the
 * bytes per texel and decodes halves, small floats, 32-bit floats or 8-bit UNORM into the four
 * channels.
 */
#include "gpu_readback.h"

#include <cmath>

namespace {

// Decodes an IEEE half. With exponent 0 it is a subnormal, mantissa times 2^-24. Otherwise the
// implicit 1024 is added: 0x3C00 has exponent 15 and mantissa 0, giving 1024 * 2^(15-25) = 1.0.
float half_to_float(uint16_t half) {
    const int exponent = (half >> 10) & 0x1f;
    const int mantissa = half & 0x3ff;
    float value;
    if (exponent == 0) {
        value = std::ldexp(static_cast<float>(mantissa), -24);
    } else if (exponent == 31) {
        value = mantissa ? NAN : INFINITY;
    } else {
        value = std::ldexp(static_cast<float>(mantissa + 1024), exponent - 25);
    }
    return (half & 0x8000) ? -value : value;
}

// A float of R11G11B10: `bits` mantissa bits under a 5-bit exponent, no sign.
float small_float(uint32_t value, int bits) {
    // With 6 mantissa bits, 15 << 6 = 960 has exponent 15 and mantissa 0, giving 64 * 2^(15-15-6)
    // = 1.0. Exponent 0 scales the bare mantissa by 2^(-14-bits).
    const int exponent = static_cast<int>(value >> bits) & 0x1f;
    const int mantissa = static_cast<int>(value & ((1u << bits) - 1));
    if (exponent == 0) return std::ldexp(static_cast<float>(mantissa), -14 - bits);
    if (exponent == 31) return mantissa ? NAN : INFINITY;
    return std::ldexp(static_cast<float>(mantissa + (1 << bits)), exponent - 15 - bits);
}

}  // namespace

image_t read_target(const render_target_t& target) {
    return read_texture_level(target.color->texture_.Get(), 0, 0);
}

image_t read_texture_level(ID3D11Texture2D* texture, int mip, int slice) {
    const D3D11_TEXTURE2D_DESC desc = desc_of(texture);
    // Each mip halves the size, but never below 1: width 100 at mip 3 gives 12, and width 4 at mip
    // 3 gives 1.
    image_t image(std::max(1, static_cast<int>(desc.Width) >> mip), std::max(1, static_cast<int>(desc.Height) >> mip));
    auto read = [&](unsigned bytes_per_texel) {
        return read_subresource(g_graphics->get_device(), g_graphics->get_context(), texture, static_cast<UINT>(mip),
                                static_cast<UINT>(slice), static_cast<UINT>(image.width) * bytes_per_texel,
                                static_cast<UINT>(image.height));
    };
    switch (desc.Format) {
        case DXGI_FORMAT_R16G16B16A16_FLOAT: {
            const std::vector<uint8_t> bytes = read(8);
            // Stopping when the bytes run out keeps a short or empty read (a failed copy or map)
            // from reading past the vector. The remaining pixels keep their constructed value.
            for (std::size_t i = 0; i < image.pixels.size() && (i + 1) * 8 <= bytes.size(); ++i) {
                uint16_t h[4];
                std::memcpy(h, bytes.data() + i * 8, 8);
                image.pixels[i] =
                    float4(half_to_float(h[0]), half_to_float(h[1]), half_to_float(h[2]), half_to_float(h[3]));
            }
            break;
        }
        case DXGI_FORMAT_R16G16_FLOAT: {
            const std::vector<uint8_t> bytes = read(4);
            for (std::size_t i = 0; i < image.pixels.size() && (i + 1) * 4 <= bytes.size(); ++i) {
                uint16_t h[2];
                std::memcpy(h, bytes.data() + i * 4, 4);
                image.pixels[i] = float4(half_to_float(h[0]), half_to_float(h[1]), 0.0f, 1.0f);
            }
            break;
        }
        // A 32-bit depth texture reads as one float in x, with w set to 1.
        case DXGI_FORMAT_R32_TYPELESS:
        case DXGI_FORMAT_R32_FLOAT: {
            const std::vector<uint8_t> bytes = read(4);
            for (std::size_t i = 0; i < image.pixels.size() && (i + 1) * 4 <= bytes.size(); ++i) {
                float value;
                std::memcpy(&value, bytes.data() + i * 4, 4);
                image.pixels[i] = float4(value, 0.0f, 0.0f, 1.0f);
            }
            break;
        }
        case DXGI_FORMAT_R32G32B32A32_FLOAT: {
            const std::vector<uint8_t> bytes = read(16);
            // Rows come back packed, so the bytes match the pixel array exactly when the read
            // succeeded. Anything shorter leaves the image untouched.
            if (bytes.size() >= image.pixels.size() * 16) std::memcpy(image.pixels.data(), bytes.data(), bytes.size());
            break;
        }
        case DXGI_FORMAT_R11G11B10_FLOAT: {
            const std::vector<uint8_t> bytes = read(4);
            for (std::size_t i = 0; i < image.pixels.size() && (i + 1) * 4 <= bytes.size(); ++i) {
                uint32_t packed;
                std::memcpy(&packed, bytes.data() + i * 4, 4);
                // Red is in bits 0-10, green in bits 11-21, and blue in the top 10 bits with only
                // 5 mantissa bits.
                image.pixels[i] = float4(small_float(packed & 0x7ff, 6), small_float((packed >> 11) & 0x7ff, 6),
                                         small_float(packed >> 22, 5), 1.0f);
            }
            break;
        }
        case DXGI_FORMAT_R8G8B8A8_UNORM:
        case DXGI_FORMAT_R8G8B8A8_UNORM_SRGB: {
            const std::vector<uint8_t> bytes = read(4);
            for (std::size_t i = 0; i < image.pixels.size() && (i + 1) * 4 <= bytes.size(); ++i) {
                const uint8_t* p = bytes.data() + i * 4;
                image.pixels[i] = float4(p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f, p[3] / 255.0f);
            }
            break;
        }
        default:
            // The failure does not stop the test, and the image is still returned at its full
            // size.
            ADD_FAILURE() << "no read-back for format " << desc.Format;
    }
    return image;
}
