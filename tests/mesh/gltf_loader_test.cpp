/*
 * Tests the glTF scene loader on documents built in memory: each is encoded by gltf_doc_t as .gltf
 * text with data URIs or as GLB, passed to load_gltf, and judged by the scene returned or by the
 * exact error text and log lines. config and load_ok wrap the call, and find_node looks nodes up
 * by name. The expectations pin down several behaviours: the conversion to a left-handed frame,
 * with z negated on positions and normals, z and w negated on rotations, and triangle winding
 * reversed. They also cover the mesh and accessor checks, how nodes are named and ordered, how
 * channels become per-node tracks, the build budget, and the failure codes.
 */
#include "mesh/meshlib2_gltf_loader.h"
#include "mesh_test_fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <regex>

using namespace meshlib2;
using mesh_test::gltf_doc_t;
using mesh_test::json;
using mesh_test::log_capture_t;
using mesh_test::nearly_equal;

namespace {

// Every test loads from this path unless it passes another. The failure messages the tests expect
// spell the file as /assets/scenes/test.gltf, in lower case, though this default says Test.gltf.
scene_loader_cfg_t config(const std::string& path = "/assets/scenes/Test.gltf") {
    scene_loader_cfg_t cfg;
    cfg.path = path_utils::path_t(path);
    return cfg;
}

// When the load fails, this records a test failure with the loader's error text but still returns
// an empty scene, so the caller's later checks fail on counts instead of dereferencing an empty
// result.
std::shared_ptr<scene_t> load_ok(const std::string& file, const scene_loader_cfg_t& cfg = config()) {
    auto scene = load_gltf(cfg, file);
    EXPECT_TRUE(scene.has_value()) << scene.error();
    return scene ? *scene : std::make_shared<scene_t>();
}

// One triangle with a position, normal and texture coordinate per corner.
json triangle_primitive(gltf_doc_t& doc, std::vector<float> positions = {1, 2, 3, 0, 0, 0, 0, 1, 0}) {
    // The normals (0,0,2) and (0,3,0) are not of unit length, so a test can see them normalised.
    // The first position has a non-zero z, so the flip to left-handed shows. The indices are
    // unsigned shorts (5123).
    const int pos = doc.add_accessor(positions, "VEC3");
    const int nrm = doc.add_accessor({0, 0, 2, 0, 3, 0, 4, 0, 0}, "VEC3");
    const int uv = doc.add_accessor({0.25f, 0.5f, 1, 0, 0, 1}, "VEC2");
    const int idx = doc.add_indices({0, 1, 2}, 5123);
    return {{"attributes", {{"POSITION", pos}, {"NORMAL", nrm}, {"TEXCOORD_0", uv}}}, {"indices", idx}};
}

// Returns the first node in scene order with that name, or null when none matches.
node_t* find_node(const scene_t& scene, const std::string& name) {
    for (const auto& node : scene.nodes) {
        if (node->name == name) return node.get();
    }
    return nullptr;
}

// Each parameterised test runs twice, once on the .gltf text with buffers as data URIs and once on
// the GLB binary, so both containers must give the same scene.
enum class container_t { json_with_data_uri, glb };

class gltf_container_test : public ::testing::TestWithParam<container_t> {
protected:
    std::string encode(const gltf_doc_t& doc) const {
        return GetParam() == container_t::glb ? doc.to_glb() : doc.to_gltf();
    }
};

// Traced on triangle_primitive: position (1,2,3) becomes (1,2,-3), and indices 0,1,2 become 0,2,1
// so the winding survives the mirror. Normal (0,0,2) is normalised and negated to (0,0,-1), and
// (0,3,0) becomes (0,1,0). Texture coordinates pass unchanged.
TEST_P(gltf_container_test, mesh_data_is_turned_left_handed) {
    gltf_doc_t doc;
    doc.add_mesh("tri", {triangle_primitive(doc)});
    doc.doc["scenes"][0]["nodes"] = {doc.add_node({{"mesh", 0}})};
    auto scene = load_ok(encode(doc));
    ASSERT_EQ(scene->meshes.size(), 1u);
    const mesh_t& mesh = *scene->meshes[0];
    EXPECT_EQ(mesh.name, "tri");
    // 7 is the value expected with positions, normals and texture coordinates all present; the
    // next test expects 1 with positions alone.
    EXPECT_EQ(mesh.attributes, 7);
    EXPECT_EQ(mesh.indices, (std::vector<uint32_t>{0, 2, 1}));
    EXPECT_EQ(mesh.positions[0], float3(1, 2, -3));
    EXPECT_EQ(mesh.normals[0], float3(0, 0, -1));
    EXPECT_EQ(mesh.normals[1], float3(0, 1, 0));
    EXPECT_EQ(mesh.texcoords[0], float2(0.25f, 0.5f));
    // Each vertex holds its corner's index into each attribute stream, with -1 for a stream the
    // mesh lacks; with no colours loaded the last stays -1.
    EXPECT_EQ(mesh.vertices[2], (mesh_vertex_t{2, 2, 2, -1}));
    EXPECT_TRUE(mesh.colors.empty());
}

// Translations and rotations given as components are converted: translation (1,2,3) becomes
// (1,2,-3), and rotation (0.1,0.2,0.3,0.9) becomes (0.1,0.2,-0.3,-0.9). A node given as a matrix
// keeps its 16 numbers as they are, translation 4,5,6 included.
TEST_P(gltf_container_test, node_transforms_convert_translation_and_rotation_but_keep_matrices) {
    gltf_doc_t doc;
    const int moved = doc.add_node({{"name", "moved"}, {"translation", {1, 2, 3}}});
    const int turned = doc.add_node({{"name", "turned"}, {"rotation", {0.1, 0.2, 0.3, 0.9}}, {"scale", {2, 2, 2}}});
    const json matrix = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 4, 5, 6, 1};
    const int stored = doc.add_node({{"name", "stored"}, {"matrix", matrix}});
    doc.doc["scenes"][0]["nodes"] = {moved, turned, stored};
    // The capture has to exist before the load so the debug lines the loader writes per node are
    // recorded.
    log_capture_t log;
    auto scene = load_ok(encode(doc));
    const float4x4& t = find_node(*scene, "moved")->local;
    // Row 3 of the local matrix holds the translation, so its first three entries carry the
    // converted offset.
    EXPECT_EQ(float4(t.m[3][0], t.m[3][1], t.m[3][2], t.m[3][3]), float4(1, 2, -3, 1));
    EXPECT_TRUE(nearly_equal(find_node(*scene, "turned")->local,
                             float4x4_affine({2, 2, 2}, {0.1f, 0.2f, -0.3f, -0.9f}, {0, 0, 0})));
    EXPECT_EQ(find_node(*scene, "stored")->local, float4x4(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 4, 5, 6, 1));
    // The moved node logs only its translation. The turned node logs scale, rotation and a zero
    // translation, each printed to three decimals.
    EXPECT_TRUE(log.contains(logger::DBG, "moved Translation: x:1.000, y:2.000, z:-3.000"));
    EXPECT_TRUE(log.contains(logger::DBG,
                             "turned Scale: x:2.000, y:2.000, z:2.000 Rotation: x:0.100, y:0.200, z:-0.300, w:-0.900 "
                             "Translation: x:0.000, y:0.000, z:0.000"));
}

