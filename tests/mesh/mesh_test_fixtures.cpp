/*
 * Builds the mesh tests' inputs. glTF documents are assembled accessor by accessor into a JSON
 * tree and one byte buffer, then emitted as JSON with a base64 data URI or as a GLB container.
 * Scene caches are FlatBuffers wrapped in a stored zstd frame. The in-memory file system is keyed
 * by normalized paths and records its watches and reads. to_gltf and to_glb copy the tree and
 * attach the buffer entry only at output time, so accessors can be added up to that point.
 * Tolerant comparisons and PrintTo overloads give readable checks for the vector and matrix types.
 */
#include "mesh_test_fixtures.h"

#include "core/logger.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace mesh_test {

namespace {

// Writes the least significant byte first, the order GLB header fields use: 2 becomes 02 00 00 00.
void append_le32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

void align4(std::vector<uint8_t>& bytes) {
    while (bytes.size() % 4) bytes.push_back(0);
}

// Converts by static_cast, so a float such as 2.7 stored as an integer type becomes 2.
template <typename T>
void append_as(std::vector<uint8_t>& bin, float value) {
    const T v = static_cast<T>(value);
    const auto* p = reinterpret_cast<const uint8_t*>(&v);
    bin.insert(bin.end(), p, p + sizeof(T));
}

// An unknown type name counts as one component, so the accessor count falls back to the number of
// values.
int component_count(const std::string& type) {
    if (type == "SCALAR") return 1;
    if (type == "VEC2") return 2;
    if (type == "VEC3") return 3;
    if (type == "VEC4") return 4;
    if (type == "MAT4") return 16;
    return 1;
}

}  // namespace

// Starts with one scene whose node list is empty and with no buffers; the buffers entry is filled
// in only by to_gltf or to_glb.
gltf_doc_t::gltf_doc_t() {
    doc = {{"asset", {{"version", "2.0"}}}, {"scenes", json::array({json{{"nodes", json::array()}}})},
           {"nodes", json::array()},        {"meshes", json::array()},
           {"accessors", json::array()},    {"bufferViews", json::array()},
           {"buffers", json::array()}};
}

int gltf_doc_t::add_accessor(const std::vector<float>& values, const std::string& type, int component_type,
                             bool normalized) {
    // Each view starts on a 4-byte boundary: three uint8 values take bytes 0 to 2, and a float
    // view added after them starts at byte 4.
    align4(bin);
    const size_t offset = bin.size();
    for (float v : values) {
        switch (component_type) {
            case 5120:
                append_as<int8_t>(bin, v);
                break;
            case 5121:
                append_as<uint8_t>(bin, v);
                break;
            case 5122:
                append_as<int16_t>(bin, v);
                break;
            case 5123:
                append_as<uint16_t>(bin, v);
                break;
            case 5125:
                append_as<uint32_t>(bin, v);
                break;
            default:
                append_as<float>(bin, v);
                break;
        }
    }
    const size_t length = bin.size() - offset;
    // An empty value list still gets a view of length 1, and the zero byte pushed next keeps that
    // view inside the buffer.
    doc["bufferViews"].push_back({{"buffer", 0}, {"byteOffset", offset}, {"byteLength", std::max<size_t>(length, 1)}});
    if (length == 0) bin.push_back(0);
    // The count is the number of elements, not values: 9 floats of type VEC3 give 3.
    json accessor = {{"bufferView", doc["bufferViews"].size() - 1},
                     {"componentType", component_type},
                     {"count", values.size() / static_cast<size_t>(component_count(type))},
                     {"type", type}};
    if (normalized) accessor["normalized"] = true;
    doc["accessors"].push_back(accessor);
    return static_cast<int>(doc["accessors"].size() - 1);
}

int gltf_doc_t::add_indices(const std::vector<uint32_t>& indices, int component_type) {
    // Indices take the float path, and the switch in add_accessor converts them back to the
    // requested integer type.
    std::vector<float> values(indices.begin(), indices.end());
    return add_accessor(values, "SCALAR", component_type);
}

int gltf_doc_t::add_mesh(const std::string& name, const std::vector<json>& primitives) {
    json mesh = {{"primitives", primitives}};
    if (!name.empty()) mesh["name"] = name;
    doc["meshes"].push_back(mesh);
    return static_cast<int>(doc["meshes"].size() - 1);
}

