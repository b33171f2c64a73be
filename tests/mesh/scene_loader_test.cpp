/*
 * Tests scene_loader_t::load_scene against an in-memory filesystem that the fixture installs for
 * each test. A load first looks for a .bin cache beside the requested path and uses it if it
 * exists. Otherwise it reads the file itself and picks the loader from the extension. On success
 * the scene becomes loader.scene with its world transforms computed, while a failure returns an
 * error naming the file, leaves loader.scene alone and registers no watch. A watching load
 * registers one watch per file read, and a change reloads that file with the settings of its
 * latest watching load.
 */
#include "mesh/meshlib2.h"
#include "mesh_test_fixtures.h"

#include <gtest/gtest.h>

#include <functional>

using namespace meshlib2;
using mesh_test::cache_node;
using mesh_test::gltf_doc_t;
using mesh_test::memory_filesystem_t;
using mesh_test::nearly_equal;
using mesh_test::scoped_filesystem_t;

namespace {

// One object with three vertices and a face using the 1-based indices 1 to 3.
const char* const triangle_obj = "o tri\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";

// A root moved by (1, 0, 0) with a child moved by (0, 2, 0).
std::string two_level_gltf() {
    // add_node's result is used as the node's index, so the child is added first and that index
    // placed in the root's children; only the root is listed in the scene.
    gltf_doc_t doc;
    const int child = doc.add_node({{"name", "child"}, {"translation", {0, 2, 0}}});
    doc.doc["scenes"][0]["nodes"] = {
        doc.add_node({{"name", "root"}, {"translation", {1, 0, 0}}, {"children", {child}}})};
    return doc.to_glb();
}

// A cache holding a single root light; tests check its name to tell which file a load read.
std::vector<uint8_t> one_light_cache(const std::string& name) {
    serial::SceneT scene;
    auto light = std::make_unique<serial::SceneLightT>();
    light->node = cache_node(name, 1, -1);
    scene.lights.push_back(std::move(light));
    return mesh_test::write_scene_cache(scene);
}

// One camera node: a camera when cameras are loaded, else a plain node.
std::string one_camera_gltf() {
    // The node refers to camera 0, which cfg.load_cameras decides to keep as a camera or not.
    gltf_doc_t doc;
    doc.doc["cameras"] = {{{"type", "perspective"}, {"perspective", {{"yfov", 0.5}, {"znear", 1}}}}};
    doc.doc["scenes"][0]["nodes"] = {doc.add_node({{"name", "view"}, {"camera", 0}})};
    return doc.to_glb();
}

class scene_loader_test : public ::testing::Test {
protected:
    // Goes through the shared loader, so loader.scene and its watches carry over between calls in
    // one test.
    scene_result_t load(const std::string& path, bool watch = false, bool cameras = true) {
        scene_loader_cfg_t cfg;
        cfg.path = path_utils::path_t(path);
        cfg.watch = watch;
        cfg.load_cameras = cameras;
        return loader.load_scene(cfg);
    }

