/*
 * Loads images from a temporary folder through graphics_t::load_texture and checks the D3D11
 * textures that come back: their format, size, bind flags and views, and their pixels as read back
 * from the GPU. While an image_folder_t exists, it writes encoded fixture files and installs a
 * file system rooted at them as g_filesystem, so paths like "/rgba.png" resolve into that folder.
 * load turns a path and an sRGB choice into a load_texture_cfg_t, and pixels_of reads a texture's
 * texels back as bytes. The tests cover 8-bit and radiance formats, the caching of decoded paths,
 * and the error text for files that cannot be read or decoded.
 */
#include "core/filesystem.h"
#include "graphics/graphics.h"
#include "graphics/image_fixtures.h"
#include "graphics_test_support.h"
#include "log_capture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

using image_fixtures::temp_folder_t;

namespace {

// Red, green, blue, white (half transparent), rows top to bottom.
const uint8_t rgba_2x2[] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 128};

// The file system rooted at a folder of image files the test writes, installed as g_filesystem.
class image_folder_t {
public:
    // The current g_filesystem is saved before it is replaced, so the destructor puts back
    // whatever was installed before, even another test's file system.
    image_folder_t() : saved_(g_filesystem) {
        filesystem_.set_root_dir(folder_.root());
        g_filesystem = &filesystem_;
    }
    ~image_folder_t() { g_filesystem = saved_; }
    // Copying is deleted so that only one object restores the saved pointer when it is destroyed.
    image_folder_t(const image_folder_t&) = delete;
    image_folder_t& operator=(const image_folder_t&) = delete;

    void write(const std::string& name, const std::vector<uint8_t>& bytes) const { folder_.write(name, bytes); }
    void remove(const std::string& name) const { folder_.remove(name); }

private:
    // Declared first, so it is constructed before the file system and destroyed after it, and it
    // catches the file system's messages for its whole life.
    log_capture_t log_;  // the file system reports disk reads
    temp_folder_t folder_{"images"};
    filesystem_impl_t filesystem_;
    filesystem_t* saved_;
};

// Builds a load config from the path and the sRGB choice, and returns load_texture's result:
// either the shared texture or the error text that the tests compare.
graphics_t::result_t<std::shared_ptr<texture2d_t>> load(graphics_t& graphics, const std::string& path, bool srgb) {
    load_texture_cfg_t cfg;
    cfg.path = path_utils::path_t(path);
    cfg.flags = 1;
    cfg.srgb = srgb;
    return graphics.load_texture(cfg);
}

// Reads back the first subresource with rows of Width * bytes_per_pixel bytes; a 2x2 R8G8B8A8
// texture gives 2 rows of 8 bytes, 16 in all.
std::vector<uint8_t> pixels_of(graphics_t& graphics, const texture2d_t& texture, UINT bytes_per_pixel) {
    return read_subresource(graphics.get_device(), graphics.get_context(), texture.texture_.Get(), 0, 0,
                            texture.texture_desc_.Width * bytes_per_pixel, texture.texture_desc_.Height);
}
}  // namespace

