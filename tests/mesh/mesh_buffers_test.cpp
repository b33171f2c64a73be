/*
 * Tests the CPU side of mesh buffer building. They cover how attribute bits turn into a vertex
 * layout, how a requested but absent attribute is logged and dropped, how equal corners merge into
 * shared vertices, and how optimizing reorders vertices and indices for the vertex cache while
 * keeping the same triangles. Helpers decode triangles back out of the packed bytes, so each check
 * compares against mesh_triangles from the source mesh. The last test makes sure out-of-range
 * record data reads as zeros.
 */
#include "mesh/meshlib2_buffers.h"
#include "mesh/meshlib2_obj_loader.h"
#include "mesh_buffers_test_support.h"
#include "mesh_test_fixtures.h"

#include <gtest/gtest.h>
#include <meshoptimizer.h>

#include <random>

using namespace meshlib2;
using namespace mesh_test;

namespace {

mesh_buffer_data_t build_ok(const mesh_t& mesh, int32_t attributes, bool optimize) {
    auto data = build_mesh_buffer_data(mesh, attributes, optimize);
    EXPECT_TRUE(data.has_value()) << data.error();
    // On failure the expectation has already been recorded; an empty result lets the caller's
    // checks fail instead of crashing.
    return data ? std::move(*data) : mesh_buffer_data_t{};
}

std::vector<triangle_t> triangles_of(const mesh_buffer_data_t& data) {
    return buffer_triangles(data.vertices.data(), static_cast<size_t>(data.vertex_count),
                            static_cast<size_t>(data.layout.stride), data.indices.data(), data.indices.size());
}

// Every vertex is first used after all vertices with a smaller number.
bool vertices_in_first_use_order(const std::vector<uint32_t>& indices) {
    // next is the lowest vertex not yet seen; for {0, 1, 0, 2} it goes 1, 2, 2, 3 and the result
    // is true, while {0, 2} fails because 2 > 1.
    uint32_t next = 0;
    for (uint32_t index : indices) {
        if (index > next) return false;
        if (index == next) ++next;
    }
    return true;
}

// An n x n grid of quads in the xy plane, one record per corner, its triangles shuffled so that
// neighbouring triangles are far apart in the list.
mesh_t make_shuffled_grid(int n) {
    mesh_t mesh;
    mesh.name = "grid";
    mesh.attributes = mesh_attribute_position | mesh_attribute_normal;
    mesh.normals = {{0, 0, 1}};
    for (int y = 0; y <= n; ++y) {
        for (int x = 0; x <= n; ++x) mesh.positions.push_back({float(x), float(y), 0});
    }
    std::vector<std::array<int, 3>> triangles;
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            // a is the lower left corner, b its right neighbour, c the one above and d the
            // diagonal, so each quad splits along a–d.
            const int a = y * (n + 1) + x, b = a + 1, c = a + n + 1, d = c + 1;
            triangles.push_back({a, b, d});
            triangles.push_back({a, d, c});
        }
    }
    // A fixed seed gives the same shuffle on every run with one standard library, so the cache
    // comparison below is repeatable.
    std::mt19937 random(7);
    std::shuffle(triangles.begin(), triangles.end(), random);
    for (const auto& triangle : triangles) {
        for (int position : triangle) {
            // Every corner gets its own record with the single normal and no texcoord, so merging
            // must collapse the 6·n² records to (n+1)² vertices.
            mesh.indices.push_back(static_cast<uint32_t>(mesh.vertices.size()));
            mesh.vertices.push_back({position, 0, -1, -1});
        }
    }
    return mesh;
}

// From the cases, bit 1 adds a 12-byte element, bit 2 a 12-byte one and bit 4 an 8-byte one,
// always in the order 1, 5, 9; 12 + 12 + 8 = 32.
TEST(mesh_buffers, the_layout_keeps_position_normal_texcoord_order) {
    const struct {
        int32_t bits;
        int32_t stride;
        std::vector<int> kinds;
    } cases[] = {
        {3, 24, {1, 5}},       {7, 32, {1, 5, 9}}, {1, 12, {1}},
        {5, 20, {1, 9}},       {6, 20, {5, 9}},    {1 | 8, 12, {1}},  // vertex colours are never laid out
        {0xff, 32, {1, 5, 9}}, {8, 0, {}},
    };
    for (const auto& c : cases) {
        const vertex_layout_t layout = make_vertex_layout(c.bits);
        EXPECT_EQ(layout.stride, c.stride) << c.bits;
        EXPECT_EQ(layout.element_kinds, c.kinds) << c.bits;
    }
}

