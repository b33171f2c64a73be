/*
 * Stores the picker's settings and, from a record, loads the named scene through the picker's own
 * loader, then looks up a mesh in it by name.
 */
#include "mesh/helpers/mesh_picker.h"

#include "core/logger.h"

std::expected<void, std::string> mesh_picker_t::init(const mesh_picker_cfg_t& cfg) {
    directory = cfg.directory;
    key = cfg.key;
    pick_mesh = cfg.pick_mesh;
    return {};
}

std::expected<void, std::string> mesh_picker_t::deserialize(const serial::value_t& record) {
    const serial::value_t* table = record.get_object(key);
    const path_utils::path_t path(table->get_string("scene-path", ""));
    if (path.empty()) return {};

    // Loads with meshes, lights, cameras, vertex colors and a file watch all enabled. On failure,
    // scene, scene_path and mesh keep their previous values.
    auto loaded = loader.load_scene({path, true, true, true, true, true});
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    scene = *loaded;
    scene_path = path;
    // A mesh of the previous scene must not outlive the switch to a scene without that name.
    mesh.reset();

    if (pick_mesh) {
        const std::string name = table->get_string("curr-mesh", "");
        if (!name.empty()) {
            // The first mesh with a matching name wins. An empty name skips the search, so mesh
            // stays null and the log line below is written.
            for (const auto& candidate : scene->meshes) {
                if (candidate->name == name) {
                    mesh = candidate;
                    break;
                }
            }
        }
        if (!mesh) LOG_INF("Unable to find mesh: {} when loading scene: {}", name, scene_path);
    }
    return {};
}
