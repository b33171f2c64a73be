// Fuzz entry point of the binary scene cache. The first byte chooses what the rest is: a whole
// cache file (odd), or the FlatBuffers content that the harness wraps in a stored zstd frame
// (even), so that mutations reach the buffer checks as well as the decompressor.

#include "mesh/meshlib2_scene_cache.h"
#include "mesh/zstd_stored_frame.h"
#include "mesh_fuzz_checks.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    meshlib2::scene_loader_cfg_t cfg;
    cfg.path = path_utils::path_t("/assets/scenes/fuzz.glb");
    const bool whole_file = data[0] & 1;
    std::vector<uint8_t> bytes =
        whole_file ? std::vector<uint8_t>(data + 1, data + size) : mesh_test::zstd_stored_frame(data + 1, size - 1);
    auto scene = meshlib2::load_scene_cache(cfg, bytes);
    if (scene)
        mesh_fuzz::check_scene(**scene);
    else
        mesh_fuzz::require(!scene.error().empty());
    return 0;
}