TEST(mesh_buffers, a_missing_attribute_is_logged_and_left_out) {
    mesh_t mesh = make_cube();
    mesh.attributes = mesh_attribute_position | mesh_attribute_normal;
    mesh.texcoords.clear();
    // With every texcoord index at -1 and no texcoord data, a request for bits 7 can only be
    // partly met.
    for (auto& record : mesh.vertices) record.texcoord = -1;

    log_capture_t log;
    // The missing attribute costs one INF line, and the layout falls back to the 24-byte {1, 5}
    // form without failing.
    const mesh_buffer_data_t data = build_ok(mesh, 7, false);
    EXPECT_EQ(log.lines().size(), 1u);
    EXPECT_TRUE(log.contains(logger::INF, "Mesh cube doesn't have all the requested vertex attributes."));
    EXPECT_EQ(data.layout.stride, 24);
    EXPECT_EQ(data.layout.element_kinds, (std::vector<int>{1, 5}));
    EXPECT_EQ(data.vertex_count, 24);

    // A fresh capture shows that asking only for attributes the mesh has logs nothing.
    log_capture_t quiet;
    build_ok(mesh, 3, false);
    EXPECT_TRUE(quiet.lines().empty());
}

TEST(mesh_buffers, a_request_that_leaves_no_attribute_fails) {
    mesh_t mesh = make_cube();
    log_capture_t log;
    // Colours are never laid out, so asking only for them leaves an empty layout; that is an
    // error, not a log line.
    auto data = build_mesh_buffer_data(mesh, mesh_attribute_color, false);
    ASSERT_FALSE(data.has_value());
    EXPECT_EQ(data.error(), "Mesh cube has none of the requested vertex attributes.");
}

TEST(mesh_buffers, equal_corners_merge_and_the_triangles_stay_the_same) {
    const mesh_t cube = make_cube();
    const struct {
        int32_t bits;
        bool optimize;
        int32_t vertices;
    } cases[] = {
        {7, false, 24}, {7, true, 24}, {3, false, 24},
        {3, true, 24},  {1, false, 8}, {1, true, 8},  // positions alone: the eight cube corners
    };
    // With positions alone, faces that share a corner position become one vertex, so 24 records
    // drop to the 8 cube corners.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "bits " << c.bits << " optimize " << c.optimize);
        const mesh_buffer_data_t data = build_ok(cube, c.bits, c.optimize);
        EXPECT_EQ(data.vertex_count, c.vertices);
        EXPECT_EQ(data.vertices.size(), size_t(c.vertices) * size_t(data.layout.stride));
        EXPECT_EQ(data.indices.size(), 36u);
        EXPECT_EQ(sorted(triangles_of(data)), sorted(mesh_triangles(cube, c.bits)));
        // Both orders number vertices by first use, so the optimized and plain outputs share this
        // rule.
        EXPECT_TRUE(vertices_in_first_use_order(data.indices));
    }
}

TEST(mesh_buffers, without_optimizing_vertices_and_triangles_keep_the_mesh_order) {
    const mesh_t cube = make_cube();
    const mesh_buffer_data_t data = build_ok(cube, 7, false);
    EXPECT_EQ(triangles_of(data), mesh_triangles(cube, 7));
    // The first face's quad comes out as triangles 0 1 2 and 0 2 3, which shows records keep their
    // indices when nothing merges.
    EXPECT_EQ(std::vector<uint32_t>(data.indices.begin(), data.indices.begin() + 6),
              (std::vector<uint32_t>{0, 1, 2, 0, 2, 3}));
    corner_bytes_t first_corner;
    append_value(first_corner, cube.positions[0]);
    append_value(first_corner, cube.normals[0]);
    append_value(first_corner, cube.texcoords[0]);
    // The first vertex packs the position, normal and texcoord back to back, giving 12 + 12 + 8 =
    // 32 bytes, the full stride for bits 7.
    EXPECT_EQ(corner_bytes_t(data.vertices.begin(), data.vertices.begin() + 32), first_corner);
}

