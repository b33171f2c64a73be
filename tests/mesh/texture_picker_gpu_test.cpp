/*
 * Checks on the GPU that texture_picker_t loads its default image when initialised and swaps
 * textures when a record's "bg-image-id" string names another image. It also checks that the
 * picker keeps what it had when a record names nothing or an image fails to load. Each test
 * installs an in-memory file system holding three picker images through texture_picker_files_t.
 * picker_cfg builds the config, and the local deserialize helper parses TOML text and hands it to
 * the picker, so errors come back as the picker reported them.
 */
#include "core/serializer_toml.h"
#include "graphics/graphics_test_support.h"
#include "graphics/image_fixtures.h"
#include "mesh/helpers/texture_picker.h"
#include "mesh_test_fixtures.h"

#include <gtest/gtest.h>

using mesh_test::log_capture_t;
using mesh_test::memory_filesystem_t;
using mesh_test::scoped_filesystem_t;

namespace {

// Images live under a folder of their own: the service caches textures by path for its whole
// life, and the suite shares one service.
class texture_picker_files_t {
public:
    // red is one RGBA pixel and blue two, so the loaded sizes tell the images apart; broken.png
    // holds plain text, so decoding it fails.
    texture_picker_files_t() {
        const uint8_t red[] = {255, 0, 0, 255};
        const uint8_t blue[] = {0, 0, 255, 255, 0, 0, 255, 255};
        fs.put("/assets/images/picker/default.png", image_fixtures::encode_png(1, 1, 4, red));
        fs.put("/assets/images/picker/blue.png", image_fixtures::encode_png(2, 1, 4, blue));
        fs.put("/assets/images/picker/broken.png", std::string("not an image"));
    }

    memory_filesystem_t fs;
    // Declared after fs, so it is built after the file system it installs and destroyed before it,
    // as members are destroyed in reverse order.
    scoped_filesystem_t installed{&fs};
    log_capture_t log;
};

// Folder, default image path and the record key under which a picker reads its image path; an
// empty default path means no default image.
texture_picker_cfg_t picker_cfg(const std::string& default_image) {
    return {path_utils::path_t("/assets/images/picker/"), path_utils::path_t(default_image), "bg-image-id"};
}

// The parse check does not stop the test; the picker's own result is returned so callers can
// compare error text.
std::expected<void, std::string> deserialize(texture_picker_t& picker, const std::string& toml) {
    auto record = serial::toml_parse_string(toml);
    EXPECT_TRUE(record.has_value());
    return picker.deserialize(**record);
}

}  // namespace

TEST_F(gpu, texture_picker_loads_its_default_image_as_srgb) {
    texture_picker_files_t files;
    texture_picker_t picker;
    // The mixed-case path comes back lower case in full_path.
    ASSERT_TRUE(picker.init(picker_cfg("/Assets/Images/Picker/Default.png")).has_value());
    ASSERT_NE(picker.texture, nullptr);
    EXPECT_EQ(picker.key, "bg-image-id");
    EXPECT_EQ(picker.path.full_path, "/assets/images/picker/default.png");
    EXPECT_EQ(picker.texture->texture_desc_.Format, DXGI_FORMAT_R8G8B8A8_UNORM_SRGB);
    EXPECT_EQ(picker.get_srv(), picker.texture->srv_.Get());
    EXPECT_NE(picker.get_srv(), nullptr);
    // With an sRGB format the stored bytes are the encoded ones, so the 1 x 1 red image reads back
    // as exactly these four bytes.
    EXPECT_EQ(read_texture(device_, context_, picker.texture->texture_.Get(), 4),
              (std::vector<uint8_t>{255, 0, 0, 255}));

    texture_picker_t without_default;
    // An empty default path is not an error: the picker just has no texture and no view.
    EXPECT_TRUE(without_default.init(picker_cfg("")).has_value());
    EXPECT_EQ(without_default.texture, nullptr);
    EXPECT_EQ(without_default.get_srv(), nullptr);
}

TEST_F(gpu, texture_picker_keeps_its_texture_when_the_record_names_none) {
    texture_picker_files_t files;
    texture_picker_t picker;
    ASSERT_TRUE(picker.init(picker_cfg("/assets/images/picker/default.png")).has_value());
    const auto default_texture = picker.texture;
    // A missing key, an empty string and a number each succeed and leave the default texture and
    // path in place.
    for (const char* record : {"other = 1\n", "bg-image-id = \"\"\n", "bg-image-id = 3\n"}) {
        EXPECT_TRUE(deserialize(picker, record).has_value()) << record;
        EXPECT_EQ(picker.texture, default_texture) << record;
        EXPECT_EQ(picker.path.full_path, "/assets/images/picker/default.png") << record;
    }

    ASSERT_TRUE(deserialize(picker, "bg-image-id = \"/assets/images/picker/blue.png\"\n").has_value());
    ASSERT_NE(picker.texture, nullptr);
    EXPECT_NE(picker.texture, default_texture);
    EXPECT_EQ(picker.path.full_path, "/assets/images/picker/blue.png");
    EXPECT_EQ(picker.texture->size_f(), float2(2, 1));
}

TEST_F(gpu, texture_picker_keeps_the_last_texture_when_an_image_fails_to_load) {
    texture_picker_files_t files;
    texture_picker_t picker;
    ASSERT_TRUE(picker.init(picker_cfg("/assets/images/picker/default.png")).has_value());
    const auto default_texture = picker.texture;
    const struct {
        const char* record;
        const char* error;
    } cases[] = {
        {"bg-image-id = \"/assets/images/picker/missing.png\"\n",
         "Unable to load image: /assets/images/picker/missing.png"},
        {"bg-image-id = \"/assets/images/picker/broken.png\"\n",
         "Unable to load image: /assets/images/picker/broken.png\nDecoder: unknown image type"},
    };
    // Each failing load reports why, while the texture and path stay at the default; a file that
    // exists but will not decode adds the decoder's line.
    for (const auto& c : cases) {
        auto result = deserialize(picker, c.record);
        ASSERT_FALSE(result.has_value()) << c.record;
        EXPECT_EQ(result.error(), c.error);
        EXPECT_EQ(picker.texture, default_texture);
        EXPECT_EQ(picker.path.full_path, "/assets/images/picker/default.png");
    }

    // A default that fails at init returns the error and leaves no texture and an empty path.
    texture_picker_t missing_default;
    auto result = missing_default.init(picker_cfg("/assets/images/picker/missing.png"));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "Unable to load image: /assets/images/picker/missing.png");
    EXPECT_EQ(missing_default.texture, nullptr);
    EXPECT_TRUE(missing_default.path.empty());
}
