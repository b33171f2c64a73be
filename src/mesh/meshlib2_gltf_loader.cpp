/*
 * Loads a glTF scene, given as JSON text or a GLB container in memory, into a scene of mesh,
 * camera, light and plain nodes with per-node animations. load_gltf runs three stages in order:
 * parse_document bounds the input, checks a GLB's container and the JSON nesting depth, then hands
 * the bytes to tinygltf with image decoding and external files switched off; check_references
 * verifies every index between objects; gltf_builder_t then walks the first scene. The builder
 * reads data only through accessor_reader_t, which checks bounds once on open, and books every
 * sizeable allocation against the configured budget. Failures come back as text carrying a
 * gltf_result_t number.
 */
#include "mesh/meshlib2_gltf_loader.h"

#include "core/logger.h"

#include <tiny_gltf.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <new>
#include <optional>
#include <unordered_map>

namespace meshlib2 {

namespace {

// The numbers the parse and buffer messages carry, the same whichever check found the fault.
enum gltf_result_t : int {
    // The codes reach the caller only as integers inside message text, so their values, including
    // the gap after 4, are what a reader of the messages sees.
    result_data_too_short = 1,
    result_unknown_format = 2,
    result_invalid_json = 3,
    result_invalid_gltf = 4,
    result_file_not_found = 6,
    result_io_error = 7,
    result_out_of_memory = 8,
};

// Bounds on what a file can make the loader do. tinygltf takes 32-bit lengths; its JSON reader
// and value conversion recurse once per nesting level; an accessor without a buffer view reads as
// zeros of any count. What the build may allocate is the configuration's budget.
constexpr size_t max_file_bytes = size_t{1} << 30;
// json_nesting_within refuses a document as invalid JSON as soon as the 129th unclosed '[' or '{'
// opens.
constexpr int max_json_depth = 128;
// Applies only to accessors without a buffer view; they read no bytes, so without this cap a small
// file could declare a huge count that drives the build's loops and charges.
constexpr size_t max_implicit_zero_elements = size_t{1} << 16;

// Compared with the first four bytes read little-endian; a match is what makes the input a GLB
// rather than JSON text.
constexpr uint32_t glb_magic = 0x46546C67;  // "glTF"
// Expected type words of the first and second chunk headers, each read from the four bytes after
// that chunk's length.
constexpr uint32_t glb_chunk_json = 0x4E4F534A;
constexpr uint32_t glb_chunk_bin = 0x004E4942;
// A GLB header is magic, version and total length; each chunk header is a length followed by a
// type word.
constexpr size_t glb_header_bytes = 12;
constexpr size_t glb_chunk_header_bytes = 8;

// Assembles the value from bytes, so the result is the same on any host byte order; the caller
// must ensure at + 4 does not pass the end, as nothing is checked here.
uint32_t read_le32(std::string_view bytes, size_t at) {
    uint8_t b[4];
    std::memcpy(b, bytes.data() + at, 4);
    return uint32_t{b[0]} | (uint32_t{b[1]} << 8) | (uint32_t{b[2]} << 16) | (uint32_t{b[3]} << 24);
}

// load_gltf uses in_buffers to choose between its "Error loading buffers" and "Error parsing"
// messages.
struct load_error_t {
    bool in_buffers;  // the failure belongs to loading the buffers, not to parsing
    int code;
};

// The container checks of a GLB, made before tinygltf sees it: its own checks let a binary chunk
// end up to eight bytes past the stated length.
std::optional<load_error_t> check_glb(std::string_view file) {
    // parse_document only calls this with at least 12 bytes, so the reads at offsets 4 and 8 stay
    // inside; the version word must be exactly 2.
    if (read_le32(file, 4) != 2) return load_error_t{false, result_unknown_format};
    const uint64_t length = read_le32(file, 8);
    // A stated length past the real data is too short; bytes after a smaller stated length are
    // ignored by these checks.
    if (length > file.size()) return load_error_t{false, result_data_too_short};
    // Requires room for the header plus one chunk header, 20 bytes, within a length already known
    // not to exceed the file, which also makes the reads at 12 and 16 safe.
    if (glb_header_bytes + glb_chunk_header_bytes > length) return load_error_t{false, result_data_too_short};
    // Summed in 64 bits so a chunk length near 2^32 cannot wrap; a JSON chunk of 100 bytes gives
    // json_end 120.
    const uint64_t json_end = glb_header_bytes + glb_chunk_header_bytes + uint64_t{read_le32(file, 12)};
    if (json_end > length) return load_error_t{false, result_data_too_short};
    if (read_le32(file, 16) != glb_chunk_json) return load_error_t{false, result_unknown_format};
    // The binary chunk is optional and checked only when its whole header fits: with length 120
    // and json_end 120 nothing more is read, with length 128 the header at 120 and 124 is.
    if (json_end + glb_chunk_header_bytes <= length) {
        const uint64_t bin_length = read_le32(file, static_cast<size_t>(json_end));
        // The binary chunk's body must also end within the stated length.
        if (json_end + glb_chunk_header_bytes + bin_length > length) return load_error_t{false, result_data_too_short};
        if (read_le32(file, static_cast<size_t>(json_end) + 4) != glb_chunk_bin) {
            return load_error_t{false, result_unknown_format};
        }
    }
    return std::nullopt;
}

// Counts bracket nesting outside strings, so that deep documents are refused before any
// recursive reader sees them.
bool json_nesting_within(std::string_view text, int max_depth) {
    int depth = 0;
    size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        // Brackets inside strings are not counted, so a key such as "[[[" adds no depth.
        if (c == '"') {
            // Skip the string: jump from one quote or backslash to the next.
            ++i;
            while (true) {
                i = text.find_first_of("\"\\", i);
                // An unterminated string stops the count and leaves the error to tinygltf's
                // parser.
                if (i == std::string_view::npos) return true;
                if (text[i] == '\\') {
                    // An escaped character is stepped over, so \" does not end the string.
                    i += 2;
                    continue;
                }
                ++i;
                break;
            }
            continue;
        }
        if (c == '[' || c == '{') {
            // The test comes after the increment: with max_depth 128, the 128th opener passes and
            // the 129th fails.
            if (++depth > max_depth) return false;
        } else if (c == ']' || c == '}') {
            // Closers only decrement; unbalanced text is not judged here but left to the parser.
            --depth;
        }
        ++i;
    }
    return true;
}

// For a GLB this relies on check_glb having passed, so the JSON chunk's stated length lies inside
// the file.
std::string_view json_text_of(std::string_view file, bool is_glb) {
    if (!is_glb) return file;
    return file.substr(glb_header_bytes + glb_chunk_header_bytes, read_le32(file, 12));
}

// tinygltf reports failures as text only; the texts below tell its buffer failures from its
// parse failures.
load_error_t classify_tinygltf_error(const std::string& error) {
    // Each entry pairs a text fragment of a tinygltf message with the error it is reported as.
    struct pattern_t {
        const char* text;
        load_error_t error;
    };
    static constexpr pattern_t patterns[] = {
        {"File not found", {true, result_file_not_found}},
        {"File read error", {true, result_io_error}},
        {"File size mismatch", {true, result_io_error}},
        {"FS callback", {true, result_file_not_found}},
        {"in Buffer", {true, result_io_error}},
        {"Invalid binary data in `Buffer'", {true, result_data_too_short}},
        {"Invalid `byteLength'", {true, result_data_too_short}},
        {"parse_error", {false, result_invalid_json}},
        {"JSON string too short", {false, result_invalid_json}},
        {"Root element is not a JSON object", {false, result_invalid_json}},
        {"Invalid glTF binary", {false, result_data_too_short}},
        {"Insufficient", {false, result_data_too_short}},
        {"BIN Chunk", {false, result_data_too_short}},
        {"Invalid type for chunk1", {false, result_unknown_format}},
    };
    // The first entry, in table order, whose text appears anywhere in the message decides; a
    // message matching none is a parse failure with result_invalid_gltf.
    for (const auto& pattern : patterns) {
        if (error.find(pattern.text) != std::string::npos) return pattern.error;
    }
    return {false, result_invalid_gltf};
}

// Reports every image as loaded without decoding any of its bytes, so no image decoder runs during
// the load.
bool ignore_image(tinygltf::Image*, const int, std::string*, std::string*, int, int, const unsigned char*, int, void*) {
    return true;
}

// With these callbacks every external file looks absent and any read of one fails, so only data
// inside the document or the GLB's binary chunk can be used; paths pass through unchanged.
bool no_file_exists(const std::string&, void*) {
    return false;
}
std::string keep_file_path(const std::string& path, void*) {
    return path;
}
bool refuse_read(std::vector<unsigned char>*, std::string* error, const std::string&, void*) {
    if (error) *error = "external files are not read";
    return false;
}
bool refuse_write(std::string*, const std::string&, const std::vector<unsigned char>&, void*) {
    return false;
}

std::expected<void, load_error_t> parse_document(std::string_view file, tinygltf::Model& model) {
    // Checked before the cast to unsigned int below; 2^30 bytes always fits in 32 bits.
    if (file.size() > max_file_bytes) return std::unexpected(load_error_t{false, result_out_of_memory});
    // Also guarantees the four bytes of the magic read just after.
    if (file.size() < glb_header_bytes) return std::unexpected(load_error_t{false, result_data_too_short});
    const bool is_glb = read_le32(file, 0) == glb_magic;
    if (is_glb) {
        if (auto error = check_glb(file)) return std::unexpected(*error);
    }
    // For a GLB only the JSON chunk is scanned, never the binary data.
    if (!json_nesting_within(json_text_of(file, is_glb), max_json_depth)) {
        return std::unexpected(load_error_t{false, result_invalid_json});
    }

    tinygltf::TinyGLTF reader;
    // Both hooks must be installed before either load call, which is when tinygltf would decode
    // images or open files.
    reader.SetImageLoader(&ignore_image, nullptr);
    reader.SetFsCallbacks({&no_file_exists, &keep_file_path, &refuse_read, &refuse_write, nullptr});
    std::string error;
    std::string warning;
    bool ok = false;
    // tinygltf and its JSON reader can throw; running out of memory gets its own code, any other
    // exception counts as an invalid document.
    try {
        const auto size = static_cast<unsigned int>(file.size());
        // The base directory is empty and NO_REQUIRE asks for no sections, so a document without
        // scenes still parses and build reports it instead.
        ok = is_glb ? reader.LoadBinaryFromMemory(&model, &error, &warning,
                                                  reinterpret_cast<const unsigned char*>(file.data()), size, "",
                                                  tinygltf::NO_REQUIRE)
                    : reader.LoadASCIIFromString(&model, &error, &warning, file.data(), size, "", tinygltf::NO_REQUIRE);
    } catch (const std::bad_alloc&) {
        return std::unexpected(load_error_t{false, result_out_of_memory});
    } catch (const std::exception&) {
        return std::unexpected(load_error_t{false, result_invalid_gltf});
    }
    // The error text is classified only on failure; warnings are discarded.
    if (!ok) return std::unexpected(classify_tinygltf_error(error));
    return {};
}

// ---- document checks -------------------------------------------------------------------------

bool index_in(int index, size_t size) {
    // A negative index is rejected before the cast, so it cannot wrap into a huge unsigned value.
    return index >= 0 && static_cast<size_t>(index) < size;
}
bool optional_index_in(int index, size_t size) {
    // Only -1 means absent; any other negative index is invalid.
    return index == -1 || index_in(index, size);
}

// The light a node carries through KHR_lights_punctual, or -1.
int light_index_of(const tinygltf::Node& node) {
    // Only an object with an integer "light" member counts; any other shape reads as no light
    // rather than as an error.
    const auto it = node.extensions.find("KHR_lights_punctual");
    if (it == node.extensions.end() || !it->second.IsObject() || !it->second.Has("light")) return -1;
    const tinygltf::Value& light = it->second.Get("light");
    return light.IsInt() ? light.Get<int>() : -1;
}

bool node_is_valid(const tinygltf::Model& model, const tinygltf::Node& node) {
    // Only the range of each child is checked; shared children and cycles are handled later by
    // build_nodes through visited_.
    for (int child : node.children) {
        if (!index_in(child, model.nodes.size())) return false;
    }
    const int light = light_index_of(node);
    // A node's mesh and camera may be absent (-1); a light, when present, must index an existing
    // light.
    return optional_index_in(node.mesh, model.meshes.size()) && optional_index_in(node.camera, model.cameras.size()) &&
           (light == -1 || index_in(light, model.lights.size()));
}

bool transform_sizes_valid(const tinygltf::Node& node) {
    // Each of the four arrays is either absent or exactly the right length; set_local indexes them
    // on that basis.
    auto size_is = [](const std::vector<double>& v, size_t n) { return v.empty() || v.size() == n; };
    return size_is(node.matrix, 16) && size_is(node.rotation, 4) && size_is(node.scale, 3) &&
           size_is(node.translation, 3);
}

bool meshes_valid(const tinygltf::Model& model) {
    for (const auto& mesh : model.meshes) {
        for (const auto& primitive : mesh.primitives) {
            // A primitive's index accessor is optional, but every attribute must name an existing
            // accessor.
            if (!optional_index_in(primitive.indices, model.accessors.size())) return false;
            for (const auto& [name, accessor] : primitive.attributes) {
                if (!index_in(accessor, model.accessors.size())) return false;
            }
        }
    }
    return true;
}

bool animations_valid(const tinygltf::Model& model) {
    for (const auto& animation : model.animations) {
        for (const auto& channel : animation.channels) {
            // A channel's sampler indexes its own animation's samplers, not a global list; its
            // target node is optional.
            if (!index_in(channel.sampler, animation.samplers.size())) return false;
            if (!optional_index_in(channel.target_node, model.nodes.size())) return false;
        }
        for (const auto& sampler : animation.samplers) {
            if (!index_in(sampler.input, model.accessors.size())) return false;
            if (!index_in(sampler.output, model.accessors.size())) return false;
        }
    }
    return true;
}

// Every reference between the document's objects points at an object that exists, so the build
// below can index without checks.
std::optional<int> check_references(const tinygltf::Model& model) {
    // Checks run in this order and return at the first failure, so a document with several faults
    // reports the code of the first found.
    for (const auto& scene : model.scenes) {
        for (int node : scene.nodes) {
            if (!index_in(node, model.nodes.size())) return result_invalid_gltf;
        }
    }
    for (const auto& node : model.nodes) {
        if (!node_is_valid(model, node)) return result_invalid_gltf;
        // A wrong-length transform array is reported with result_invalid_json, not
        // result_invalid_gltf.
        if (!transform_sizes_valid(node)) return result_invalid_json;
    }
    for (const auto& accessor : model.accessors) {
        // An accessor without a buffer view (-1) is allowed and reads as zeros.
        if (!optional_index_in(accessor.bufferView, model.bufferViews.size())) return result_invalid_gltf;
    }
    for (const auto& view : model.bufferViews) {
        if (!index_in(view.buffer, model.buffers.size())) return result_invalid_gltf;
    }
    // After these checks the builder indexes scenes, nodes, meshes, accessors, views, buffers and
    // samplers without further range tests.
    if (!meshes_valid(model) || !animations_valid(model)) return result_invalid_gltf;
    return std::nullopt;
}

// ---- accessors -------------------------------------------------------------------------------

size_t component_bytes(int component_type) {
    // Zero for any other type, which makes accessor_reader_t::open refuse the accessor.
    switch (component_type) {
        case TINYGLTF_COMPONENT_TYPE_BYTE:
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE:
            return 1;
        case TINYGLTF_COMPONENT_TYPE_SHORT:
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT:
            return 2;
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT:
        case TINYGLTF_COMPONENT_TYPE_FLOAT:
            return 4;
        default:
            return 0;
    }
}

int vector_components(int type) {
    switch (type) {
        case TINYGLTF_TYPE_SCALAR:
            return 1;
        case TINYGLTF_TYPE_VEC2:
        case TINYGLTF_TYPE_VEC3:
        case TINYGLTF_TYPE_VEC4:
            // Relies on tinygltf's VEC2, VEC3 and VEC4 constants being 2, 3 and 4, so the type is
            // its own component count; matrices and unknown types give 0 and are refused by open.
            return type;
        default:
            return 0;
    }
}

// The accessor type numbers the log texts show: 1 scalar, 2-4 vectors, 5-7 matrices.
int logged_type(int type) {
    // Scalars and vectors reuse their component count, 1 to 4; the three matrix types follow as 5
    // to 7.
    if (const int components = vector_components(type)) return components;
    switch (type) {
        case TINYGLTF_TYPE_MAT2:
            return 5;
        case TINYGLTF_TYPE_MAT3:
            return 6;
        case TINYGLTF_TYPE_MAT4:
            return 7;
        default:
            return 0;
    }
}

template <typename T>
T load_unaligned(const uint8_t* p) {
    T value;
    std::memcpy(&value, p, sizeof(T));
    return value;
}

// Reads the elements of one accessor whose every byte was checked to lie inside its buffer view
// and buffer. Without a buffer view every element reads as zeros.
class accessor_reader_t {
public:
    // Returns nullopt for a sparse accessor, an unknown component or element type, an
    // implicit-zero accessor over the cap, or any element that would fall outside its view or
    // buffer.
    static std::optional<accessor_reader_t> open(const tinygltf::Model& model, int accessor_index);

