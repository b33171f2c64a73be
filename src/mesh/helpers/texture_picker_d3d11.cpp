/*
 * Loads the picker's image as an sRGB texture through the global graphics object. The texture and
 * the path are kept only when that load succeeds.
 */
#include "mesh/helpers/texture_picker.h"

std::expected<void, std::string> texture_picker_t::init(const texture_picker_cfg_t& cfg) {
    key = cfg.key;
    // With no default image there is no texture until deserialize loads one, and get_srv returns
    // null.
    if (cfg.default_image.empty()) return {};
    return load(cfg.default_image);
}

std::expected<void, std::string> texture_picker_t::deserialize(const serial::value_t& record) {
    const path_utils::path_t image = record.get_path(key).value_or(path_utils::path_t());
    if (image.empty()) return {};
    return load(image);
}

std::expected<void, std::string> texture_picker_t::load(const path_utils::path_t& image) {
    load_texture_cfg_t cfg;
    cfg.path = image;
    cfg.srgb = true;
    auto loaded = g_graphics->load_texture(cfg);
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    texture = std::move(*loaded);
    path = image;
    return {};
}
