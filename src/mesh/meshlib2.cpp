/*
 * Implements the scene's transform updates, animation sampling and the scene loader. World
 * matrices are set by a pre-order walk from each parentless node, using an explicit stack.
 * Animation tracks clamp to their keys, can wrap in time, and interpolate by step, linear (slerp
 * for quaternions) or cubic Hermite; animate writes the sampled locals and then recomputes the
 * worlds. load_scene reads the binary cache beside a file when one exists, otherwise it loads by
 * extension. It keeps the new scene only on success and registers one file watch per path, whose
 * callback reloads with the latest configuration through a weakly held owner.
 */
#include "mesh/meshlib2.h"

#include "core/filesystem.h"
#include "mesh/meshlib2_gltf_loader.h"
#include "mesh/meshlib2_obj_loader.h"
#include "mesh/meshlib2_scene_cache.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <span>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace meshlib2 {

namespace {

// Pre-order walk with an explicit stack: a scene from a file may nest nodes deeper than the call
// stack could. `budget` bounds the visits, so even links that break the forest rule end.
void update_subtree(node_t& root, const float4x4& parent_world, size_t budget) {
    struct pending_t {
        node_t* node;
        const float4x4* parent_world;
    };
    std::vector<pending_t> pending{{&root, &parent_world}};
    while (!pending.empty() && budget > 0) {
        const pending_t next = pending.back();
        pending.pop_back();
        --budget;
        // Row-major with row vectors, so the node's local is applied first and the parent's world
        // after it.
        next.node->world = float4x4_multiply(next.node->local, *next.parent_world);
        // Children are pushed in reverse so that they pop, and are visited, in list order. The
        // stored pointer to the parent's world stays valid because nodes never move during the
        // walk.
        for (auto it = next.node->children.rbegin(); it != next.node->children.rend(); ++it) {
            if (*it) pending.push_back({*it, &next.node->world});
        }
    }
}

float4 operator*(float s, const float4& q) {
    return {s * q.x, s * q.y, s * q.z, s * q.w};
}
float4 operator+(const float4& a, const float4& b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w};
}
float dot4(const float4& a, const float4& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
}

template <typename T>
T hermite(const T& v0, const T& out0, const T& v1, const T& in1, float u, float delta) {
    const float u2 = u * u;
    const float u3 = u2 * u;
    // Hermite basis: u=0 gives v0 and u=1 gives v1. The tangents are scaled by delta, the key
    // spacing in seconds.
    return (2.0f * u3 - 3.0f * u2 + 1.0f) * v0 + ((u3 - 2.0f * u2 + u) * delta) * out0 + (-2.0f * u3 + 3.0f * u2) * v1 +
           ((u3 - u2) * delta) * in1;
}

float3 linear(const float3& a, const float3& b, float u) {
    return a + u * (b - a);
}

// Along the shorter arc; the result is not normalised.
float4 slerp(const float4& q0, const float4& q1, float u) {
    float d = dot4(q0, q1);
    float sign = 1.0f;
    // A negative dot means the two quaternions lie on opposite hemispheres. Negating q1's weight
    // takes the shorter arc, since q and -q are the same rotation.
    if (d < 0.0f) {
        d = -d;
        sign = -1.0f;
    }
    float w0 = 1.0f - u;
    float w1 = u;
    // Near-parallel inputs keep the linear weights, which avoids dividing by a sine close to zero.
    if (d < 0.99999f) {
        // With d ≥ 0, theta lies in [0, pi/2]. For example, d=0 and u=0.5 give theta=pi/2 and both
        // weights sin(pi/4)≈0.707.
        const float theta = std::atan2(std::sqrt(1.0f - d * d), d);
        const float s = std::sin(theta);
        w0 = std::sin((1.0f - u) * theta) / s;
        w1 = std::sin(u * theta) / s;
    }
    return w0 * q0 + (sign * w1) * q1;
}

