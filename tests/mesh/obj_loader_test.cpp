/*
 * Tests load_obj on OBJ text held in memory under a fixed mixed-case path. They cover the
 * per-object mesh records it builds, how quads split, how equal values are shared, how vertex
 * colours are packed, the single warning for files that yield no meshes, and which inputs fail the
 * whole load with which error prefix. The expected attribute masks combine as bits: positions
 * alone give 1, with normals 3, with texture coordinates 5, all three 7, and positions with
 * colours 9.
 */
#include "mesh/meshlib2_obj_loader.h"
#include "mesh_test_fixtures.h"

#include <gtest/gtest.h>

using namespace meshlib2;

namespace {

scene_loader_cfg_t config(bool vertex_colors = false) {
    scene_loader_cfg_t cfg;
    // Error and warning messages show this path lowercased, as the path's full_path holds it.
    cfg.path = path_utils::path_t("/assets/scenes/Shapes.OBJ");
    cfg.vertex_colors = vertex_colors;
    return cfg;
}

std::shared_ptr<scene_t> load_ok(const std::string& text, bool vertex_colors = false) {
    auto scene = load_obj(config(vertex_colors), text);
    EXPECT_TRUE(scene.has_value()) << scene.error();
    // A failed load falls back to an empty scene, so the test body can go on past the reported
    // failure without a null scene.
    return scene ? *scene : std::make_shared<scene_t>();
}

TEST(obj_loader, corners_keep_file_order_and_values) {
    auto scene = load_ok(
        "o tri\n"
        "v 1 2 3\nv 4 5 6\nv 7 8 9\n"
        "vt 0.5 0.25\nvn 0 0 1\n"
        "f 3/1/1 1/1/1 2/1/1\n");
    ASSERT_EQ(scene->meshes.size(), 1u);
    const mesh_t& mesh = *scene->meshes[0];
    EXPECT_EQ(mesh.name, "tri");
    EXPECT_EQ(mesh.attributes, 7);
    // Positions follow their first use by the face, 3 then 1 then 2, not the order of the v lines.
    EXPECT_EQ(mesh.positions, (std::vector<float3>{{7, 8, 9}, {1, 2, 3}, {4, 5, 6}}));
    EXPECT_EQ(mesh.normals, (std::vector<float3>{{0, 0, 1}}));
    EXPECT_EQ(mesh.texcoords, (std::vector<float2>{{0.5f, 0.25f}}));
    EXPECT_EQ(mesh.indices, (std::vector<uint32_t>{0, 1, 2}));
    // The second corner is file vertex 1, stored at position 1, with normal and texture coordinate
    // 0; the last field is -1, as in loads without colours.
    EXPECT_EQ(mesh.vertices[1], (mesh_vertex_t{1, 0, 0, -1}));
    EXPECT_EQ(mesh.parent, nullptr);
    EXPECT_EQ(mesh.local, float4x4::identity());
    EXPECT_TRUE(scene->cameras.empty() && scene->lights.empty() && scene->animations.empty());
}

TEST(obj_loader, a_quad_splits_into_two_triangles_with_a_record_per_corner) {
    auto scene = load_ok("v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nvt 0 0\nf 1/1 2/1 3/1 4/1\n");
    const mesh_t& mesh = *scene->meshes.at(0);
    EXPECT_EQ(mesh.attributes, 5);
    EXPECT_EQ(mesh.vertices.size(), 6u);
    EXPECT_EQ(mesh.indices, (std::vector<uint32_t>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(mesh.positions.size(), 4u);  // shared corners share their value
    EXPECT_EQ(mesh.texcoords.size(), 1u);
    // Equal diagonals: the parser cuts along 1-3.
    const float3 expected[] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(mesh.get_position(i), expected[i]) << i;
}

TEST(obj_loader, equal_values_are_stored_once_per_mesh) {
    // Three "v" lines, two of them equal (0 and -0 count as equal), used by six corners.
    auto scene = load_ok("v 0 0 0\nv 1 0 0\nv -0 0 0\nvt 0 0\nvt 0 0\nf 1/1 2/1 3/2\nf 3/2 2/2 1/1\n");
    const mesh_t& mesh = *scene->meshes.at(0);
    EXPECT_EQ(mesh.positions.size(), 2u);
    EXPECT_EQ(mesh.texcoords.size(), 1u);
    EXPECT_EQ(mesh.vertices.size(), 6u);
    // Corner 0 (v 1, vt 1) and corner 2 (v 3, vt 2) refer to equal values once they are
    // deduplicated, so their records match.
    EXPECT_EQ(mesh.vertices[0], mesh.vertices[2]);
}

TEST(obj_loader, vertex_colours_are_packed_clamped_and_truncated) {
    const std::string text = "v 0 0 0 1.2 0.5 0\nv 1 0 0 0 0 1\nv 0 1 0 1.2 0.5 0\nf 1 2 3\n";
    auto coloured = load_ok(text, true);
    const mesh_t& mesh = *coloured->meshes.at(0);
    EXPECT_EQ(mesh.attributes, 9);
    // 1.2 clamps to a full 0xFF and 0.5 truncates to 0x7F; the third v line repeats the first
    // colour, so two colours remain and corner 2 points at index 0.
    EXPECT_EQ(mesh.colors, (std::vector<uint32_t>{0xFF7F00, 0x0000FF}));
    EXPECT_EQ(mesh.vertices[2].color, 0);
    auto plain = load_ok(text, false);
    EXPECT_EQ(plain->meshes.at(0)->attributes, 1);
    EXPECT_TRUE(plain->meshes.at(0)->colors.empty());
    // With colours off, the colour columns are dropped and each record holds -1.
    EXPECT_EQ(plain->meshes.at(0)->vertices[0].color, -1);
}

TEST(obj_loader, without_colours_in_the_file_the_parser_supplies_white) {
    auto scene = load_ok("v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n", true);
    EXPECT_EQ(scene->meshes.at(0)->colors, (std::vector<uint32_t>{0xFFFFFF}));
}

TEST(obj_loader, each_object_becomes_a_root_mesh) {
    auto scene = load_ok(
        "v 0 0 0\nv 1 0 0\nv 0 1 0\nvn 0 1 0\n"
        "o first\nf 1//1 2//1 3//1\n"
        "o second\nf -3 -2 -1\n");
    ASSERT_EQ(scene->meshes.size(), 2u);
    EXPECT_EQ(scene->nodes.size(), 2u);
    EXPECT_EQ(scene->meshes[0]->name, "first");
    EXPECT_EQ(scene->meshes[0]->attributes, 3);
    EXPECT_EQ(scene->meshes[1]->name, "second");
    EXPECT_EQ(scene->meshes[1]->attributes, 1);
    EXPECT_EQ(scene->meshes[1]->positions.size(), 3u);  // values are per mesh
}

// The parser rejects joint ids it cannot convert; the loader never uses skin weights, so their
// lines must not matter at all.
TEST(obj_loader, skin_weight_lines_are_ignored) {
    // A joint id far too large to convert, leading spaces, a tab and a bare vw line all pass
    // without effect.
    auto scene = load_ok("v 0 0 0\nv 1 0 0\nv 0 1 0\n  vw 0 55555555555555555555 1\nvw\t1 0 1\nf 1 2 3\n");
    EXPECT_EQ(scene->meshes.at(0)->positions.size(), 3u);
}

// The parser skips lines it does not know, so bytes that are no OBJ load as a scene without
// meshes: one warning names the file, or a show would go on without them and no word why.
TEST(obj_loader, a_file_that_gives_no_meshes_is_warned_about_once) {
    const char image_bytes[] = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\xff\xfe\x01\x02";
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"image bytes", std::string(image_bytes, sizeof image_bytes - 1)},
        {"prose", "These are the rocks.\nNothing here is a face.\n"},
        {"vertices but no faces", "o rock\nv 0 0 0\nv 1 0 0\nv 0 1 0\n"},
        {"nothing", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        mesh_test::log_capture_t log;
        auto scene = load_ok(c.text);
        EXPECT_TRUE(scene->meshes.empty());
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_EQ(log.lines()[0].level, logger::WRN);
        // The message names the normalized path and the cause, and it is the same text whatever
        // bytes gave no faces.
        EXPECT_EQ(log.lines()[0].message, "No meshes found in obj file: /assets/scenes/shapes.obj (it has no faces)");
    }
    mesh_test::log_capture_t log;
    load_ok("v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    // A file with a face yields a mesh and no such warning.
    EXPECT_FALSE(log.contains(logger::WRN, "No meshes"));
}

struct failure_case_t {
    const char* what;
    const char* text;
    const char* error_start;
};

TEST(obj_loader, failures_end_the_whole_load) {
    // Each case breaks one rule: a normal given on one corner only, a shape made only of lines,
    // references past the v or vn lines, and index 0, which OBJ's 1-based counting does not allow.
    const failure_case_t cases[] = {
        {"inconsistent normals", "v 0 0 0\nv 1 0 0\nv 0 1 0\nvn 0 0 1\nf 1 2//1 3\n",
         "Inconsistent vertex attributes found while loading obj file: /assets/scenes/shapes.obj"},
        {"a shape of lines only", "v 0 0 0\nv 1 0 0\no wire\nl 1 2\n",
         "Mesh has no indices while loading obj file: /assets/scenes/shapes.obj"},
        {"corner past the positions", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 4\n",
         "Loading obj file: /assets/scenes/shapes.obj failed with errors: index out of range, warnings: "},
        {"corner past the normals", "v 0 0 0\nv 1 0 0\nv 0 1 0\nvn 0 0 1\nf 1//1 2//2 3//1\n",
         "Loading obj file: /assets/scenes/shapes.obj failed with errors: index out of range, warnings: "},
        {"parser failure", "v 0 0 0\nf 0 0 0\n", "Loading obj file: /assets/scenes/shapes.obj failed with errors: "},
    };
    for (const auto& c : cases) {
        auto scene = load_obj(config(), c.text);
        ASSERT_FALSE(scene.has_value()) << c.what;
        // rfind at position 0 is a prefix test: only the start of the error is fixed, and the rest
        // may hold parser detail.
        EXPECT_EQ(scene.error().rfind(c.error_start, 0), 0u) << c.what << ": " << scene.error();
    }
}

}  // namespace
