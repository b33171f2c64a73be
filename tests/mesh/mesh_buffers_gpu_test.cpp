/*
 * Checks that create_mesh_buffers uploads the same bytes and indices that build_mesh_buffer_data
 * computes on the CPU, with the vertex buffer's stride, count, layout and immutable usage matching
 * what was asked for. Each buffer is read back from the device and trimmed to its data size before
 * comparing. A second test checks that the graphics layer's error for a mesh with no triangles
 * reaches the caller unchanged and is logged exactly once.
 */
#include "graphics/graphics_test_support.h"
#include "mesh/meshlib2_buffers.h"
#include "mesh/meshlib2_gpu.h"
#include "mesh_buffers_test_support.h"
#include "mesh_test_fixtures.h"

#include <gtest/gtest.h>

using namespace meshlib2;
using namespace mesh_test;

namespace {

// The bytes a buffer was made from; Direct3D rounds its width up, the rest is padding.
std::vector<uint8_t> read_back(graphics_t& graphics, ID3D11Buffer* buffer, size_t size) {
    // The readback can be longer than the data; if it is shorter, the expectation fails and every
    // byte read is kept, so the comparison below also fails.
    std::vector<uint8_t> bytes = read_buffer(graphics.get_device(), graphics.get_context(), buffer);
    EXPECT_GE(bytes.size(), size);
    bytes.resize(std::min(bytes.size(), size));
    return bytes;
}

}  // namespace

// For the cube, 24 merged vertices and 36 indices (12 triangles) are expected for both requests;
// only stride and layout differ.
TEST_F(gpu, mesh_buffers_hold_the_merged_vertices_and_their_indices) {
    const mesh_t cube = make_cube();
    const struct {
        int32_t bits;
        bool optimize;
        int32_t stride;
        std::vector<int> kinds;
    } cases[] = {
        {3, true, 24, {1, 5}},      // what the particle mesh asks for
        {7, false, 32, {1, 5, 9}},  // what the fluid asks for
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "bits " << c.bits << " optimize " << c.optimize);
        // create_mesh_buffers returns an expected-like value whose payload is dereferenced twice
        // to reach the mesh_buffers_t.
        auto buffers = create_mesh_buffers(cube, c.bits, c.optimize);
        ASSERT_TRUE(buffers.has_value()) << buffers.error();
        const mesh_buffers_t& b = **buffers;
        EXPECT_EQ(b.vertex_count, 24);
        EXPECT_EQ(b.stride, c.stride);
        EXPECT_EQ(b.index_count, 36);
        ASSERT_TRUE(b.vertex_buffer && b.vertex_buffer->buffer);
        ASSERT_TRUE(b.index_buffer && b.index_buffer->buffer);
        EXPECT_EQ(b.vertex_buffer->stride, c.stride);
        EXPECT_EQ(b.vertex_buffer->count, 24);
        EXPECT_EQ(b.vertex_buffer->layout, c.kinds);
        EXPECT_FALSE(b.vertex_buffer->dynamic);
        EXPECT_EQ(b.index_buffer->format, DXGI_FORMAT_R32_UINT);
        EXPECT_EQ(b.index_buffer->count, 36);
        // desc_of reads the buffer description, so usage is checked on the device object itself
        // and not only on the dynamic flag.
        EXPECT_EQ(desc_of(b.vertex_buffer->buffer.Get()).Usage, D3D11_USAGE_IMMUTABLE);

        const std::vector<uint8_t> vertices =
            read_back(*graphics_, b.vertex_buffer->buffer.Get(), size_t(b.vertex_count) * size_t(b.stride));
        const std::vector<uint8_t> index_bytes =
            read_back(*graphics_, b.index_buffer->buffer.Get(), size_t(b.index_count) * sizeof(uint32_t));
        // Copying through memcpy avoids reading a byte vector as uint32_t in place; a size that is
        // not a multiple of four drops its trailing bytes.
        std::vector<uint32_t> indices(index_bytes.size() / sizeof(uint32_t));
        std::memcpy(indices.data(), index_bytes.data(), indices.size() * sizeof(uint32_t));

        const auto expected = build_mesh_buffer_data(cube, c.bits, c.optimize);
        ASSERT_TRUE(expected.has_value());
        EXPECT_EQ(vertices, expected->vertices);
        EXPECT_EQ(indices, expected->indices);
        // The triangles are decoded back from the uploaded bytes, so the check covers what a draw
        // would actually read, not just the indices.
        const auto drawn = buffer_triangles(vertices.data(), 24, size_t(c.stride), indices.data(), indices.size());
        // Optimizing may reorder triangles, so only the sorted sets must match; without it the
        // mesh's own triangle order must come back exactly.
        if (c.optimize) {
            EXPECT_EQ(sorted(drawn), sorted(mesh_triangles(cube, c.bits)));
        } else {
            EXPECT_EQ(drawn, mesh_triangles(cube, c.bits));
        }
    }
}

TEST_F(gpu, a_mesh_without_triangles_returns_the_buffer_error_and_no_buffers) {
    mesh_t empty;
    empty.name = "empty";
    empty.attributes = mesh_attribute_position;
    log_capture_t log;  // the graphics layer logs the failed call
    // The empty mesh has no indices, so the buffer creation call fails inside the graphics layer.
    auto buffers = create_mesh_buffers(empty, mesh_attribute_position, true);
    ASSERT_FALSE(buffers.has_value());
    // The graphics layer's own error comes back unchanged: the message of the failed call it logged.
    ASSERT_FALSE(buffers.error().empty());
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_NE(log.lines()[0].message.find("Error calling: "), std::string::npos) << log.lines()[0].message;
    // The returned error must appear in the log line after "Err: ", which ties the logged failure
    // to the value handed back.
    EXPECT_NE(log.lines()[0].message.find("Err: " + buffers.error()), std::string::npos) << log.lines()[0].message;
}
