/*
 * Decompresses a zstd frame that must declare its content size, verifies the result as a
 * flatbuffer scene, and copies its lights, cameras and meshes into new nodes, in that order. Each
 * node gets a record holding a raw node pointer, its stored table and a parent index. The scene
 * owns the nodes, and stored ids map to the first record with that id. The hierarchy is rebuilt in
 * three ordered passes: parent ids are resolved, parent loops are cut, and children lists are
 * built only from links that survived. This order keeps parent pointers and children lists
 * consistent. Every failure, including invalid mesh data and allocation failure, returns an "Error
 * decompressing scene file" message.
 */
#include "mesh/meshlib2_scene_cache.h"

#include "core/logger.h"
#include "meshlib2_scene_cache_generated.h"

#include <zstd.h>
#include <zstd_errors.h>

#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <type_traits>
#include <unordered_map>

namespace meshlib2 {

namespace {

// Vectors are copied byte for byte with memcpy, so the host byte order and the struct sizes must
// match the stored layout.
static_assert(FLATBUFFERS_LITTLEENDIAN, "cache vectors are copied as stored, which needs a little-endian machine");
static_assert(sizeof(serial::Vec3) == sizeof(float3) && std::is_trivially_copyable_v<float3>);
static_assert(sizeof(serial::Vec2) == sizeof(float2) && std::is_trivially_copyable_v<float2>);
static_assert(sizeof(serial::MeshVertex) == sizeof(mesh_vertex_t) && std::is_trivially_copyable_v<mesh_vertex_t>);
static_assert(sizeof(serial::Mat4) == sizeof(float4x4));

// The frame header states the content size; a larger claim is refused before anything is
// allocated for it. Every block of a frame yields at most 128 KiB and takes at least four bytes
// of the file, so a claim beyond that ratio cannot be true either.
constexpr unsigned long long max_content_bytes = 1ull << 30;
// Example: a 100-byte file may claim at most (100 / 4 + 1) * 128 KiB, about 3.4 MB; any file is
// capped at 1 GiB.
constexpr unsigned long long max_block_content = 128 * 1024;
constexpr unsigned long long min_block_bytes = 4;

bool content_size_possible(unsigned long long content, size_t file_bytes) {
    return content <= max_content_bytes && content <= (file_bytes / min_block_bytes + 1) * max_block_content;
}

std::unexpected<std::string> decompress_error(const scene_loader_cfg_t& cfg, std::string_view reason) {
    return std::unexpected(fmt::format("Error decompressing scene file: {} with: {}", cfg.path, reason));
}

struct decompressed_t {
    std::unique_ptr<uint8_t[]> data;
    size_t size = 0;
};

std::expected<decompressed_t, std::string> decompress(const scene_loader_cfg_t& cfg, std::span<const uint8_t> bytes) {
    const unsigned long long content = ZSTD_getFrameContentSize(bytes.data(), bytes.size());
    // Rejected in order: a bad header, an undeclared size, an empty scene, then an implausible
    // size.
    if (content == ZSTD_CONTENTSIZE_ERROR) return decompress_error(cfg, "invalid frame header");
    if (content == ZSTD_CONTENTSIZE_UNKNOWN) return decompress_error(cfg, "unknown content size");
    if (content == 0) return decompress_error(cfg, "empty content");
    if (!content_size_possible(content, bytes.size())) return decompress_error(cfg, "content size too large");

    decompressed_t out;
    // A failed allocation leaves the pointer null, which skips context creation and reports the
    // allocation error.
    out.data.reset(new (std::nothrow) uint8_t[content]);
    ZSTD_DCtx* context = out.data ? ZSTD_createDCtx() : nullptr;
    if (!context) return decompress_error(cfg, ZSTD_getErrorString(ZSTD_error_memory_allocation));
    const size_t produced = ZSTD_decompressDCtx(context, out.data.get(), content, bytes.data(), bytes.size());
    ZSTD_freeDCtx(context);
    if (ZSTD_isError(produced)) return decompress_error(cfg, ZSTD_getErrorName(produced));
    // The size is what the decompressor actually produced, and that is the range the verifier
    // checks.
    out.size = produced;
    return out;
}

template <typename T, typename Source>
void copy_vector(std::vector<T>& out, const flatbuffers::Vector<Source>* in) {
    // An absent or empty vector leaves the output empty.
    if (!in || in->size() == 0) return;
    out.resize(in->size());
    std::memcpy(static_cast<void*>(out.data()), in->data(), sizeof(T) * in->size());
}

bool index_fits(int32_t index, size_t size) {
    return index == -1 || (index >= 0 && static_cast<size_t>(index) < size);
}

// Records and indices that point outside their arrays would make every later reader of the mesh
// read out of bounds.
bool mesh_is_consistent(const mesh_t& mesh) {
    for (const mesh_vertex_t& v : mesh.vertices) {
        if (!index_fits(v.position, mesh.positions.size()) || !index_fits(v.normal, mesh.normals.size()) ||
            !index_fits(v.texcoord, mesh.texcoords.size()) || !index_fits(v.color, mesh.colors.size())) {
            return false;
        }
    }
    for (uint32_t index : mesh.indices) {
        if (index >= mesh.vertices.size()) return false;
    }
    return true;
}

class cache_scene_builder_t {
public:
    explicit cache_scene_builder_t(const scene_loader_cfg_t& cfg) : cfg_(cfg) {}

