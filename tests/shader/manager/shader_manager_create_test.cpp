/*
 * Exercises creating the shader manager from the shader cache, and the start-up resources of the
 * shared manager. A fresh create() builds the sort and loading programs into groups 1 and 2 and
 * logs its timings. A missing, unreadable or stale cache must fail creation with the message of
 * the stage it cannot serve. Other tests reuse shared_manager(), so programs and groups from
 * earlier tests remain in it. The random buffer and textures are compared byte for byte with the
 * CPU generator's output.
 */
#include "log_capture.h"
#include "shader/shader_manager_common.h"
#include "shader_manager_test_support.h"
#include "test_paths.h"

#include <fstream>
#include <iterator>

namespace {

// True when some captured line has exactly this level and this message.
bool logged(log_capture_t& capture, int level, const std::string& message) {
    for (const captured_line_t& line : capture.lines()) {
        if (line.level == level && line.message == message) return true;
    }
    return false;
}

// Counts the lines of the given level whose message starts with prefix. An empty prefix counts
// every line of that level, which is how the warning check below demands zero warnings.
int count_starting_with(log_capture_t& capture, int level, const std::string& prefix) {
    int count = 0;
    for (const captured_line_t& line : capture.lines()) {
        if (line.level == level && line.message.starts_with(prefix)) ++count;
    }
    return count;
}

// Returns the program names in the order of the group's entries.
std::vector<std::string> program_names(const shader_program_group_t& group) {
    std::vector<std::string> names;
    for (const program_group_entry_t& entry : group.entries) names.push_back(entry.program->name);
    return names;
}

// Reads the whole file in binary mode. A file that cannot be opened yields an empty string.
std::string file_text(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A fresh manager: the system programs in groups 1 and 2, the cache and build times logged.
TEST(shader_manager_create, builds_the_system_programs_in_the_first_two_groups) {
    log_capture_t capture;
    // On failure, create() carries the error text checked in the cache test below. On success,
    // manager_ptr takes ownership, and the reference is cast back to the implementation type to
    // reach its group and cache queries.
    auto created = shader_manager_impl_t::create();
    ASSERT_TRUE(created.has_value()) << created.error();
    manager_ptr owner(*created);
    auto& manager = static_cast<shader_manager_impl_t&>(*owner);
    EXPECT_TRUE(logged(capture, logger::INF, "Loading shader cache: /tmp/shadercache.bin"));
    EXPECT_EQ(count_starting_with(capture, logger::INF, "Built-in shaders load time: "), 1);
    // Expects four compile-time lines, the same number as the programs counted below, and no
    // warning of any kind.
    EXPECT_EQ(count_starting_with(capture, logger::INF, "Elapsed compile time: "), 4);
    EXPECT_EQ(count_starting_with(capture, logger::WRN, ""), 0);

    EXPECT_FALSE(manager.get_cache().empty());
    EXPECT_EQ(manager.group_count(), 2u);
    EXPECT_FALSE(manager.has_open_group());
    EXPECT_EQ(manager.get_programs().size(), 4u);
    // Group 1 holds the three sort programs, each with a compute stage and all read from one
    // metafile.
    auto sorter = manager.find_group(1);
    ASSERT_NE(sorter, nullptr);
    EXPECT_EQ(program_names(*sorter), (std::vector<std::string>{"sort-step", "sort-inner", "sort"}));
    for (const program_group_entry_t& entry : sorter->entries) {
        ASSERT_NE(entry.program->compute, nullptr) << entry.program->name;
        EXPECT_EQ(entry.program->group_id, 1);
        EXPECT_EQ(entry.request.metafile.full_path, "/assets/shaders/sortlib.toml");
    }
    EXPECT_TRUE(sorter->source_files.contains("/assets/shaders/sortlib.hlsl"));
    auto loading = manager.find_group(2);
    ASSERT_NE(loading, nullptr);
    EXPECT_EQ(program_names(*loading), std::vector<std::string>{"loading"});
    // Only a pixel stage is named: the full-screen vertex stage joins it.
    const auto& program = *loading->entries[0].program;
    ASSERT_NE(program.vertex, nullptr);
    EXPECT_EQ(program.vertex->file.full_path, "/assets/shaders/default.hlsl");
    EXPECT_EQ(program.vertex->entry_point, "VsQuad");
    ASSERT_NE(program.pixel, nullptr);
    EXPECT_EQ(program.pixel->file.full_path, "/assets/ops/op_shader/loading.hlsl");
    // The next group continues the count.
    EXPECT_EQ(manager.begin_shader_program_group({}), 3);
}

TEST(shader_manager_create, update_clears_every_program_changed_flag) {
    // shared_manager() returns one manager reused across tests, so get_programs() also holds
    // earlier tests' programs. The loop after the second update covers all of them.
    shader_manager_impl_t& manager = shared_manager();
    manager.begin_shader_program_group({});
    compile_shader_program_cfg_t request;
    request.name = "stageless";
    auto program = manager.compile_shader_program(request);
    ASSERT_TRUE(program.has_value()) << program.error();
    ASSERT_TRUE(manager.end_shader_program_group(false, {}).has_value());
    // A newly compiled program stays flagged as changed until update() runs.
    EXPECT_TRUE((*program)->changed);
    manager.update();
    EXPECT_FALSE((*program)->changed);
    manager.update();
    for (const auto& built : manager.get_programs()) EXPECT_FALSE(built->changed) << built->name;
    // Waiting for recompiles leaves the flag clear.
    manager.wait_for_recompiles();
    EXPECT_FALSE((*program)->changed);
}

// A cache that cannot serve the built-in stages, or one program stage, fails creation with the
// stage's error; nothing crashes, and a manager whose worker had started is still taken down.
TEST(shader_manager_create, a_missing_stale_or_corrupt_cache_fails_with_the_stage_error) {
    // The real cache's bytes, halved below to produce a truncated file.
    const std::string real_cache = file_text(SHADER_MANAGER_TEST_CACHE);
    ASSERT_FALSE(real_cache.empty());
    const std::string not_a_cache_warning =
        "Ignoring the shader cache /tmp/shadercache.bin: the file is not a valid shader cache";
    struct case_t {
        const char* name;
        bool mount_archive;
        const char* file;  // written below the disk root, one day newer than the cache
        std::string text;
        std::string error;
        std::string warning;
    } cases[] = {
        {"no cache", false, nullptr, "", "No shader cache entry for: shader_manager:VsQuad", ""},
        {"garbage", false, "/tmp/shadercache.bin", "this is not a shader cache at all",
         "No shader cache entry for: shader_manager:VsQuad", not_a_cache_warning},
        {"truncated", false, "/tmp/shadercache.bin", real_cache.substr(0, real_cache.size() / 2),
         "No shader cache entry for: shader_manager:VsQuad", not_a_cache_warning},
        {"stale built-in source", true, "/assets/shaders/shader_manager.hlsl", "// edited",
         "No shader cache entry for: shader_manager:VsQuad", ""},
        {"stale sort source", true, "/assets/shaders/sortlib.hlsl", "// edited",
         "Error compiling shader program: No shader cache entry for: sortlib:CsSortStep", ""},
        {"stale loading source", true, "/assets/ops/op_shader/loading.hlsl", "// edited",
         "Error compiling shader program: No shader cache entry for: loading:PsMain", ""},
    };
    // Each case gets its own scoped filesystem, so a file written for one case is gone in the
    // next. The stale cases write a source one day newer than the cache, after which that source's
    // entries are not served.
    for (const case_t& c : cases) {
        scoped_test_filesystem_t files(c.mount_archive);
        if (c.file) files.write(c.file, c.text, 24 * 3600);
        log_capture_t capture;
        // Errors from the built-in stage come back bare. Errors from the sort and loading programs
        // carry the 'Error compiling shader program: ' prefix.
        auto created = shader_manager_impl_t::create();
        ASSERT_FALSE(created.has_value()) << c.name;
        EXPECT_EQ(created.error(), c.error) << c.name;
        // Only the garbage and truncated cases check the warning. The missing-cache case leaves
        // its log unchecked.
        if (!c.warning.empty()) {
            EXPECT_TRUE(logged(capture, logger::WRN, c.warning)) << c.name;
        }
    }
}

// The worker's resources: the same numbers as the CPU makes, in buffer and textures alike.
TEST(shader_manager_create, random_resources_hold_the_fixed_random_numbers) {
    // Repeated calls must return the same buffer pointer, as the check after the null checks
    // shows.
    shader_manager_impl_t& manager = shared_manager();
    auto buffer = manager.get_random_buffer();
    auto random = manager.get_random_texture();
    auto hemisphere = manager.get_hemisphere_texture();
    auto directions = manager.get_direction_texture();
    ASSERT_NE(buffer, nullptr);
    ASSERT_NE(random, nullptr);
    ASSERT_NE(hemisphere, nullptr);
    ASSERT_NE(directions, nullptr);
    EXPECT_EQ(manager.get_random_buffer(), buffer);

    // The draws continue one sequence: the values first, then 1024 * 128 hemisphere directions,
    // then as many unit directions. Reordering these calls would change all three expected arrays.
    random_t rng;
    const std::vector<float4> values = make_random_values(rng, random_buffer_count);
    const std::vector<float4> hemisphere_values = make_hemisphere_directions(rng, 1024 * 128);
    const std::vector<float4> direction_values = make_unit_directions(rng, 1024 * 128);

    EXPECT_EQ(buffer->count, random_buffer_count);
    // A stride of 16 bytes is one float4 per element.
    EXPECT_EQ(buffer->stride, 16);
    EXPECT_NE(buffer->srv, nullptr);
    EXPECT_NE(buffer->uav, nullptr);
    // read_buffer copies the GPU buffer back as bytes, which must equal the float4 array exactly,
    // not within a tolerance.
    std::vector<uint8_t> buffer_bytes =
        read_buffer(g_graphics->get_device(), g_graphics->get_context(), buffer->buffer.Get());
    ASSERT_EQ(buffer_bytes.size(), values.size() * sizeof(float4));
    EXPECT_EQ(std::memcmp(buffer_bytes.data(), values.data(), buffer_bytes.size()), 0);

    // The random texture is 1024 x 1024 and holds the same values as the buffer, so the size check
    // passes only if random_buffer_count is 1024 * 1024. The other two textures are 1024 x 128.
    struct texture_case_t {
        const char* name;
        const texture2d_t& texture;
        UINT width, height;
        const std::vector<float4>& expected;
    } textures[] = {
        {"random", *random, 1024, 1024, values},
        {"hemisphere", *hemisphere, 1024, 128, hemisphere_values},
        {"directions", *directions, 1024, 128, direction_values},
    };
    for (const texture_case_t& t : textures) {
        EXPECT_EQ(t.texture.texture_desc_.Width, t.width) << t.name;
        EXPECT_EQ(t.texture.texture_desc_.Height, t.height) << t.name;
        EXPECT_EQ(t.texture.texture_desc_.Format, DXGI_FORMAT_R32G32B32A32_FLOAT) << t.name;
        EXPECT_NE(t.texture.srv_, nullptr) << t.name;
        // Each texture has a shader view but neither a render target view nor an unordered access
        // view.
        EXPECT_EQ(t.texture.rtv_, nullptr) << t.name;
        EXPECT_EQ(t.texture.uav_, nullptr) << t.name;
        std::vector<float4> texels = read_float_texels(t.texture);
        ASSERT_EQ(texels.size(), t.expected.size()) << t.name;
        EXPECT_EQ(std::memcmp(texels.data(), t.expected.data(), texels.size() * sizeof(float4)), 0) << t.name;
    }
}

}  // namespace
