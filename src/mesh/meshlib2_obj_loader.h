#pragma once

// Wavefront OBJ text into the mesh library's scene model: one root mesh per OBJ shape, named after
// the shape, with each attribute value stored once per mesh and one vertex record per corner.
// Coordinates and corner order are taken as the file has them.

#include "mesh/meshlib2.h"

#include <string>

namespace meshlib2 {

scene_result_t load_obj(const scene_loader_cfg_t& cfg, const std::string& text);

}  // namespace meshlib2
