#pragma once

// Offers the meshes of one scene file to other operators: one mesh output per mesh name of the
// scene ("scene-path"), named after the mesh. Pulled by the operators whose mesh inputs it feeds;
// each run advances the scene's animations to the engine time and hands every connected input its
// mesh. It draws nothing and has no trigger slots.

#include "mesh/meshlib2.h"
#include "ops/op_base.h"

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class op_scene_loader_t final : public op_base_t {
public:
    explicit op_scene_loader_t(const std::string& name);
    ~op_scene_loader_t() override;

    // The base keys (with the mesh outputs of the saved project), then "scene-path", loaded at once:
    // the project's links, made after every operator is read, then reach the outputs.
    std::expected<void, std::string> deserialize(deserialize_context_t& ctx, const serial::value_t& record) override;
    std::string get_type_name() const override { return "op_scene_loader"; }
    void execute(const op_frame_ctx_t& ctx) override;
    bool uses_triggers() const override { return false; }

    // Loads the scene (the mesh library's error text when it cannot), makes or reuses an output
    // for each mesh name and removes the mesh outputs of names the scene lacks.
    std::expected<void, std::string> load_scene(const path_utils::path_t& path);

    path_utils::path_t scene_path;
    meshlib2::scene_loader_t loader;
    std::shared_ptr<meshlib2::scene_t> scene;
    std::unordered_map<const op_slot_output_t*, std::shared_ptr<meshlib2::mesh_t>> mesh_map;  // by output
    std::vector<std::shared_ptr<op_slot_output_mesh_t>> mesh_outputs;  // in the order they were made

private:
    void offer_meshes();
    void remove_stale_outputs(const std::vector<std::string>& names);
};
