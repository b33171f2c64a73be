// The scene loader: one mesh output per mesh name of its scene, the project's mesh outputs reused
// or removed, meshes handed to the connected inputs (marked changed only when they are new), the
// scene animated at the engine time, and the mesh library's texts for scenes that do not load.

// Before the Windows headers, which make "near" a macro.
#include "ops/op_scene_loader/op_scene_loader.h"

#include "asset_files.h"
#include "effects_harness.h"
#include "graph_test_support.h"
#include "mesh_test_fixtures.h"

#include <algorithm>

namespace effects_test {
namespace {

// Three triangles named a, b and a again.
const std::string three_shapes =
    "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\n"
    "o a\nf 1 2 3\n"
    "o b\nf 1 2 4\n"
    "o a\nf 1 3 4\n";

std::vector<std::string> output_names(const op_base_t& op) {
    std::vector<std::string> names;
    for (const auto& output : op.outputs) names.push_back(output->name);
    return names;
}

std::shared_ptr<op_slot_input_mesh_t> mesh_input(const op_base_t& op, const std::string& name) {
    for (const auto& input : op.inputs) {
        if (input->name == name) return std::dynamic_pointer_cast<op_slot_input_mesh_t>(input);
    }
    return nullptr;
}

// One frame of the consumers, each pulling the scene loader, at engine time `seconds`.
void run_consumers(graph_t& graph, const std::vector<std::string>& consumers, double seconds = 0.0) {
    for (const auto& op : graph.ops) op->begin_frame();
    op_frame_ctx_t ctx;
    ctx.engine_time = static_cast<int64_t>(seconds * 1e9);
    for (const auto& name : consumers) graph.find(name)->execute(ctx);
}

class scene_loader : public effects {
protected:
    // Consumers are recording operators of the type name "shader".
    graph_test::test_kind_t consumers_;
    asset_files_t files_;
};

TEST_F(scene_loader, offers_each_mesh_name_once_and_hands_the_meshes_to_the_connected_inputs) {
    files_.add("/assets/test/scene/three.obj", three_shapes);
    project_t project;
    // The saved project has outputs "a" (linked to first and second) and "c", which the scene lacks.
    project.op("scene_loader", "scene", "scene-path = \"/Assets/Test/Scene/Three.OBJ\"")
        .op("shader", "first")
        .op("shader", "second")
        .link("scene", "a", "first", "Mesh", op_chan_type_mesh)
        .link("scene", "a", "second", "Mesh", op_chan_type_mesh)
        .link("scene", "c", "second", "Other", op_chan_type_mesh);
    auto graph = load(project);
    ASSERT_TRUE(graph) << graph.error();
    auto op = (*graph)->get<op_scene_loader_t>("scene");
    ASSERT_NE(op, nullptr);
    EXPECT_FALSE(op->uses_triggers());
    ASSERT_NE(op->scene, nullptr);
    ASSERT_EQ(op->scene->meshes.size(), 3u);
    const auto later_a = op->scene->meshes[2];
    EXPECT_EQ(output_names(*op), (std::vector<std::string>{"a", "b"}));
    ASSERT_EQ(op->mesh_outputs.size(), 2u);
    EXPECT_EQ(op->mesh_map.at(op->mesh_outputs[0].get()), later_a);

    auto first = mesh_input(*(*graph)->find("first"), "Mesh");
    auto second = mesh_input(*(*graph)->find("second"), "Mesh");
    auto other = mesh_input(*(*graph)->find("second"), "Other");
    ASSERT_TRUE(first && second && other);

    graph_test::execution_trace_t trace;
    run_consumers(**graph, {"first", "second"});
    EXPECT_EQ(std::count(trace.names.begin(), trace.names.end(), "scene"), 1);
    for (const auto& input : {first, second}) {
        EXPECT_EQ(input->mesh, later_a);
        EXPECT_TRUE(input->changed);
    }
    // The same mesh again is no news.
    run_consumers(**graph, {"first", "second"});
    EXPECT_EQ(first->mesh, later_a);
    EXPECT_FALSE(first->changed);
    EXPECT_FALSE(second->changed);
    EXPECT_EQ(other->mesh, nullptr);
}

TEST_F(scene_loader, without_a_scene_path_keeps_the_saved_outputs_and_hands_over_nothing) {
    project_t project;
    project.op("scene_loader", "scene").op("shader", "first").link("scene", "a", "first", "Mesh", op_chan_type_mesh);
    auto graph = load(project);
    ASSERT_TRUE(graph) << graph.error();
    auto op = (*graph)->get<op_scene_loader_t>("scene");
    ASSERT_NE(op, nullptr);
    EXPECT_EQ(op->scene, nullptr);
    EXPECT_EQ(output_names(*op), (std::vector<std::string>{"a"}));
    run_consumers(**graph, {"first"});
    auto first = mesh_input(*(*graph)->find("first"), "Mesh");
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->is_connected());
    EXPECT_EQ(first->mesh, nullptr);
}

TEST_F(scene_loader, animates_its_scene_at_the_engine_time) {
    // A triangle whose node moves from x = 0 at 0 s to x = 4 at 2 s.
    mesh_test::gltf_doc_t doc;
    const int positions = doc.add_accessor({0, 0, 0, 1, 0, 0, 0, 1, 0}, "VEC3");
    const int indices = doc.add_indices({0, 1, 2});
    doc.add_mesh("moving", {{{"attributes", {{"POSITION", positions}}}, {"indices", indices}}});
    const int node = doc.add_node({{"name", "moving"}, {"mesh", 0}});
    doc.doc["scenes"][0]["nodes"] = {node};
    const int times = doc.add_accessor({0, 2}, "SCALAR");
    const int places = doc.add_accessor({0, 0, 0, 4, 0, 0}, "VEC3");
    doc.doc["animations"] = {{{"samplers", {{{"input", times}, {"output", places}}}},
                              {"channels", {{{"sampler", 0}, {"target", {{"node", node}, {"path", "translation"}}}}}}}};
    files_.add("/assets/test/scene/moving.gltf", doc.to_gltf());

    project_t project;
    project.op("scene_loader", "scene", "scene-path = \"/assets/test/scene/moving.gltf\"")
        .op("shader", "first")
        .link("scene", "moving", "first", "Mesh", op_chan_type_mesh);
    auto graph = load(project);
    ASSERT_TRUE(graph) << graph.error();
    auto first = mesh_input(*(*graph)->find("first"), "Mesh");
    ASSERT_NE(first, nullptr);
    for (double seconds : {0.5, 1.0, 1.5}) {
        run_consumers(**graph, {"first"}, seconds);
        ASSERT_NE(first->mesh, nullptr);
        EXPECT_NEAR(first->mesh->world.m[3][0], 2.0 * seconds, 1e-5) << seconds << " s";
    }
}

TEST_F(scene_loader, scenes_that_do_not_load_end_the_load_with_the_mesh_library_s_text) {
    files_.add("/assets/test/scene/broken.gltf", std::string("{ this is not json"));
    files_.add("/assets/test/scene/model.fbx", std::string("binary"));
    struct case_t {
        const char* path;
        std::string error;
    };
    const case_t cases[] = {
        {"/assets/test/scene/missing.obj", "Unable to load scene file: /assets/test/scene/missing.obj"},
        {"/assets/test/scene/broken.gltf", "Error parsing: /assets/test/scene/broken.gltf, 3"},
        {"/assets/test/scene/model.fbx", "Unsupported extension for scene: /assets/test/scene/model.fbx"},
    };
    for (const case_t& c : cases) {
        project_t project;
        project.op("scene_loader", "scene", std::string("scene-path = \"") + c.path + "\"");
        auto graph = load(project);
        ASSERT_FALSE(graph) << c.path;
        EXPECT_EQ(graph.error(), c.error) << c.path;
    }
}

}  // namespace
}  // namespace effects_test