    // The accessor's declared count; every element below it can be read.
    size_t count() const { return count_; }
    int components() const { return components_; }
    // Every non-float component type counts as integer; add_primitive refuses index accessors that
    // are not.
    bool is_integer() const { return component_type_ != TINYGLTF_COMPONENT_TYPE_FLOAT; }

    // Reads the element's components() values: floats as stored, normalised integers by the
    // glTF rules, other integers converted.
    void read_floats(size_t element, float* out) const {
        // data_ is null only for an accessor without a buffer view, whose elements all read as
        // zeros.
        if (!data_) {
            std::fill_n(out, components_, 0.0f);
            return;
        }
        // The caller keeps element below count(); open proved the last element's bytes lie inside
        // the view.
        const uint8_t* p = data_ + element * stride_;
        if (component_type_ == TINYGLTF_COMPONENT_TYPE_FLOAT) {
            // Float components are copied as stored, with no normalisation.
            std::memcpy(out, p, sizeof(float) * static_cast<size_t>(components_));
            return;
        }
        for (int c = 0; c < components_; ++c) out[c] = read_component(p + static_cast<size_t>(c) * component_bytes_);
    }

    // Returns the stored integer without normalisation; signed values are sign-extended, so an
    // int8 of -1 becomes 4294967295, which add_primitive then rejects as out of range.
    uint32_t read_index(size_t element) const {
        if (!data_) return 0;
        const uint8_t* p = data_ + element * stride_;
        switch (component_type_) {
            case TINYGLTF_COMPONENT_TYPE_BYTE:
                return static_cast<uint32_t>(load_unaligned<int8_t>(p));
            case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE:
                return *p;
            case TINYGLTF_COMPONENT_TYPE_SHORT:
                return static_cast<uint32_t>(load_unaligned<int16_t>(p));
            case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT:
                return load_unaligned<uint16_t>(p);
            default:
                // Covers UNSIGNED_INT; a float index accessor never gets here because
                // add_primitive checks is_integer first.
                return load_unaligned<uint32_t>(p);
        }
    }

private:
    float read_component(const uint8_t* p) const {
        switch (component_type_) {
            case TINYGLTF_COMPONENT_TYPE_BYTE: {
                const float v = load_unaligned<int8_t>(p);
                // Dividing by 127 maps -127..127 onto -1..1; -128 gives about -1.008 and is
                // clamped to -1.
                return normalized_ ? std::max(v / 127.0f, -1.0f) : v;
            }
            case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE:
                // Unsigned normalised values map 0..255 onto 0..1, so 255 reads as 1.0.
                return normalized_ ? *p / 255.0f : static_cast<float>(*p);
            case TINYGLTF_COMPONENT_TYPE_SHORT: {
                const float v = load_unaligned<int16_t>(p);
                return normalized_ ? std::max(v / 32767.0f, -1.0f) : v;
            }
            case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: {
                const float v = load_unaligned<uint16_t>(p);
                return normalized_ ? v / 65535.0f : v;
            }
            default: {
                const float v = static_cast<float>(load_unaligned<uint32_t>(p));
                // Reached only by UNSIGNED_INT components, since read_floats copies float
                // accessors directly.
                return normalized_ ? v / 4294967295.0f : v;
            }
        }
    }

