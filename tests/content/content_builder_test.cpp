// The shader cache builder on the fixture shaders: keys as the player forms them, the reflection
// the player relies on, source files and time stamps, deterministic output, loud failures.
// Host only: it runs vkd3d-compiler.

#include "cache_builder.h"
#include "cache_dump.h"
#include "dxbc_container.h"
#include "dxbc_reflection.h"
#include "manifest.h"
#include "shader/shader_cache_key.h"
#include "test_paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Reads a whole file as bytes; a file that cannot be opened gives an empty vector, which unpack
// turns into nullptr.
std::vector<uint8_t> read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>{std::istreambuf_iterator<char>(in), {}};
}

// Creates the parent folders first, since the cases write into data/ under a fresh temporary
// directory, and writes in binary mode so the text reaches the file unchanged.
void write_text(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A directory unique to one test, made by mkdtemp and removed with everything in it when the test
// ends, so outputs such as out.bin or a.bin never outlive the test.
class temp_dir_t {
public:
    temp_dir_t() {
        std::string pattern = (fs::temp_directory_path() / "content_test.XXXXXX").string();
        // mkdtemp replaces the trailing XXXXXX in the buffer in place and creates the directory,
        // so pattern must be a writable string ending in those six characters.
        path_ = mkdtemp(pattern.data());
    }
    ~temp_dir_t() { fs::remove_all(path_); }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

std::unique_ptr<serial::ShaderCacheT> unpack(const std::vector<uint8_t>& bytes) {
    flatbuffers::Verifier verifier(bytes.data(), bytes.size());
    // The verifier checks the buffer's offsets before UnPackShaderCache follows them, so damaged
    // or empty bytes give nullptr instead of a read outside the vector.
    if (bytes.empty() || !serial::VerifyShaderCacheBuffer(verifier)) {
        return nullptr;
    }
    return serial::UnPackShaderCache(bytes.data());
}

// The fixture cache the build made, read once.
const serial::ShaderCacheT& fixture_cache() {
    // A function-local static: the fixture file is read and verified once per test process,
    // however many tests call this.
    static const auto cache = unpack(read_bytes(CONTENT_TEST_CACHE));
    // A cache that failed to load fails each calling test and hands back an empty cache, so
    // lookups return nullptr and the callers' ASSERT_NE stops them instead of a crash.
    if (!cache) {
        ADD_FAILURE() << "cannot load " << CONTENT_TEST_CACHE;
        static const serial::ShaderCacheT empty;
        return empty;
    }
    return *cache;
}

const serial::ShaderCacheEntryT* find_entry(const serial::ShaderCacheT& cache, const std::string& key) {
    // Linear search by exact key, returning the first match or nullptr.
    for (const auto& entry : cache.entries) {
        if (entry->key == key) {
            return entry.get();
        }
    }
    return nullptr;
}

// Looks an entry up the way the player does: key from the request's stage and defines.
const serial::ShaderCacheEntryT* lookup(int kind, const std::string& path, const std::string& entry,
                                        const std::vector<shader_define_t>& request_defines = {}) {
    // The request's defines are merged first, as the player does: the expected keys show a
    // repeated name keeping its first place with its last value, so THREADS 16, SORT_SIZE 512,
    // THREADS 32 become THREADS:32;SORT_SIZE:512.
    const auto defines = merge_shader_defines(request_defines);
    return find_entry(fixture_cache(), make_shader_cache_key(kind, path, entry, defines));
}

const serial::ConstantBufferT* find_cbuffer(const serial::ShaderReflectionT& r, const std::string& name) {
    // Matched by the name in the buffer's desc; this also finds the element-size buffers named
    // after structured bindings.
    for (const auto& cbuffer : r.constant_buffers) {
        if (cbuffer->desc->name == name) {
            return cbuffer.get();
        }
    }
    return nullptr;
}

const serial::ShaderInputBindDescT* find_binding(const serial::ShaderReflectionT& r, const std::string& name) {
    // Bindings carry their name directly; an element of a constant-indexed texture array is found
    // by its name with the index, such as g_inputs[1].
    for (const auto& binding : r.bound_resources) {
        if (binding->name == name) {
            return binding.get();
        }
    }
    return nullptr;
}

const serial::ShaderVariableT* find_variable(const serial::ConstantBufferT& cbuffer, const std::string& name) {
    for (const auto& variable : cbuffer.variables) {
        if (variable->desc->name == name) {
            return variable.get();
        }
    }
    return nullptr;
}

// Builds with four jobs; the determinism test builds once more with one job and compares the
// bytes.
builder_options_t options_for(const fs::path& root, const fs::path& manifest, const fs::path& output) {
    builder_options_t options;
    options.compiler = CONTENT_TEST_VKD3D;
    options.root = root;
    options.manifests = {manifest};
    options.output = output;
    options.jobs = 4;
    return options;
}

int64_t mtime_of(const fs::path& path) {
    struct stat info {};
    // A failed stat is reported with the path and leaves info zeroed, so the time reads 0.
    EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
    return info.st_mtime;
}

// --- the fixture cache -------------------------------------------------------------------------

struct request_case_t {
    int kind;
    const char* path;
    const char* entry;
    std::vector<shader_define_t> defines;
    // The key the cache must store: stage prefix, the path with a leading slash, '::' and the
    // entry, then '&' and the merged defines as NAME:VALUE joined by ';'.
    const char* key;
};

TEST(content_builder, every_fixture_stage_is_found_under_the_players_key) {
    // The second case asks without the leading slash and still finds the key with one; the last
    // compute case repeats THREADS to exercise the merge.
    const request_case_t cases[] = {
        {shader_stage_vertex, "/assets/shaders/vertex.hlsl", "VsMesh", {}, "vs:/assets/shaders/vertex.hlsl::VsMesh"},
        {shader_stage_vertex, "assets/shaders/vertex.hlsl", "VsQuad", {}, "vs:/assets/shaders/vertex.hlsl::VsQuad"},
        {shader_stage_vertex,
         "/assets/shaders/vertex.hlsl",
         "VsQuad",
         {{"QUAD_ID", "7"}},
         "vs:/assets/shaders/vertex.hlsl::VsQuad&QUAD_ID:7"},
        {shader_stage_pixel,
         "/assets/shaders/pixel.hlsl",
         "PsTextured",
         {},
         "ps:/assets/shaders/pixel.hlsl::PsTextured"},
        {shader_stage_pixel, "/assets/shaders/pixel.hlsl", "PsSolid", {}, "ps:/assets/shaders/pixel.hlsl::PsSolid"},
        {shader_stage_geometry,
         "/assets/shaders/geometry.hlsl",
         "GsSprite",
         {},
         "gs:/assets/shaders/geometry.hlsl::GsSprite"},
        {shader_stage_compute,
         "/assets/shaders/compute.hlsl",
         "CsSimulate",
         {{"THREADS", "64"}},
         "cs:/assets/shaders/compute.hlsl::CsSimulate&THREADS:64"},
        {shader_stage_compute,
         "/assets/shaders/compute.hlsl",
         "CsSimulate",
         {{"THREADS", "16"}, {"SORT_SIZE", "512"}, {"THREADS", "32"}},
         "cs:/assets/shaders/compute.hlsl::CsSimulate&THREADS:32;SORT_SIZE:512"},
        {shader_stage_pixel, "/assets/shaders/cbuffers.hlsl", "PsAll", {}, "ps:/assets/shaders/cbuffers.hlsl::PsAll"},
    };
    for (const auto& c : cases) {
        const auto* entry = lookup(c.kind, c.path, c.entry, c.defines);
        // ASSERT ends the whole test at the first missing entry; the streamed key names it.
        ASSERT_NE(entry, nullptr) << c.key;
        EXPECT_EQ(entry->key, c.key);
        EXPECT_FALSE(entry->bytecode.empty()) << c.key;
        // Every entry, vertex and pixel stages included, must carry a reflection with a desc and a
        // thread-group size.
        ASSERT_TRUE(entry->reflection && entry->reflection->desc && entry->reflection->thread_group_size) << c.key;
        const auto& r = *entry->reflection;
        // The counts stored in the desc must equal the lengths of the lists stored beside them.
        EXPECT_EQ(r.desc->constant_buffers, r.constant_buffers.size()) << c.key;
        EXPECT_EQ(r.desc->bound_resources, r.bound_resources.size()) << c.key;
        EXPECT_EQ(r.desc->input_parameters, r.input_parameters.size()) << c.key;
        EXPECT_EQ(r.desc->output_parameters, r.output_parameters.size()) << c.key;
    }
    // The stage requested twice is stored once.
    EXPECT_EQ(fixture_cache().entries.size(), std::size(cases));
}

TEST(content_builder, vertex_stages_get_their_input_layout) {
    const auto* mesh = lookup(shader_stage_vertex, "/assets/shaders/vertex.hlsl", "VsMesh");
    ASSERT_NE(mesh, nullptr);
    struct element_case_t {
        const char* semantic;
        uint32_t index;
        uint32_t format;
    };
    // SV_VertexID and SV_InstanceID come from the input assembler, not from a vertex buffer.
    const element_case_t expected[] = {
        {"POSITION", 0, 6},       // R32G32B32_FLOAT
        {"NORMAL", 0, 6},         // R32G32B32_FLOAT
        {"TEXCOORD", 0, 16},      // R32G32_FLOAT
        {"TEXCOORD", 1, 16},      // R32G32_FLOAT
        {"COLOR", 0, 2},          // R32G32B32A32_FLOAT
        {"BLENDINDICES", 0, 42},  // R32_UINT
        {"FLAGS", 0, 43},         // R32_SINT
    };
    const auto& elements = mesh->reflection->input_elements;
    // The size is asserted first so the index loop stays in range; the table is then compared
    // index by index, so the elements' order is checked as well as their contents.
    ASSERT_EQ(elements.size(), std::size(expected));
    for (size_t i = 0; i < elements.size(); ++i) {
        EXPECT_EQ(elements[i]->semantic_name, expected[i].semantic) << i;
        EXPECT_EQ(elements[i]->semantic_index, expected[i].index) << i;
        EXPECT_EQ(elements[i]->format, expected[i].format) << i;
        EXPECT_EQ(elements[i]->input_slot, 0u);
        EXPECT_EQ(elements[i]->aligned_byte_offset, 0xffffffffu);  // appended
        EXPECT_EQ(elements[i]->input_slot_class, 0u);              // per vertex
    }

    const auto* quad = lookup(shader_stage_vertex, "/assets/shaders/vertex.hlsl", "VsQuad");
    ASSERT_NE(quad, nullptr);
    // VsQuad reads only SV_VertexID, so it has an input parameter but no element for a vertex
    // buffer.
    EXPECT_TRUE(quad->reflection->input_elements.empty());
    EXPECT_EQ(quad->reflection->input_parameters.size(), 1u);  // SV_VertexID only
}

TEST(content_builder, pixel_stage_lists_textures_samplers_and_named_outputs) {
    const auto* entry = lookup(shader_stage_pixel, "/assets/shaders/pixel.hlsl", "PsTextured");
    ASSERT_NE(entry, nullptr);
    const auto& r = *entry->reflection;
    struct binding_case_t {
        const char* name;
        uint32_t type;  // D3D_SHADER_INPUT_TYPE
        uint32_t bind_point;
        uint32_t bind_count;
    };
    // Types 2 and 3 are the texture and sampler kinds and 0 a constant buffer; each bind point is
    // the register the name occupies in its own register class.
    const binding_case_t bindings[] = {
        {"g_albedo", 2, 0, 1},
        {"g_environment", 2, 1, 1},
        {"g_layers", 2, 3, 1},
        {"g_shadow", 2, 4, 1},
        {"g_volume", 2, 5, 1},
        // A texture array indexed by constants is bound element by element.
        {"g_inputs[0]", 2, 6, 1},
        {"g_inputs[1]", 2, 7, 1},
        {"g_inputs[2]", 2, 8, 1},
        {"g_linear_clamp", 3, 2, 1},
        {"g_point_wrap", 3, 3, 1},
        {"g_shadow_cmp", 3, 5, 1},
        {"cbMaterial", 0, 1, 1},
    };
    // EXPECT rather than ASSERT on the count, so a missing or extra binding still lets each
    // expected one be checked by name.
    EXPECT_EQ(r.bound_resources.size(), std::size(bindings));
    for (const auto& expected : bindings) {
        const auto* binding = find_binding(r, expected.name);
        ASSERT_NE(binding, nullptr) << expected.name;
        EXPECT_EQ(binding->type, expected.type) << expected.name;
        EXPECT_EQ(binding->bind_point, expected.bind_point) << expected.name;
        EXPECT_EQ(binding->bind_count, expected.bind_count) << expected.name;
    }
    // Outputs are named by their semantic as the reflection interface reports them.
    ASSERT_EQ(r.output_parameters.size(), 3u);
    // Two render targets and a depth output; the second target reports semantic index 2 although
    // it is the second output in the list.
    EXPECT_EQ(r.output_parameters[0]->system_value_type, 64u);  // D3D_NAME_TARGET
    EXPECT_EQ(r.output_parameters[1]->system_value_type, 64u);
    EXPECT_EQ(r.output_parameters[1]->semantic_index, 2u);
    EXPECT_EQ(r.output_parameters[2]->system_value_type, 65u);  // D3D_NAME_DEPTH
}

// The statistics vkd3d-compiler writes leave the primitive kinds at 0; the vertex count is there.
TEST(content_builder, geometry_stage_describes_its_output) {
    const auto* entry = lookup(shader_stage_geometry, "/assets/shaders/geometry.hlsl", "GsSprite");
    ASSERT_NE(entry, nullptr);
    // Besides the program type in version's high half, the desc must give the output vertex limit
    // and at least one emit and one cut instruction.
    const auto& desc = *entry->reflection->desc;
    EXPECT_EQ(desc.version >> 16, 2u);  // geometry program
    EXPECT_EQ(desc.gs_max_output_vertex_count, 4u);
    EXPECT_GT(desc.emit_instruction_count, 0u);
    EXPECT_GT(desc.cut_instruction_count, 0u);
}

TEST(content_builder, compute_stage_gives_thread_groups_buffer_kinds_and_element_sizes) {
    const auto* entry = lookup(shader_stage_compute, "/assets/shaders/compute.hlsl", "CsSimulate", {{"THREADS", "64"}});
    const auto* smaller = lookup(shader_stage_compute, "/assets/shaders/compute.hlsl", "CsSimulate",
                                 {{"THREADS", "16"}, {"SORT_SIZE", "512"}, {"THREADS", "32"}});
    // The second lookup repeats THREADS; its thread-group x of 32 shows that the last value
    // reaches the compiler.
    ASSERT_TRUE(entry && smaller);
    const auto& r = *entry->reflection;
    EXPECT_EQ(r.thread_group_size->x(), 64u);
    EXPECT_EQ(r.thread_group_size->y(), 2u);
    EXPECT_EQ(r.thread_group_size->z(), 1u);
    EXPECT_EQ(smaller->reflection->thread_group_size->x(), 32u);

    // Each name is checked against the D3D_SHADER_INPUT_TYPE kind given in the comments; the map
    // visits them in name order.
    const std::map<std::string, uint32_t> types = {
        {"g_particles_in", 5},                       // STRUCTURED
        {"g_indices", 5},       {"g_raw_in", 7},     // BYTEADDRESS, declared raw in the code
        {"g_typed_in", 2},                           // Buffer<float4> is a texture view
        {"g_particles_out", 6},                      // UAV_RWSTRUCTURED
        {"g_indirect_args", 8},                      // UAV_RWBYTEADDRESS
        {"g_counter", 6},       {"g_typed_out", 4},  // UAV_RWTYPED
        {"g_image", 4},         {"cbSimulation", 0},
    };
    for (const auto& [name, type] : types) {
        const auto* binding = find_binding(r, name);
        ASSERT_NE(binding, nullptr) << name;
        EXPECT_EQ(binding->type, type) << name;
    }
    // Element sizes reach the player as resource-bind-info buffers named after the buffer.
    const std::map<std::string, uint32_t> sizes = {
        {"g_particles_in", 32}, {"g_indices", 4}, {"g_particles_out", 32}, {"g_counter", 4}};
    // Each structured binding, read or written, has a constant buffer of its own name with desc
    // type 3 and the element size in bytes: 32 for both particle buffers, 4 for g_indices and
    // g_counter.
    for (const auto& [name, size] : sizes) {
        const auto* cbuffer = find_cbuffer(r, name);
        ASSERT_NE(cbuffer, nullptr) << name;
        EXPECT_EQ(cbuffer->desc->type, 3u) << name;
        EXPECT_EQ(cbuffer->desc->size, size) << name;
    }
}

TEST(content_builder, constant_buffers_keep_every_variable_with_its_type) {
    const auto* entry = lookup(shader_stage_pixel, "/assets/shaders/cbuffers.hlsl", "PsAll");
    ASSERT_NE(entry, nullptr);
    const auto& r = *entry->reflection;
    // Reflection order is kept (cbLate is declared first); the player sorts by slot itself.
    ASSERT_GE(r.constant_buffers.size(), 2u);
    EXPECT_EQ(r.constant_buffers[0]->desc->name, "cbLate");

    const auto* all = find_cbuffer(r, "cbAll");
    ASSERT_NE(all, nullptr);
    // The variable count in the desc must match the list, so no variable is dropped on the way
    // into the cache.
    EXPECT_EQ(all->desc->variables, all->variables.size());
    struct variable_case_t {
        const char* name;
        uint32_t type_class;  // 0 scalar, 1 vector, 2 row-major, 3 column-major, 5 struct
        uint32_t type;        // 1 bool, 2 int, 3 float, 19 uint
        // elements is 0 for a variable that is not an array; g_weights (4) and g_scalars (3) are
        // the arrays.
        uint32_t rows, columns, elements;
        bool used;
    };
    // Variables with padding-like names (_pad0, _padding, pad0, _Pad) are kept and must carry the
    // used flag like any other; only g_unused must lack it.
    const variable_case_t cases[] = {
        {"g_enabled", 0, 1, 1, 1, 0, true},   {"g_mode", 0, 2, 1, 1, 0, true},
        {"g_frame", 0, 19, 1, 1, 0, true},    {"g_time", 0, 3, 1, 1, 0, true},
        {"g_tiles", 1, 2, 1, 2, 0, true},     {"g_cells", 1, 2, 1, 3, 0, true},
        {"g_rect", 1, 2, 1, 4, 0, true},      {"g_size", 1, 19, 1, 2, 0, true},
        {"g_offset", 1, 3, 1, 2, 0, true},    {"g_axis", 1, 3, 1, 3, 0, true},
        {"g_params", 1, 3, 1, 4, 0, true},    {"g_baseColor", 1, 3, 1, 4, 0, true},
        {"g_collision", 1, 3, 1, 4, 0, true}, {"color", 1, 3, 1, 3, 0, true},
        {"g_rotation", 3, 3, 3, 3, 0, true},  {"g_transform", 3, 3, 4, 4, 0, true},
        {"g_row_major", 2, 3, 4, 4, 0, true}, {"g_affine", 3, 3, 3, 4, 0, true},
        {"g_flags", 1, 1, 1, 2, 0, true},     {"g_weights", 1, 3, 1, 4, 4, true},
        {"g_scalars", 0, 3, 1, 1, 3, true},   {"g_light", 5, 0, 1, 4, 0, true},
        {"_pad0", 0, 3, 1, 1, 0, true},       {"_padding", 0, 3, 1, 1, 0, true},
        {"pad0", 0, 3, 1, 1, 0, true},        {"_Pad", 0, 3, 1, 1, 0, true},
        {"g_unused", 1, 3, 1, 4, 0, false},
    };
    for (const auto& c : cases) {
        const auto* variable = find_variable(*all, c.name);
        ASSERT_NE(variable, nullptr) << c.name;
        ASSERT_TRUE(variable->type) << c.name;
        EXPECT_EQ(variable->type->class_, c.type_class) << c.name;
        EXPECT_EQ(variable->type->type, c.type) << c.name;
        EXPECT_EQ(variable->type->rows, c.rows) << c.name;
        EXPECT_EQ(variable->type->columns, c.columns) << c.name;
        EXPECT_EQ(variable->type->elements, c.elements) << c.name;
        // Bit 2 of the variable flags marks a variable the shader reads; the case's used field
        // says whether it must be set.
        EXPECT_EQ((variable->desc->flags & 2) != 0, c.used) << c.name;
    }
    // A buffer read only through padding is still listed, with its unused variable.
    const auto* idle = find_cbuffer(r, "cbIdle");
    ASSERT_NE(idle, nullptr);
    const auto* unused = find_variable(*idle, "g_idle");
    ASSERT_NE(unused, nullptr);
    EXPECT_EQ(unused->desc->flags & 2, 0u);
}

TEST(content_builder, entries_list_their_source_files_and_the_newest_source_time) {
    const fs::path data = CONTENT_TEST_DATA;
    const auto* mesh = lookup(shader_stage_vertex, "/assets/shaders/vertex.hlsl", "VsMesh");
    const auto* sprite = lookup(shader_stage_geometry, "/assets/shaders/geometry.hlsl", "GsSprite");
    ASSERT_TRUE(mesh && sprite);
    // The main file comes first, then the files it includes, in the same leading-slash form as the
    // keys.
    EXPECT_EQ(mesh->source_files,
              (std::vector<std::string>{"/assets/shaders/vertex.hlsl", "/assets/shaders/common.hlsli",
                                        "/assets/shaders/constants.hlsli"}));
    EXPECT_EQ(sprite->source_files, (std::vector<std::string>{"/assets/shaders/geometry.hlsl"}));

    // An entry's timestamp is the newest modification time, in seconds, among all its source
    // files; an entry with one file takes that file's time.
    const int64_t newest =
        std::max({mtime_of(data / "assets/shaders/vertex.hlsl"), mtime_of(data / "assets/shaders/common.hlsli"),
                  mtime_of(data / "assets/shaders/constants.hlsli")});
    EXPECT_EQ(mesh->timestamp, newest);
    EXPECT_EQ(sprite->timestamp, mtime_of(data / "assets/shaders/geometry.hlsl"));
}

// --- building ----------------------------------------------------------------------------------

TEST(content_builder, building_twice_gives_identical_bytes) {
    temp_dir_t temp;
    // The first build uses four jobs and the second one, so equal outputs show the job count does
    // not change the bytes; both must also equal the fixture cache.
    auto options = options_for(CONTENT_TEST_DATA, CONTENT_TEST_MANIFEST, temp.path() / "a.bin");
    ASSERT_TRUE(build_shader_cache(options).has_value());
    options.output = temp.path() / "b.bin";
    options.jobs = 1;
    ASSERT_TRUE(build_shader_cache(options).has_value());

    const auto a = read_bytes(temp.path() / "a.bin");
    EXPECT_FALSE(a.empty());
    EXPECT_EQ(a, read_bytes(temp.path() / "b.bin"));
    EXPECT_EQ(a, read_bytes(CONTENT_TEST_CACHE));
    // dump_shader_cache turns the bytes into a text listing, which must include VsMesh's key.
    auto listing = dump_shader_cache(a);
    ASSERT_TRUE(listing.has_value());
    EXPECT_NE(listing->find("vs:/assets/shaders/vertex.hlsl::VsMesh"), std::string::npos);
}

TEST(content_builder, a_newer_include_moves_only_its_includers_time) {
    temp_dir_t temp;
    // A private copy of the fixture data, whose file times the test may change without touching
    // the shared fixtures.
    fs::copy(CONTENT_TEST_DATA, temp.path() / "data", fs::copy_options::recursive);
    const fs::path shaders = temp.path() / "data/assets/shaders";
    const auto base = fs::last_write_time(shaders / "vertex.hlsl");
    // All shader files get the same time, then constants.hlsli is made 100 seconds newer: only
    // VsMesh includes it, so its time must be exactly 100 above GsSprite's.
    for (const auto& file : fs::directory_iterator(shaders)) {
        fs::last_write_time(file.path(), base);
    }
    fs::last_write_time(shaders / "constants.hlsli", base + std::chrono::seconds(100));

    auto options = options_for(temp.path() / "data", CONTENT_TEST_MANIFEST, temp.path() / "c.bin");
    // With depfile set, the build also writes a dependency file, which must name the changed
    // include and the manifest.
    options.depfile = temp.path() / "c.d";
    ASSERT_TRUE(build_shader_cache(options).has_value());
    const auto cache = unpack(read_bytes(options.output));
    ASSERT_TRUE(cache);
    const auto* mesh = find_entry(*cache, "vs:/assets/shaders/vertex.hlsl::VsMesh");
    const auto* sprite = find_entry(*cache, "gs:/assets/shaders/geometry.hlsl::GsSprite");
    ASSERT_TRUE(mesh && sprite);
    EXPECT_EQ(mesh->timestamp, sprite->timestamp + 100);

    std::ifstream depfile(options.depfile);
    const std::string dependencies{std::istreambuf_iterator<char>(depfile), {}};
    EXPECT_NE(dependencies.find((shaders / "constants.hlsli").string()), std::string::npos);
    EXPECT_NE(dependencies.find(CONTENT_TEST_MANIFEST), std::string::npos);
}

struct failure_case_t {
    const char* name;
    const char* manifest;
    const char* message;  // part of the error
};

TEST(content_builder, fails_loudly_on_what_it_cannot_build) {
    temp_dir_t temp;
    // broken.hlsl reads an undefined name and cannot compile; ok.hlsl holds a pixel and a compute
    // entry that compile, so the other cases fail on what the manifest asks, not on the source.
    write_text(temp.path() / "data/broken.hlsl", "float4 PsMain() : SV_Target { return oops; }\n");
    write_text(temp.path() / "data/ok.hlsl",
               "float4 PsMain() : SV_Target { return 1.0; }\n"
               "[numthreads(1, 1, 1)] void CsMain() {}\n");
    // A line is kind, path, entry, an optional profile and defines: a pixel entry under vs_5_0
    // fails in the compiler, a compute program listed as vs fails the program-type check after
    // compiling, and ps_4_0 is refused as below model 5.0.
    const failure_case_t cases[] = {
        {"compile error", "ps /broken.hlsl PsMain\n", "vkd3d-compiler failed"},
        {"missing source", "ps /absent.hlsl PsMain\n", "not found"},
        {"unknown stage kind", "hs /ok.hlsl PsMain\n", "unknown stage kind"},
        {"profile of another stage", "ps /ok.hlsl PsMain vs_5_0\n", "vkd3d-compiler failed"},
        {"bytecode of another stage", "vs /ok.hlsl CsMain cs_5_0\n", "program type"},
        {"older shader model", "ps /ok.hlsl PsMain ps_4_0\n", "shader model 5.0"},
        {"one key, two profiles", "ps /ok.hlsl PsMain\nps /ok.hlsl PsMain ps_4_0\n", "also built with profile"},
        {"define without value", "ps /ok.hlsl PsMain ps_5_0 FLAG\n", "KEY=VALUE"},
        {"missing entry point", "ps /ok.hlsl\n", "expected:"},
    };
    for (const auto& c : cases) {
        write_text(temp.path() / "stages.txt", c.manifest);
        const fs::path output = temp.path() / "out.bin";
        // The same output path serves every case, so a file left by any failed build would also
        // fail the existence check of each later case.
        auto built = build_shader_cache(options_for(temp.path() / "data", temp.path() / "stages.txt", output));
        ASSERT_FALSE(built.has_value()) << c.name;
        EXPECT_NE(built.error().find(c.message), std::string::npos) << c.name << ": " << built.error();
        EXPECT_FALSE(fs::exists(output)) << c.name;
    }
}

// --- manifest ----------------------------------------------------------------------------------

TEST(content_builder, manifest_lines_give_kind_profile_and_defines_in_request_order) {
    // Blank lines and # comments, whole or trailing, are skipped; the profile defaults to the kind
    // with _5_0, '-' asks for that default explicitly, defines keep request order with repeats,
    // and EMPTY= gives an empty value.
    auto stages = parse_manifest(
        "# comment\n\n"
        "vs /a.hlsl VsMain\n"
        "ps /b.hlsl PsMain ps_5_0 B=2 A=1 B=3  # trailing comment\n"
        "cs /c.hlsl CsMain - EMPTY=\n",
        "m");
    ASSERT_TRUE(stages.has_value()) << stages.error();
    ASSERT_EQ(stages->size(), 3u);
    EXPECT_EQ((*stages)[0].kind, shader_stage_vertex);
    EXPECT_EQ((*stages)[0].profile, "vs_5_0");
    // origin is the manifest name and the line number counted with comment and blank lines, so the
    // first stage is m:3.
    EXPECT_EQ((*stages)[0].origin, "m:3");
    EXPECT_EQ((*stages)[1].kind, shader_stage_pixel);
    EXPECT_EQ((*stages)[1].defines, (std::vector<shader_define_t>{{"B", "2"}, {"A", "1"}, {"B", "3"}}));
    EXPECT_EQ((*stages)[2].profile, "cs_5_0");
    EXPECT_EQ((*stages)[2].defines, (std::vector<shader_define_t>{{"EMPTY", ""}}));

    // A define name that starts with a digit is refused, and the error points at its line as m:1.
    auto bad_key = parse_manifest("ps /a.hlsl PsMain 1X=2\n", "m");
    ASSERT_FALSE(bad_key.has_value());
    EXPECT_NE(bad_key.error().find("m:1"), std::string::npos);
}

// --- reflection of damaged or unusual bytecode -------------------------------------------------

std::vector<uint8_t> fixture_bytecode(const std::string& key) {
    const auto* entry = find_entry(fixture_cache(), key);
    // A copy of the fixture entry's bytecode, or an empty vector when the key is absent, which the
    // callers assert against.
    return entry ? entry->bytecode : std::vector<uint8_t>{};
}

TEST(content_builder, damaged_bytecode_is_refused_never_misread) {
    const auto bytecode = fixture_bytecode("cs:/assets/shaders/compute.hlsl::CsSimulate&THREADS:64");
    ASSERT_FALSE(bytecode.empty());
    ASSERT_TRUE(dxbc::reflect(bytecode, shader_stage_compute).has_value());
    // reflect checks the bytecode's program type against the requested stage, so compute bytecode
    // asked for as a pixel stage is refused.
    EXPECT_FALSE(dxbc::reflect(bytecode, shader_stage_pixel).has_value());

    // Every truncation fails cleanly (the container's size field no longer matches).
    for (size_t size = 0; size < bytecode.size(); size += 7) {
        // Sizes 0, 7, 14 and on below the full length, so the empty vector is one of the cases.
        std::vector<uint8_t> cut(bytecode.begin(), bytecode.begin() + ptrdiff_t(size));
        EXPECT_FALSE(dxbc::reflect(cut, shader_stage_compute).has_value()) << size;
    }
    // Damage anywhere either fails or still reflects, but never reads out of bounds.
    for (size_t at = 0; at < bytecode.size(); ++at) {
        auto damaged = bytecode;
        // Every byte is flipped in turn; the result is discarded, so only a crash stops this loop
        // from passing.
        damaged[at] ^= 0xa5;
        (void)dxbc::reflect(damaged, shader_stage_compute);
    }
}

TEST(content_builder, compute_bytecode_without_thread_group_is_refused) {
    auto bytecode = fixture_bytecode("cs:/assets/shaders/compute.hlsl::CsSimulate&THREADS:64");
    ASSERT_FALSE(bytecode.empty());
    // Turn dcl_thread_group (opcode 155) into an opcode the reflection ignores.
    auto container = dxbc::parse_container(bytecode);
    ASSERT_TRUE(container.has_value());
    // find is asked for either code-chunk tag and returns a view of that chunk's bytes.
    const auto code = container->find({"SHEX", "SHDR"});
    // The chunk's offset in bytecode by pointer difference, which holds because the container was
    // parsed from this same vector and the patch writes in place without resizing.
    const size_t start = size_t(code.data() - bytecode.data());
    bool patched = false;
    // Scanning starts 8 bytes in, past the chunk's version and length tokens, and tests each
    // 4-byte token's low 16 bits against 155.
    for (size_t at = start + 8; at + 4 <= start + code.size(); at += 4) {
        if ((bytecode[at] | (bytecode[at + 1] << 8)) == 155) {
            // Only the low byte changes, 0x9b to 0x9c, so the upper bits of the token stay as they
            // were.
            bytecode[at] = 0x9c;  // 156: typed UAV declaration, same length field
            patched = true;
            break;
        }
    }
    ASSERT_TRUE(patched);
    auto reflection = dxbc::reflect(bytecode, shader_stage_compute);
    ASSERT_FALSE(reflection.has_value());
    // The refusal must say why, naming the thread-group declaration.
    EXPECT_NE(reflection.error().find("thread-group"), std::string::npos);
}

TEST(content_builder, vertex_inputs_without_a_format_are_refused) {
    struct input_case_t {
        const char* name;
        uint32_t component_type;
        uint8_t mask;
        bool ok;
    };
    // Component types 1, 2 and 3 are uint, int and float, as the case names say; the mask must
    // start at x and have no gaps, and an empty mask or type 0 gives no format.
    const input_case_t cases[] = {
        {"float xyz", 3, 0x7, true},    {"uint x", 1, 0x1, true},      {"int xyzw", 2, 0xf, true},
        {"gap in mask", 3, 0x5, false}, {"not from x", 3, 0x6, false}, {"unknown component type", 0, 0xf, false},
        {"empty mask", 3, 0x0, false},
    };
    for (const auto& c : cases) {
        dxbc::signature_t inputs;
        inputs.push_back(std::make_unique<serial::SignatureParameterDescT>());
        inputs.back()->semantic_name = "ATTR";
        inputs.back()->component_type = c.component_type;
        inputs.back()->mask = c.mask;
        EXPECT_EQ(dxbc::make_input_elements(inputs).has_value(), c.ok) << c.name;
    }
}

// Structured buffers of every kind get an element size even when the bytecode has no record.
TEST(content_builder, structured_buffers_without_a_size_record_get_one) {
    struct binding_case_t {
        const char* name;
        uint32_t type;
        uint32_t bind_point;
        // For structured kinds this carries the element stride; 0xffffffff marks it unknown, as
        // for the rw structured case and the texture.
        uint32_t num_samples;
        uint32_t size;  // 0: no size can be found
    };
    const binding_case_t cases[] = {
        {"structured", 5, 0, 48, 48}, {"rw structured", 6, 1, 0xffffffffu, 16},  // from the declaration of u1
        {"append", 9, 2, 12, 12},     {"consume", 10, 3, 8, 8},
        {"counter", 11, 4, 20, 20},   {"texture", 2, 5, 0xffffffffu, 0},  // not structured: no record
    };
    for (const auto& c : cases) {
        serial::ShaderReflectionT reflection;
        reflection.desc = std::make_unique<serial::ShaderDescT>();
        auto binding = std::make_unique<serial::ShaderInputBindDescT>();
        binding->name = c.name;
        binding->type = c.type;
        binding->bind_point = c.bind_point;
        binding->num_samples = c.num_samples;
        reflection.bound_resources.push_back(std::move(binding));
        // The second argument gives element sizes found in declarations, keyed by register class
        // and slot: u1 is 16 bytes, which the rw structured binding at bind point 1 takes because
        // its own stride is unknown.
        ASSERT_TRUE(dxbc::add_missing_struct_sizes(reflection, {{{'u', 1}, 16}}).has_value()) << c.name;
        if (c.size == 0) {
            EXPECT_TRUE(reflection.constant_buffers.empty()) << c.name;
            continue;
        }
        // A sized binding adds exactly one constant buffer, counted in the desc, named after the
        // binding, with type 3 and the element size.
        ASSERT_EQ(reflection.constant_buffers.size(), 1u) << c.name;
        EXPECT_EQ(reflection.desc->constant_buffers, 1u) << c.name;
        const auto& desc = *reflection.constant_buffers[0]->desc;
        EXPECT_EQ(desc.name, c.name);
        EXPECT_EQ(desc.type, 3u) << c.name;
        EXPECT_EQ(desc.size, c.size) << c.name;
    }

    // A structured binding with no stride and an empty declaration map cannot be sized; the error
    // must name it.
    serial::ShaderReflectionT unknown;
    unknown.bound_resources.push_back(std::make_unique<serial::ShaderInputBindDescT>());
    unknown.bound_resources.back()->name = "g_unsized";
    unknown.bound_resources.back()->type = 5;
    auto result = dxbc::add_missing_struct_sizes(unknown, {});
    ASSERT_FALSE(result.has_value());
    EXPECT_NE(result.error().find("g_unsized"), std::string::npos);
}

}  // namespace