    memory_filesystem_t fs;
    // Declared after fs, so it is built after it and torn down before it. The loader comes last
    // and is destroyed first, while the memory filesystem is still installed.
    scoped_filesystem_t installed{&fs};
    scene_loader_t loader;
};

// Only city.bin exists: the loader finds the cache by swapping the extension and never needs
// city.glb.
TEST_F(scene_loader_test, the_cache_beside_the_file_wins_even_when_the_file_is_missing) {
    fs.put("/assets/scenes/city.bin", one_light_cache("from cache"));
    auto scene = load("/assets/scenes/city.glb");
    ASSERT_TRUE(scene.has_value()) << scene.error();
    EXPECT_EQ((*scene)->nodes.at(0)->name, "from cache");
    // loader.scene holds the very shared pointer that was returned.
    EXPECT_EQ(loader.scene, *scene);
}

// The files sit under lower-case paths, and the mixed-case request still finds city.glb. The
// request is lower-cased before lookup, as the error messages below also show.
TEST_F(scene_loader_test, the_extension_picks_the_loader_whatever_its_case) {
    fs.put("/assets/scenes/city.glb", two_level_gltf());
    fs.put("/assets/scenes/shape.obj", std::string(triangle_obj));
    auto gltf = load("/Assets/Scenes/City.GLB");
    ASSERT_TRUE(gltf.has_value()) << gltf.error();
    EXPECT_EQ((*gltf)->nodes.size(), 2u);
    auto obj = load("/assets/scenes/shape.obj");
    ASSERT_TRUE(obj.has_value()) << obj.error();
    EXPECT_EQ((*obj)->meshes.at(0)->name, "tri");
}

TEST_F(scene_loader_test, the_loaded_scene_has_its_world_transforms) {
    fs.put("/assets/scenes/city.glb", two_level_gltf());
    auto scene = load("/assets/scenes/city.glb");
    ASSERT_TRUE(scene.has_value()) << scene.error();
    const node_t& root = *(*scene)->nodes.at(0);
    const node_t& child = *(*scene)->nodes.at(1);
    // The root has no parent, so its world equals its local. The child's origin lands at (1, 0, 0)
    // + (0, 2, 0).
    EXPECT_EQ(root.world, root.local);
    EXPECT_TRUE(nearly_equal(float3_transform_coord({0, 0, 0}, child.world), {1, 2, 0}));
}

struct failure_case_t {
    const char* what;
    const char* path;
    std::function<void(memory_filesystem_t&)> files;
    const char* error;
};

// The good load does not watch, so any entry left in fs.watched at the end comes from a failed
// load.
TEST_F(scene_loader_test, failures_name_the_file_and_keep_the_previous_scene) {
    fs.put("/assets/scenes/good.obj", std::string(triangle_obj));
    auto good = load("/assets/scenes/good.obj");
    ASSERT_TRUE(good.has_value());
    const failure_case_t cases[] = {
        {"unsupported extension after the read", "/assets/scenes/City.fbx",
         [](memory_filesystem_t& f) { f.put("/assets/scenes/city.fbx", std::string("fbx")); },
         "Unsupported extension for scene: /assets/scenes/city.fbx"},
        {"missing file", "/assets/scenes/gone.fbx", [](memory_filesystem_t&) {},
         "Unable to load scene file: /assets/scenes/gone.fbx"},
        {"cache that cannot be read", "/assets/scenes/locked.glb",
         [](memory_filesystem_t& f) {
             f.put("/assets/scenes/locked.glb", two_level_gltf());
             // The cache exists but cannot be read; the load fails on it rather than falling back
             // to the readable locked.glb.
             f.put_unreadable("/assets/scenes/locked.bin");
         },
         "Unable to load scene file: /assets/scenes/locked.bin"},
        {"loader error passed on", "/assets/scenes/bad.obj",
         [](memory_filesystem_t& f) { f.put("/assets/scenes/bad.obj", std::string("v 0 0 0\nf 1 1 2\n")); },
         "Loading obj file: /assets/scenes/bad.obj failed with errors: index out of range, warnings: "},
        {"truncated cache", "/assets/scenes/cut.glb",
         [](memory_filesystem_t& f) {
             auto bytes = one_light_cache("x");
             // Halving the cache keeps the frame header but loses content. The error names the
             // requested .glb, not the .bin that was read.
             bytes.resize(bytes.size() / 2);
             f.put("/assets/scenes/cut.bin", bytes);
         },
         "Error decompressing scene file: /assets/scenes/cut.glb with: Src size is incorrect"},
    };
    for (const auto& c : cases) {
        // Files accumulate across cases, but each case's path reaches only its own files.
        c.files(fs);
        // Every case asks to watch, so a failure that still registered a watch would show in
        // fs.watched.
        auto scene = load(c.path, true);
        ASSERT_FALSE(scene.has_value()) << c.what;
        // A prefix match: rfind at 0 returns 0 only when the error begins with the expected text,
        // which leaves room for appended detail.
        EXPECT_EQ(scene.error().rfind(c.error, 0), 0u) << c.what << ": " << scene.error();
        // Compared by pointer: the scene from the good load must still be the one held.
        EXPECT_EQ(loader.scene, *good) << c.what;
    }
    EXPECT_TRUE(fs.watched.empty());  // failed loads register no watch
}

TEST_F(scene_loader_test, a_watch_on_the_file_read_reloads_the_scene) {
    fs.put("/assets/scenes/city.bin", one_light_cache("first"));
    ASSERT_TRUE(load("/assets/scenes/city.glb", true).has_value());
    // The watch is on the cache that was read, not on the requested .glb.
    ASSERT_EQ(fs.watched, (std::vector<std::string>{"/assets/scenes/city.bin"}));
    EXPECT_EQ(loader.scene->nodes.at(0)->name, "first");

    fs.put("/assets/scenes/city.bin", one_light_cache("second"));
    // The reload happens inside the fired watch: the new name is visible right after the call.
    fs.fire_watches("/assets/scenes/city.bin");
    EXPECT_EQ(loader.scene->nodes.at(0)->name, "second");
}

// Called back at registration, the watch would load the file a second time at once.
TEST_F(scene_loader_test, the_watch_is_not_called_at_registration) {
    // on_read counts every read from here on, so a callback at registration would push the count
    // to 2.
    int reads = 0;
    fs.on_read = [&reads](const std::string&) { ++reads; };
    fs.put("/assets/scenes/city.bin", one_light_cache("first"));
    ASSERT_TRUE(load("/assets/scenes/city.glb", true).has_value());
    EXPECT_EQ(reads, 1);
}

// Reloads and later loads of the same file must not pile up watches: each would reload the scene
// once more on every change.
TEST_F(scene_loader_test, one_watch_per_file_however_often_it_loads) {
    // Two fired reloads, a second watching load, a load that does not watch and a load of another
    // file must leave one entry per file.
    fs.put("/assets/scenes/city.bin", one_light_cache("first"));
    fs.put("/assets/scenes/shape.obj", std::string(triangle_obj));
    ASSERT_TRUE(load("/assets/scenes/city.glb", true).has_value());
    fs.fire_watches("/assets/scenes/city.bin");
    fs.fire_watches("/assets/scenes/city.bin");
    ASSERT_TRUE(load("/assets/scenes/city.glb", true).has_value());
    ASSERT_TRUE(load("/assets/scenes/city.glb", false).has_value());
    ASSERT_TRUE(load("/assets/scenes/shape.obj", true).has_value());
    EXPECT_EQ(fs.watched, (std::vector<std::string>{"/assets/scenes/city.bin", "/assets/scenes/shape.obj"}));

    // A change reloads the file once, with what its latest load asked for.
    int reads = 0;
    fs.on_read = [&reads](const std::string&) { ++reads; };
    // Counts only this reload: one read, and the reloaded city scene replaces the obj scene loaded
    // last.
    fs.fire_watches("/assets/scenes/city.bin");
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(loader.scene->nodes.at(0)->name, "first");
}

// A change reloads the file with the settings of the latest load that watched it, not the first:
// the first load asks for cameras, the second not, and a third that does not watch changes
// nothing of the reload.
TEST_F(scene_loader_test, a_reload_takes_the_settings_of_the_latest_watching_load) {
    // Three loads of view.glb: watching with cameras, watching without cameras, then not watching
    // but with cameras.
    fs.put("/assets/scenes/view.glb", one_camera_gltf());
    ASSERT_TRUE(load("/assets/scenes/view.glb", true, true).has_value());
    ASSERT_EQ(loader.scene->cameras.size(), 1u);
    ASSERT_TRUE(load("/assets/scenes/view.glb", true, false).has_value());
    ASSERT_TRUE(loader.scene->cameras.empty());
    ASSERT_TRUE(load("/assets/scenes/view.glb", false, true).has_value());
    ASSERT_EQ(loader.scene->cameras.size(), 1u);

    fs.fire_watches("/assets/scenes/view.glb");
    // The reload follows the second load's load_cameras = false, so the camera node comes back as
    // a plain node.
    EXPECT_TRUE(loader.scene->cameras.empty());
    EXPECT_EQ(loader.scene->nodes.at(0)->name, "view");
}

TEST_F(scene_loader_test, a_watch_that_outlives_its_loader_does_nothing) {
    fs.put("/assets/scenes/city.bin", one_light_cache("first"));
    {
        // The config is left at its defaults, and fs.watched below shows that such a load still
        // registers a watch.
        scene_loader_t short_lived;
        scene_loader_cfg_t cfg;
        cfg.path = path_utils::path_t("/assets/scenes/city.glb");
        ASSERT_TRUE(short_lived.load_scene(cfg).has_value());
    }
    // The watch outlives the loader (still one entry), and firing it must not reach the destroyed
    // loader.
    fs.fire_watches("/assets/scenes/city.bin");  // must not touch the destroyed loader
    EXPECT_EQ(fs.watched.size(), 1u);
}

}  // namespace