INSTANTIATE_TEST_SUITE_P(containers, gltf_container_test,
                         ::testing::Values(container_t::json_with_data_uri, container_t::glb));

// The two primitives are appended into one mesh. The second's indices are offset by the 3 vertices
// already there, so 0,1,2,2,1,3 becomes 3,4,5,5,4,6, and after the winding flip 3,5,4,5,6,4. The
// indices come as unsigned bytes in one primitive and unsigned ints in the other. The second
// primitive states mode 4 (triangles), while the first relies on the default.
TEST(gltf_loader, primitives_merge_with_a_running_vertex_base) {
    gltf_doc_t doc;
    const int p3 = doc.add_accessor({0, 0, 0, 1, 0, 0, 0, 1, 0}, "VEC3");
    const int p4 = doc.add_accessor({0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0}, "VEC3");
    const int i3 = doc.add_indices({0, 1, 2}, 5121);
    const int i4 = doc.add_indices({0, 1, 2, 2, 1, 3}, 5125);
    doc.add_mesh("two", {{{"attributes", {{"POSITION", p3}}}, {"indices", i3}},
                         {{"attributes", {{"POSITION", p4}}}, {"indices", i4}, {"mode", 4}}});
    doc.doc["scenes"][0]["nodes"] = {doc.add_node({{"mesh", 0}})};
    auto scene = load_ok(doc.to_gltf());
    const mesh_t& mesh = *scene->meshes.at(0);
    EXPECT_EQ(mesh.vertices.size(), 7u);
    EXPECT_EQ(mesh.indices, (std::vector<uint32_t>{0, 2, 1, 3, 5, 4, 5, 6, 4}));
    EXPECT_EQ(mesh.attributes, 1);
    // The last vertex, index 6 in the merged streams, points only into the position stream.
    EXPECT_EQ(mesh.vertices[6], (mesh_vertex_t{6, -1, -1, -1}));
}

// Integer attributes without the normalised flag keep their values, so the unsigned-short position
// 100 reads as 100, and a z of 0 turns into -0 when negated.
TEST(gltf_loader, quantised_attributes_read_by_the_normalisation_rules) {
    gltf_doc_t doc;
    const int pos = doc.add_accessor({0, 0, 0, 100, 0, 0, 0, 100, 0}, "VEC3", 5123);
    const int nrm = doc.add_accessor({0, 0, -128, 127, 0, 0, 0, 127, 0}, "VEC3", 5120, true);
    const int uv = doc.add_accessor({0, 65535, 65535, 0, 32768, 0}, "VEC2", 5123, true);
    const int idx = doc.add_indices({0, 1, 2}, 5121);
    doc.add_mesh("q", {{{"attributes", {{"POSITION", pos}, {"NORMAL", nrm}, {"TEXCOORD_0", uv}}}, {"indices", idx}}});
    doc.doc["scenes"][0]["nodes"] = {doc.add_node({{"mesh", 0}})};
    auto scene = load_ok(doc.to_glb());
    const mesh_t& mesh = *scene->meshes.at(0);
    EXPECT_EQ(mesh.positions[1], float3(100, 0, -0.0f));
    EXPECT_EQ(mesh.normals[0], float3(0, 0, 1));  // -128 reads as -1, then z is negated
    // Normalised unsigned shorts divide by 65535, so (0, 65535) gives (0, 1) and 32768 gives
    // 32768/65535.
    EXPECT_EQ(mesh.texcoords[0], float2(0, 1));
    EXPECT_FLOAT_EQ(mesh.texcoords[2].x, 32768.0f / 65535.0f);
}

