/*
 * Builds the CPU-side vertex and index data for a mesh, then uploads it as one vertex buffer and
 * one 32-bit index buffer on g_graphics. The first failure is returned as its error text. On
 * success, the returned object owns both buffers.
 */
#include "mesh/meshlib2_gpu.h"

#include "mesh/meshlib2_buffers.h"

namespace meshlib2 {

std::expected<std::unique_ptr<mesh_buffers_t>, std::string> create_mesh_buffers(const mesh_t& mesh, int32_t attributes,
                                                                                bool optimize) {
    auto data = build_mesh_buffer_data(mesh, attributes, optimize);
    // Nothing has been created on the GPU yet, so a layout or data error returns without any
    // buffers to release.
    if (!data) return std::unexpected(std::move(data.error()));

    vertex_buffer_cfg_t vertex_cfg;
    vertex_cfg.count = data->vertex_count;
    vertex_cfg.stride = data->layout.stride;
    vertex_cfg.layout = data->layout.element_kinds;
    vertex_cfg.data = data->vertices.data();
    auto vertex_buffer = g_graphics->create_vertex_buffer(vertex_cfg);
    if (!vertex_buffer) return std::unexpected(std::move(vertex_buffer.error()));

    index_buffer_cfg_t index_cfg;
    index_cfg.count = static_cast<int>(data->indices.size());
    index_cfg.data = data->indices.data();
    index_cfg.format = DXGI_FORMAT_R32_UINT;
    auto index_buffer = g_graphics->create_index_buffer_cfg(index_cfg);
    // If this fails, the vertex buffer made above is still held only by its local result and is
    // freed on return.
    if (!index_buffer) return std::unexpected(std::move(index_buffer.error()));

    auto buffers = std::make_unique<mesh_buffers_t>();
    buffers->vertex_count = data->vertex_count;
    buffers->stride = data->layout.stride;
    buffers->vertex_buffer = std::move(*vertex_buffer);
    // Taken from the count passed to the index buffer, so it always matches what was uploaded.
    buffers->index_count = index_cfg.count;
    buffers->index_buffer = std::move(*index_buffer);
    return buffers;
}

}  // namespace meshlib2
