#pragma once

// A mesh turned into GPU buffers for indexed triangle-list drawing. Windows only (Direct3D).

#include "graphics/graphics.h"
#include "mesh/meshlib2.h"

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

namespace meshlib2 {

struct mesh_buffers_t {
    int32_t vertex_count = 0;  // distinct vertices
    int32_t stride = 0;
    std::unique_ptr<vertex_buffer_t> vertex_buffer;
    int32_t index_count = 0;                       // the mesh's index count
    std::unique_ptr<index_buffer_t> index_buffer;  // R32_UINT
};

// Attribute bits as in mesh_t::attributes; see build_mesh_buffer_data for what is laid out. The
// buffers are immutable and made on g_graphics; its error text is returned unchanged.
std::expected<std::unique_ptr<mesh_buffers_t>, std::string> create_mesh_buffers(const mesh_t& mesh, int32_t attributes,
                                                                                bool optimize);

}  // namespace meshlib2
