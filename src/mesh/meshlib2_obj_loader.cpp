/*
 * Parses OBJ text with tinyobjloader, with skin-weight lines masked first, and turns each parsed
 * shape into one mesh node of a new scene. Per shape, dedup arrays write straight into the mesh's
 * attribute vectors and map each value to its first index. The result is that each distinct
 * position, normal, texcoord and color is stored once, while every corner still gets its own
 * vertex record and index. The first corner decides which attributes the whole shape must carry. A
 * shape that breaks that rule, has a non-triangle face, no indices, or an out-of-range index fails
 * the whole load with an error text.
 */
#include "mesh/meshlib2_obj_loader.h"

#include "core/logger.h"

#include <fmt/format.h>
#include <tiny_obj_loader.h>

#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <new>
#include <unordered_map>

namespace meshlib2 {

namespace {

// Values are told apart by their bits, which orders every float including NaN; the two zeros
// count as one value, as they compare equal.
template <size_t N>
struct value_key_t {
    // One word per component, produced by canonical_bits.
    std::array<uint32_t, N> bits;

    bool operator==(const value_key_t&) const = default;
};

template <size_t N>
struct value_key_hash_t {
    size_t operator()(const value_key_t<N>& key) const {
        // Folds each word into the hash by xor and then multiply, and xors the high bits down
        // before returning.
        uint64_t h = 1469598103934665603ull;
        for (uint32_t b : key.bits) h = (h ^ b) * 1099511628211ull;
        return static_cast<size_t>(h ^ (h >> 29));
    }
};

uint32_t canonical_bits(float v) {
    // Both +0 and -0 map to 0 and so share one entry; every other float keeps its own bits, so
    // NaNs with different payloads stay distinct.
    return v == 0.0f ? 0u : std::bit_cast<uint32_t>(v);
}

// One attribute array of a mesh with the index of every value already in it.
template <typename T, size_t N>
class dedup_array_t {
public:
    explicit dedup_array_t(std::vector<T>& values) : values_(values) {}

    // The stored value and its key components are passed separately; callers give the same numbers
    // for both. Example: on an empty array, adding (1,2,3) returns 0 and adding (4,5,6) returns 1.
    // Adding (1,2,3) again returns 0 and appends nothing.
    int32_t add(const T& value, const std::array<float, N>& components) {
        value_key_t<N> key;
        for (size_t i = 0; i < N; ++i) key.bits[i] = canonical_bits(components[i]);
        // The current size is the index a new value will get; if the key already exists, the map
        // keeps its old index.
        const auto [it, inserted] = index_.try_emplace(key, static_cast<int32_t>(values_.size()));
        if (inserted) values_.push_back(value);
        return it->second;
    }

private:
    // Values are appended directly into the mesh's vector, so the mesh must outlive this object.
    std::vector<T>& values_;
    std::unordered_map<value_key_t<N>, int32_t, value_key_hash_t<N>> index_;
};

class color_array_t {
public:
    explicit color_array_t(std::vector<uint32_t>& values) : values_(values) {}

    // Keyed on the packed value, so two float colors that pack to the same 24 bits share one
    // entry.
    int32_t add(uint32_t packed) {
        const auto [it, inserted] = index_.try_emplace(packed, static_cast<int32_t>(values_.size()));
        if (inserted) values_.push_back(packed);
        return it->second;
    }

private:
    std::vector<uint32_t>& values_;
    std::unordered_map<uint32_t, int32_t> index_;
};

// NaN counts as 0, so the conversion below always has a value in range.
float clamp01(float v) {
    // The negated comparison sends NaN as well as negatives and zero to 0.
    if (!(v > 0.0f)) return 0.0f;
    return v > 1.0f ? 1.0f : v;
}

uint32_t pack_color(float r, float g, float b) {
    // Truncates, so 0.5 gives 127 and 1.0 gives 255; (1, 0, 0.5) packs to 0xFF007F, red in bits 16
    // to 23.
    const auto channel = [](float v) { return static_cast<uint32_t>(255.0f * clamp01(v)); };
    return (channel(r) << 16) | (channel(g) << 8) | channel(b);
}

// Which attributes one corner has: each index is -1 when the corner has none.
struct corner_t {
    int position;
    int normal;
    int texcoord;
    bool color;

