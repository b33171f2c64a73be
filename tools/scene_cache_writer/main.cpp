// Saves the binary scene cache of a glTF or GLB scene: the scene as the mesh library loads it
// (lights, cameras and meshes with their names, transforms and links), in one zstd frame beside
// the source, under the same name with the extension "bin". The player then loads the cache
// instead of parsing the source.
//
//     scene_cache_writer <scene.gltf|scene.glb> <scene.bin>

#include "mesh/meshlib2.h"
#include "mesh/meshlib2_gltf_loader.h"
#include "meshlib2_scene_cache_generated.h"

#include <zstd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

// Copies the matrix bytes as they lie, so the cache keeps float4x4's element order; the
// static_assert stops a build where the two types differ in size.
serial::Mat4 to_mat4(const float4x4& m) {
    serial::Mat4 out;
    static_assert(sizeof(out) == sizeof(m));
    std::memcpy(static_cast<void*>(&out), &m, sizeof(m));
    return out;
}

// Ids in the order the nodes were listed; a parent that is not saved (a plain grouping node)
// leaves its children as roots, whose world matrices still place them.
class cache_writer_t {
public:
    // Ids start at 1 and run through lights, then cameras, then meshes; two lights and one camera
    // get 1, 2 and 3. A node in none of the lists has no id.
    explicit cache_writer_t(const meshlib2::scene_t& scene) {
        int next = 1;
        for (const auto& light : scene.lights) ids_[light.get()] = next++;
        for (const auto& camera : scene.cameras) ids_[camera.get()] = next++;
        for (const auto& mesh : scene.meshes) ids_[mesh.get()] = next++;
    }

    std::unique_ptr<serial::SceneNodeT> node(const meshlib2::node_t& source) const {
        auto out = std::make_unique<serial::SceneNodeT>();
        out->name = source.name;
        out->id = id_of(&source);
        out->local = std::make_unique<serial::Mat4>(to_mat4(source.local));
        out->world = std::make_unique<serial::Mat4>(to_mat4(source.world));
        // A parent outside the saved lists also gets -1 here, the same as having no parent, so
        // such a node is stored as a root.
        out->parent = source.parent ? id_of(source.parent) : -1;
        for (const meshlib2::node_t* child : source.children) {
            // Children that are not saved are left out of the list rather than stored as -1.
            if (const int id = id_of(child); id != -1) out->children.push_back(id);
        }
        return out;
    }

private:
    int id_of(const meshlib2::node_t* node) const {
        const auto it = ids_.find(node);
        // -1 for any node that is not a saved light, camera or mesh.
        return it == ids_.end() ? -1 : it->second;
    }
    std::unordered_map<const meshlib2::node_t*, int> ids_;
};

serial::SceneT to_cache(const meshlib2::scene_t& scene) {
    // The writer is built from the whole scene before any node is written, so a node can name
    // parents and children that come later in the lists.
    const cache_writer_t writer(scene);
    serial::SceneT out;
    for (const auto& light : scene.lights) {
        auto saved = std::make_unique<serial::SceneLightT>();
        saved->node = writer.node(*light);
        out.lights.push_back(std::move(saved));
    }
    for (const auto& camera : scene.cameras) {
        auto saved = std::make_unique<serial::SceneCameraT>();
        saved->node = writer.node(*camera);
        saved->fov = camera->fov;
        saved->near_plane = camera->near_plane;
        saved->far_plane = camera->far_plane;
        out.cameras.push_back(std::move(saved));
    }
    for (const auto& mesh : scene.meshes) {
        auto saved = std::make_unique<serial::SceneMeshT>();
        saved->node = writer.node(*mesh);
        saved->attributes = mesh->attributes;
        // Both the interleaved vertices and the separate position, normal, texcoord and colour
        // streams are copied, each as the mesh holds it.
        for (const auto& v : mesh->vertices) saved->vertices.emplace_back(v.position, v.normal, v.texcoord, v.color);
        saved->indices = mesh->indices;
        for (const auto& p : mesh->positions) saved->positions.emplace_back(p.x, p.y, p.z);
        for (const auto& n : mesh->normals) saved->normals.emplace_back(n.x, n.y, n.z);
        for (const auto& t : mesh->texcoords) saved->texcoords.emplace_back(t.x, t.y);
        saved->colors = mesh->colors;
        out.meshes.push_back(std::move(saved));
    }
    return out;
}

bool read_file(const char* path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    text = bytes.str();
    return static_cast<bool>(in) || in.eof();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: scene_cache_writer <scene.gltf|scene.glb> <scene.bin>\n");
        // Exit code 2 means wrong usage; 1 means a failure while reading, loading, compressing or
        // writing.
        return 2;
    }
    std::string text;
    if (!read_file(argv[1], text)) {
        std::fprintf(stderr, "scene_cache_writer: cannot read %s\n", argv[1]);
        return 1;
    }
    meshlib2::scene_loader_cfg_t cfg;
    // The loader gets the source path along with its text; watching is off because the tool exits
    // once the cache is written.
    cfg.path = path_utils::path_t(argv[1]);
    cfg.watch = false;
    auto scene = meshlib2::load_gltf(cfg, text);
    if (!scene) {
        std::fprintf(stderr, "scene_cache_writer: %s\n", scene.error().c_str());
        return 1;
    }

    flatbuffers::FlatBufferBuilder builder;
    const serial::SceneT cache = to_cache(**scene);
    // The object tree is packed into one finished FlatBuffers buffer, and that whole buffer is
    // then compressed as a single zstd frame at level 19.
    builder.Finish(serial::Scene::Pack(builder, &cache));
    // ZSTD_compressBound gives the worst-case frame size, so compression cannot run out of room;
    // size is the count of bytes actually used.
    std::vector<char> frame(ZSTD_compressBound(builder.GetSize()));
    const size_t size = ZSTD_compress(frame.data(), frame.size(), builder.GetBufferPointer(), builder.GetSize(), 19);
    if (ZSTD_isError(size)) {
        std::fprintf(stderr, "scene_cache_writer: %s\n", ZSTD_getErrorName(size));
        return 1;
    }
    std::ofstream out(argv[2], std::ios::binary);
    out.write(frame.data(), static_cast<std::streamsize>(size));
    // Closing before the check lets a failed final flush show up in the stream state.
    out.close();
    if (!out) {
        std::fprintf(stderr, "scene_cache_writer: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
