/*
 * Loads a scene file into mesh outputs and keeps them fed. deserialize reads "scene-path" and
 * calls load_scene, which fills mesh_map (mesh by output) and mesh_outputs (in order) and drops
 * the mesh outputs whose names have gone. Each execute advances the scene's animation to the
 * engine time, then offer_meshes writes each connected output's mesh into its linked mesh inputs.
 */
#include "ops/op_scene_loader/op_scene_loader.h"

#include "core/serializer_aux.h"
#include "ops/op_factory.h"

#include <algorithm>

op_scene_loader_t::op_scene_loader_t(const std::string& name_) : op_base_t(op_kind_scene_loader, name_) {}

op_scene_loader_t::~op_scene_loader_t() = default;

std::expected<void, std::string> op_scene_loader_t::deserialize(deserialize_context_t& ctx,
                                                                const serial::value_t& record) {
    if (auto base = op_base_t::deserialize(ctx, record); !base) return base;
    record.read_path("scene-path", scene_path);
    // With no path, nothing is loaded and no error is returned, so a loader saved without a scene
    // still deserializes.
    if (!scene_path.valid()) return {};
    return load_scene(scene_path);
}

std::expected<void, std::string> op_scene_loader_t::load_scene(const path_utils::path_t& path) {
    auto loaded = loader.load_scene({path, true, true, true, true, true});
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    scene = *loaded;

    std::vector<std::string> names;
    for (const auto& mesh : scene->meshes) {
        names.push_back(mesh->name);
        // When no output comes back, the mesh is skipped, but its name was already added to names,
        // so an existing output of that name is not removed.
        auto output = add_output_slot<op_slot_output_mesh_t>(slot_desc_t(mesh->name, 0, true, true));
        if (!output) continue;
        // A later mesh of the same name replaces an earlier one; its output is offered once, or
        // its second hand-over would take back the news of the first.
        mesh_map[output.get()] = mesh;
        if (std::find(mesh_outputs.begin(), mesh_outputs.end(), output) == mesh_outputs.end()) {
            mesh_outputs.push_back(output);
        }
    }
    remove_stale_outputs(names);
    return {};
}

void op_scene_loader_t::remove_stale_outputs(const std::vector<std::string>& names) {
    // The loop walks a copy, since remove_output_slot may change outputs while it runs.
    const std::vector<std::shared_ptr<op_slot_output_t>> current = outputs;
    for (const auto& output : current) {
        if (output->chan_type != op_chan_type_mesh) continue;
        if (std::find(names.begin(), names.end(), output->name) != names.end()) continue;
        remove_output_slot(output);
        std::erase_if(mesh_outputs, [&output](const auto& mesh_output) { return mesh_output == output; });
        mesh_map.erase(output.get());
    }
}

void op_scene_loader_t::execute(const op_frame_ctx_t& ctx) {
    op_base_t::execute(ctx);
    // engine_time is divided by 1e9 and read as seconds: 2,500,000,000 gives 2.5.
    if (scene) scene->animate(static_cast<float>(static_cast<double>(ctx.engine_time) / 1e9));
    offer_meshes();
}

void op_scene_loader_t::offer_meshes() {
    for (const auto& output : mesh_outputs) {
        // is_connected counts expired links too, so an output whose inputs have all died still
        // gets here; the inner loop then finds no live input.
        if (!output->is_connected()) continue;
        const auto found = mesh_map.find(output.get());
        if (found == mesh_map.end()) continue;
        for (const auto& input : output->get_input_connections<op_slot_input_mesh_t>()) {
            // Changed only when the consumer gets another mesh object than it holds.
            input->changed = input->mesh != found->second;
            input->mesh = found->second;
        }
    }
}