float4 linear(const float4& a, const float4& b, float u) {
    return slerp(a, b, u);
}

float3 after_cubic(const float3& v) {
    return v;
}

float4 after_cubic(const float4& q) {
    const float len = std::sqrt(dot4(q, q));
    // A cubic blend of unit quaternions is not unit, so it is rescaled. A zero result is returned
    // unchanged to avoid dividing by zero.
    return len > 0.0f ? (1.0f / len) * q : q;
}

// Keys that are not ascending leave t between no pair: then the last key at or before t holds.
template <typename T>
T fallback_value(const std::vector<typename animation_sampler_base_t<T>::key_t>& keys, float t) {
    const auto* found = &keys.front();
    for (const auto& key : keys) {
        if (key.time <= t) found = &key;
    }
    return found->value;
}

template <typename T>
T sample_track(const animation_sampler_base_t<T>& track, float t) {
    const auto& keys = track.keys;
    // An empty track yields T{}, so an animation with no scale keys sets scale (0,0,0).
    if (keys.empty()) return T{};
    // Example: duration 2 and t=5 give t=1. A negative t keeps a negative remainder and clamps to
    // the first key below.
    if (track.wrap == 1 && track.duration > 0.0f) t = std::fmod(t, track.duration);
    if (t <= keys.front().time) return keys.front().value;
    if (t >= keys.back().time) return keys.back().value;
    for (size_t k = 0; k + 1 < keys.size(); ++k) {
        const auto& a = keys[k];
        const auto& b = keys[k + 1];
        // A pair that passes this test has a.time < b.time, so delta is positive and u lies in [0,
        // 1).
        if (!(a.time <= t && t < b.time)) continue;
        const float delta = b.time - a.time;
        const float u = (t - a.time) / delta;
        switch (track.interpolation) {
            case interpolation_step:
                return a.value;
            case interpolation_cubic:
                return after_cubic(hermite(a.value, a.out_tangent, b.value, b.in_tangent, u, delta));
            // Linear covers interpolation_linear and any value not named above.
            default:
                return linear(a.value, b.value, u);
        }
    }
    return fallback_value<T>(keys, t);
}

}  // namespace

void node_t::update_world_transform(const float4x4& parent_world) {
    // No visit limit is set here, so this relies on the subtree being a forest, as loaders build
    // it.
    update_subtree(*this, parent_world, std::numeric_limits<size_t>::max());
}

float3 mesh_t::get_position(int32_t i) const {
    // Both the vertex number and the attribute index are bounds-checked, so -1 or a stale index
    // yields zero.
    if (i < 0 || static_cast<size_t>(i) >= vertices.size()) return {};
    const int32_t p = vertices[static_cast<size_t>(i)].position;
    return (p >= 0 && static_cast<size_t>(p) < positions.size()) ? positions[static_cast<size_t>(p)] : float3{};
}

float3 mesh_t::get_normal(int32_t i) const {
    if (i < 0 || static_cast<size_t>(i) >= vertices.size()) return {};
    const int32_t n = vertices[static_cast<size_t>(i)].normal;
    return (n >= 0 && static_cast<size_t>(n) < normals.size()) ? normals[static_cast<size_t>(n)] : float3{};
}

float3 animation_sampler_float3_t::sample(float t) const {
    return sample_track<float3>(*this, t);
}

float4 animation_sampler_quat_t::sample(float t) const {
    return sample_track<float4>(*this, t);
}

void scene_t::animate(float t) {
    for (const auto& animation : animations) {
        if (!animation || !animation->target) continue;
        const float3 translation = animation->translation.sample(t);
        const float4 rotation = animation->rotation.sample(t);
        const float3 scale = animation->scale.sample(t);
        animation->target->local = float4x4_affine(scale, rotation, translation);
    }
    update_world_transforms();
}

