// Fuzz entry point of the OBJ loader, with and without vertex colours (chosen by the input's
// first byte): any text loads or fails with a message, never crashes or hangs; a loaded scene
// keeps the scene model's rules.

#include "mesh/meshlib2_obj_loader.h"
#include "mesh_fuzz_checks.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    meshlib2::scene_loader_cfg_t cfg;
    cfg.path = path_utils::path_t("/assets/scenes/fuzz.obj");
    cfg.vertex_colors = size > 0 && (data[0] & 1);
    auto scene = meshlib2::load_obj(cfg, std::string(reinterpret_cast<const char*>(data), size));
    if (scene)
        mesh_fuzz::check_scene(**scene);
    else
        mesh_fuzz::require(!scene.error().empty());
    return 0;
}