// Texture coordinates in every component type: normalised integers map onto 0..1 (unsigned) or
// -1..1 (signed, where the lowest value would fall below -1), other integers keep their value. An
// accessor without a buffer view reads as zeros. The colour set beside them is not loaded.
TEST(gltf_loader, texture_coordinates_of_every_component_type) {
    // Each case fixes one component type and normalised flag for the TEXCOORD_0 accessor, and
    // lists what each of the three corners should read as. In the normalised byte case -128 and
    // -127 both read as -1, because -128/127 lies below -1.
    struct component_case_t {
        const char* what;
        int component_type;
        bool normalized;
        std::vector<float> stored;  // (u, v) of three corners; none: the accessor has no buffer view
        std::vector<float2> read;
    };
    const component_case_t cases[] = {
        {"normalised unsigned byte",
         5121,
         true,
         {0, 255, 128, 51, 255, 0},
         {{0, 1}, {128 / 255.0f, 51 / 255.0f}, {1, 0}}},
        {"normalised unsigned short",
         5123,
         true,
         {0, 65535, 32768, 13107, 65535, 0},
         {{0, 1}, {32768 / 65535.0f, 13107 / 65535.0f}, {1, 0}}},
        {"normalised byte", 5120, true, {-128, 127, -127, 64, 0, -1}, {{-1, 1}, {-1, 64 / 127.0f}, {0, -1 / 127.0f}}},
        {"normalised short",
         5122,
         true,
         {-32768, 32767, -32767, 16384, 0, -1},
         {{-1, 1}, {-1, 16384 / 32767.0f}, {0, -1 / 32767.0f}}},
        {"unsigned byte", 5121, false, {0, 255, 128, 7, 1, 0}, {{0, 255}, {128, 7}, {1, 0}}},
        {"unsigned short", 5123, false, {0, 65535, 300, 7, 1, 0}, {{0, 65535}, {300, 7}, {1, 0}}},
        {"byte", 5120, false, {-128, 127, -1, 7, 1, 0}, {{-128, 127}, {-1, 7}, {1, 0}}},
        {"short", 5122, false, {-32768, 32767, -1, 7, 1, 0}, {{-32768, 32767}, {-1, 7}, {1, 0}}},
        {"unsigned int", 5125, false, {0, 70000, 3, 7, 1, 0}, {{0, 70000}, {3, 7}, {1, 0}}},
        {"no buffer view", 5126, false, {}, {{0, 0}, {0, 0}, {0, 0}}},
    };
    // Each case starts from a fresh document, so accessor indices line up the same way every time:
    // positions, then coordinates, then colours, then indices.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        gltf_doc_t doc;
        const int pos = doc.add_accessor({0, 0, 0, 1, 0, 0, 0, 1, 0}, "VEC3");
        int uv = -1;
        // The accessor without a buffer view is pushed by hand with no bufferView field; its index
        // is the last one in the array.
        if (c.stored.empty()) {
            doc.doc["accessors"].push_back({{"componentType", c.component_type}, {"count", 3}, {"type", "VEC2"}});
            uv = static_cast<int>(doc.doc["accessors"].size() - 1);
        } else {
            uv = doc.add_accessor(c.stored, "VEC2", c.component_type, c.normalized);
        }
        // A normalised unsigned-byte colour set sits beside the coordinates. The checks below
        // expect it to be neither loaded nor counted in the attributes.
        const int color = doc.add_accessor({255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255}, "VEC4", 5121, true);
        const int idx = doc.add_indices({0, 1, 2});
        doc.add_mesh("uv",
                     {{{"attributes", {{"POSITION", pos}, {"TEXCOORD_0", uv}, {"COLOR_0", color}}}, {"indices", idx}}});
        doc.doc["scenes"][0]["nodes"] = {doc.add_node({{"mesh", 0}})};
        auto scene = load_ok(doc.to_glb());
        ASSERT_EQ(scene->meshes.size(), 1u);
        const mesh_t& mesh = *scene->meshes[0];
        ASSERT_EQ(mesh.texcoords.size(), 3u);
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_FLOAT_EQ(mesh.texcoords[i].x, c.read[i].x) << i;
            EXPECT_FLOAT_EQ(mesh.texcoords[i].y, c.read[i].y) << i;
        }
        EXPECT_EQ(mesh.attributes, mesh_attribute_position | mesh_attribute_texcoord);
        EXPECT_TRUE(mesh.colors.empty());
    }
}

// Of several texture-coordinate sets the compatible one with the highest number is used, whatever
// the order the file lists them in: "TEXCOORD_10" is listed before "TEXCOORD_9" here.
TEST(gltf_loader, texture_coordinates_come_from_the_highest_numbered_compatible_set) {
    // TEXCOORD_12 is a VEC3 and so not compatible. Of the VEC2 sets 0, 9 and 10, the test expects
    // set 10, whose values are all 5.
    gltf_doc_t doc;
    const int pos = doc.add_accessor({0, 0, 0, 1, 0, 0, 0, 1, 0}, "VEC3");
    const int uv0 = doc.add_accessor({0, 0, 0, 0, 0, 0}, "VEC2");
    const int uv9 = doc.add_accessor({2, 2, 2, 2, 2, 2}, "VEC2");
    const int uv10 = doc.add_accessor({5, 5, 5, 5, 5, 5}, "VEC2");
    const int uv12 = doc.add_accessor({9, 9, 9, 9, 9, 9, 9, 9, 9}, "VEC3");
    const int idx = doc.add_indices({0, 1, 2});
    doc.add_mesh(
        "uv",
        {{{"attributes",
           {{"POSITION", pos}, {"TEXCOORD_0", uv0}, {"TEXCOORD_10", uv10}, {"TEXCOORD_12", uv12}, {"TEXCOORD_9", uv9}}},
          {"indices", idx}}});
    doc.doc["scenes"][0]["nodes"] = {doc.add_node({{"mesh", 0}})};
    const std::string text = doc.to_gltf();
    // Confirms that the text lists set 10 before set 9. A loader choosing by listed order rather
    // than by number would then pick set 9 and fail the check below.
    ASSERT_LT(text.find("TEXCOORD_10"), text.find("TEXCOORD_9"));
    log_capture_t log;
    auto scene = load_ok(text);
    EXPECT_EQ(scene->meshes.at(0)->texcoords[0], float2(5, 5));
    // The incompatible VEC3 set is reported at info level under the mesh's name.
    EXPECT_TRUE(log.contains(logger::INF, "Skipping texcoord attributes for uv - non compatible types found (3)"));
}

// One way a mesh can fail: a builder that adds its accessors to the document and returns the
// mesh's primitives, paired with the info line the loader is expected to log.
struct skip_case_t {
    const char* what;
    std::function<json(gltf_doc_t&)> primitives;  // the mesh's primitives array
    const char* logged;
};

