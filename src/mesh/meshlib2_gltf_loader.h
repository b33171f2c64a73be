#pragma once

// glTF 2.0 scenes, JSON (.gltf) or binary (.glb), into the mesh library's scene model.
//
// Only embedded buffers are read (the GLB binary chunk and "data:" URIs); a file that names an
// external buffer fails with the buffer error. Positions, normals, translations and rotations are
// turned from glTF's right-handed frame into the engine's left-handed one by negating z (and w
// of rotations), triangles are stored with the opposite winding; a node's matrix is taken as
// stored, as scene caches made from such files rely on.

#include "mesh/meshlib2.h"

#include <string_view>

namespace meshlib2 {

scene_result_t load_gltf(const scene_loader_cfg_t& cfg, std::string_view file);

// Unnamed cameras are named by formatting this text with a number; the main-loop operator names
// its cameras the same way.
const char* camera_name_format();

}  // namespace meshlib2
