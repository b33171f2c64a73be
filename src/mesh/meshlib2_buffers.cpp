#include "mesh/meshlib2_buffers.h"

#include "core/logger.h"

#include <meshoptimizer.h>

#include <cstring>

namespace meshlib2 {
namespace {

constexpr int32_t laid_out_attributes = mesh_attribute_position | mesh_attribute_normal | mesh_attribute_texcoord;

// Zero for a record index outside the array (a corner without the attribute is -1), so a mesh
// whose records disagree with its attribute bits cannot make the stream read out of bounds.
template <typename T>
T value_at(const std::vector<T>& values, int64_t index) {
    return (index >= 0 && static_cast<uint64_t>(index) < values.size()) ? values[static_cast<size_t>(index)] : T{};
}

template <typename T>
uint8_t* put(uint8_t* out, const T& value) {
    std::memcpy(out, &value, sizeof(T));
    return out + sizeof(T);
}

// One vertex per entry of `indices`, in order, before any merging.
std::vector<uint8_t> write_corner_stream(const mesh_t& mesh, const vertex_layout_t& layout) {
    std::vector<uint8_t> stream(mesh.indices.size() * static_cast<size_t>(layout.stride));
    uint8_t* out = stream.data();
    for (uint32_t index : mesh.indices) {
        const mesh_vertex_t record = value_at(mesh.vertices, index);
        if (layout.attributes & mesh_attribute_position) out = put(out, value_at(mesh.positions, record.position));
        if (layout.attributes & mesh_attribute_normal) out = put(out, value_at(mesh.normals, record.normal));
        if (layout.attributes & mesh_attribute_texcoord) out = put(out, value_at(mesh.texcoords, record.texcoord));
    }
    return stream;
}

// Both orderings work on whole triangles only; a list with a stray tail (only a broken file has
// one) keeps its plain order rather than lose or misplace the tail.
void optimize_order(mesh_buffer_data_t& data) {
    if (data.indices.size() % 3 != 0) return;
    const size_t stride = static_cast<size_t>(data.layout.stride);
    const size_t count = static_cast<size_t>(data.vertex_count);
    meshopt_optimizeVertexCache(data.indices.data(), data.indices.data(), data.indices.size(), count);
    meshopt_optimizeVertexFetch(data.vertices.data(), data.indices.data(), data.indices.size(), data.vertices.data(),
                                count, stride);
}

}  // namespace

vertex_layout_t make_vertex_layout(int32_t attributes) {
    static constexpr struct {
        int32_t bit;
        int32_t bytes;
        int kind;
    } order[] = {
        {mesh_attribute_position, 12, element_kind_position},
        {mesh_attribute_normal, 12, element_kind_normal},
        {mesh_attribute_texcoord, 8, element_kind_texcoord},
    };
    vertex_layout_t layout;
    for (const auto& entry : order) {
        if (!(attributes & entry.bit)) continue;
        layout.attributes |= entry.bit;
        layout.stride += entry.bytes;
        layout.element_kinds.push_back(entry.kind);
    }
    return layout;
}

std::expected<mesh_buffer_data_t, std::string> build_mesh_buffer_data(const mesh_t& mesh, int32_t attributes,
                                                                      bool optimize) {
    if ((attributes & mesh.attributes) != attributes) {
        LOG_INF("Mesh {} doesn't have all the requested vertex attributes.", mesh.name);
    }
    mesh_buffer_data_t data;
    data.layout = make_vertex_layout(attributes & mesh.attributes & laid_out_attributes);
    // No caller asks for this; a zero-byte vertex cannot be drawn or merged.
    if (data.layout.stride == 0) {
        return std::unexpected(fmt::format("Mesh {} has none of the requested vertex attributes.", mesh.name));
    }

    const size_t corners = mesh.indices.size();
    const size_t stride = static_cast<size_t>(data.layout.stride);
    const std::vector<uint8_t> stream = write_corner_stream(mesh, data.layout);

    // Without an index list the remap table is the index list itself: corner k becomes vertex remap[k].
    data.indices.resize(corners);
    const size_t unique =
        meshopt_generateVertexRemap(data.indices.data(), nullptr, corners, stream.data(), corners, stride);
    data.vertex_count = static_cast<int32_t>(unique);
    data.vertices.resize(unique * stride);
    meshopt_remapVertexBuffer(data.vertices.data(), stream.data(), corners, stride, data.indices.data());

    if (optimize) optimize_order(data);
    return data;
}

}  // namespace meshlib2