// Every case puts the mesh on a node that has one child, beside a plain root. A failing mesh
// should drop its node and that child, leave no mesh in the scene, log why, and still let the load
// succeed.
TEST(gltf_loader, a_mesh_that_fails_a_check_is_left_out_with_its_subtree) {
    // Adds a float VEC3 accessor of n zero positions; the default of 3 gives the 36 bytes the
    // broken cases count on.
    const auto positions = [](gltf_doc_t& d, int n = 3) {
        std::vector<float> v(static_cast<size_t>(n) * 3, 0.0f);
        return d.add_accessor(v, "VEC3");
    };
    // A triangle whose positions (36 bytes at the start of a 48-byte buffer) or indices are then
    // broken by `edit`.
    using edit_t = std::function<void(json & accessor, json & view)>;
    // Builds positions and indices, then hands the chosen accessor and its buffer view to edit
    // before returning a one-triangle primitive. The inner lambda captures by value, so it keeps
    // its own copies of edit and the flag after this call returns.
    const auto broken = [&](bool in_indices, edit_t edit) {
        return [=](gltf_doc_t& d) {
            const int p = positions(d);
            const int i = d.add_indices({0, 1, 2});
            json& accessor = d.doc["accessors"][in_indices ? i : p];
            edit(accessor, d.doc["bufferViews"][accessor["bufferView"].get<size_t>()]);
            return json::array({{{"attributes", {{"POSITION", p}}}, {"indices", i}}});
        };
    };
    const auto broken_positions = [&](edit_t edit) { return broken(false, std::move(edit)); };
    // The offsets in the broken cases follow from the 48-byte buffer and the 36-byte position
    // view. A view offset of 52, or a view length of 49, passes the buffer's end. An accessor
    // offset of 40 starts past the view. An offset of 28 plus a 12-byte element ends at 40. A
    // stride of 16 puts the third element at 32, ending at 44.
    const skip_case_t cases[] = {
        {"no primitives", [](gltf_doc_t&) { return json::array(); }, "Skipping mesh: m - no primitives found"},
        {"lines",
         [&](gltf_doc_t& d) {
             // Mode 1 is lines, so two indices are enough to make a primitive that is not made of
             // triangles.
             return json::array(
                 {{{"attributes", {{"POSITION", positions(d)}}}, {"indices", d.add_indices({0, 1})}, {"mode", 1}}});
         },
         "Skipping mesh: m - not made of triangles"},
        {"no indices",
         [&](gltf_doc_t& d) {
             return json::array({{{"attributes", {{"POSITION", positions(d)}}}}});
         },
         "Skipping mesh: m - no indices found"},
        {"positions of the wrong type",
         [](gltf_doc_t& d) {
             // The positions are VEC2, which the loader does not accept as positions.
             return json::array({{{"attributes", {{"POSITION", d.add_accessor({0, 0, 1, 1, 2, 2}, "VEC2")}}},
                                  {"indices", d.add_indices({0, 1, 2})}}});
         },
         "Skipping mesh: m - no position attributes found"},
        {"normal count",
         [&](gltf_doc_t& d) {
             // Two normals against three positions; the message names both counts.
             return json::array({{{"attributes", {{"POSITION", positions(d)}, {"NORMAL", positions(d, 2)}}},
                                  {"indices", d.add_indices({0, 1, 2})}}});
         },
         "Skipping mesh: m - normal attribute count: 2 doesn't match position count: 3"},
        {"uv count",
         [&](gltf_doc_t& d) {
             return json::array(
                 {{{"attributes", {{"POSITION", positions(d)}, {"TEXCOORD_0", d.add_accessor({0, 0}, "VEC2")}}},
                   {"indices", d.add_indices({0, 1, 2})}}});
         },
         "Skipping mesh: m - uv0 attribute count: 1 doesn't match position count: 3"},
        {"second primitive lacks the normals of the first",
         [&](gltf_doc_t& d) {
             // Both orders are refused: attribute sets must match across all of a mesh's
             // primitives, whichever primitive carries the extra set.
             const int p = positions(d);
             const int i = d.add_indices({0, 1, 2});
             return json::array({{{"attributes", {{"POSITION", p}, {"NORMAL", p}}}, {"indices", i}},
                                 {{"attributes", {{"POSITION", p}}}, {"indices", i}}});
         },
         "Skipping mesh: m - attributes aren't consistent for all primitives"},
        {"second primitive adds normals",
         [&](gltf_doc_t& d) {
             const int p = positions(d);
             const int i = d.add_indices({0, 1, 2});
             return json::array({{{"attributes", {{"POSITION", p}}}, {"indices", i}},
                                 {{"attributes", {{"POSITION", p}, {"NORMAL", p}}}, {"indices", i}}});
         },
         "Skipping mesh: m - attributes aren't consistent for all primitives"},
        {"index past the vertices",
         [&](gltf_doc_t& d) {
             // With three vertices, index 3 points one past the last.
             return json::array(
                 {{{"attributes", {{"POSITION", positions(d)}}}, {"indices", d.add_indices({0, 1, 3})}}});
         },
         "Skipping mesh: m - index out of range"},
        {"accessor past its buffer view",
         [&](gltf_doc_t& d) {
             const int p = positions(d);
             // An offset of 4 moves the end of the 36 bytes of positions to 40, past their 36-byte
             // view.
             d.doc["accessors"][p]["byteOffset"] = 4;
             return json::array({{{"attributes", {{"POSITION", p}}}, {"indices", d.add_indices({0, 1, 2})}}});
         },
         "Skipping mesh: m - unreadable accessor"},
        {"float indices",
         [&](gltf_doc_t& d) {
             // Indices stored as a float SCALAR accessor are refused as unreadable.
             return json::array(
                 {{{"attributes", {{"POSITION", positions(d)}}}, {"indices", d.add_accessor({0, 1, 2}, "SCALAR")}}});
         },
         "Skipping mesh: m - unreadable accessor"},
        {"buffer view starting past its buffer", broken_positions([](json&, json& view) { view["byteOffset"] = 52; }),
         "Skipping mesh: m - unreadable accessor"},
        {"buffer view running past its buffer", broken_positions([](json&, json& view) { view["byteLength"] = 49; }),
         "Skipping mesh: m - unreadable accessor"},
        {"accessor starting past its buffer view",
         broken_positions([](json& accessor, json&) { accessor["byteOffset"] = 40; }),
         "Skipping mesh: m - unreadable accessor"},
        {"first element running past its buffer view",
         broken_positions([](json& accessor, json&) { accessor["byteOffset"] = 28; }),
         "Skipping mesh: m - unreadable accessor"},
        {"stride carrying the last element past its buffer view",
         broken_positions([](json&, json& view) { view["byteStride"] = 16; }),
         "Skipping mesh: m - unreadable accessor"},
        {"indices past their buffer view", broken(true, [](json& accessor, json&) { accessor["byteOffset"] = 4; }),
         "Skipping mesh: m - unreadable accessor"},
        {"32-bit signed components", broken_positions([](json& accessor, json&) { accessor["componentType"] = 5124; }),
         "Skipping mesh: m - unreadable accessor"},
        {"sparse accessor", broken_positions([](json& accessor, json&) {
             // A sparse accessor is refused, whatever its indices and values refer to.
             accessor["sparse"] = {{"count", 1},
                                   {"indices", {{"bufferView", 1}, {"componentType", 5125}}},
                                   {"values", {{"bufferView", 0}}}};
         }),
         "Skipping mesh: m - unreadable accessor"},
        // Without a buffer view every element reads as zero, but only up to a bound on the count.
        {"more zeros than an accessor without a buffer view may give", broken_positions([](json& accessor, json&) {
             // 65537 zeros is one more than the 65536-key tracks that the default-budget test
             // below builds without a buffer view.
             accessor.erase("bufferView");
             accessor["count"] = 65537;
         }),
         "Skipping mesh: m - unreadable accessor"},
    };
    for (const auto& c : cases) {
        gltf_doc_t doc;
        // The mesh is pushed by hand so that the no-primitives case can give an empty array.
        doc.doc["meshes"].push_back({{"name", "m"}, {"primitives", c.primitives(doc)}});
        const int child = doc.add_node({{"name", "below"}});
        const int skipped = doc.add_node({{"name", "holder"}, {"mesh", 0}, {"children", {child}}});
        const int kept = doc.add_node({{"name", "kept"}});
        doc.doc["scenes"][0]["nodes"] = {skipped, kept};
        log_capture_t log;
        auto scene = load_ok(doc.to_gltf());
        // Only the plain root survives; the child below the skipped node goes with it.
        ASSERT_EQ(scene->nodes.size(), 1u) << c.what;
        EXPECT_EQ(scene->nodes[0]->name, "kept") << c.what;
        EXPECT_TRUE(scene->meshes.empty()) << c.what;
        EXPECT_TRUE(log.contains(logger::INF, c.logged)) << c.what;
    }
}

