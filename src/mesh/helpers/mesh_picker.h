#pragma once

// Lets an operator's project record choose a scene, and optionally one mesh of it by name. The
// picker loads through a scene loader of its own; a failed load leaves the picker as it was.

#include "core/path_utils.h"
#include "core/serializer_aux.h"
#include "mesh/meshlib2.h"

#include <expected>
#include <memory>
#include <string>

struct mesh_picker_cfg_t {
    path_utils::path_t directory;  // folder scenes are chosen from, e.g. "/assets/scenes/"
    std::string key;               // the picker's table in the operator's record
    bool pick_mesh = false;
};

struct mesh_picker_t {
    std::expected<void, std::string> init(const mesh_picker_cfg_t& cfg);
    // Reads {"scene-path", "curr-mesh"} under `key`. An empty or missing scene path changes
    // nothing; a mesh name the scene lacks is logged, not an error.
    std::expected<void, std::string> deserialize(const serial::value_t& record);
    bool has_scene() const { return scene != nullptr; }

    meshlib2::scene_loader_t loader;
    std::shared_ptr<meshlib2::scene_t> scene;
    std::shared_ptr<meshlib2::mesh_t> mesh;  // shares ownership with scene->meshes
    path_utils::path_t scene_path;
    path_utils::path_t directory;
    std::string key;
    bool pick_mesh = false;
};
