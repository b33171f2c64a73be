// Fuzz entry point of the glTF/GLB loader: any bytes load or fail with a message, never crash,
// hang or read outside the input; a loaded scene keeps the scene model's rules.

#include "mesh/meshlib2_gltf_loader.h"
#include "mesh_fuzz_checks.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    meshlib2::scene_loader_cfg_t cfg;
    cfg.path = path_utils::path_t("/assets/scenes/fuzz.glb");
    auto scene = meshlib2::load_gltf(cfg, std::string_view(reinterpret_cast<const char*>(data), size));
    if (scene)
        mesh_fuzz::check_scene(**scene);
    else
        mesh_fuzz::require(!scene.error().empty());
    return 0;
}