// Nodes are expected depth-first, each parent before its children: holder, its two cameras, the
// plain node, then its two lights. A camera or light with a name of its own keeps it over the
// node's name. One without takes the node's name, or a generated Camera_ or Node_ name with a
// number when the node has none.
TEST(gltf_loader, node_kinds_names_and_order) {
    gltf_doc_t doc;
    doc.add_mesh("", {triangle_primitive(doc)});
    doc.doc["cameras"] = {{{"type", "perspective"}, {"perspective", {{"yfov", 0.5}, {"znear", 1}, {"zfar", 9}}}},
                          {{"type", "perspective"}, {"name", "main"}, {"perspective", {{"yfov", 0.7}, {"znear", 1}}}}};
    doc.doc["extensions"] = {
        {"KHR_lights_punctual", {{"lights", {{{"type", "point"}, {"name", "sun"}}, {{"type", "directional"}}}}}}};
    const json light0 = {{"KHR_lights_punctual", {{"light", 0}}}};
    const json light1 = {{"KHR_lights_punctual", {{"light", 1}}}};
    // Written as json::object so the single pair builds an object, not an array.
    const int unnamed_camera = doc.add_node(json::object({{"camera", 0}}));
    const int named_camera = doc.add_node({{"name", "ignored"}, {"camera", 1}});
    const int sun = doc.add_node({{"extensions", light0}});
    const int lamp = doc.add_node({{"name", "lamp"}, {"extensions", light1}});
    const int mesh_node = doc.add_node({{"name", "holder"}, {"mesh", 0}, {"children", {unnamed_camera, named_camera}}});
    const int plain = doc.add_node({{"children", {sun, lamp}}});
    doc.doc["scenes"][0]["nodes"] = {mesh_node, plain};
    doc.doc["scenes"].push_back({{"nodes", json::array()}});
    doc.doc["scene"] = 1;  // the first scene is used all the same

    auto scene = load_ok(doc.to_gltf());
    std::vector<std::string> names;
    for (const auto& node : scene->nodes) names.push_back(node->name);
    ASSERT_EQ(names.size(), 6u);
    EXPECT_EQ(names[0], "holder");  // an unnamed mesh takes its node's name
    EXPECT_TRUE(std::regex_match(names[1], std::regex("Camera_[0-9]+"))) << names[1];
    EXPECT_EQ(names[2], "main");
    EXPECT_TRUE(std::regex_match(names[3], std::regex("Node_[0-9]+"))) << names[3];
    EXPECT_EQ(names[4], "sun");
    EXPECT_EQ(names[5], "lamp");  // an unnamed light takes its node's name
    ASSERT_EQ(scene->cameras.size(), 2u);
    // The file's znear 1 and zfar 9 are not what the camera ends up with: the expected planes are
    // 0.1 and 1000, and only the field of view is taken from the file.
    EXPECT_FLOAT_EQ(scene->cameras[0]->fov, 0.5f);
    EXPECT_FLOAT_EQ(scene->cameras[0]->near_plane, 0.1f);
    EXPECT_FLOAT_EQ(scene->cameras[0]->far_plane, 1000.0f);
    EXPECT_EQ(scene->lights.size(), 2u);
    EXPECT_EQ(scene->meshes.size(), 1u);
    const node_t* holder = scene->nodes[0].get();
    ASSERT_EQ(holder->children.size(), 2u);
    // Cameras sit in the node hierarchy: the second camera is both the holder's second child and
    // the second entry of the camera list.
    EXPECT_EQ(holder->children[1], scene->cameras[1].get());
    EXPECT_EQ(scene->cameras[1]->parent, holder);
    EXPECT_EQ(scene->nodes[3]->parent, nullptr);
    // The generated camera names follow this format string, with a number filled in.
    EXPECT_EQ(std::string(camera_name_format()), "Camera_{}");
}