void scene_t::update_world_transforms() {
    for (const auto& node : nodes) {
        // Only roots start a walk; other nodes are reached through their parents. Each walk is
        // capped at nodes.size() visits.
        if (node && !node->parent) update_subtree(*node, float4x4::identity(), nodes.size());
    }
}

// ---- loading ---------------------------------------------------------------------------------

struct scene_loader_t::watch_owner_t {
    scene_loader_t* loader;
    // The files this loader watches, each with the configuration of its latest load: one watch
    // per file, however often it loads or reloads.
    std::unordered_map<std::string, scene_loader_cfg_t> watched;
};

// The owner holds a raw pointer back to this loader, and watch callbacks reach the loader only
// through it.
scene_loader_t::scene_loader_t() : watch_owner_(std::make_shared<watch_owner_t>(watch_owner_t{this, {}})) {}

scene_loader_t::~scene_loader_t() = default;

// The copy gets a fresh owner pointing at itself with no watches, so the original's callbacks
// never reload into the copy.
scene_loader_t::scene_loader_t(const scene_loader_t& other)
    : scene(other.scene), watch_owner_(std::make_shared<watch_owner_t>(watch_owner_t{this, {}})) {}

// Only the scene is copied; this loader keeps its own owner and watches.
scene_loader_t& scene_loader_t::operator=(const scene_loader_t& other) {
    scene = other.scene;
    return *this;
}

namespace {

scene_result_t load_by_extension(const scene_loader_cfg_t& cfg, const std::vector<uint8_t>& bytes) {
    const std::string& ext = cfg.path.extension;
    // The bytes are viewed as text without copying; load_obj receives its own copied string.
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (ext == "glb" || ext == "gltf") return load_gltf(cfg, text);
    if (ext == "obj") return load_obj(cfg, std::string(text));
    return std::unexpected(fmt::format("Unsupported extension for scene: {}", cfg.path));
}

}  // namespace

void scene_loader_t::watch_file(const path_utils::path_t& file, const scene_loader_cfg_t& cfg) {
    const std::string key = file.full_path;
    const bool watched = watch_owner_->watched.contains(key);
    // Stores the latest configuration whether or not the file is new, so the next reload uses it.
    watch_owner_->watched.insert_or_assign(key, cfg);
    if (watched) return;
    std::weak_ptr<watch_owner_t> owner = watch_owner_;
    auto reload = [owner, key](const std::string&) {
        // A watch that outlives its loader does nothing.
        if (auto alive = owner.lock()) {
            // Entries are never removed, so the lookup finds the key. The reload calls watch_file
            // again, which finds the path already watched and only updates its configuration.
            const scene_loader_cfg_t latest = alive->watched.at(key);
            (void)alive->loader->load_scene(latest);
        }
    };
    (void)g_filesystem->add_file_watch({file, std::move(reload), false});
}

scene_result_t scene_loader_t::load_scene(const scene_loader_cfg_t& cfg) {
    path_utils::path_t cache_path = cfg.path;
    // For example, "scene.glb" becomes "scene.bin".
    cache_path.set_ext("bin");
    // Without a filesystem the cache is not used and the read below fails with an error.
    const bool use_cache = g_filesystem && g_filesystem->exists(cache_path);
    const path_utils::path_t& file = use_cache ? cache_path : cfg.path;

    std::vector<uint8_t> bytes;
    if (!g_filesystem || !g_filesystem->read_file_into(file, bytes)) {
        return std::unexpected(fmt::format("Unable to load scene file: {}", file));
    }
    auto loaded = use_cache ? load_scene_cache(cfg, bytes) : load_by_extension(cfg, bytes);
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    // The scene is replaced only after a successful load.
    scene = *loaded;

    // The watch is on the file actually read, which is the cache when one was used.
    if (cfg.watch) watch_file(file, cfg);
    // World matrices are computed before returning, so callers never see a scene with stale
    // worlds.
    scene->update_world_transforms();
    return scene;
}

}  // namespace meshlib2
