#pragma once

// The binary scene cache: one zstd frame that holds a FlatBuffers buffer of the schema in
// meshlib2_scene_cache.fbs. Lights, cameras and meshes are read with their names, transforms and
// links; the cache's camera values and animations are not used (a cached scene keeps the default
// camera values and has no animations).

#include "mesh/meshlib2.h"

#include <cstdint>
#include <span>

namespace meshlib2 {

// `cfg.path` is the scene's own path, the one the messages name.
scene_result_t load_scene_cache(const scene_loader_cfg_t& cfg, std::span<const uint8_t> bytes);

}  // namespace meshlib2
