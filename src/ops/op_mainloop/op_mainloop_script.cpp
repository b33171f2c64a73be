// Camera scripts of the main loop. The Lua environment they run in is not part of this build yet:
// a project that names a camera script does not load.

#include "ops/op_mainloop/op_mainloop.h"

#include <fmt/format.h>

struct op_mainloop_t::camera_script_t {
    std::vector<std::string> camera_names;
    bool enabled = false;
};

std::expected<void, std::string> op_mainloop_t::load_camera_script(const path_utils::path_t& path) {
    return std::unexpected(fmt::format("Camera scripts are not supported by this build: {}", path.str()));
}

void op_mainloop_t::apply_script_camera(op_frame_ctx_t&) {}

std::vector<std::string> op_mainloop_t::script_camera_names() const {
    return camera_script ? camera_script->camera_names : std::vector<std::string>{};
}