    scene_result_t build(const serial::Scene& source);

private:
    struct record_t {
        node_t* node;
        // Nodes without a table get no name, matrices or id, and end up as roots.
        const serial::SceneNode* source;  // null when the cache gave the node no node table
        int parent = -1;                  // index into records_
    };

    void add(const std::shared_ptr<node_t>& node, const serial::SceneNode* source);
    bool add_mesh(const serial::SceneMesh& source);
    void resolve_parents();
    void break_parent_cycles();
    void link_children();
    int find(int32_t id) const {
        const auto it = by_id_.find(id);
        return it == by_id_.end() ? -1 : it->second;
    }
    const std::string& name_of(int record) const { return records_[static_cast<size_t>(record)].node->name; }

    const scene_loader_cfg_t& cfg_;
    std::shared_ptr<scene_t> scene_ = std::make_shared<scene_t>();
    std::vector<record_t> records_;
    std::unordered_map<int32_t, int> by_id_;
};

void cache_scene_builder_t::add(const std::shared_ptr<node_t>& node, const serial::SceneNode* source) {
    if (source) {
        if (source->name()) node->name = source->name()->str();
        if (source->local()) std::memcpy(static_cast<void*>(&node->local), source->local(), sizeof(float4x4));
        if (source->world()) std::memcpy(static_cast<void*>(&node->world), source->world(), sizeof(float4x4));
        const int32_t id = source->id();
        // A duplicate id keeps the first record; later nodes with that id can't be found as
        // parents or children.
        if (!by_id_.try_emplace(id, static_cast<int>(records_.size())).second) {
            LOG_INF("Ignoring duplicate node id: {} in scene file: {}", id, cfg_.path);
        }
    }
    // The record's index equals the node's position in scene_->nodes, which owns it and keeps the
    // raw pointer valid.
    records_.push_back({node.get(), source});
    scene_->nodes.push_back(node);
}

bool cache_scene_builder_t::add_mesh(const serial::SceneMesh& source) {
    auto mesh = std::make_shared<mesh_t>();
    mesh->attributes = source.attributes();
    copy_vector(mesh->vertices, source.vertices());
    copy_vector(mesh->indices, source.indices());
    copy_vector(mesh->positions, source.positions());
    copy_vector(mesh->normals, source.normals());
    copy_vector(mesh->texcoords, source.texcoords());
    copy_vector(mesh->colors, source.colors());
    // Data is checked after copying and before the mesh joins the scene, so an invalid mesh never
    // becomes visible.
    if (!mesh_is_consistent(*mesh)) return false;
    scene_->meshes.push_back(mesh);
    add(mesh, source.node());
    return true;
}

// An id that names no node makes a root, as does a node stored without its node table.
void cache_scene_builder_t::resolve_parents() {
    for (size_t i = 0; i < records_.size(); ++i) {
        record_t& record = records_[i];
        // A parent id of -1, or a missing table, leaves the node a root.
        const int32_t parent_id = record.source ? record.source->parent() : -1;
        if (parent_id == -1) continue;
        record.parent = find(parent_id);
        if (record.parent == -1)
            LOG_INF("Unknown parent id: {} of node: {} in scene file: {}", parent_id, record.node->name, cfg_.path);
    }
}

// A node whose parent chain leads back to itself becomes a root where the walk closes the loop.
void cache_scene_builder_t::break_parent_cycles() {
    // Each record is walked at most once: a walk stops at a root or at a node seen before. Meeting
    // a node still on the current path means a loop. Example: with A's parent B and B's parent A,
    // the walk from A reaches A again, so A loses its parent and B stays A's child.
    enum : uint8_t { unseen, on_path, done };
    std::vector<uint8_t> state(records_.size(), unseen);
    std::vector<int> path;
    for (size_t start = 0; start < records_.size(); ++start) {
        path.clear();
        int at = static_cast<int>(start);
        while (at != -1 && state[static_cast<size_t>(at)] == unseen) {
            state[static_cast<size_t>(at)] = on_path;
            path.push_back(at);
            at = records_[static_cast<size_t>(at)].parent;
        }
        if (at != -1 && state[static_cast<size_t>(at)] == on_path) {
            record_t& closing = records_[static_cast<size_t>(at)];
            LOG_INF("Ignoring parent id: {} of node: {} in scene file: {} - it makes a cycle",
                    closing.source ? closing.source->parent() : -1, closing.node->name, cfg_.path);
            closing.parent = -1;
        }
        // Marking the path done lets later walks that reach it stop without re-walking.
        for (int visited : path) state[static_cast<size_t>(visited)] = done;
    }
}

// A child is taken only from the node its own parent id names, and only once, so the children
// lists form the same forest as the parent links.
void cache_scene_builder_t::link_children() {
    std::vector<uint8_t> claimed(records_.size(), 0);
    for (size_t i = 0; i < records_.size(); ++i) {
        record_t& record = records_[i];
        // The parent pointer follows the resolved link, which may have been cut by the cycle pass.
        record.node->parent = record.parent == -1 ? nullptr : records_[static_cast<size_t>(record.parent)].node;
        const auto* children = record.source ? record.source->children() : nullptr;
        if (!children) continue;
        for (const int32_t child_id : *children) {
            const int child = find(child_id);
            // A child is refused when its id is unknown, its own parent is another node, or it was
            // already listed, so duplicate entries add nothing.
            if (child == -1 || records_[static_cast<size_t>(child)].parent != static_cast<int>(i) ||
                claimed[static_cast<size_t>(child)]) {
                LOG_INF("Ignoring child id: {} of node: {} in scene file: {}", child_id, record.node->name, cfg_.path);
                continue;
            }
            claimed[static_cast<size_t>(child)] = 1;
            record.node->children.push_back(records_[static_cast<size_t>(child)].node);
        }
    }
}

// Record order is lights, then cameras, then meshes, and the three passes must run in this order
// after all nodes exist.
scene_result_t cache_scene_builder_t::build(const serial::Scene& source) {
    if (const auto* lights = source.lights()) {
        for (const serial::SceneLight* light : *lights) {
            auto node = std::make_shared<light_t>();
            scene_->lights.push_back(node);
            add(node, light->node());
        }
    }
    if (const auto* cameras = source.cameras()) {
        for (const serial::SceneCamera* camera : *cameras) {
            auto node = std::make_shared<camera_t>();
            scene_->cameras.push_back(node);
            add(node, camera->node());
        }
    }
    if (const auto* meshes = source.meshes()) {
        for (const serial::SceneMesh* mesh : *meshes) {
            // One inconsistent mesh fails the whole load.
            if (!add_mesh(*mesh)) return decompress_error(cfg_, "invalid mesh data");
        }
    }
    resolve_parents();
    break_parent_cycles();
    link_children();
    return scene_;
}

}  // namespace

scene_result_t load_scene_cache(const scene_loader_cfg_t& cfg, std::span<const uint8_t> bytes) {
    auto content = decompress(cfg, bytes);
    if (!content) return std::unexpected(std::move(content.error()));
    // The buffer is verified before any field is read, so the builder can follow offsets without
    // bounds checks.
    flatbuffers::Verifier verifier(content->data.get(), content->size);
    if (!serial::VerifySceneBuffer(verifier)) return decompress_error(cfg, "invalid scene buffer");
    try {
        // The scene copies every vector it keeps, so the decompressed buffer can be freed on
        // return.
        return cache_scene_builder_t(cfg).build(*serial::GetScene(content->data.get()));
    } catch (const std::bad_alloc&) {
        // Allocation failure while building is reported with the same memory error text as during
        // decompression.
        return decompress_error(cfg, ZSTD_getErrorString(ZSTD_error_memory_allocation));
    }
}

}  // namespace meshlib2
