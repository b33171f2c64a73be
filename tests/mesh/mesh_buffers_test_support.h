#pragma once

// Meshes for the mesh-buffer tests and a way to compare what buffers describe with what the mesh
// describes: the triangles as sequences of laid-out corner bytes.

#include "mesh/meshlib2.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

namespace mesh_test {

// A unit cube with one record per corner (36), per-face normals and face texture coordinates:
// corners of a face share position, normal and texture coordinate with the other triangle of the
// face, never with another face.
inline meshlib2::mesh_t make_cube() {
    meshlib2::mesh_t mesh;
    mesh.name = "cube";
    mesh.attributes =
        meshlib2::mesh_attribute_position | meshlib2::mesh_attribute_normal | meshlib2::mesh_attribute_texcoord;
    for (int i = 0; i < 8; ++i) mesh.positions.push_back({float(i & 1), float((i >> 1) & 1), float((i >> 2) & 1)});
    mesh.normals = {{-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}};
    mesh.texcoords = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    const int faces[6][4] = {{0, 4, 6, 2}, {1, 3, 7, 5}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 2, 3, 1}, {4, 5, 7, 6}};
    for (int face = 0; face < 6; ++face) {
        for (int corner : {0, 1, 2, 0, 2, 3}) {
            mesh.indices.push_back(static_cast<uint32_t>(mesh.vertices.size()));
            mesh.vertices.push_back({faces[face][corner], face, corner, -1});
        }
    }
    return mesh;
}

using corner_bytes_t = std::vector<uint8_t>;
using triangle_t = std::array<corner_bytes_t, 3>;

template <typename T>
void append_value(corner_bytes_t& out, const T& value) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(&value);
    out.insert(out.end(), bytes, bytes + sizeof(T));
}

// A triangle starting at its smallest corner: the same triangle with the same winding compares
// equal whichever corner a reordering put first.
inline triangle_t canonical(triangle_t t) {
    const auto first = std::min_element(t.begin(), t.end()) - t.begin();
    std::rotate(t.begin(), t.begin() + first, t.end());
    return t;
}

// The mesh's triangles, each corner written as the layout of `attributes` would hold it.
inline std::vector<triangle_t> mesh_triangles(const meshlib2::mesh_t& mesh, int32_t attributes) {
    std::vector<triangle_t> out;
    for (size_t k = 0; k + 2 < mesh.indices.size(); k += 3) {
        triangle_t triangle;
        for (size_t c = 0; c < 3; ++c) {
            const meshlib2::mesh_vertex_t& r = mesh.vertices.at(mesh.indices[k + c]);
            if (attributes & meshlib2::mesh_attribute_position)
                append_value(triangle[c], mesh.positions.at(r.position));
            if (attributes & meshlib2::mesh_attribute_normal) append_value(triangle[c], mesh.normals.at(r.normal));
            if (attributes & meshlib2::mesh_attribute_texcoord)
                append_value(triangle[c], mesh.texcoords.at(r.texcoord));
        }
        out.push_back(canonical(triangle));
    }
    return out;
}

// The triangles an index list draws from interleaved vertices of `stride` bytes.
inline std::vector<triangle_t> buffer_triangles(const uint8_t* vertices, size_t vertex_count, size_t stride,
                                                const uint32_t* indices, size_t index_count) {
    std::vector<triangle_t> out;
    for (size_t k = 0; k + 2 < index_count; k += 3) {
        triangle_t triangle;
        for (size_t c = 0; c < 3; ++c) {
            const uint32_t v = indices[k + c];
            if (v >= vertex_count) return {};  // an index past the vertices describes nothing
            triangle[c].assign(vertices + v * stride, vertices + (v + 1) * stride);
        }
        out.push_back(canonical(triangle));
    }
    return out;
}

inline std::vector<triangle_t> sorted(std::vector<triangle_t> triangles) {
    std::sort(triangles.begin(), triangles.end());
    return triangles;
}

}  // namespace mesh_test
