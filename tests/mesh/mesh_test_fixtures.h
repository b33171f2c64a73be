#pragma once

// Fixture makers of the mesh tests: glTF documents with their buffer embedded (JSON with a
// "data:" URI, or GLB), binary scene caches from a test-only writer, and an in-memory file system.

#include "core/filesystem.h"
#include "core/logger.h"
#include "log_capture.h"
#include "mesh/meshlib2.h"
#include "meshlib2_scene_cache_generated.h"
#include "zstd_stored_frame.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace mesh_test {

using json = nlohmann::json;

// A glTF document under construction: the JSON tree plus one binary buffer that accessors are
// appended to.
struct gltf_doc_t {
    gltf_doc_t();

    // Appends the values as one tightly packed buffer view and returns the accessor's index.
    // `type` is "SCALAR", "VEC2", ...; component type 5126 (float) unless `component_type` says
    // otherwise, in which case the values are converted to that integer type.
    int add_accessor(const std::vector<float>& values, const std::string& type, int component_type = 5126,
                     bool normalized = false);
    int add_indices(const std::vector<uint32_t>& indices, int component_type = 5125);
    // A mesh of one triangle-list primitive per entry; returns the mesh index.
    int add_mesh(const std::string& name, const std::vector<json>& primitives);
    int add_node(const json& node);

    // JSON text with the buffer as a base64 "data:" URI.
    std::string to_gltf() const;
    // A GLB container: the JSON chunk and the BIN chunk.
    std::string to_glb() const;

    json doc;
    std::vector<uint8_t> bin;
};

std::string base64(const std::vector<uint8_t>& bytes);

// A GLB container around the given JSON text and binary chunk (omitted when empty).
std::string make_glb(const std::string& json_text, const std::vector<uint8_t>& bin);

// The test-only cache writer: a FlatBuffers buffer of the scene packed from its object form,
// inside one zstd frame of stored (uncompressed) blocks that states its content size.
std::vector<uint8_t> pack_scene(const serial::SceneT& scene);
std::vector<uint8_t> write_scene_cache(const serial::SceneT& scene);

std::unique_ptr<serial::SceneNodeT> cache_node(const std::string& name, int id, int parent,
                                               std::vector<int32_t> children = {});

// Files kept in memory; every watch registration is recorded and can be fired by hand.
class memory_filesystem_t final : public filesystem_t {
public:
    void put(const std::string& path, const std::string& bytes);
    void put(const std::string& path, const std::vector<uint8_t>& bytes);
    // Found by exists(), but reading it fails.
    void put_unreadable(const std::string& path);
    void fire_watches(const std::string& path);

    std::vector<std::string> watched;                 // paths of add_file_watch calls, in order
    std::function<void(const std::string&)> on_read;  // told of every read_file_into

    void set_file_map(const file_map_t&) override {}
    std::expected<void, std::string> mount_archive(const std::string&) override { return {}; }
    void set_root_dir(const std::string&) override {}
    std::string get_root_dir() const override { return {}; }
    std::string get_module_path() const override { return {}; }
    std::expected<std::vector<uint8_t>, std::string> read_file(const path_utils::path_t& path) override;
    bool read_file_into(const path_utils::path_t& path, std::vector<uint8_t>& out) override;
    std::expected<std::string, std::string> read_text_file(const path_utils::path_t& path) override;
    bool read_text_file_into(const path_utils::path_t& path, std::string& out) override;
    bool exists(const path_utils::path_t& path) const override;
    bool exists_str(const std::string& path) const override;
    bool is_directory(const std::string&) const override { return false; }
    std::string resolve_disk_path(const std::string&, bool) const override { return {}; }
    std::string make_absolute(const std::string&, bool) const override { return {}; }
    std::string resolve_path(const path_utils::path_t&, bool) const override { return {}; }
    std::string make_relative(const std::string& path) const override { return path; }
    bool read_resource(const char*, std::vector<uint8_t>&) const override { return false; }
    int64_t get_file_time(const path_utils::path_t&) const override { return 0; }
    int64_t get_file_time_str(const std::string&) const override { return 0; }
    bool is_read_only() const override { return true; }
    file_map_t get_file_map() const override { return {}; }
    std::vector<found_file_t> find_files(const std::string&, const std::string&, bool) const override { return {}; }
    void update_file_watches() override {}
    std::expected<void, std::string> add_file_watch(const file_watch_cfg_t& cfg) override;
    std::expected<void, std::string> trigger_file_watch(const std::string&,
                                                        const std::function<void(const std::string&)>&, bool) override {
        return {};
    }
    void remove_file_watch(int) override {}

private:
    std::map<std::string, std::vector<uint8_t>> files_;
    std::map<std::string, bool> unreadable_;
    std::vector<file_watch_cfg_t> watches_;
};

// Installs a file system as g_filesystem for one test and puts the previous one back.
class scoped_filesystem_t {
public:
    explicit scoped_filesystem_t(filesystem_t* fs) : previous_(g_filesystem) { g_filesystem = fs; }
    ~scoped_filesystem_t() { g_filesystem = previous_; }

private:
    filesystem_t* previous_;
};

// The mesh tests know the test support's log capture as mesh_test::log_capture_t.
using ::log_capture_t;

bool nearly_equal(const float3& a, const float3& b, float eps = 1e-5f);
bool nearly_equal(const float4& a, const float4& b, float eps = 1e-5f);
bool nearly_equal(const float4x4& a, const float4x4& b, float eps = 1e-5f);

}  // namespace mesh_test

// Readable values in failure messages.
void PrintTo(const float2& v, std::ostream* os);
void PrintTo(const float3& v, std::ostream* os);
void PrintTo(const float4& v, std::ostream* os);
void PrintTo(const float4x4& m, std::ostream* os);