TEST(mesh_buffers, optimizing_reorders_for_the_vertex_cache_and_keeps_the_triangles) {
    const mesh_t grid = make_shuffled_grid(16);
    const mesh_buffer_data_t plain = build_ok(grid, 3, false);
    const mesh_buffer_data_t optimized = build_ok(grid, 3, true);
    // 16 × 16 quads share 17 × 17 grid points, and both builds must merge down to them.
    EXPECT_EQ(optimized.vertex_count, 17 * 17);
    EXPECT_EQ(plain.vertex_count, 17 * 17);
    EXPECT_EQ(sorted(triangles_of(optimized)), sorted(mesh_triangles(grid, 3)));
    EXPECT_TRUE(vertices_in_first_use_order(optimized.indices));

    // The ACMR here uses a 16-entry cache with no warp or primitive group limits.
    const auto acmr = [](const mesh_buffer_data_t& data) {
        return meshopt_analyzeVertexCache(data.indices.data(), data.indices.size(), size_t(data.vertex_count), 16, 0, 0)
            .acmr;
    };
    // Optimizing must cut cache misses by at least a fifth compared with the shuffled order.
    EXPECT_LT(acmr(optimized), 0.8f * acmr(plain));
}

TEST(mesh_buffers, an_obj_mesh_with_a_record_per_corner_still_merges) {
    scene_loader_cfg_t cfg;
    cfg.path = path_utils::path_t("/quad.obj");
    cfg.vertex_colors = false;
    // The four-corner face is split into two triangles, and the loader gives each of its six
    // corners its own record.
    auto scene = load_obj(cfg, "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nvn 0 0 1\nf 1//1 2//1 3//1 4//1\n");
    ASSERT_TRUE(scene.has_value()) << scene.error();
    const mesh_t& quad = *(*scene)->meshes.at(0);
    ASSERT_EQ(quad.indices, (std::vector<uint32_t>{0, 1, 2, 3, 4, 5}));
    const mesh_buffer_data_t data = build_ok(quad, 3, true);
    // With a position and the same normal at every corner, the six records merge to the four quad
    // corners.
    EXPECT_EQ(data.vertex_count, 4);
    EXPECT_EQ(sorted(triangles_of(data)), sorted(mesh_triangles(quad, 3)));
}

// A record without an attribute its mesh claims, an index past the records and a stray tail
// index come only from a broken file; they must read zeros, not memory past the arrays.
TEST(mesh_buffers, records_that_point_nowhere_read_zeros) {
    mesh_t mesh;
    mesh.name = "broken";
    mesh.attributes = mesh_attribute_position | mesh_attribute_normal;
    mesh.positions = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
    mesh.normals = {{0, 0, 1}};
    // Record 1 has no normal although the mesh claims normals, and record 2 points at normal 5
    // when only one exists.
    mesh.vertices = {{0, 0, -1, -1}, {1, -1, -1, -1}, {2, 5, -1, -1}};
    // Index 9 is past the three records, and the fifth index is a tail that makes no full
    // triangle.
    mesh.indices = {0, 1, 2, 9, 0};
    for (bool optimize : {false, true}) {
        const mesh_buffer_data_t data = build_ok(mesh, 3, optimize);
        ASSERT_EQ(data.indices.size(), 5u);
        // Records 0, 1 and 2 stay distinct, and the all-zero vertex from index 9 makes a fourth.
        ASSERT_EQ(data.vertex_count, 4);  // the index past the records reads as an all-zero vertex
        std::vector<float> values(data.vertices.size() / sizeof(float));
        std::memcpy(values.data(), data.vertices.data(), data.vertices.size());
        // The stride is 24 bytes, or 6 floats, so vertex k starts at float k·6; the second index
        // points at record 1.
        const uint32_t second = data.indices[1];
        EXPECT_EQ(std::vector<float>(values.begin() + second * 6, values.begin() + second * 6 + 6),
                  (std::vector<float>{4, 5, 6, 0, 0, 0}));
        // The tail index still points at record 0, whose position is 1, 2, 3.
        EXPECT_EQ(std::vector<float>(values.begin() + data.indices[4] * 6, values.begin() + data.indices[4] * 6 + 3),
                  (std::vector<float>{1, 2, 3}));
    }
}

}  // namespace