int gltf_doc_t::add_node(const json& node) {
    doc["nodes"].push_back(node);
    return static_cast<int>(doc["nodes"].size() - 1);
}

std::string gltf_doc_t::to_gltf() const {
    // Works on a copy, so doc itself stays without buffers and the output can be produced more
    // than once.
    json copy = doc;
    if (!bin.empty()) {
        copy["buffers"] =
            json::array({{{"byteLength", bin.size()}, {"uri", "data:application/octet-stream;base64," + base64(bin)}}});
    }
    return copy.dump();
}

std::string gltf_doc_t::to_glb() const {
    json copy = doc;
    if (!bin.empty()) copy["buffers"] = json::array({{{"byteLength", bin.size()}}});
    return make_glb(copy.dump(), bin);
}

std::string base64(const std::vector<uint8_t>& bytes) {
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Each group of three bytes becomes four digits, and a short last group is padded with '=':
    // four bytes give eight characters, the last two of them '='.
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const uint32_t b0 = bytes[i];
        const uint32_t b1 = i + 1 < bytes.size() ? bytes[i + 1] : 0;
        const uint32_t b2 = i + 2 < bytes.size() ? bytes[i + 2] : 0;
        const uint32_t v = (b0 << 16) | (b1 << 8) | b2;
        out.push_back(digits[(v >> 18) & 63]);
        out.push_back(digits[(v >> 12) & 63]);
        out.push_back(i + 1 < bytes.size() ? digits[(v >> 6) & 63] : '=');
        out.push_back(i + 2 < bytes.size() ? digits[v & 63] : '=');
    }
    return out;
}

std::string make_glb(const std::string& json_text, const std::vector<uint8_t>& bin) {
    std::string json_chunk = json_text;
    while (json_chunk.size() % 4) json_chunk.push_back(' ');
    std::vector<uint8_t> bin_chunk = bin;
    align4(bin_chunk);
    // The total is the 12-byte file header, the 8-byte JSON chunk header and the padded JSON, plus
    // the BIN chunk and its own 8-byte header when there is one: 10 bytes of JSON and 5 of binary
    // give 12+8+12+8+8 = 48.
    const size_t total = 12 + 8 + json_chunk.size() + (bin_chunk.empty() ? 0 : 8 + bin_chunk.size());
    std::string out;
    // The file header holds the magic, version 2 and the total length; the JSON chunk's length and
    // type tag follow.
    append_le32(out, 0x46546C67);
    append_le32(out, 2);
    append_le32(out, static_cast<uint32_t>(total));
    append_le32(out, static_cast<uint32_t>(json_chunk.size()));
    append_le32(out, 0x4E4F534A);
    out += json_chunk;
    // An empty buffer writes no BIN chunk, which matches the size computed above.
    if (!bin_chunk.empty()) {
        append_le32(out, static_cast<uint32_t>(bin_chunk.size()));
        append_le32(out, 0x004E4942);
        out.append(reinterpret_cast<const char*>(bin_chunk.data()), bin_chunk.size());
    }
    return out;
}

std::vector<uint8_t> pack_scene(const serial::SceneT& scene) {
    flatbuffers::FlatBufferBuilder builder;
    builder.Finish(serial::Scene::Pack(builder, &scene));
    // Copies the finished bytes out, because the builder owns them and is destroyed on return.
    return {builder.GetBufferPointer(), builder.GetBufferPointer() + builder.GetSize()};
}

std::vector<uint8_t> write_scene_cache(const serial::SceneT& scene) {
    return zstd_stored_frame(pack_scene(scene));
}

std::unique_ptr<serial::SceneNodeT> cache_node(const std::string& name, int id, int parent,
                                               std::vector<int32_t> children) {
    auto node = std::make_unique<serial::SceneNodeT>();
    node->name = name;
    node->id = id;
    node->parent = parent;
    node->children = std::move(children);
    return node;
}

// ---- memory file system --------------------------------------------------------------------