// With meshes switched off, the node holding both a mesh and a camera is expected to become a
// camera under the camera's name, and the mesh-only node to stay as a plain node. With cameras off
// as well, the first becomes a plain node named both.
TEST(gltf_loader, switched_off_kinds_fall_through_to_the_next_rule) {
    gltf_doc_t doc;
    doc.add_mesh("m", {triangle_primitive(doc)});
    doc.doc["cameras"] = {{{"type", "perspective"}, {"name", "cam"}, {"perspective", {{"yfov", 0.5}, {"znear", 1}}}}};
    doc.doc["scenes"][0]["nodes"] = {doc.add_node({{"name", "both"}, {"mesh", 0}, {"camera", 0}}),
                                     doc.add_node({{"name", "mesh only"}, {"mesh", 0}})};
    scene_loader_cfg_t cfg = config();
    cfg.load_meshes = false;
    auto scene = load_ok(doc.to_gltf(), cfg);
    EXPECT_TRUE(scene->meshes.empty());
    ASSERT_EQ(scene->cameras.size(), 1u);
    EXPECT_EQ(scene->cameras[0]->name, "cam");
    EXPECT_EQ(scene->nodes.at(1)->name, "mesh only");
    cfg.load_cameras = false;
    auto plain = load_ok(doc.to_gltf(), cfg);
    EXPECT_TRUE(plain->cameras.empty());
    EXPECT_EQ(plain->nodes.at(0)->name, "both");
}

// Node a lists b as a child, b lists a and itself, and both are scene roots. a is built first and
// b under it. Each later reach of an already built node is skipped with a log line, so the scene
// keeps two nodes and b ends with no children.
TEST(gltf_loader, a_node_reached_twice_is_built_once) {
    gltf_doc_t doc;
    doc.doc["nodes"] = {{{"name", "a"}, {"children", {1}}}, {{"name", "b"}, {"children", {0, 1}}}};
    doc.doc["scenes"][0]["nodes"] = {0, 1};
    log_capture_t log;
    auto scene = load_ok(doc.to_gltf());
    ASSERT_EQ(scene->nodes.size(), 2u);
    EXPECT_EQ(scene->nodes[1]->parent, scene->nodes[0].get());
    EXPECT_TRUE(scene->nodes[1]->children.empty());
    EXPECT_TRUE(log.contains("Skipping node: a - it is already part of the scene"));
    // Walks the built hierarchy to show the result can be used after the skipped links.
    scene->update_world_transforms();
}

// Animations -----------------------------------------------------------------------------------

int add_animation(gltf_doc_t& doc, const std::vector<json>& samplers, const std::vector<json>& channels) {
    // Appends an animation and returns its index in the animations array.
    doc.doc["animations"].push_back({{"samplers", samplers}, {"channels", channels}});
    return static_cast<int>(doc.doc["animations"].size() - 1);
}

// A cubic-spline rotation keeps an in-tangent, a value and an out-tangent per key, each with z and
// w negated, so (0,0,1,1) becomes (0,0,-1,-1). Tracks the channel does not animate are filled with
// one key at time 0 from the node's own transform, so translation (1,2,3) appears as (1,2,-3).
// Every track takes the duration 0.5, the animated track's last time.
TEST(gltf_loader, animation_tracks_convert_keys_and_fill_missing_tracks) {
    gltf_doc_t doc;
    doc.doc["animations"] = json::array();
    const int node = doc.add_node({{"name", "spun"}, {"translation", {1, 2, 3}}, {"scale", {2, 3, 4}}});
    doc.doc["scenes"][0]["nodes"] = {node};
    const int times = doc.add_accessor({0, 0.5f}, "SCALAR");
    // Cubic spline outputs: in-tangent, value, out-tangent per key.
    const int spins = doc.add_accessor({0, 0, 1, 1, 0, 0, 0, 1, 0, 0, 2, 2,  //
                                        3, 3, 3, 3, 0, 1, 0, 0, 4, 4, 4, 4},
                                       "VEC4");
    add_animation(doc, {{{"input", times}, {"output", spins}, {"interpolation", "CUBICSPLINE"}}},
                  {{{"sampler", 0}, {"target", {{"node", node}, {"path", "rotation"}}}}});
    auto scene = load_ok(doc.to_gltf());
    ASSERT_EQ(scene->animations.size(), 1u);
    const animation_t& animation = *scene->animations[0];
    EXPECT_EQ(animation.target, scene->nodes[0].get());
    // Interpolation 2 is expected for CUBICSPLINE here, and 1 for STEP in the next test.
    EXPECT_EQ(animation.rotation.interpolation, 2);
    ASSERT_EQ(animation.rotation.keys.size(), 2u);
    EXPECT_EQ(animation.rotation.keys[0].in_tangent, float4(0, 0, -1, -1));
    EXPECT_EQ(animation.rotation.keys[0].value, float4(0, 0, -0.0f, -1));
    EXPECT_EQ(animation.rotation.keys[0].out_tangent, float4(0, 0, -2, -2));
    EXPECT_EQ(animation.rotation.keys[1].value, float4(0, 1, -0.0f, -0.0f));
    ASSERT_EQ(animation.translation.keys.size(), 1u);
    EXPECT_EQ(animation.translation.keys[0].time, 0.0f);
    EXPECT_TRUE(nearly_equal(animation.translation.keys[0].value, {1, 2, -3}));
    ASSERT_EQ(animation.scale.keys.size(), 1u);
    EXPECT_TRUE(nearly_equal(animation.scale.keys[0].value, {2, 3, 4}));
    EXPECT_FLOAT_EQ(animation.translation.duration, 0.5f);
    EXPECT_FLOAT_EQ(animation.scale.duration, 0.5f);
    EXPECT_EQ(animation.rotation.wrap, 0);
}