    // Null means no buffer view: every read yields zeros.
    const uint8_t* data_ = nullptr;
    size_t count_ = 0;
    // Bytes from one element to the next: the view's byteStride, or the element size when the view
    // gives none.
    size_t stride_ = 0;
    size_t component_bytes_ = 0;
    int component_type_ = 0;
    int components_ = 0;
    bool normalized_ = false;
};

std::optional<accessor_reader_t> accessor_reader_t::open(const tinygltf::Model& model, int accessor_index) {
    if (!index_in(accessor_index, model.accessors.size())) return std::nullopt;
    const tinygltf::Accessor& accessor = model.accessors[static_cast<size_t>(accessor_index)];
    accessor_reader_t reader;
    reader.component_bytes_ = component_bytes(accessor.componentType);
    reader.components_ = vector_components(accessor.type);
    // Sparse accessors are refused outright, not read without their sparse values.
    if (accessor.sparse.isSparse || reader.component_bytes_ == 0 || reader.components_ == 0) return std::nullopt;
    reader.component_type_ = accessor.componentType;
    reader.normalized_ = accessor.normalized;
    reader.count_ = accessor.count;
    // Without a buffer view the reader keeps data_ null after the count passes the cap.
    if (accessor.bufferView < 0) {
        if (accessor.count > max_implicit_zero_elements) return std::nullopt;
        return reader;
    }

    const tinygltf::BufferView& view = model.bufferViews[static_cast<size_t>(accessor.bufferView)];
    const tinygltf::Buffer& buffer = model.buffers[static_cast<size_t>(view.buffer)];
    // The view must lie inside the buffer; the subtraction form cannot overflow as a sum could.
    if (view.byteOffset > buffer.data.size() || view.byteLength > buffer.data.size() - view.byteOffset) {
        return std::nullopt;
    }
    const size_t element_bytes = reader.component_bytes_ * static_cast<size_t>(reader.components_);
    // A byteStride of zero means elements are packed one after another.
    reader.stride_ = view.byteStride ? view.byteStride : element_bytes;
    if (accessor.count > 0) {
        // The first element must fit between the accessor's offset and the view's end.
        if (accessor.byteOffset > view.byteLength || element_bytes > view.byteLength - accessor.byteOffset) {
            return std::nullopt;
        }
        const size_t room = view.byteLength - accessor.byteOffset - element_bytes;
        // With a view of 100 bytes, accessor offset 4, 12-byte elements and stride 12, room is 84,
        // so up to 8 elements fit: the last starts at 88 and ends at 100.
        if ((accessor.count - 1) > room / reader.stride_) return std::nullopt;
        reader.data_ = buffer.data.data() + view.byteOffset + accessor.byteOffset;
    } else {
        // A zero-count accessor never reads an element; the pointer is only set.
        reader.data_ = buffer.data.data();
    }
    return reader;
}

// ---- building --------------------------------------------------------------------------------

// Room for `more` elements that grows the way the vector itself grows: reserving the exact size
// for each primitive would copy the mesh built so far once per primitive.
template <typename T>
void reserve_more(std::vector<T>& values, size_t more) {
    // capacity is never below size, so the subtraction cannot wrap.
    if (values.capacity() - values.size() >= more) return;
    // With size 8, capacity 10 and 5 more, this reserves max(13, 20) = 20.
    values.reserve(std::max(values.size() + more, 2 * values.capacity()));
}

struct attribute_pick_t {
    int accessor = -1;
    // The index starts at -1 so that a set numbered 0 still beats the empty pick.
    long index = -1;
};

// "POSITION", "NORMAL_1", "TEXCOORD_3": the part before the first '_' and the number after it.
std::pair<std::string_view, long> split_attribute_name(const std::string& name) {
    // "TEXCOORD_3" gives ("TEXCOORD", 3); a name without '_' gives number 0, as does any text
    // after '_' that strtol cannot read as a number.
    const size_t underscore = name.find('_');
    if (underscore == std::string::npos) return {name, 0};
    const long number = std::strtol(name.c_str() + underscore + 1, nullptr, 10);
    return {std::string_view(name).substr(0, underscore), number};
}

struct primitive_attributes_t {
    attribute_pick_t position;
    attribute_pick_t normal;
    attribute_pick_t texcoord;
};

class gltf_builder_t {
public:
    // cfg and model are held by reference and must outlive the builder; built_ and visited_ hold
    // one entry per document node.
    gltf_builder_t(const scene_loader_cfg_t& cfg, const tinygltf::Model& model)
        : cfg_(cfg), model_(model), built_(model.nodes.size(), nullptr), visited_(model.nodes.size(), 0) {}