void memory_filesystem_t::put(const std::string& path, const std::string& bytes) {
    put(path, std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

void memory_filesystem_t::put(const std::string& path, const std::vector<uint8_t>& bytes) {
    // Stored under the normalized full path, so a later read with any spelling that path_t maps to
    // the same key finds the file.
    files_[path_utils::path_t(path).full_path] = bytes;
}

void memory_filesystem_t::put_unreadable(const std::string& path) {
    // Kept apart from files_, so exists() is true for this path while read_file_into finds nothing
    // and fails.
    unreadable_[path_utils::path_t(path).full_path] = true;
}

void memory_filesystem_t::fire_watches(const std::string& path) {
    const auto watches = watches_;  // a callback may register more
    for (const auto& watch : watches) {
        // Both sides go through path_t, so the given path is compared in its normalized form.
        if (watch.path.full_path == path_utils::path_t(path).full_path) watch.callback(path);
    }
}

std::expected<std::vector<uint8_t>, std::string> memory_filesystem_t::read_file(const path_utils::path_t& path) {
    std::vector<uint8_t> out;
    if (!read_file_into(path, out)) return std::unexpected("Error loading file: " + path.full_path);
    return out;
}

bool memory_filesystem_t::read_file_into(const path_utils::path_t& path, std::vector<uint8_t>& out) {
    // Called before the lookup, so reads of missing files are reported too.
    if (on_read) on_read(path.full_path);
    const auto it = files_.find(path.full_path);
    if (it == files_.end()) return false;
    out = it->second;
    return true;
}

std::expected<std::string, std::string> memory_filesystem_t::read_text_file(const path_utils::path_t& path) {
    // Goes through read_file, so text reads also reach on_read and share its error message.
    auto bytes = read_file(path);
    if (!bytes) return std::unexpected(bytes.error());
    return std::string(bytes->begin(), bytes->end());
}

bool memory_filesystem_t::read_text_file_into(const path_utils::path_t& path, std::string& out) {
    auto text = read_text_file(path);
    if (!text) return false;
    out = *text;
    return true;
}

bool memory_filesystem_t::exists(const path_utils::path_t& path) const {
    return exists_str(path.full_path);
}

bool memory_filesystem_t::exists_str(const std::string& path) const {
    return files_.contains(path) || unreadable_.contains(path);
}

std::expected<void, std::string> memory_filesystem_t::add_file_watch(const file_watch_cfg_t& cfg) {
    // Recorded before any callback runs, so a callback that checks watched already sees its own
    // path.
    watched.push_back(cfg.path.full_path);
    watches_.push_back(cfg);
    // As the real file system does: asked to, it calls back at once.
    if (cfg.trigger_now && cfg.callback) cfg.callback(cfg.path.full_path);
    return {};
}

// ---- comparisons ---------------------------------------------------------------------------

bool nearly_equal(const float3& a, const float3& b, float eps) {
    // Each component must lie within eps, bound included; a NaN on either side makes the result
    // false.
    return std::fabs(a.x - b.x) <= eps && std::fabs(a.y - b.y) <= eps && std::fabs(a.z - b.z) <= eps;
}

bool nearly_equal(const float4& a, const float4& b, float eps) {
    return std::fabs(a.x - b.x) <= eps && std::fabs(a.y - b.y) <= eps && std::fabs(a.z - b.z) <= eps &&
           std::fabs(a.w - b.w) <= eps;
}

bool nearly_equal(const float4x4& a, const float4x4& b, float eps) {
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            if (std::fabs(a.m[r][c] - b.m[r][c]) > eps) return false;
        }
    }
    return true;
}

}  // namespace mesh_test

void PrintTo(const float2& v, std::ostream* os) {
    *os << "(" << v.x << ", " << v.y << ")";
}
void PrintTo(const float3& v, std::ostream* os) {
    *os << "(" << v.x << ", " << v.y << ", " << v.z << ")";
}
void PrintTo(const float4& v, std::ostream* os) {
    *os << "(" << v.x << ", " << v.y << ", " << v.z << ", " << v.w << ")";
}
void PrintTo(const float4x4& m, std::ostream* os) {
    for (int r = 0; r < 4; ++r) {
        *os << (r ? " " : "[");
        // Rows are separated by ';' and the whole matrix sits in brackets: the identity prints as
        // [1, 0, 0, 0; 0, 1, 0, 0; 0, 0, 1, 0; 0, 0, 0, 1].
        for (int c = 0; c < 4; ++c) *os << m.m[r][c] << (c < 3 ? ", " : (r < 3 ? ";" : "]"));
    }
}
