#pragma once

// Lets an operator's project record choose an image by its asset path, with a default image used
// until the record names another. A failed load leaves the picker as it was. Windows only (it
// holds a Direct3D texture); main thread only, as image loading is.

#include "core/path_utils.h"
#include "core/serializer_aux.h"
#include "graphics/graphics.h"

#include <expected>
#include <memory>
#include <string>

struct texture_picker_cfg_t {
    path_utils::path_t directory;      // folder images are chosen from, e.g. "/assets/images/backgrounds/"
    path_utils::path_t default_image;  // loaded by init; empty for none
    std::string key;                   // member of the operator's record that holds the image path
};

struct texture_picker_t {
    std::expected<void, std::string> init(const texture_picker_cfg_t& cfg);
    // An empty or missing path under `key` keeps the current texture.
    std::expected<void, std::string> deserialize(const serial::value_t& record);
    std::expected<void, std::string> load(const path_utils::path_t& image);
    // Null until a texture has loaded.
    ID3D11ShaderResourceView* get_srv() const { return texture ? texture->srv_.Get() : nullptr; }

    std::shared_ptr<texture2d_t> texture;
    path_utils::path_t path;
    std::string key;
};