TEST_F(gpu, images_load_into_shader_readable_textures) {
    image_folder_t folder;
    const uint8_t grey[] = {0, 255, 128, 64};
    const uint8_t flat[8 * 8 * 3] = {};
    folder.write("rgba.png", image_fixtures::encode_png(2, 2, 4, rgba_2x2));
    // Holds the same pixels as rgba.png, so only the sRGB request can change the result, and only
    // in its format.
    folder.write("srgb.png", image_fixtures::encode_png(2, 2, 4, rgba_2x2));
    folder.write("grey.png", image_fixtures::encode_png(2, 2, 1, grey));
    folder.write("rgba.tga", image_fixtures::encode_tga(2, 2, 4, rgba_2x2));
    // An all-zero 8x8 RGB image; its case lists no exact pixels because JPEG is lossy.
    folder.write("black.jpg", image_fixtures::encode_jpeg(8, 8, 3, flat));

    // These are the expected bytes for the 4-channel PNG and TGA cases: both formats are lossless
    // and must give the source bytes back unchanged.
    const std::vector<uint8_t> rgba_pixels(std::begin(rgba_2x2), std::end(rgba_2x2));
    const struct {
        const char* path;
        bool srgb;
        UINT format;
        UINT width, height;
        std::vector<uint8_t> pixels;
    } cases[] = {
        {"/rgba.png", false, DXGI_FORMAT_R8G8B8A8_UNORM, 2, 2, rgba_pixels},
        {"/srgb.png", true, DXGI_FORMAT_R8G8B8A8_UNORM_SRGB, 2, 2, rgba_pixels},
        {"/rgba.tga", false, DXGI_FORMAT_R8G8B8A8_UNORM, 2, 2, rgba_pixels},
        // Grey becomes equal colour channels with opaque alpha.
        {"/grey.png",
         false,
         DXGI_FORMAT_R8G8B8A8_UNORM,
         2,
         2,
         {0, 0, 0, 255, 255, 255, 255, 255, 128, 128, 128, 255, 64, 64, 64, 255}},
        {"/black.jpg", false, DXGI_FORMAT_R8G8B8A8_UNORM, 8, 8, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto loaded = load(*graphics_, c.path, c.srgb);
        ASSERT_TRUE(loaded.has_value()) << loaded.error();
        texture2d_t& texture = **loaded;
        // The texture is named by the path exactly as it was requested.
        EXPECT_EQ(texture.name, c.path);
        D3D11_TEXTURE2D_DESC desc = desc_of(texture.texture_.Get());
        EXPECT_EQ(desc.Format, c.format);
        EXPECT_EQ(desc.Width, c.width);
        EXPECT_EQ(desc.Height, c.height);
        // A loaded image has one mip level, default usage and a shader-resource binding only, so
        // its render-target, unordered-access and depth-stencil views stay null.
        EXPECT_EQ(desc.MipLevels, 1u);
        EXPECT_EQ(desc.Usage, D3D11_USAGE_DEFAULT);
        EXPECT_EQ(desc.BindFlags, UINT{D3D11_BIND_SHADER_RESOURCE});
        ASSERT_NE(texture.srv_, nullptr);
        EXPECT_EQ(texture.rtv_, nullptr);
        EXPECT_EQ(texture.uav_, nullptr);
        EXPECT_EQ(texture.dsv_, nullptr);
        D3D11_SHADER_RESOURCE_VIEW_DESC view{};
        texture.srv_->GetDesc(&view);
        EXPECT_EQ(view.Format, c.format);
        EXPECT_EQ(view.ViewDimension, D3D11_SRV_DIMENSION_TEXTURE2D);

        // Both size lookups report width and height in x and y, with zeros after them; for
        // example, the JPEG gives (8, 8, 0, 0).
        const float4 size{float(c.width), float(c.height), 0.0f, 0.0f};
        EXPECT_EQ(graphics_->find_resource_size(&texture), size);
        EXPECT_EQ(graphics_->get_resource_size(texture.srv_.Get()), size);

        // Every case is R8G8B8A8, which is 4 bytes per texel.
        std::vector<uint8_t> pixels = pixels_of(*graphics_, texture, 4);
        if (c.pixels.empty()) {
            // JPEG is lossy: a flat black image stays within a step of black.
            for (size_t i = 0; i < pixels.size(); ++i) EXPECT_NEAR(pixels[i], i % 4 == 3 ? 255 : 0, 2) << i;
        } else {
            EXPECT_EQ(pixels, c.pixels);
        }
    }
}

TEST_F(gpu, radiance_images_load_as_float_textures) {
    image_folder_t folder;
    // Two RGB texels, (0.5, 2, 4) and (1, 1, 1); values above 1 show that the range is not clamped
    // as it would be for 8-bit images.
    const float radiance[] = {0.5f, 2.0f, 4.0f, 1.0f, 1.0f, 1.0f};
    const std::vector<uint8_t> hdr = image_fixtures::encode_hdr(2, 1, 3, radiance);
    folder.write("sky.hdr", hdr);
    // A second file, made from the same encoding by with_rgbe_signature; both files must load to
    // the same texels.
    folder.write("old.hdr", image_fixtures::with_rgbe_signature(hdr));
    for (const char* path : {"/sky.hdr", "/old.hdr"}) {
        SCOPED_TRACE(path);
        auto loaded = load(*graphics_, path, true);  // sRGB applies to 8-bit images only
        ASSERT_TRUE(loaded.has_value()) << loaded.error();
        // Float RGBA takes 16 bytes per texel, so the 2x1 image reads back as 32 bytes.
        EXPECT_EQ((*loaded)->texture_desc_.Format, DXGI_FORMAT_R32G32B32A32_FLOAT);
        std::vector<uint8_t> bytes = pixels_of(*graphics_, **loaded, 16);
        ASSERT_EQ(bytes.size(), 32u);
        float texels[8];
        std::memcpy(texels, bytes.data(), sizeof texels);
        // Alpha comes back as 1.0, so each RGB triple gains a fourth float; the 0.02 tolerance
        // allows for the rounding in RGBE's shared-exponent encoding.
        const float expected[8] = {0.5f, 2.0f, 4.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
        for (int i = 0; i < 8; ++i) EXPECT_NEAR(texels[i], expected[i], 0.02f) << i;
    }
}

TEST_F(gpu, each_path_is_decoded_once) {
    image_folder_t folder;
    folder.write("cached.png", image_fixtures::encode_png(2, 2, 4, rgba_2x2));
    // Loaded as sRGB, so its format is R8G8B8A8_UNORM_SRGB.
    auto first = load(*graphics_, "/cached.png", true);
    ASSERT_TRUE(first.has_value()) << first.error();
    // The file is gone: the second request cannot have read it.
    folder.remove("cached.png");
    // The name is in upper case and the sRGB choice differs, yet the cached texture is returned:
    // the path matches regardless of letter case, and only the first request decides the format.
    auto second = load(*graphics_, "/CACHED.png", false);
    ASSERT_TRUE(second.has_value()) << second.error();
    // The shared pointers are equal, so the very same texture object is returned.
    EXPECT_EQ(*second, *first);
    EXPECT_EQ((*second)->texture_desc_.Format, DXGI_FORMAT_R8G8B8A8_UNORM_SRGB) << "the first request's format";
}

// The first line names the image; where the file was read but not decoded, a second line gives
// the decoder's reason.
TEST_F(gpu, missing_and_broken_images_give_the_path_and_are_tried_again) {
    image_folder_t folder;
    const std::vector<uint8_t> png = image_fixtures::encode_png(2, 2, 4, rgba_2x2);
    // The first 50 bytes of a valid PNG, so the decoder runs out of data.
    folder.write("truncated.png", std::vector<uint8_t>(png.begin(), png.begin() + 50));
    // 300 bytes of one repeated value, which the decoder recognises as no image type.
    folder.write("noise.jpg", std::vector<uint8_t>(300, 0x5A));
    // A zero-length file: it is read, but there is nothing to decode.
    folder.write("empty.tga", {});
    const struct {
        const char* path;
        const char* error;
    } cases[] = {
        {"/missing.png", "Unable to load image: /missing.png"},
        {"/truncated.png", "Unable to load image: /truncated.png\nDecoder: outofdata"},
        {"/noise.jpg", "Unable to load image: /noise.jpg\nDecoder: unknown image type"},
        {"/empty.tga", "Unable to load image: /empty.tga\nDecoder: the file is empty"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto loaded = load(*graphics_, c.path, false);
        ASSERT_FALSE(loaded.has_value());
        // The whole error text is compared: only the first line for a missing file, plus the
        // decoder's line when the file was read.
        EXPECT_EQ(loaded.error(), c.error);
    }

    // A failure leaves nothing cached: once the file is there, it loads.
    folder.write("missing.png", png);
    // Loads the file that was just written, and the 2-pixel width confirms it.
    auto loaded = load(*graphics_, "/missing.png", false);
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    EXPECT_EQ((*loaded)->texture_desc_.Width, 2u);
}