// Two animations target the same node's translation. The scene is expected to hold one animation
// for the node, whose translation is the later three-key STEP track. The untouched rotation gets
// the identity (0,0,0,1) and the later track's duration of 4.
TEST(gltf_loader, a_later_channel_replaces_an_earlier_one) {
    gltf_doc_t doc;
    doc.doc["animations"] = json::array();
    const int node = doc.add_node({{"name", "moved"}});
    doc.doc["scenes"][0]["nodes"] = {node};
    const int times = doc.add_accessor({0, 1}, "SCALAR");
    const int late_times = doc.add_accessor({0, 1, 4}, "SCALAR");
    const int first = doc.add_accessor({0, 0, 0, 1, 1, 1}, "VEC3");
    const int second = doc.add_accessor({5, 5, 5, 6, 6, 6, 7, 7, 7}, "VEC3");
    const json target = {{"node", node}, {"path", "translation"}};
    add_animation(doc, {{{"input", times}, {"output", first}}}, {{{"sampler", 0}, {"target", target}}});
    add_animation(doc, {{{"input", late_times}, {"output", second}, {"interpolation", "STEP"}}},
                  {{{"sampler", 0}, {"target", target}}});
    auto scene = load_ok(doc.to_glb());
    ASSERT_EQ(scene->animations.size(), 1u);
    const auto& track = scene->animations[0]->translation;
    ASSERT_EQ(track.keys.size(), 3u);
    EXPECT_EQ(track.interpolation, 1);
    EXPECT_EQ(track.keys[2].value, float3(7, 7, -7));
    EXPECT_FLOAT_EQ(scene->animations[0]->rotation.duration, 4.0f);
    EXPECT_EQ(scene->animations[0]->rotation.keys.at(0).value, float4(0, 0, 0, 1));
}

// One sampler pairs two times with three values, and the other reads past its view. Channels on a
// node in no scene, with mismatched counts, or with an unreadable accessor are each skipped with
// an info line, and the load still succeeds.
TEST(gltf_loader, channels_that_cannot_be_used_are_skipped) {
    gltf_doc_t doc;
    doc.doc["animations"] = json::array();
    const int shown = doc.add_node({{"name", "shown"}});
    const int outside = doc.add_node({{"name", "outside"}});  // in no scene
    doc.doc["scenes"][0]["nodes"] = {shown};
    const int two = doc.add_accessor({0, 1}, "SCALAR");
    const int three = doc.add_accessor({0, 0, 0, 1, 1, 1, 2, 2, 2}, "VEC3");
    const int past_its_view = doc.add_accessor({0, 0, 0, 1, 1, 1}, "VEC3");
    // Starting 4 bytes later puts the last value past the end of the view.
    doc.doc["accessors"][past_its_view]["byteOffset"] = 4;
    add_animation(doc, {{{"input", two}, {"output", three}}, {{"input", two}, {"output", past_its_view}}},
                  {{{"sampler", 0}, {"target", {{"node", outside}, {"path", "translation"}}}},
                   {{"sampler", 0}, {"target", {{"node", shown}, {"path", "translation"}}}},
                   {{"sampler", 1}, {"target", {{"node", shown}, {"path", "scale"}}}}});
    log_capture_t log;
    auto scene = load_ok(doc.to_gltf());
    EXPECT_TRUE(log.contains(logger::INF, "Unable to find target animation channel: outside"));
    EXPECT_TRUE(
        log.contains(logger::INF, "Time and value accessor have different counts: 2 vs 3. Skipping animation channel"));
    EXPECT_TRUE(
        log.contains(logger::INF, "Unreadable accessor in animation channel for: shown. Skipping animation channel"));
    ASSERT_EQ(scene->animations.size(), 1u);  // made for the node before the check failed
    // With both channels on the shown node skipped, its tracks are filled from the node's own
    // transform, one key each.
    EXPECT_EQ(scene->animations[0]->translation.keys.size(), 1u);
    EXPECT_EQ(scene->animations[0]->scale.keys.size(), 1u);
}

// Build budget ---------------------------------------------------------------------------------

// A rotation track of `keys` keys, all zero (the accessors have no buffer view), on `node`.
int add_zero_rotation_sampler(gltf_doc_t& doc, size_t keys) {
    // Neither accessor has a bufferView, so both read as zeros without growing the file. The
    // animation's only sampler pairs them, and its channels start empty.
    doc.doc["accessors"].push_back({{"componentType", 5126}, {"count", keys}, {"type", "SCALAR"}});
    doc.doc["accessors"].push_back({{"componentType", 5126}, {"count", keys}, {"type", "VEC4"}});
    const size_t values = doc.doc["accessors"].size() - 1;
    doc.doc["animations"].push_back(
        {{"samplers", {{{"input", values - 1}, {"output", values}}}}, {"channels", json::array()}});
    return static_cast<int>(doc.doc["animations"].size() - 1);
}

// Every channel targets the same node's rotation through sampler 0, so each later one replaces the
// track built by the one before.
void add_rotation_channels(gltf_doc_t& doc, int animation, int node, int channels) {
    for (int i = 0; i < channels; ++i) {
        doc.doc["animations"][animation]["channels"].push_back(
            {{"sampler", 0}, {"target", {{"node", node}, {"path", "rotation"}}}});
    }
}

// What a build allocates is booked against the budget, including a mesh built again for another
// node and a track that a later channel replaces: a small file can name one accessor any number
// of times. A build that fits exactly loads; a byte less fails the whole load.
TEST(gltf_loader, a_build_past_its_budget_fails_as_out_of_memory) {
    // One triangle's bytes: per corner a position, a normal, a texture coordinate and a vertex
    // record, plus three 32-bit indices. The loader's booking is expected to match this sum
    // exactly.
    constexpr size_t triangle_bytes =
        3 * (2 * sizeof(float3) + sizeof(float2) + sizeof(mesh_vertex_t)) + 3 * sizeof(uint32_t);
    constexpr size_t key_bytes = sizeof(animation_sampler_quat_t::key_t);
    // One mesh on two nodes costs twice, since it is built again per node; three channels over one
    // 5-key sampler cost 15 keys.
    const struct {
        const char* what;
        std::function<void(gltf_doc_t&)> fill;
        size_t bytes;
    } cases[] = {
        {"a mesh",
         [](gltf_doc_t& d) {
             d.add_mesh("m", {triangle_primitive(d)});
             d.doc["scenes"][0]["nodes"] = {d.add_node({{"mesh", 0}})};
         },
         triangle_bytes},
        {"one mesh on two nodes",
         [](gltf_doc_t& d) {
             d.add_mesh("m", {triangle_primitive(d)});
             d.doc["scenes"][0]["nodes"] = {d.add_node({{"mesh", 0}}), d.add_node({{"mesh", 0}})};
         },
         2 * triangle_bytes},
        {"animation keys",
         [](gltf_doc_t& d) {
             d.doc["scenes"][0]["nodes"] = {d.add_node({{"name", "spun"}})};
             add_rotation_channels(d, add_zero_rotation_sampler(d, 5), 0, 1);
         },
         5 * key_bytes},
        {"a track replaced by a later channel",
         [](gltf_doc_t& d) {
             d.doc["scenes"][0]["nodes"] = {d.add_node({{"name", "spun"}})};
             add_rotation_channels(d, add_zero_rotation_sampler(d, 5), 0, 3);
         },
         3 * 5 * key_bytes},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        gltf_doc_t doc;
        c.fill(doc);
        scene_loader_cfg_t cfg = config();
        // A budget of exactly the expected bytes has to load, and one byte less has to fail the
        // whole load with code 8 rather than skip the part.
        cfg.build_budget_bytes = c.bytes;
        auto fits = load_gltf(cfg, doc.to_gltf());
        EXPECT_TRUE(fits.has_value()) << fits.error();
        cfg.build_budget_bytes = c.bytes - 1;
        auto over = load_gltf(cfg, doc.to_gltf());
        ASSERT_FALSE(over.has_value());
        EXPECT_EQ(over.error(), "Error parsing: /assets/scenes/test.gltf, 8");
    }
}

