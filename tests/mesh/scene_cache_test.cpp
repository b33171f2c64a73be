/*
 * Tests load_scene_cache, which turns the bytes of a zstd frame holding a flatbuffer scene into a
 * scene_t. The caches come from the fixture's write_scene_cache or, for real compression, from
 * compressed_cache. Loaded nodes are flattened into scene->nodes: lights first, then cameras, then
 * meshes. Parent and child pointers are rebuilt from the stored ids, and links that cannot hold
 * are dropped with a log line. Every failure comes back as the result's error string, prefixed
 * with the decompression message and the lower-cased path, and the cache's camera values and
 * animations are not carried over.
 */
#include "mesh/meshlib2_scene_cache.h"
#include "mesh_test_fixtures.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include <algorithm>
#include <cmath>
#include <functional>

using namespace meshlib2;
using mesh_test::cache_node;
using mesh_test::log_capture_t;
using mesh_test::write_scene_cache;

namespace {

// The path only feeds error and log messages here; the expected messages spell it "city.glb", so
// the loader lower-cases the path it is given.
scene_loader_cfg_t config() {
    scene_loader_cfg_t cfg;
    cfg.path = path_utils::path_t("/assets/scenes/City.glb");
    return cfg;
}

serial::Mat4 mat4(const float4x4& m) {
    // Hands over the 16 floats of the matrix in memory order, m[0][0] first.
    return serial::Mat4(flatbuffers::span<const float, 16>(&m.m[0][0], 16));
}

// Three vertex records over three positions, one normal and two texcoords; a field of -1 in a
// record marks an attribute the record lacks. The failure cases below bend single fields of this
// mesh to make it invalid.
std::unique_ptr<serial::SceneMeshT> triangle_mesh(std::unique_ptr<serial::SceneNodeT> node) {
    auto mesh = std::make_unique<serial::SceneMeshT>();
    mesh->node = std::move(node);
    mesh->attributes = 7;
    mesh->vertices = {{0, 0, 0, -1}, {1, 0, 1, -1}, {2, 0, 1, -1}};
    mesh->indices = {0, 2, 1};
    mesh->positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    mesh->normals = {{0, 0, -1}};
    mesh->texcoords = {{0, 0}, {1, 1}};
    return mesh;
}

// A light and a mesh below a camera (id 7); the camera lists the mesh before the light.
serial::SceneT linked_scene() {
    // Ids as given to cache_node here: lamp 3, cam 7, tri 9. Lamp and tri both name 7 as parent,
    // and the camera lists its children as 9 then 3. The mesh's world (1, 0, 5) is its local (1,
    // 0, 0) under the camera's (0, 0, 5). The fov, near plane and the animation on target 9 are
    // values the loader is expected to drop.
    serial::SceneT scene;
    auto light = std::make_unique<serial::SceneLightT>();
    light->node = cache_node("lamp", 3, 7);
    scene.lights.push_back(std::move(light));
    auto camera = std::make_unique<serial::SceneCameraT>();
    camera->node = cache_node("cam", 7, -1, {9, 3});
    camera->node->local = std::make_unique<serial::Mat4>(mat4(float4x4_translation({0, 0, 5})));
    camera->fov = 0.25f;
    camera->near_plane = 2.0f;
    scene.cameras.push_back(std::move(camera));
    auto mesh_node = cache_node("tri", 9, 7);
    mesh_node->local = std::make_unique<serial::Mat4>(mat4(float4x4_translation({1, 0, 0})));
    mesh_node->world = std::make_unique<serial::Mat4>(mat4(float4x4_translation({1, 0, 5})));
    scene.meshes.push_back(triangle_mesh(std::move(mesh_node)));
    auto animation = std::make_unique<serial::SceneAnimationT>();
    animation->target = 9;
    scene.animations.push_back(std::move(animation));
    return scene;
}

// On failure the test is marked failed and an empty scene is returned, so the caller's later
// checks fail on sizes instead of dereferencing a null pointer.
std::shared_ptr<scene_t> load_ok(const std::vector<uint8_t>& bytes) {
    auto scene = load_scene_cache(config(), bytes);
    EXPECT_TRUE(scene.has_value()) << scene.error();
    return scene ? *scene : std::make_shared<scene_t>();
}

// The typed lists and nodes share objects: each typed entry must be the very pointer held in
// nodes.
TEST(scene_cache, nodes_come_in_the_order_lights_cameras_meshes) {
    auto scene = load_ok(write_scene_cache(linked_scene()));
    ASSERT_EQ(scene->nodes.size(), 3u);
    EXPECT_EQ(scene->nodes[0]->name, "lamp");
    EXPECT_EQ(scene->nodes[1]->name, "cam");
    EXPECT_EQ(scene->nodes[2]->name, "tri");
    EXPECT_EQ(scene->lights.at(0).get(), scene->nodes[0].get());
    EXPECT_EQ(scene->cameras.at(0).get(), scene->nodes[1].get());
    EXPECT_EQ(scene->meshes.at(0).get(), scene->nodes[2].get());
}

TEST(scene_cache, node_data_and_mesh_arrays_are_taken_as_stored) {
    auto scene = load_ok(write_scene_cache(linked_scene()));
    const mesh_t& mesh = *scene->meshes.at(0);
    EXPECT_EQ(mesh.local, float4x4_translation({1, 0, 0}));
    EXPECT_EQ(mesh.world, float4x4_translation({1, 0, 5}));
    EXPECT_EQ(mesh.attributes, 7);
    EXPECT_EQ(mesh.vertices[1], (mesh_vertex_t{1, 0, 1, -1}));
    EXPECT_EQ(mesh.indices, (std::vector<uint32_t>{0, 2, 1}));
    EXPECT_EQ(mesh.positions[2], float3(0, 1, 0));
    EXPECT_EQ(mesh.normals[0], float3(0, 0, -1));
    EXPECT_EQ(mesh.texcoords[1], float2(1, 1));
    EXPECT_TRUE(mesh.colors.empty());
    // The cache's camera values and animations are not used.
    EXPECT_FLOAT_EQ(scene->cameras[0]->fov, default_camera_fov);
    EXPECT_FLOAT_EQ(scene->cameras[0]->near_plane, 0.1f);
    EXPECT_TRUE(scene->animations.empty());
}

// Child order follows the stored child list (9 before 3), not load order, so the mesh comes first
// though it is loaded last.
TEST(scene_cache, parent_ids_link_nodes_in_the_stored_child_order) {
    auto scene = load_ok(write_scene_cache(linked_scene()));
    const node_t* camera = scene->nodes[1].get();
    EXPECT_EQ(camera->parent, nullptr);
    ASSERT_EQ(camera->children.size(), 2u);
    EXPECT_EQ(camera->children[0], scene->nodes[2].get());
    EXPECT_EQ(camera->children[1], scene->nodes[0].get());
    EXPECT_EQ(scene->nodes[2]->parent, camera);
}

// Links that name no node, contradict each other or loop must still give a forest.
TEST(scene_cache, bad_links_are_dropped_and_logged) {
    // Eight light entries in all; the node indices checked below follow this push order, including
    // the duplicate and the entry with no node.
    serial::SceneT source;
    auto add_light = [&](std::unique_ptr<serial::SceneNodeT> node) {
        auto light = std::make_unique<serial::SceneLightT>();
        light->node = std::move(node);
        source.lights.push_back(std::move(light));
    };
    add_light(cache_node("orphan", 1, 42));  // unknown parent: a root
    add_light(cache_node("a", 2, 3, {3}));   // a and b are each other's parent
    add_light(cache_node("b", 3, 2, {2, 2}));
    add_light(cache_node("root", 4, -1, {1, 5, 77, 6, 6}));  // 1 has another parent, 77 is unknown
    add_light(cache_node("child", 5, 4));
    add_light(cache_node("twice", 6, 4));
    add_light(cache_node("copy", 5, 4));                               // a second node with id 5
    source.lights.push_back(std::make_unique<serial::SceneLightT>());  // no node table at all
    log_capture_t log;
    auto scene = load_ok(write_scene_cache(source));
    ASSERT_EQ(scene->nodes.size(), 8u);
    auto node = [&](size_t i) { return scene->nodes[i].get(); };
    EXPECT_EQ(node(0)->parent, nullptr);
    // Exactly one of a and b keeps its parent: the cycle is broken by dropping one link, not both.
    EXPECT_NE(node(1)->parent == nullptr, node(2)->parent == nullptr);  // the loop is cut once
    // Root keeps child and twice, each once. Child 1 is dropped because orphan names a different
    // parent, 77 names no node, and the second 6 is a repeat. The copy with id 5 is not listed.
    EXPECT_EQ(node(3)->children, (std::vector<node_t*>{node(4), node(5)}));
    // The duplicate still gets its parent from its own parent id, though root's child list never
    // reaches it.
    EXPECT_EQ(node(6)->parent, node(3));
    // An entry without a node table still yields a node, and it is a root.
    EXPECT_EQ(node(7)->parent, nullptr);
    EXPECT_TRUE(log.contains("Unknown parent id: 42 of node: orphan in scene file: /assets/scenes/city.glb"));
    EXPECT_TRUE(log.contains("Ignoring child id: 77 of node: root"));
    EXPECT_TRUE(log.contains("Ignoring child id: 1 of node: root"));
    EXPECT_TRUE(log.contains("Ignoring duplicate node id: 5"));
    EXPECT_TRUE(log.contains("it makes a cycle"));
    // No assertion follows: the call just has to return on the repaired forest.
    scene->update_world_transforms();
}

// One malformed input: a label for failure output, a builder for its bytes, and the reason
// expected after the common prefix.
struct failure_case_t {
    const char* what;
    std::function<std::vector<uint8_t>()> bytes;
    const char* reason;
};

// A cache whose frame header claims `content` bytes (the 8-byte content size after the magic and
// the frame header descriptor of a stored frame).
std::vector<uint8_t> claiming(unsigned long long content) {
    auto bytes = write_scene_cache(linked_scene());
    // Writes the claim little-endian over bytes 5 to 12, byte 5 taking the low 8 bits. For 64 <<
    // 20 only byte 8 is non-zero, holding 4; for 0x0100'0000'0000'0000 only byte 12 is, holding 1.
    for (int i = 0; i < 8; ++i) bytes[5 + i] = static_cast<uint8_t>(content >> (8 * i));
    return bytes;
}

// Builds a one-mesh scene from triangle_mesh, lets the caller corrupt it, then writes it as a
// valid frame, so only the mesh checks can reject it.
std::vector<uint8_t> with_mesh(const std::function<void(serial::SceneMeshT&)>& change) {
    serial::SceneT scene;
    scene.meshes.push_back(triangle_mesh(cache_node("m", 1, -1)));
    change(*scene.meshes[0]);
    return write_scene_cache(scene);
}

TEST(scene_cache, unreadable_caches_fail_with_the_decompression_message) {
    // The first six cases break the frame, the seventh the flatbuffer, and the last four one field
    // of a valid mesh. Indices and record fields must point inside their arrays, a normal field of
    // -2 is rejected, and a colour field other than -1 needs colours.
    const failure_case_t cases[] = {
        {"truncated",
         [] {
             // Cutting the last 10 bytes leaves a header that claims more content than the frame
             // still holds.
             auto bytes = write_scene_cache(linked_scene());
             bytes.resize(bytes.size() - 10);
             return bytes;
         },
         "Src size is incorrect"},
        {"not a zstd frame", [] { return std::vector<uint8_t>{'g', 'l', 'T', 'F', 2, 0, 0, 0, 0, 0}; },
         "invalid frame header"},
        // Magic, a header without content size (window descriptor only), an empty last block.
        {"no content size", [] { return std::vector<uint8_t>{0x28, 0xB5, 0x2F, 0xFD, 0x00, 0x00, 0x01, 0x00, 0x00}; },
         "unknown content size"},
        {"skippable frame", [] { return std::vector<uint8_t>{0x50, 0x2A, 0x4D, 0x18, 0, 0, 0, 0}; }, "empty content"},
        {"a content size past the cap", [] { return claiming(0x0100'0000'0000'0000ull); }, "content size too large"},
        // Under the cap, but more than the file's blocks can yield (128 KiB from every 4 bytes).
        {"a content size the file cannot hold", [] { return claiming(64ull << 20); }, "content size too large"},
        {"content that is no scene", [] { return mesh_test::zstd_stored_frame(std::vector<uint8_t>(64, 0xAB)); },
         "invalid scene buffer"},
        {"index past the vertex records", [] { return with_mesh([](auto& m) { m.indices[1] = 3; }); },
         "invalid mesh data"},
        {"record past the positions",
         [] { return with_mesh([](auto& m) { m.vertices[2] = serial::MeshVertex(3, 0, 1, -1); }); },
         "invalid mesh data"},
        {"record with a negative normal",
         [] { return with_mesh([](auto& m) { m.vertices[0] = serial::MeshVertex(0, -2, 0, -1); }); },
         "invalid mesh data"},
        {"colour record without colours",
         [] { return with_mesh([](auto& m) { m.vertices[0] = serial::MeshVertex(0, 0, 0, 0); }); },
         "invalid mesh data"},
    };
    // Each builder is called fresh per case, and the reason must follow the prefix exactly, with
    // the path lower-cased as in config().
    for (const auto& c : cases) {
        auto scene = load_scene_cache(config(), c.bytes());
        ASSERT_FALSE(scene.has_value()) << c.what;
        EXPECT_EQ(scene.error(),
                  std::string("Error decompressing scene file: /assets/scenes/city.glb with: ") + c.reason)
            << c.what;
    }
}

// A cache as the content tools write it: really compressed, at the given level, optionally with
// long-distance matching over a window of 2^window_log bytes.
std::vector<uint8_t> compressed_cache(const serial::SceneT& scene, int level, int window_log = 0) {
    // The uncompressed scene bytes that this function compresses itself.
    const std::vector<uint8_t> content = mesh_test::pack_scene(scene);
    ZSTD_CCtx* context = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, level);
    // Window log only matters together with long-distance matching; 0 leaves both at the library
    // defaults.
    if (window_log > 0) {
        ZSTD_CCtx_setParameter(context, ZSTD_c_enableLongDistanceMatching, 1);
        ZSTD_CCtx_setParameter(context, ZSTD_c_windowLog, window_log);
    }
    // ZSTD_compressBound gives the worst-case frame size, so a single ZSTD_compress2 call fits and
    // no streaming loop is needed.
    std::vector<uint8_t> frame(ZSTD_compressBound(content.size()));
    const size_t size = ZSTD_compress2(context, frame.data(), frame.size(), content.data(), content.size());
    ZSTD_freeCCtx(context);
    EXPECT_FALSE(ZSTD_isError(size)) << ZSTD_getErrorName(size);
    // On error the frame is emptied so the caller's ASSERT_FALSE(bytes.empty()) stops the case.
    frame.resize(ZSTD_isError(size) ? 0 : size);
    return frame;
}

// One mesh of `count` positions made of pseudo-random runs, the first run repeated at the end, a
// megabyte further on: what long-distance matching finds.
serial::SceneT repetitive_mesh_scene(uint32_t count) {
    // Each record i names position i with every other field -1, and index i uses record i, so
    // every reference stays in range.
    serial::SceneT scene;
    auto mesh = std::make_unique<serial::SceneMeshT>();
    mesh->node = cache_node("terrain", 1, -1);
    mesh->attributes = 1;
    uint32_t state = 12345;
    auto next = [&state] {
        // A linear congruential step. The top 24 bits divided by 65536 give values in [0, 256),
        // and z is floored to a whole number.
        state = state * 1664525u + 1013904223u;
        return static_cast<float>(state >> 8) / 65536.0f;
    };
    // For 96000 positions the run is 12000, so indices 84000 on copy 0 to 11999. At 12 bytes per
    // position, each copy sits 1,008,000 bytes after its source.
    const uint32_t run = count / 8;
    for (uint32_t i = 0; i < count; ++i) {
        if (i >= count - run) {
            // Only reads positions already pushed: i - (count - run) goes from 0 to run - 1, all
            // below count - run.
            const serial::Vec3 repeated = mesh->positions[i - (count - run)];
            mesh->positions.push_back(repeated);
        } else {
            mesh->positions.emplace_back(next(), next(), std::floor(next()));
        }
        mesh->vertices.emplace_back(static_cast<int32_t>(i), -1, -1, -1);
        mesh->indices.push_back(i);
    }
    scene.meshes.push_back(std::move(mesh));
    return scene;
}

// Each case compresses a scene, loads it, and compares the last mesh's positions, indices and
// record count with the source.
TEST(scene_cache, caches_compressed_at_any_level_load_what_was_written) {
    const serial::SceneT small = linked_scene();
    // 96000 positions at 12 bytes each make 1,152,000 bytes.
    const serial::SceneT large = repetitive_mesh_scene(96000);  // 1.1 MB of positions
    // Window logs 24 and 27 give windows of 16 MiB and 128 MiB, both wide enough to reach the
    // repeated run a megabyte back.
    const struct {
        const char* what;
        const serial::SceneT& scene;
        int level;
        int window_log;
    } cases[] = {
        {"level 1", large, 1, 0},
        {"level 3", large, 3, 0},
        {"level 19", small, 19, 0},
        {"level 19, large", repetitive_mesh_scene(9000), 19, 0},
        {"long-distance matching", large, 3, 24},
        {"long-distance matching, level 1", large, 1, 27},
    };
    for (const auto& c : cases) {
        const std::vector<uint8_t> bytes = compressed_cache(c.scene, c.level, c.window_log);
        ASSERT_FALSE(bytes.empty()) << c.what;
        auto scene = load_scene_cache(config(), bytes);
        ASSERT_TRUE(scene.has_value()) << c.what << ": " << scene.error();
        // back() is the only mesh in both kinds of scene used here.
        const auto& source = *c.scene.meshes.back();
        ASSERT_EQ((*scene)->meshes.size(), c.scene.meshes.size()) << c.what;
        const mesh_t& mesh = *(*scene)->meshes.back();
        ASSERT_EQ(mesh.positions.size(), source.positions.size()) << c.what;
        for (size_t i = 0; i < mesh.positions.size(); ++i) {
            const serial::Vec3& p = source.positions[i];
            ASSERT_EQ(mesh.positions[i], float3(p.x(), p.y(), p.z())) << c.what << " position " << i;
        }
        EXPECT_EQ(mesh.indices, source.indices) << c.what;
        EXPECT_EQ(mesh.vertices.size(), source.vertices.size()) << c.what;
    }
}

TEST(scene_cache, large_meshes_span_many_frame_blocks) {
    serial::SceneT source;
    auto mesh = triangle_mesh(cache_node("big", 1, -1));
    // 40000 positions at 12 bytes make 480,000 bytes, more than three 128 KiB blocks (393,216
    // bytes), so the loader must join four.
    mesh->positions.assign(40000, serial::Vec3(1, 2, 3));  // 480 KB: four stored blocks
    source.meshes.push_back(std::move(mesh));
    auto scene = load_ok(write_scene_cache(source));
    ASSERT_EQ(scene->meshes.at(0)->positions.size(), 40000u);
    // The last position shows the final block was read, not just the first.
    EXPECT_EQ(scene->meshes[0]->positions.back(), float3(1, 2, 3));
}

}  // namespace