    // The color bit depends only on colors being requested and a position being present, not on
    // the corner's color flag.
    int attributes(bool vertex_colors) const {
        return (position != -1 ? mesh_attribute_position : 0) | (normal != -1 ? mesh_attribute_normal : 0) |
               (texcoord != -1 ? mesh_attribute_texcoord : 0) |
               (vertex_colors && position != -1 ? mesh_attribute_color : 0);
    }
    // Only presence is compared, not the index values, so corners with different positions still
    // match.
    bool same_presence(const corner_t& other) const {
        return (position != -1) == (other.position != -1) && (normal != -1) == (other.normal != -1) &&
               (texcoord != -1) == (other.texcoord != -1) && color == other.color;
    }
};

// Counts whole tuples: 9 floats with 3 components admit indices 0 to 2; -1 means absent and always
// passes.
bool index_fits(int index, size_t values, size_t components) {
    return index == -1 || (index >= 0 && static_cast<size_t>(index) < values / components);
}

enum class shape_error_t { none, quad, no_indices, inconsistent, index_out_of_range };

class obj_mesh_builder_t {
public:
    // Keeps a reference to the reader's attributes, so the reader must outlive the builder.
    obj_mesh_builder_t(const tinyobj::attrib_t& attrib, bool vertex_colors)
        : attrib_(attrib), vertex_colors_(vertex_colors) {}

    shape_error_t build(const tinyobj::shape_t& shape, mesh_t& mesh);

private:
    corner_t corner_of(const tinyobj::index_t& index) const {
        // A color is read from the colors slot of the corner's position index, so it needs a
        // position and a file that has any colors.
        const bool color = vertex_colors_ && index.vertex_index != -1 && !attrib_.colors.empty();
        return {index.vertex_index, index.normal_index, index.texcoord_index, color};
    }
    bool in_range(const corner_t& corner) const {
        return index_fits(corner.position, attrib_.vertices.size(), 3) &&
               index_fits(corner.normal, attrib_.normals.size(), 3) &&
               index_fits(corner.texcoord, attrib_.texcoords.size(), 2) &&
               (!corner.color || index_fits(corner.position, attrib_.colors.size(), 3));
    }