// The budget a scene load has by default stops a file of a few kilobytes whose one accessor of
// zeros is animated by hundreds of channels, before it builds gigabytes of keys.
TEST(gltf_loader, the_default_budget_stops_a_small_file_from_building_gigabytes) {
    gltf_doc_t doc;
    doc.doc["scenes"][0]["nodes"] = {doc.add_node({{"name", "spun"}})};
    add_rotation_channels(doc, add_zero_rotation_sampler(doc, 65536), 0, 400);
    const std::string file = doc.to_gltf();
    ASSERT_LT(file.size(), 32u * 1024);
    // 400 channels of 65536 keys each exceed the default budget, while the file itself stays under
    // 32 KiB.
    ASSERT_GT(400 * 65536 * sizeof(animation_sampler_quat_t::key_t), scene_loader_cfg_t{}.build_budget_bytes);
    auto scene = load_gltf(config(), file);
    ASSERT_FALSE(scene.has_value());
    EXPECT_EQ(scene.error(), "Error parsing: /assets/scenes/test.gltf, 8");
}

// Failures -------------------------------------------------------------------------------------

std::string deep_json(int depth) {
    // Opens depth arrays inside the extras field and then closes them, giving JSON that is well
    // formed but nested depth levels deep.
    return R"({"asset":{"version":"2.0"},"extras":)" + std::string(static_cast<size_t>(depth), '[') +
           std::string(static_cast<size_t>(depth), ']') + "}";
}

struct error_case_t {
    const char* what;
    std::function<std::string()> file;
    const char* error;
};

// Each case fails before any scene exists and must give this exact text: the loading stage, the
// path and, except for the no-scenes case, a numeric code.
TEST(gltf_loader, unreadable_documents_fail_with_the_loader_messages) {
    // A document whose only buffer is the one given; nothing refers to it, so any failure comes
    // from loading buffers.
    const auto with_buffer = [](const json& buffer) {
        gltf_doc_t doc;
        doc.doc["buffers"] = {buffer};
        return doc.doc.dump();
    };
    // Lays out 32-bit words as raw bytes in the host's byte order, to hand-build GLB headers and
    // chunks.
    const auto glb_words = [](std::vector<uint32_t> words) {
        std::string out(reinterpret_cast<const char*>(words.data()), words.size() * 4);
        return out;
    };
    const error_case_t cases[] = {
        {"shorter than a GLB header", [] { return std::string("{}"); }, "Error parsing: /assets/scenes/test.gltf, 1"},
        {"not JSON", [] { return std::string("{\"asset\": [1, 2,,]} "); },
         "Error parsing: /assets/scenes/test.gltf, 3"},
        {"nested too deep", [] { return deep_json(1000); }, "Error parsing: /assets/scenes/test.gltf, 3"},
        {"a child that is no node",
         [] {
             gltf_doc_t doc;
             doc.add_node({{"children", {5}}});
             return doc.doc.dump();
         },
         "Error parsing: /assets/scenes/test.gltf, 4"},
        {"GLB version 1",
         [&] {
             // The second word gives container version 1, and the total of 28 bytes matches the
             // seven words given.
             return glb_words({0x46546C67, 1, 28, 4, 0x4E4F534A, 0x2020207B, 0x2020207D});
         },
         "Error parsing: /assets/scenes/test.gltf, 2"},
        {"GLB length past the data",
         [&] {
             // The third word claims 400 bytes where only 24 are given.
             return glb_words({0x46546C67, 2, 400, 4, 0x4E4F534A, 0x2020207B});
         },
         "Error parsing: /assets/scenes/test.gltf, 1"},
        {"GLB binary chunk past the length",
         [&] {
             // The total of 40 bytes matches the ten words, but the second chunk claims 64 bytes
             // when only 8 follow its header.
             return glb_words({0x46546C67, 2, 40, 4, 0x4E4F534A, 0x2020207B, 64, 0x004E4942, 0, 0});
         },
         "Error parsing: /assets/scenes/test.gltf, 1"},
        {"external buffer",
         [&] {
             // A buffer held in a separate file is refused with code 6.
             return with_buffer({{"byteLength", 4}, {"uri", "scene.bin"}});
         },
         "Error loading buffers for: /assets/scenes/test.gltf, 6"},
        {"data URI shorter than stated",
         [&] {
             // Four base64 characters decode to 3 bytes, short of the stated 40, which gives code
             // 7.
             return with_buffer({{"byteLength", 40}, {"uri", "data:application/octet-stream;base64,AAAA"}});
         },
         "Error loading buffers for: /assets/scenes/test.gltf, 7"},
        {"no scenes",
         [] {
             // A document with no scenes gets a message of its own, without a code.
             gltf_doc_t doc;
             doc.doc.erase("scenes");
             return doc.doc.dump();
         },
         "File has no scenes: /assets/scenes/test.gltf"},
    };
    for (const auto& c : cases) {
        auto scene = load_gltf(config(), c.file());
        // Stops at the first case that loads, since it has no error to compare.
        ASSERT_FALSE(scene.has_value()) << c.what;
        EXPECT_EQ(scene.error(), c.error) << c.what;
    }
}

}  // namespace
