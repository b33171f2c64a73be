/*
 * Tests of mesh_picker_t reading a TOML record: each test puts OBJ text into an in-memory file
 * system installed as the global one, inits the picker with a scene root, a record key and a flag,
 * and then feeds it records through deserialize. The checks cover which mesh a name picks, what a
 * missing name logs, how a new scene drops the old pick, and that a failed load leaves the scene,
 * mesh and path as they were.
 */
#include "mesh/helpers/mesh_picker.h"

#include "core/serializer_toml.h"
#include "mesh_test_fixtures.h"

#include <gtest/gtest.h>

using mesh_test::log_capture_t;
using mesh_test::memory_filesystem_t;
using mesh_test::scoped_filesystem_t;

namespace {

// Two objects share the exact name "rock" and one differs only in case, so the picks show that the
// first match wins and that matching is case-sensitive.
const char* const three_objects =
    "v 0 0 0\nv 1 0 0\nv 0 1 0\n"
    "o rock\nf 1 2 3\n"
    "o Rock\nf 1 2 3\n"
    "o rock\nf 3 2 1\n";

class mesh_picker_test : public ::testing::Test {
protected:
    void SetUp() override {
        fs.put("/assets/scenes/rocks.obj", std::string(three_objects));
        fs.put("/assets/scenes/other.obj", std::string("v 0 0 0\nv 1 0 0\nv 0 1 0\no tree\nf 1 2 3\n"));
        // The key "mesh-id" matches the [mesh-id] tables in the records below; the flag is true
        // here, and the last test re-inits with false.
        ASSERT_TRUE(picker.init({path_utils::path_t("/assets/scenes/"), "mesh-id", true}).has_value());
    }

    std::expected<void, std::string> deserialize(const std::string& toml) {
        auto record = serial::toml_parse_string(toml);
        EXPECT_TRUE(record.has_value());
        // Returns the picker's own result, so a false value here means the load failed rather than
        // the TOML parse.
        return picker.deserialize(**record);
    }

    memory_filesystem_t fs;
    // Declared after fs and before picker: the picker is built and destroyed while fs is
    // installed, and the previous file system comes back only after the picker is gone.
    scoped_filesystem_t installed{&fs};
    mesh_picker_t picker;
};

TEST_F(mesh_picker_test, a_record_without_a_scene_path_changes_nothing) {
    EXPECT_TRUE(deserialize("[mesh-id]\ncurr-mesh = \"rock\"\n").has_value());
    EXPECT_TRUE(deserialize("other = 1\n").has_value());
    EXPECT_FALSE(picker.has_scene());
    EXPECT_EQ(picker.mesh, nullptr);
}

TEST_F(mesh_picker_test, the_first_mesh_with_exactly_that_name_is_picked) {
    ASSERT_TRUE(
        deserialize("[mesh-id]\nscene-path = \"/Assets/Scenes/Rocks.obj\"\ncurr-mesh = \"rock\"\n").has_value());
    ASSERT_TRUE(picker.has_scene());
    // The mixed-case path in the record is stored as the normalized lowercase full path.
    EXPECT_EQ(picker.scene_path.full_path, "/assets/scenes/rocks.obj");
    EXPECT_EQ(picker.mesh, picker.scene->meshes.at(0));
    ASSERT_TRUE(
        deserialize("[mesh-id]\nscene-path = \"/assets/scenes/rocks.obj\"\ncurr-mesh = \"Rock\"\n").has_value());
    EXPECT_EQ(picker.mesh, picker.scene->meshes.at(1));
}

TEST_F(mesh_picker_test, a_missing_mesh_is_logged_and_the_scene_kept) {
    // A trailing space, a change of case and an empty name each miss, since a name must match
    // exactly.
    const char* names[] = {"rock ", "ROCK", ""};
    for (const char* name : names) {
        log_capture_t log;
        const std::string record =
            std::string("[mesh-id]\nscene-path = \"/assets/scenes/rocks.obj\"\ncurr-mesh = \"") + name + "\"\n";
        ASSERT_TRUE(deserialize(record).has_value()) << name;
        EXPECT_TRUE(picker.has_scene()) << name;
        EXPECT_EQ(picker.mesh, nullptr) << name;
        EXPECT_TRUE(log.contains(
            logger::INF, std::string("Unable to find mesh: ") + name + " when loading scene: /assets/scenes/rocks.obj"))
            << name;
    }
}

TEST_F(mesh_picker_test, a_new_scene_drops_the_mesh_of_the_old_one) {
    ASSERT_TRUE(
        deserialize("[mesh-id]\nscene-path = \"/assets/scenes/rocks.obj\"\ncurr-mesh = \"rock\"\n").has_value());
    ASSERT_NE(picker.mesh, nullptr);
    ASSERT_TRUE(
        deserialize("[mesh-id]\nscene-path = \"/assets/scenes/other.obj\"\ncurr-mesh = \"rock\"\n").has_value());
    EXPECT_EQ(picker.scene->meshes.at(0)->name, "tree");
    EXPECT_EQ(picker.mesh, nullptr);
}

TEST_F(mesh_picker_test, a_failed_load_leaves_the_picker_as_it_was) {
    ASSERT_TRUE(
        deserialize("[mesh-id]\nscene-path = \"/assets/scenes/rocks.obj\"\ncurr-mesh = \"rock\"\n").has_value());
    const auto scene = picker.scene;
    const auto mesh = picker.mesh;
    auto result = deserialize("[mesh-id]\nscene-path = \"/assets/scenes/none.obj\"\ncurr-mesh = \"rock\"\n");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "Unable to load scene file: /assets/scenes/none.obj");
    EXPECT_EQ(picker.scene, scene);
    EXPECT_EQ(picker.mesh, mesh);
    EXPECT_EQ(picker.scene_path.full_path, "/assets/scenes/rocks.obj");
}

TEST_F(mesh_picker_test, without_pick_mesh_only_the_scene_is_loaded) {
    ASSERT_TRUE(picker.init({path_utils::path_t("/assets/scenes/"), "mesh-id", false}).has_value());
    log_capture_t log;
    ASSERT_TRUE(
        deserialize("[mesh-id]\nscene-path = \"/assets/scenes/rocks.obj\"\ncurr-mesh = \"rock\"\n").has_value());
    EXPECT_TRUE(picker.has_scene());
    EXPECT_EQ(picker.mesh, nullptr);
    EXPECT_TRUE(log.lines().empty());
}

}  // namespace
