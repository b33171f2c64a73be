#pragma once

// The mesh library's in-memory scene and the one entry point that loads scene files.
//
// A scene owns its nodes through `nodes`; the typed lists share the same objects, and the links
// inside a scene (parent, children, animation target) are plain pointers that live as long as the
// scene. Every loader builds a forest: each node has at most one parent, appears in at most one
// children list, and no parent chain loops, so walking the children from the roots visits every
// reachable node exactly once.
//
// Matrices are row-major and act on row vectors: a point p of a node's space is p x world in scene
// space; world = local x parent's world.
//
// GPU buffers are not part of the scene: an operator turns a mesh into buffers of its own and
// keeps them beside its shared pointer to the mesh.

#include "core/math_types.h"
#include "core/path_utils.h"

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

namespace meshlib2 {

struct node_t {
    virtual ~node_t() = default;

    // Sets this node's world from the parent's world, then the worlds of the whole subtree.
    void update_world_transform(const float4x4& parent_world);

    std::string name;
    float4x4 local;
    float4x4 world;
    node_t* parent = nullptr;
    std::vector<node_t*> children;
};

// One corner of a mesh: indices into the mesh's attribute arrays, -1 where the corner has none.
struct mesh_vertex_t {
    int32_t position = -1;
    int32_t normal = -1;
    int32_t texcoord = -1;
    int32_t color = -1;

    bool operator==(const mesh_vertex_t&) const = default;
};

enum mesh_attribute_t : int32_t {
    mesh_attribute_position = 1,
    mesh_attribute_normal = 2,
    mesh_attribute_texcoord = 4,
    mesh_attribute_color = 8,
};

struct mesh_t : node_t {
    // The position and normal that vertex record i points to; zero when i is not a record or the
    // record has no such attribute, so a caller's stale vertex number cannot read out of bounds.
    float3 get_position(int32_t i) const;
    float3 get_normal(int32_t i) const;

    int32_t attributes = 0;
    std::vector<mesh_vertex_t> vertices;
    std::vector<uint32_t> indices;  // three per triangle, into `vertices`
    std::vector<float3> positions;
    std::vector<float3> normals;
    std::vector<float2> texcoords;
    std::vector<uint32_t> colors;  // 0x00RRGGBB
};

inline constexpr float default_camera_fov = 1.0471976f;  // pi / 3

struct camera_t : node_t {
    float fov = default_camera_fov;  // vertical, radians
    float near_plane = 0.1f;
    float far_plane = 1000.0f;
};

struct light_t : node_t {};

enum animation_interpolation_t : int32_t {
    interpolation_linear = 0,
    interpolation_step = 1,
    interpolation_cubic = 2,
};

template <typename T>
struct animation_sampler_base_t {
    struct key_t {
        float time = 0.0f;
        T value{};
        T in_tangent{};
        T out_tangent{};
    };

    virtual ~animation_sampler_base_t() = default;

    int32_t interpolation = interpolation_linear;
    int32_t wrap = 0;  // 1: the time repeats with the period `duration`
    float duration = 0.0f;
    std::vector<key_t> keys;  // ascending times
};

struct animation_sampler_float3_t : animation_sampler_base_t<float3> {
    float3 sample(float t) const;
};

// Quaternions are (x, y, z, w).
struct animation_sampler_quat_t : animation_sampler_base_t<float4> {
    float4 sample(float t) const;
};

struct animation_t {
    animation_sampler_float3_t translation;
    animation_sampler_quat_t rotation;
    animation_sampler_float3_t scale;
    node_t* target = nullptr;
};

struct scene_t {
    // Every animated node's local becomes scale x rotation x translation sampled at t (seconds);
    // then all worlds are recomputed.
    void animate(float t);
    void update_world_transforms();

    std::vector<std::shared_ptr<node_t>> nodes;
    std::vector<std::shared_ptr<mesh_t>> meshes;
    std::vector<std::shared_ptr<camera_t>> cameras;
    std::vector<std::shared_ptr<light_t>> lights;
    std::vector<std::shared_ptr<animation_t>> animations;
};

struct scene_loader_cfg_t {
    path_utils::path_t path;  // .glb, .gltf or .obj
    bool load_meshes = true;
    bool load_lights = true;
    bool load_cameras = true;
    bool vertex_colors = true;
    bool watch = true;
    // What a glTF file may make the loader build (vertices, indices, animation keys) before the
    // load fails as out of memory: a small file can name one large accessor from any number of
    // primitives, nodes and channels.
    size_t build_budget_bytes = size_t{1} << 30;
};

using scene_result_t = std::expected<std::shared_ptr<scene_t>, std::string>;

class scene_loader_t {
public:
    scene_loader_t();
    ~scene_loader_t();
    // A copy shares the current scene but none of the original's file watches.
    scene_loader_t(const scene_loader_t& other);
    scene_loader_t& operator=(const scene_loader_t& other);

    // Prefers the binary cache beside the file (same name, extension "bin"), else loads by the
    // extension. On failure `scene` keeps the last scene that loaded.
    scene_result_t load_scene(const scene_loader_cfg_t& cfg);

    std::shared_ptr<scene_t> scene;

private:
    struct watch_owner_t;
    // Reloads the scene with `cfg` when `file` changes: a file already watched only gets the new
    // configuration.
    void watch_file(const path_utils::path_t& file, const scene_loader_cfg_t& cfg);
    // Watch callbacks hold it weakly, so a callback that outlives this loader does nothing.
    std::shared_ptr<watch_owner_t> watch_owner_;
};

}  // namespace meshlib2