    scene_result_t build();

private:
    void build_nodes(const std::vector<int>& roots);
    std::shared_ptr<node_t> make_node(const tinygltf::Node& source);
    std::shared_ptr<mesh_t> build_mesh(const tinygltf::Mesh& source, const tinygltf::Node& node);
    bool add_primitive(mesh_t& mesh, const tinygltf::Mesh& source, const tinygltf::Primitive& primitive,
                       int& first_set);
    primitive_attributes_t pick_attributes(const tinygltf::Mesh& source, const tinygltf::Primitive& primitive);
    void set_local(node_t& node, const tinygltf::Node& source);
    void build_animations();
    void add_channel(const tinygltf::Animation& animation, const tinygltf::AnimationChannel& channel);
    animation_t& animation_for(node_t* target);
    void finish_animation(animation_t& animation);
    // Books what the next step builds against the budget; false, for good, once it is spent.
    bool charge(size_t count, size_t bytes_each);

    const scene_loader_cfg_t& cfg_;
    const tinygltf::Model& model_;
    std::shared_ptr<scene_t> scene_ = std::make_shared<scene_t>();
    std::vector<node_t*> built_;  // per document node: what was built for it, or null
    // Set when a node is taken from the stack, even if make_node then drops it.
    std::vector<uint8_t> visited_;
    // One animation per target node, shared by the channels of every document animation that
    // target it.
    std::unordered_map<node_t*, animation_t*> animations_;
    // Running total of charged bytes; charge never lets it pass cfg_.build_budget_bytes.
    size_t built_bytes_ = 0;
    // Once set it stays set: build stops and reports out of memory.
    bool over_budget_ = false;
};

bool gltf_builder_t::charge(size_t count, size_t bytes_each) {
    // built_bytes_ never exceeds the budget, so this cannot wrap; with 100 bytes left, 10 items of
    // 11 bytes fail because 11 > 100 / 10.
    const size_t left = cfg_.build_budget_bytes - built_bytes_;
    // Divided, not multiplied: a count read from the file may be any size.
    if (over_budget_ || (count > 0 && bytes_each > left / count)) {
        over_budget_ = true;
        return false;
    }
    // The product cannot overflow here, since it was just shown to be at most `left`.
    built_bytes_ += count * bytes_each;
    return true;
}

scene_result_t gltf_builder_t::build() {
    // Only the first scene is built; any other scenes are ignored.
    if (model_.scenes.empty()) return std::unexpected(fmt::format("File has no scenes: {}", cfg_.path));
    build_nodes(model_.scenes.front().nodes);
    // Animations need the nodes in built_, so they follow; once over budget they are not built at
    // all.
    if (!over_budget_) build_animations();
    if (over_budget_)
        return std::unexpected(fmt::format("Error parsing: {}, {}", cfg_.path, int{result_out_of_memory}));
    return scene_;
}

// Depth-first pre-order with an explicit stack; a document node met a second time (shared by two
// parents, or a cycle) is left out at its later place.
void gltf_builder_t::build_nodes(const std::vector<int>& roots) {
    struct pending_t {
        int index;
        node_t* parent;
    };
    std::vector<pending_t> pending;
    // Roots are pushed in reverse so the first root is popped first and nodes come out in document
    // order.
    for (auto it = roots.rbegin(); it != roots.rend(); ++it) pending.push_back({*it, nullptr});
    while (!pending.empty() && !over_budget_) {
        const pending_t next = pending.back();
        pending.pop_back();
        const auto index = static_cast<size_t>(next.index);
        const tinygltf::Node& source = model_.nodes[index];
        // Pre-order means the first place a shared node is met keeps it; a cycle back to an
        // ancestor ends here.
        if (visited_[index]) {
            LOG_INF("Skipping node: {} - it is already part of the scene", source.name);
            continue;
        }
        // Marked before make_node, so a node whose mesh is dropped is not retried at a later
        // place, while its children remain unvisited.
        visited_[index] = 1;
        std::shared_ptr<node_t> node = make_node(source);
        if (!node) continue;  // a skipped mesh takes its subtree with it
        node->parent = next.parent;
        // Parent and child links are raw pointers; scene_->nodes holds the owning shared_ptrs.
        if (next.parent) next.parent->children.push_back(node.get());
        // add_channel finds animation targets through this table.
        built_[index] = node.get();
        scene_->nodes.push_back(node);
        for (auto it = source.children.rbegin(); it != source.children.rend(); ++it) {
            pending.push_back({*it, node.get()});
        }
    }
}

std::string name_or_numbered(const std::string& own, const std::string& node_name, const char* prefix) {
    // Preference: the object's own name, then the node's name, then the prefix with a number from
    // std::rand.
    if (!own.empty()) return own;
    if (!node_name.empty()) return node_name;
    return fmt::format("{}_{}", prefix, std::rand());
}

std::shared_ptr<node_t> gltf_builder_t::make_node(const tinygltf::Node& source) {
    std::shared_ptr<node_t> node;
    const int light = light_index_of(source);
    // A node becomes at most one kind, tried as mesh, camera, light; a kind switched off in the
    // configuration falls through, so a node with a mesh and a camera becomes a camera when
    // load_meshes is off.
    if (source.mesh >= 0 && cfg_.load_meshes) {
        auto mesh = build_mesh(model_.meshes[static_cast<size_t>(source.mesh)], source);
        // A null return makes build_nodes drop this node and everything below it.
        if (!mesh) return nullptr;
        scene_->meshes.push_back(mesh);
        node = mesh;
    } else if (source.camera >= 0 && cfg_.load_cameras) {
        const tinygltf::Camera& gltf_camera = model_.cameras[static_cast<size_t>(source.camera)];
        auto camera = std::make_shared<camera_t>();
        // Any other camera type keeps camera_t's default fov; the perspective value is copied
        // without conversion.
        if (gltf_camera.type == "perspective") camera->fov = static_cast<float>(gltf_camera.perspective.yfov);
        camera->name = name_or_numbered(gltf_camera.name, source.name, "Camera");
        scene_->cameras.push_back(camera);
        node = camera;
    } else if (light >= 0 && cfg_.load_lights) {
        auto light_node = std::make_shared<light_t>();
        light_node->name = name_or_numbered(model_.lights[static_cast<size_t>(light)].name, source.name, "Light");
        scene_->lights.push_back(light_node);
        node = light_node;
    } else {
        node = std::make_shared<node_t>();
        // Plain nodes take only their own name, never a referenced object's.
        node->name = name_or_numbered(source.name, "", "Node");
    }
    // Every kind gets its local transform; names are already set, so set_local's log line carries
    // them.
    set_local(*node, source);
    return node;
}

void gltf_builder_t::set_local(node_t& node, const tinygltf::Node& source) {
    // A full matrix takes priority over the separate parts and is copied in order into
    // m[i/4][i%4], without the z negation the separate parts get below.
    if (source.matrix.size() == 16) {
        for (int i = 0; i < 16; ++i)
            node.local.m[i / 4][i % 4] = static_cast<float>(source.matrix[static_cast<size_t>(i)]);
        return;
    }
    auto at = [](const std::vector<double>& v, size_t i) { return static_cast<float>(v[i]); };
    // Parts the file leaves out keep identity values.
    float3 scale(1.0f, 1.0f, 1.0f);
    float4 rotation(0.0f, 0.0f, 0.0f, 1.0f);
    float3 translation;
    std::string line = node.name;
    auto out = std::back_inserter(line);
    if (source.scale.size() == 3) {
        scale = float3(at(source.scale, 0), at(source.scale, 1), at(source.scale, 2));
        fmt::format_to(out, " Scale: x:{:.3f}, y:{:.3f}, z:{:.3f}", scale.x, scale.y, scale.z);
    }
    if (source.rotation.size() == 4) {
        // z and w are negated, as converted_rotation does for animation keys, so static and
        // animated rotations agree.
        rotation =
            float4(at(source.rotation, 0), at(source.rotation, 1), -at(source.rotation, 2), -at(source.rotation, 3));
        fmt::format_to(out, " Rotation: x:{:.3f}, y:{:.3f}, z:{:.3f}, w:{:.3f}", rotation.x, rotation.y, rotation.z,
                       rotation.w);
    }
    if (source.translation.size() == 3) {
        // z is negated, matching positions and translation keys.
        translation = float3(at(source.translation, 0), at(source.translation, 1), -at(source.translation, 2));
    }
    // Translation is logged whether or not the file gives one; scale and rotation only when
    // present.
    fmt::format_to(out, " Translation: x:{:.3f}, y:{:.3f}, z:{:.3f}", translation.x, translation.y, translation.z);
    LOG_DBG("{}", line);
    node.local = float4x4_affine(scale, rotation, translation);
}

// One row per laid-out attribute: its glTF name, the accessor type it must have, the name used in
// logs, and the member of primitive_attributes_t it fills.
struct attribute_kind_t {
    std::string_view name;
    int type;
    const char* logged_name;
    attribute_pick_t primitive_attributes_t::*pick;
};

constexpr attribute_kind_t attribute_kinds[] = {
    {"POSITION", TINYGLTF_TYPE_VEC3, "pos", &primitive_attributes_t::position},
    {"NORMAL", TINYGLTF_TYPE_VEC3, "normal", &primitive_attributes_t::normal},
    {"TEXCOORD", TINYGLTF_TYPE_VEC2, "texcoord", &primitive_attributes_t::texcoord},
};

// Of several candidates of one kind, the compatible one with the highest set number is used.
primitive_attributes_t gltf_builder_t::pick_attributes(const tinygltf::Mesh& source,
                                                       const tinygltf::Primitive& primitive) {
    primitive_attributes_t picked;
    // Attributes of other kinds, such as colours or joints, are passed over.
    for (const auto& [name, accessor_index] : primitive.attributes) {
        const auto [kind_name, number] = split_attribute_name(name);
        const auto kind = std::find_if(std::begin(attribute_kinds), std::end(attribute_kinds),
                                       [&](const attribute_kind_t& k) { return k.name == kind_name; });
        if (kind == std::end(attribute_kinds)) continue;
        // The accessor index was checked by meshes_valid, so it can be used directly.
        const int type = model_.accessors[static_cast<size_t>(accessor_index)].type;
        if (type != kind->type) {
            LOG_INF("Skipping {} attributes for {} - non compatible types found ({})", kind->logged_name, source.name,
                    logged_type(type));
            continue;
        }
        attribute_pick_t& pick = picked.*(kind->pick);
        // With >=, a later candidate with an equal number replaces an earlier one; with TEXCOORD_0
        // and TEXCOORD_1 both VEC2, TEXCOORD_1 wins, but if TEXCOORD_1 were VEC3 it is skipped and
        // TEXCOORD_0 is used.
        if (number >= pick.index) pick = {accessor_index, number};
    }
    return picked;
}

// Appends one primitive's vertices and triangles; false (after logging why) when the whole mesh
// has to be skipped.
bool gltf_builder_t::add_primitive(mesh_t& mesh, const tinygltf::Mesh& source, const tinygltf::Primitive& primitive,
                                   int& first_set) {
    const std::string& name = source.name;
    // A mode of -1 is read as triangles.
    const int mode = primitive.mode == -1 ? TINYGLTF_MODE_TRIANGLES : primitive.mode;
    if (mode != TINYGLTF_MODE_TRIANGLES) {
        LOG_INF("Skipping mesh: {} - not made of triangles", name);
        return false;
    }
    // A primitive without an index accessor drops the whole mesh.
    if (primitive.indices < 0) {
        LOG_INF("Skipping mesh: {} - no indices found", name);
        return false;
    }
    const primitive_attributes_t picked = pick_attributes(source, primitive);
    const auto count_of = [&](int accessor) { return model_.accessors[static_cast<size_t>(accessor)].count; };
    // Counts come from the declared accessor counts, before any reader is opened.
    if (picked.position.accessor < 0 || count_of(picked.position.accessor) == 0) {
        LOG_INF("Skipping mesh: {} - no position attributes found", name);
        return false;
    }
    const size_t count = count_of(picked.position.accessor);
    // One record index serves positions, normals and texcoords alike, so their counts must agree.
    if (picked.normal.accessor >= 0 && count_of(picked.normal.accessor) != count) {
        LOG_INF("Skipping mesh: {} - normal attribute count: {} doesn't match position count: {}", name,
                count_of(picked.normal.accessor), count);
        return false;
    }
    if (picked.texcoord.accessor >= 0 && count_of(picked.texcoord.accessor) != count) {
        LOG_INF("Skipping mesh: {} - uv0 attribute count: {} doesn't match position count: {}", name,
                count_of(picked.texcoord.accessor), count);
        return false;
    }
    const bool has_normal = picked.normal.accessor >= 0;
    const bool has_texcoord = picked.texcoord.accessor >= 0;
    // Normals add 2 and texcoords 4: normals alone give 2, both give 6; build_mesh ORs the final
    // set into the mesh's attribute bits.
    const int set = (has_normal ? 2 : 0) | (has_texcoord ? 4 : 0);
    // The first primitive fixes the set; a later one with normals and texcoords after one with
    // normals only, 6 against 2, drops the mesh.
    if (first_set >= 0 && set != first_set) {
        LOG_INF("Skipping mesh: {} - attributes aren't consistent for all primitives", name);
        return false;
    }
    first_set = set;

    auto position = accessor_reader_t::open(model_, picked.position.accessor);
    auto normal = has_normal ? accessor_reader_t::open(model_, picked.normal.accessor) : std::nullopt;
    auto texcoord = has_texcoord ? accessor_reader_t::open(model_, picked.texcoord.accessor) : std::nullopt;
    auto indices = accessor_reader_t::open(model_, primitive.indices);
    if (!position || (has_normal && !normal) || (has_texcoord && !texcoord) || !indices || !indices->is_integer()) {
        LOG_INF("Skipping mesh: {} - unreadable accessor", name);
        return false;
    }
    // Trailing indices that do not make a whole triangle are dropped.
    const size_t triangles = indices->count() / 3;
    // Per vertex: a position, an optional normal and texcoord, and one record; with normals only
    // that is 2 * sizeof(float3) + sizeof(mesh_vertex_t).
    const size_t vertex_bytes =
        sizeof(float3) * (has_normal ? 2 : 1) + (has_texcoord ? sizeof(float2) : 0) + sizeof(mesh_vertex_t);
    // Both charges come before anything is appended, so a refused charge leaves the mesh
    // unchanged.
    if (!charge(count, vertex_bytes) || !charge(triangles, 3 * sizeof(uint32_t))) return false;

    // Each primitive appends one record per vertex, so after a first primitive of 4 vertices the
    // second's index 0 becomes 4.
    const size_t base = mesh.vertices.size();
    for (size_t i = 0; i < triangles * 3; i += 3) {
        const uint32_t corner[3] = {indices->read_index(i), indices->read_index(i + 1), indices->read_index(i + 2)};
        // Indices are checked against this primitive's own count; a return mid-loop leaves partial
        // data behind, but build_mesh then discards the whole mesh.
        if (corner[0] >= count || corner[1] >= count || corner[2] >= count) {
            LOG_INF("Skipping mesh: {} - index out of range", name);
            return false;
        }
        mesh.indices.push_back(static_cast<uint32_t>(base + corner[0]));
        // Storing the second and third corners swapped reverses each triangle's winding, which
        // pairs with the z negation mirroring the geometry.
        mesh.indices.push_back(static_cast<uint32_t>(base + corner[2]));
        mesh.indices.push_back(static_cast<uint32_t>(base + corner[1]));
    }
    reserve_more(mesh.positions, count);
    reserve_more(mesh.vertices, count);
    for (size_t i = 0; i < count; ++i) {
        float v[3];
        position->read_floats(i, v);
        mesh.positions.emplace_back(v[0], v[1], -v[2]);
        const auto record = static_cast<int32_t>(base + i);
        // The record points all three attributes at the same index; -1 marks one the primitive
        // lacks, which build_mesh_buffer_data reads as zeros.
        mesh.vertices.push_back({record, has_normal ? record : -1, has_texcoord ? record : -1, -1});
    }
    if (normal) {
        reserve_more(mesh.normals, count);
        for (size_t i = 0; i < count; ++i) {
            float v[3];
            normal->read_floats(i, v);
            float3 n(v[0], v[1], v[2]);
            const float len = length(n);
            if (len > 0.0f) n = n / len;  // a zero normal stays zero rather than becoming NaN
            // The normal is made unit length before its z is negated, so the flip does not change
            // its length.
            mesh.normals.emplace_back(n.x, n.y, -n.z);
        }
    }
    if (texcoord) {
        reserve_more(mesh.texcoords, count);
        for (size_t i = 0; i < count; ++i) {
            float v[2];
            texcoord->read_floats(i, v);
            // Texture coordinates are stored as read, with no flip.
            mesh.texcoords.emplace_back(v[0], v[1]);
        }
    }
    return true;
}

std::shared_ptr<mesh_t> gltf_builder_t::build_mesh(const tinygltf::Mesh& source, const tinygltf::Node& node) {
    if (source.primitives.empty()) {
        LOG_INF("Skipping mesh: {} - no primitives found", source.name);
        return nullptr;
    }
    auto mesh = std::make_shared<mesh_t>();
    int first_set = -1;
    for (const auto& primitive : source.primitives) {
        // One failing primitive drops the whole mesh; bytes already charged for earlier primitives
        // stay charged.
        if (!add_primitive(*mesh, source, primitive, first_set)) return nullptr;
    }
    // After the loop first_set holds the normal and texcoord bits every primitive shares.
    mesh->attributes = mesh_attribute_position | first_set;
    mesh->name = name_or_numbered(source.name, node.name, "Mesh");
    return mesh;
}

// ---- animations ------------------------------------------------------------------------------

int interpolation_of(const std::string& text) {
    // Any other or missing text reads as linear.
    if (text == "STEP") return interpolation_step;
    if (text == "CUBICSPLINE") return interpolation_cubic;
    return interpolation_linear;
}

// glTF's right-handed values in the engine's left-handed frame.
float3 converted_translation(const float* v) {
    return {v[0], v[1], -v[2]};
}
float3 converted_scale(const float* v) {
    return {v[0], v[1], v[2]};
}
float4 converted_rotation(const float* v) {
    return {v[0], v[1], -v[2], -v[3]};
}

template <typename T, typename Convert>
bool read_keys(const accessor_reader_t& times, const accessor_reader_t& values, int interpolation, Convert convert,
               std::vector<typename animation_sampler_base_t<T>::key_t>& keys) {
    // Earlier keys are discarded, so a later channel on the same node and path replaces an earlier
    // one.
    keys.clear();
    keys.resize(times.count());
    for (size_t k = 0; k < times.count(); ++k) {
        auto& key = keys[k];
        // The caller checked that the time accessor has one component, so exactly one float is
        // written.
        times.read_floats(k, &key.time);
        // Zeroed so that three-component values leave the fourth slot at zero.
        float v[4] = {};
        if (interpolation == interpolation_cubic) {
            // Cubic outputs hold three elements per key: key 2 reads elements 6, 7 and 8 as
            // in-tangent, value and out-tangent.
            values.read_floats(3 * k, v);
            key.in_tangent = convert(v);
            values.read_floats(3 * k + 1, v);
            key.value = convert(v);
            values.read_floats(3 * k + 2, v);
            key.out_tangent = convert(v);
        } else {
            values.read_floats(k, v);
            key.value = convert(v);
        }
    }
    return true;
}

animation_t& gltf_builder_t::animation_for(node_t* target) {
    // The first lookup for a target inserts null and then creates the animation; later lookups
    // return the same one.
    auto [it, inserted] = animations_.try_emplace(target, nullptr);
    if (inserted) {
        auto animation = std::make_shared<animation_t>();
        animation->target = target;
        // The scene owns the animation; the map keeps only a raw pointer.
        scene_->animations.push_back(animation);
        it->second = animation.get();
    }
    return *it->second;
}

void gltf_builder_t::add_channel(const tinygltf::Animation& animation, const tinygltf::AnimationChannel& channel) {
    if (channel.target_node < 0) return;  // a channel that names no node animates nothing
    // Null when the node was dropped, met twice, or not in the first scene.
    node_t* target = built_[static_cast<size_t>(channel.target_node)];
    if (!target) {
        LOG_INF("Unable to find target animation channel: {}",
                model_.nodes[static_cast<size_t>(channel.target_node)].name);
        return;
    }
    animation_t& node_animation = animation_for(target);
    const tinygltf::AnimationSampler& sampler = animation.samplers[static_cast<size_t>(channel.sampler)];
    const int interpolation = interpolation_of(sampler.interpolation);
    const size_t input_count = model_.accessors[static_cast<size_t>(sampler.input)].count;
    const size_t output_count = model_.accessors[static_cast<size_t>(sampler.output)].count;
    // Cubic samplers store three outputs per key: 4 times with 12 outputs pass.
    const size_t keys_in_output = interpolation == interpolation_cubic ? output_count / 3 : output_count;
    if (input_count != keys_in_output) {
        LOG_INF("Time and value accessor have different counts: {} vs {}. Skipping animation channel", input_count,
                output_count);
        return;
    }
    const bool is_translation = channel.target_path == "translation";
    const bool is_rotation = channel.target_path == "rotation";
    const bool is_scale = channel.target_path == "scale";
    // Channels on any other path, such as morph weights, are dropped without a message.
    if (!is_translation && !is_rotation && !is_scale) return;

    const auto times = accessor_reader_t::open(model_, sampler.input);
    const auto values = accessor_reader_t::open(model_, sampler.output);
    const int wanted_components = is_rotation ? 4 : 3;
    if (!times || !values || times->components() != 1 || values->components() != wanted_components) {
        LOG_INF("Unreadable accessor in animation channel for: {}. Skipping animation channel", target->name);
        return;
    }
    // Every track's keys are charged at the size of a rotation key.
    if (!charge(input_count, sizeof(animation_sampler_quat_t::key_t))) return;

    if (is_rotation) {
        node_animation.rotation.interpolation = interpolation;
        read_keys<float4>(*times, *values, interpolation, converted_rotation, node_animation.rotation.keys);
    } else {
        // Translation and scale share the three-component path and differ only in their
        // conversion.
        auto& track = is_translation ? node_animation.translation : node_animation.scale;
        track.interpolation = interpolation;
        read_keys<float3>(*times, *values, interpolation, is_translation ? converted_translation : converted_scale,
                          track.keys);
    }
}

// Tracks without channels hold the loaded transform as one key; all three share the duration.
void gltf_builder_t::finish_animation(animation_t& animation) {
    float3 scale;
    float4 rotation(0.0f, 0.0f, 0.0f, 1.0f);
    float3 translation;
    // Tracks without channels take their single key from the node's loaded local transform, at
    // time zero.
    float4x4_decompose(animation.target->local, &scale, &rotation, &translation);
    if (animation.translation.keys.empty()) animation.translation.keys.push_back({0.0f, translation, {}, {}});
    if (animation.rotation.keys.empty()) animation.rotation.keys.push_back({0.0f, rotation, {}, {}});
    if (animation.scale.keys.empty()) animation.scale.keys.push_back({0.0f, scale, {}, {}});
    // A translation ending at 2.5 with no rotation or scale channel gives all three tracks a
    // duration of 2.5; zero is the floor.
    const float duration = std::max({0.0f, animation.translation.keys.back().time, animation.rotation.keys.back().time,
                                     animation.scale.keys.back().time});
    animation.translation.duration = duration;
    animation.rotation.duration = duration;
    animation.scale.duration = duration;
}

void gltf_builder_t::build_animations() {
    for (const auto& animation : model_.animations) {
        for (const auto& channel : animation.channels) {
            add_channel(animation, channel);
            // Stops at the first refused charge; build then reports out of memory.
            if (over_budget_) return;
        }
    }
    // Runs only after every channel, so each animation's tracks are complete before defaults and
    // durations are set.
    for (const auto& animation : scene_->animations) finish_animation(*animation);
}

}  // namespace

// A format string with one placeholder; name_or_numbered builds camera names from its own "Camera"
// prefix in the same shape.
const char* camera_name_format() {
    return "Camera_{}";
}

scene_result_t load_gltf(const scene_loader_cfg_t& cfg, std::string_view file) {
    tinygltf::Model model;
    // Parse failures give one of two message forms, chosen by in_buffers, each ending in the code.
    if (auto parsed = parse_document(file, model); !parsed) {
        const load_error_t& error = parsed.error();
        if (error.in_buffers)
            return std::unexpected(fmt::format("Error loading buffers for: {}, {}", cfg.path, error.code));
        return std::unexpected(fmt::format("Error parsing: {}, {}", cfg.path, error.code));
    }
    // Reference failures always use the parse message form.
    if (auto code = check_references(model))
        return std::unexpected(fmt::format("Error parsing: {}, {}", cfg.path, *code));
    try {
        // The temporary builder borrows cfg and model, both alive until build returns the shared
        // scene.
        return gltf_builder_t(cfg, model).build();
    } catch (const std::bad_alloc&) {
        return std::unexpected(fmt::format("Error parsing: {}, {}", cfg.path, int{result_out_of_memory}));
    }
}

}  // namespace meshlib2