    const tinyobj::attrib_t& attrib_;
    bool vertex_colors_;
};

shape_error_t obj_mesh_builder_t::build(const tinyobj::shape_t& shape, mesh_t& mesh) {
    // Any face whose corner count is not three is reported as a quad.
    for (unsigned char corners : shape.mesh.num_face_vertices) {
        if (corners != 3) return shape_error_t::quad;
    }
    if (shape.mesh.indices.empty()) return shape_error_t::no_indices;

    // The first corner fixes the mesh's attribute mask, and the presence pattern every other
    // corner must follow.
    const corner_t first = corner_of(shape.mesh.indices.front());
    mesh.attributes = first.attributes(vertex_colors_);
    dedup_array_t<float3, 3> positions(mesh.positions);
    dedup_array_t<float3, 3> normals(mesh.normals);
    dedup_array_t<float2, 2> texcoords(mesh.texcoords);
    color_array_t colors(mesh.colors);
    const auto& v = attrib_.vertices;
    const auto& n = attrib_.normals;
    const auto& t = attrib_.texcoords;
    const auto& c = attrib_.colors;
    // One vertex record and one index per corner, so both sizes are known in advance.
    mesh.vertices.reserve(shape.mesh.indices.size());
    mesh.indices.reserve(shape.mesh.indices.size());
    for (const tinyobj::index_t& index : shape.mesh.indices) {
        const corner_t corner = corner_of(index);
        // Returning here leaves the mesh partly filled; build_scene drops it along with the whole
        // scene.
        if (!corner.same_presence(first)) return shape_error_t::inconsistent;
        if (!in_range(corner)) return shape_error_t::index_out_of_range;
        mesh_vertex_t record;
        // The offset is computed even for -1 but is only used inside the branch; position 4 reads
        // floats 12 to 14.
        if (const auto p = static_cast<size_t>(corner.position) * 3; corner.position != -1) {
            record.position = positions.add({v[p], v[p + 1], v[p + 2]}, {v[p], v[p + 1], v[p + 2]});
        }
        if (const auto p = static_cast<size_t>(corner.normal) * 3; corner.normal != -1) {
            record.normal = normals.add({n[p], n[p + 1], n[p + 2]}, {n[p], n[p + 1], n[p + 2]});
        }
        if (const auto p = static_cast<size_t>(corner.texcoord) * 2; corner.texcoord != -1) {
            record.texcoord = texcoords.add({t[p], t[p + 1]}, {t[p], t[p + 1]});
        }
        // Uses the position offset because colors are stored per position.
        if (const auto p = static_cast<size_t>(corner.position) * 3; corner.color) {
            record.color = colors.add(pack_color(c[p], c[p + 1], c[p + 2]));
        }
        // Indices simply count up 0, 1, 2, and so on; only the attribute values are shared, never
        // whole vertex records.
        mesh.indices.push_back(static_cast<uint32_t>(mesh.vertices.size()));
        mesh.vertices.push_back(record);
    }
    return shape_error_t::none;
}

// The default case covers index_out_of_range, the one message that carries the parser warnings.
std::string shape_error_text(shape_error_t error, const path_utils::path_t& path, const std::string& warnings) {
    switch (error) {
        case shape_error_t::quad:
            return fmt::format("Found a quad while loading obj file: {}", path);
        case shape_error_t::no_indices:
            return fmt::format("Mesh has no indices while loading obj file: {}", path);
        case shape_error_t::inconsistent:
            return fmt::format("Inconsistent vertex attributes found while loading obj file: {}", path);
        default:
            return fmt::format("Loading obj file: {} failed with errors: {}, warnings: {}", path, "index out of range",
                               warnings);
    }
}

bool is_line_break(char c) {
    return c == '\n' || c == '\r';
}

// tinyobjloader converts the joint ids of skin-weight lines ("vw") to int without a range check,
// which is undefined for large values; the loader never uses skin weights, so such lines are
// turned into comments first. Lines are split and indented the way the parser splits them.
// Returns null when the text has no such line.
std::unique_ptr<std::string> without_skin_weights(const std::string& text) {
    // The copy is made only at the first match, so text without skin weights is never copied.
    std::unique_ptr<std::string> copy;
    size_t at = 0;
    while (at < text.size()) {
        size_t start = at;
        while (start < text.size() && (text[start] == ' ' || text[start] == '\t')) ++start;
        // A space or tab must follow "vw", so a token such as "vwx", or a bare "vw" ending the
        // text, stays untouched.
        if (start + 2 < text.size() && text[start] == 'v' && text[start + 1] == 'w' &&
            (text[start + 2] == ' ' || text[start + 2] == '\t')) {
            if (!copy) copy = std::make_unique<std::string>(text);
            (*copy)[start] = '#';
        }
        while (at < text.size() && !is_line_break(text[at])) ++at;
        while (at < text.size() && is_line_break(text[at])) ++at;
    }
    return copy;
}

scene_result_t build_scene(const scene_loader_cfg_t& cfg, const tinyobj::ObjReader& reader) {
    auto scene = std::make_shared<scene_t>();
    // A single builder serves all shapes because they share one attribute table; each build makes
    // fresh dedup arrays.
    obj_mesh_builder_t builder(reader.GetAttrib(), cfg.vertex_colors);
    for (const tinyobj::shape_t& shape : reader.GetShapes()) {
        auto mesh = std::make_shared<mesh_t>();
        mesh->name = shape.name;
        if (const auto error = builder.build(shape, *mesh); error != shape_error_t::none) {
            // The first failing shape ends the load; meshes built before it are discarded with the
            // scene.
            return std::unexpected(shape_error_text(error, cfg.path, reader.Warning()));
        }
        scene->meshes.push_back(mesh);
        // Every mesh also becomes a node with no parent.
        scene->nodes.push_back(mesh);
    }
    // The parser skips lines it does not know, so a file that is no OBJ at all reads as one
    // without faces: the scene loads, and whatever shows its meshes draws nothing.
    if (scene->meshes.empty()) LOG_WRN("No meshes found in obj file: {} (it has no faces)", cfg.path);
    return scene;
}

}  // namespace

scene_result_t load_obj(const scene_loader_cfg_t& cfg, const std::string& text) {
    try {
        tinyobj::ObjReaderConfig config;
        // Polygons are split into triangles here, before the builder's three-corner check sees
        // them.
        config.triangulate = true;
        config.vertex_color = cfg.vertex_colors;
        config.mtl_search_path = "";
        tinyobj::ObjReader reader;
        const auto cleaned = without_skin_weights(text);
        // With no masked copy, the caller's text is parsed directly.
        if (!reader.ParseFromString(cleaned ? *cleaned : text, "", config)) {
            return std::unexpected(fmt::format("Loading obj file: {} failed with errors: {}, warnings: {}", cfg.path,
                                               reader.Error(), reader.Warning()));
        }
        return build_scene(cfg, reader);
    } catch (const std::bad_alloc&) {
        return std::unexpected(
            fmt::format("Loading obj file: {} failed with errors: {}, warnings: {}", cfg.path, "out of memory", ""));
    }
}

}  // namespace meshlib2
