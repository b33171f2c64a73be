#include "graphics/cpu_image.h"

#include "core/filesystem.h"
#include "graphics/image_fixtures.h"
#include "log_capture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using image_fixtures::temp_folder_t;

// Red, green, blue, white (half transparent), rows top to bottom.
const uint8_t rgba_2x2[] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 128};

// A Radiance header of zero width, which the decoder takes as an image without pixels.
std::vector<uint8_t> radiance_without_pixels() {
    const std::string header = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 5 +X 0\n";
    std::vector<uint8_t> hdr(header.begin(), header.end());
    hdr.insert(hdr.end(), 16, 0x80);
    return hdr;
}

// The file system rooted at a temporary folder of image files, installed as g_filesystem.
class cpu_image_test : public ::testing::Test {
protected:
    void SetUp() override {
        filesystem_.set_root_dir(folder_.root());
        saved_ = g_filesystem;
        g_filesystem = &filesystem_;
    }
    void TearDown() override { g_filesystem = saved_; }

    log_capture_t log_;  // the file system reports disk reads
    temp_folder_t folder_{"cpu_image"};
    filesystem_impl_t filesystem_;
    filesystem_t* saved_ = nullptr;
};

}  // namespace

TEST_F(cpu_image_test, decodes_every_format_into_rgba_bytes) {
    const uint8_t grey[] = {0, 255, 128, 64};
    const uint8_t flat_rgb[8 * 8 * 3] = {};
    const float radiance[] = {1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f};
    folder_.write("rgba.png", image_fixtures::encode_png(2, 2, 4, rgba_2x2));
    folder_.write("grey.png", image_fixtures::encode_png(2, 2, 1, grey));
    folder_.write("rgba.tga", image_fixtures::encode_tga(2, 2, 4, rgba_2x2));
    folder_.write("black.jpg", image_fixtures::encode_jpeg(8, 8, 3, flat_rgb));
    folder_.write("light.hdr", image_fixtures::encode_hdr(2, 1, 3, radiance));

    const struct {
        const char* path;
        int width;
        int height;
        // channels 0 to 3 of pixel (1, 0) and pixel (0, 1), as bytes
        uint8_t top_right[4];
        uint8_t bottom_left[4];
    } cases[] = {
        {"/rgba.png", 2, 2, {0, 255, 0, 255}, {0, 0, 255, 255}},
        {"/rgba.tga", 2, 2, {0, 255, 0, 255}, {0, 0, 255, 255}},
        {"/grey.png", 2, 2, {255, 255, 255, 255}, {128, 128, 128, 255}},  // grey fills the colour channels
        {"/black.jpg", 8, 8, {0, 0, 0, 255}, {0, 0, 0, 255}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        cpu_image_t image;
        ASSERT_TRUE(image.load(c.path));
        EXPECT_EQ(image.width, c.width);
        EXPECT_EQ(image.height, c.height);
        EXPECT_EQ(image.channels, 4);
        for (int channel = 0; channel < 4; ++channel) {
            EXPECT_NEAR(image.sample(1, 0, channel), c.top_right[channel] / 255.0f, 2.0f / 255.0f) << channel;
            EXPECT_NEAR(image.sample(0, 1, channel), c.bottom_left[channel] / 255.0f, 2.0f / 255.0f) << channel;
        }
    }

    // Radiance images come as 8-bit values for the CPU.
    cpu_image_t hdr;
    ASSERT_TRUE(hdr.load("/light.hdr"));
    EXPECT_EQ(hdr.width, 2);
    EXPECT_EQ(hdr.sample(0, 0, 0), 1.0f);
    EXPECT_EQ(hdr.sample(0, 0, 1), 0.0f);
    EXPECT_EQ(hdr.sample(1, 0, 1), 0.0f);
    EXPECT_EQ(hdr.sample(1, 0, 2), 1.0f);
}

TEST_F(cpu_image_test, sample_is_zero_outside_the_image) {
    folder_.write("rgba.png", image_fixtures::encode_png(2, 2, 4, rgba_2x2));
    cpu_image_t empty;
    EXPECT_EQ(empty.sample(0, 0, 0), 0.0f);

    cpu_image_t image;
    ASSERT_TRUE(image.load("/rgba.png"));
    const struct {
        int x, y, channel;
        float value;
    } cases[] = {
        {0, 0, 0, 1.0f}, {0, 0, 1, 0.0f},         {0, 0, 2, 0.0f},  {0, 0, 3, 1.0f},  // pure red
        {1, 1, 0, 1.0f}, {1, 1, 3, 128 / 255.0f},                                     // white, half alpha
        {2, 0, 0, 0.0f}, {0, 2, 0, 0.0f},         {-1, 0, 0, 0.0f}, {0, -1, 0, 0.0f}, {0, 0, 4, 0.0f}, {0, 0, -1, 0.0f},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(image.sample(c.x, c.y, c.channel), c.value) << c.x << ", " << c.y << ", " << c.channel;
    }
}

TEST_F(cpu_image_test, failures_report_false) {
    folder_.write("rgba.png", image_fixtures::encode_png(2, 2, 4, rgba_2x2));
    const std::vector<uint8_t> png = image_fixtures::encode_png(2, 2, 4, rgba_2x2);
    folder_.write("truncated.png", std::vector<uint8_t>(png.begin(), png.begin() + 40));
    folder_.write("text.png", std::vector<uint8_t>{'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'});
    folder_.write("empty.png", {});

    cpu_image_t image;
    ASSERT_TRUE(image.load("/rgba.png"));

    // A file that cannot be read leaves the loaded image as it was.
    EXPECT_FALSE(image.load("/missing.png"));
    EXPECT_EQ(image.width, 2);
    EXPECT_EQ(image.sample(0, 0, 0), 1.0f);

    // So does a load before there is a file system at all.
    filesystem_t* files = g_filesystem;
    g_filesystem = nullptr;
    EXPECT_FALSE(image.load("/rgba.png"));
    g_filesystem = files;
    EXPECT_EQ(image.width, 2);

    for (const char* path : {"/truncated.png", "/text.png", "/empty.png"}) {
        SCOPED_TRACE(path);
        cpu_image_t broken;
        EXPECT_FALSE(broken.load(path));
        EXPECT_EQ(broken.pixels, nullptr);
        EXPECT_EQ(broken.sample(0, 0, 0), 0.0f);
    }
}

TEST_F(cpu_image_test, a_second_load_replaces_the_first_image) {
    const uint8_t grey[] = {10, 20, 30};
    folder_.write("rgba.png", image_fixtures::encode_png(2, 2, 4, rgba_2x2));
    folder_.write("grey.png", image_fixtures::encode_png(3, 1, 1, grey));
    cpu_image_t image;
    ASSERT_TRUE(image.load("/rgba.png"));
    // The sanitizer build reports the first image's pixels if they leak here.
    ASSERT_TRUE(image.load("/grey.png"));
    EXPECT_EQ(image.width, 3);
    EXPECT_EQ(image.height, 1);
    EXPECT_EQ(image.sample(2, 0, 0), 30 / 255.0f);
}

TEST(decode_image, radiance_signatures_give_float_pixels) {
    const float radiance[] = {0.5f, 2.0f, 4.0f};
    const std::vector<uint8_t> hdr = image_fixtures::encode_hdr(1, 1, 3, radiance);
    const uint8_t red[] = {255, 0, 0, 255};
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        bool is_hdr;
    } cases[] = {
        {"#?RADIANCE", hdr, true},
        {"#?RGBE", image_fixtures::with_rgbe_signature(hdr), true},
        {"png", image_fixtures::encode_png(1, 1, 4, red), false},
        {"empty", {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_radiance_hdr(c.bytes), c.is_hdr);
        decoded_image_t image = decode_image_for_texture(c.bytes);
        EXPECT_EQ(image.is_float, c.is_hdr);
        if (c.bytes.empty()) {
            EXPECT_EQ(image.pixels, nullptr);
            continue;
        }
        ASSERT_NE(image.pixels, nullptr);
        EXPECT_EQ(image.bytes_per_pixel(), c.is_hdr ? 16 : 4);
    }

    decoded_image_t image = decode_image_for_texture(image_fixtures::with_rgbe_signature(hdr));
    ASSERT_NE(image.pixels, nullptr);
    const auto* texel = static_cast<const float*>(image.pixels.get());
    // RGBE keeps 8 bits of mantissa against the largest channel.
    EXPECT_NEAR(texel[0], 0.5f, 0.02f);
    EXPECT_NEAR(texel[1], 2.0f, 0.02f);
    EXPECT_NEAR(texel[2], 4.0f, 0.02f);
    EXPECT_EQ(texel[3], 1.0f);
}

TEST(decode_image, images_wider_than_a_texture_can_be_are_refused) {
    // No texture is wider than 16384 texels; the decoder refuses before it allocates.
    const std::vector<uint8_t> black(16385, 0);
    EXPECT_NE(decode_image_rgba8(image_fixtures::encode_png(16384, 1, 1, black.data())).pixels, nullptr);
    EXPECT_EQ(decode_image_rgba8(image_fixtures::encode_png(16385, 1, 1, black.data())).pixels, nullptr);
}

// A JPEG Huffman table holds at most 256 codes; one claiming more would be written past the
// decoder's table. The table comes before the frame header, so the header alone must refuse it.
TEST(decode_image, a_jpeg_huffman_table_of_more_than_256_codes_is_refused) {
    std::vector<uint8_t> jpeg = {0xff, 0xd8, 0xff, 0xc4};
    const int codes = 16 * 255;
    const int length = 2 + 1 + 16 + codes;
    jpeg.push_back(static_cast<uint8_t>(length >> 8));
    jpeg.push_back(static_cast<uint8_t>(length & 0xff));
    jpeg.push_back(0x00);  // DC table 0
    jpeg.insert(jpeg.end(), 16, 255);
    jpeg.insert(jpeg.end(), codes, 0);
    jpeg.insert(jpeg.end(), {0xff, 0xd9});
    EXPECT_EQ(decode_image_rgba8(jpeg).pixels, nullptr);
    EXPECT_EQ(decode_image_for_texture(jpeg).pixels, nullptr);
}

// The decoder takes a Radiance header of zero width as an image without pixels: no image.
TEST(decode_image, an_image_without_pixels_is_no_image) {
    const std::vector<uint8_t> hdr = radiance_without_pixels();
    EXPECT_EQ(decode_image_for_texture(hdr).pixels, nullptr);
    EXPECT_EQ(decode_image_rgba8(hdr).pixels, nullptr);
}

// A failed decode says why in the decoder's words, whichever decoder ran, so that a load error
// can carry the reason; a decoded image carries none.
TEST(decode_image, a_failed_decode_gives_the_decoder_reason) {
    const uint8_t red[] = {255, 0, 0, 255};
    const std::vector<uint8_t> png = image_fixtures::encode_png(1, 1, 4, red);
    const std::vector<uint8_t> black(16385, 0);
    const std::string odd = "#?RADIANCE\nFORMAT=32-bit_rle_xyze\n\n-Y 1 +X 1\n";
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
        std::string failure;
    } cases[] = {
        {"an image", png, ""},
        {"no image at all", std::vector<uint8_t>(300, 0x5A), "unknown image type"},
        {"a PNG cut in its pixel data", std::vector<uint8_t>(png.begin(), png.begin() + 50), "outofdata"},
        {"a PNG cut after its header", std::vector<uint8_t>(png.begin(), png.begin() + 33),
         "the decoder gave no reason for this 1 x 1 image, which is within its limit of 16384 pixels a side"},
        {"a PNG wider than a texture", image_fixtures::encode_png(16385, 1, 1, black.data()), "too large"},
        {"a Radiance file of another format", std::vector<uint8_t>(odd.begin(), odd.end()), "unsupported format"},
        {"a Radiance image without pixels", radiance_without_pixels(), "the image has no pixels"},
        {"no bytes", {}, "the file is empty"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        decoded_image_t image = decode_image_for_texture(c.bytes);
        EXPECT_EQ(image.pixels == nullptr, !c.failure.empty());
        EXPECT_EQ(image.failure, c.failure);
    }
}

// A valid PNG whose pixel data (2 GiB) the decoder cannot inflate: it fails without a reason of its
// own. The reason of an earlier failure on the thread must not stand in for one; what is known is
// said instead.
TEST(decode_image, a_failure_without_a_reason_says_what_is_known) {
    const std::vector<uint8_t> small = image_fixtures::zero_png16_t::make(64, 4);
    const decoded_image_t zeros = decode_image_rgba8(small);
    ASSERT_NE(zeros.pixels, nullptr) << zeros.failure;  // the fixture is a PNG the decoder reads
    EXPECT_EQ(zeros.width, 64);
    EXPECT_EQ(zeros.height, 4);
#if defined(__SANITIZE_ADDRESS__)
    // The decoder asks for (size_t)-2 GiB, which the sanitizer's allocator stops the program for
    // rather than returning null.
    GTEST_SKIP() << "the decoder's own allocation ends a sanitizer build";
#else
    const std::vector<uint8_t> large = image_fixtures::zero_png16_t::make(16384, 16384);
    EXPECT_EQ(decode_image_rgba8(std::vector<uint8_t>(300, 0x5A)).failure, "unknown image type");
    EXPECT_EQ(decode_image_for_texture(large).failure,
              "the decoder gave no reason for this 16384 x 16384 image of 16 bits a channel, which is within its "
              "limit of 16384 pixels a side");
    EXPECT_EQ(
        decode_image_rgba8(image_fixtures::encode_png(16385, 1, 1, std::vector<uint8_t>(16385, 0).data())).failure,
        "too large");
    EXPECT_EQ(decode_image_rgba8(large).failure,
              "the decoder gave no reason for this 16384 x 16384 image of 16 bits a channel, which is within its "
              "limit of 16384 pixels a side");
#endif
}
