#pragma once

// What every scene a loader returns must hold, whatever the input: the links form a forest, every
// vertex record and index stays inside its mesh's arrays, and the scene can be animated. A broken
// rule stops the fuzzer like a crash.

#include "mesh/meshlib2.h"

#include <cstddef>
#include <unordered_set>

namespace mesh_fuzz {

inline void require(bool condition) {
    if (!condition) __builtin_trap();
}

inline bool fits(int32_t index, size_t size) {
    return index == -1 || (index >= 0 && static_cast<size_t>(index) < size);
}

inline void check_mesh(const meshlib2::mesh_t& mesh) {
    for (const auto& v : mesh.vertices) {
        require(fits(v.position, mesh.positions.size()) && fits(v.normal, mesh.normals.size()) &&
                fits(v.texcoord, mesh.texcoords.size()) && fits(v.color, mesh.colors.size()));
    }
    for (uint32_t index : mesh.indices) require(index < mesh.vertices.size());
}

inline void check_scene(meshlib2::scene_t& scene) {
    std::unordered_set<const meshlib2::node_t*> owned;
    for (const auto& node : scene.nodes) owned.insert(node.get());
    std::unordered_set<const meshlib2::node_t*> as_child;
    for (const auto& node : scene.nodes) {
        require(!node->parent || owned.contains(node->parent));
        for (const meshlib2::node_t* child : node->children) {
            require(owned.contains(child) && child->parent == node.get());
            require(as_child.insert(child).second);
        }
    }
    for (const auto& mesh : scene.meshes) {
        require(owned.contains(mesh.get()));
        check_mesh(*mesh);
        (void)mesh->get_position(0);
        (void)mesh->get_normal(static_cast<int32_t>(mesh->vertices.size()));
    }
    for (const auto& animation : scene.animations) require(owned.contains(animation->target));
    scene.update_world_transforms();
    scene.animate(0.5f);
    scene.animate(1e9f);
}

}  // namespace mesh_fuzz
