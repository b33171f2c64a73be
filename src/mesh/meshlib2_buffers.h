#pragma once

// The CPU half of a mesh's GPU buffers: one interleaved vertex array with identical vertices
// merged, and the 32-bit triangle-list indices into it. Platform-free, so the merging and ordering
// can be checked without a device; meshlib2_gpu.h uploads the result.

#include "mesh/meshlib2.h"

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace meshlib2 {

// Input element kinds of the graphics layer's vertex layouts (vertex_attribute_kind_t).
inline constexpr int element_kind_position = 1;  // POSITION, R32G32B32_FLOAT
inline constexpr int element_kind_normal = 5;    // NORMAL, R32G32B32_FLOAT
inline constexpr int element_kind_texcoord = 9;  // TEXCOORD, R32G32_FLOAT

// Which of the requested attribute bits end up in the vertex layout, with their element kinds
// and the stride. Only position, normal and texture coordinate are laid out, in that order.
struct vertex_layout_t {
    int32_t attributes = 0;
    int32_t stride = 0;
    std::vector<int> element_kinds;
};

vertex_layout_t make_vertex_layout(int32_t attributes);

struct mesh_buffer_data_t {
    vertex_layout_t layout;
    int32_t vertex_count = 0;
    std::vector<uint8_t> vertices;  // vertex_count x layout.stride bytes
    std::vector<uint32_t> indices;  // as many as the mesh has, three per triangle
};

// Lays out the attributes that are both requested and in the mesh's `attributes` (a request for
// one the mesh lacks is logged, not an error), merges corners whose laid-out bytes are equal and,
// with `optimize`, orders triangles for the post-transform cache and vertices by first use.
// Without `optimize` vertices keep the order of their first corner and triangles the mesh order.
// A corner whose record points nowhere reads zeros. Fails only when no attribute is left.
std::expected<mesh_buffer_data_t, std::string> build_mesh_buffer_data(const mesh_t& mesh, int32_t attributes,
                                                                      bool optimize);

}  // namespace meshlib2
