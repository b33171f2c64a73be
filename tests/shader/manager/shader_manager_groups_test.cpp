/*
 * Tests program groups on the shared manager and its reading of program metadata files. A group is
 * opened by begin_shader_program_group, filled by compile_shader_program and closed by
 * end_shader_program_group, which may run a callback with the group's programs. A failed compile
 * drops the open group, and compiling or ending with none open is an error. Stored variable values
 * reach programs by name when they are built. parse_shader_meta turns a TOML shader table into a
 * compile request plus typed props.
 */
#include "core/op_vars.h"
#include "log_capture.h"
#include "shader_manager_test_support.h"

namespace {

// Builds a program from the full-screen vertex stage and the copy pixel stage of the built-in
// source, which the test cache can serve.
compile_shader_program_cfg_t copy_request(const std::string& name) {
    compile_shader_program_cfg_t request;
    request.name = name;
    request.vertex = {path_utils::path_t("/assets/shaders/shader_manager.hlsl"), "VsQuad", ""};
    request.pixel = {path_utils::path_t("/assets/shaders/shader_manager.hlsl"), "PsCopy", ""};
    return request;
}

// Beginning a group while another is open discards the first: only the second is registered when
// ended. Ids keep counting up regardless.
TEST(shader_manager_groups, ids_count_up_and_an_unended_group_is_dropped) {
    shader_manager_impl_t& manager = shared_manager();
    const size_t groups_before = manager.group_count();
    const int first = manager.begin_shader_program_group({});
    const int second = manager.begin_shader_program_group({});
    EXPECT_EQ(second, first + 1);
    ASSERT_TRUE(manager.end_shader_program_group(false, {}).has_value());
    EXPECT_EQ(manager.find_group(first), nullptr);
    ASSERT_NE(manager.find_group(second), nullptr);
    EXPECT_EQ(manager.group_count(), groups_before + 1);
    EXPECT_FALSE(manager.has_open_group());
}

TEST(shader_manager_groups, a_program_is_built_from_named_stages) {
    shader_manager_impl_t& manager = shared_manager();
    const int id = manager.begin_shader_program_group({});
    auto program = manager.compile_shader_program(copy_request("named-stages"));
    ASSERT_TRUE(program.has_value()) << program.error();
    ASSERT_TRUE(manager.end_shader_program_group(false, {}).has_value());
    EXPECT_EQ((*program)->group_id, id);
    EXPECT_EQ((*program)->stages.size(), 2u);
    EXPECT_TRUE((*program)->vars.contains("cbMain:g_blend"));
    auto group = manager.find_group(id);
    ASSERT_NE(group, nullptr);
    // The group records a file that the request never names, alongside the .hlsl it does name.
    EXPECT_TRUE(group->source_files.contains("/assets/shaders/fullscreen.hlsli"));
}

// No stage is required: compiling a name alone succeeds and gives an empty stage list.
TEST(shader_manager_groups, a_request_without_stages_gives_a_program_without_stages) {
    shader_manager_impl_t& manager = shared_manager();
    manager.begin_shader_program_group({});
    compile_shader_program_cfg_t request;
    request.name = "nothing";
    auto program = manager.compile_shader_program(request);
    ASSERT_TRUE(program.has_value()) << program.error();
    EXPECT_TRUE((*program)->stages.empty());
    EXPECT_TRUE(manager.end_shader_program_group(false, {}).has_value());
}

// Errors from every failing stage are joined by newlines behind one prefix. Afterwards the program
// and group counts are back to what they were before begin.
TEST(shader_manager_groups, a_failed_compile_drops_the_open_group) {
    shader_manager_impl_t& manager = shared_manager();
    const size_t programs_before = manager.get_programs().size();
    const size_t groups_before = manager.group_count();
    const int id = manager.begin_shader_program_group({});
    compile_shader_program_cfg_t request;
    request.name = "missing";
    // Both stages point at a file the cache has no entries for, so each stage contributes its own
    // error line.
    request.pixel = {path_utils::path_t("/assets/shaders/missing.hlsl"), "PsMissing", ""};
    request.compute = {path_utils::path_t("/assets/shaders/missing.hlsl"), "CsMissing", ""};
    auto program = manager.compile_shader_program(request);
    ASSERT_FALSE(program.has_value());
    EXPECT_EQ(program.error(),
              "Error compiling shader program: No shader cache entry for: missing:PsMissing\n"
              "No shader cache entry for: missing:CsMissing");
    EXPECT_FALSE(manager.has_open_group());
    EXPECT_EQ(manager.find_group(id), nullptr);
    EXPECT_EQ(manager.get_programs().size(), programs_before);
    EXPECT_EQ(manager.group_count(), groups_before);
}

TEST(shader_manager_groups, compiling_or_ending_without_an_open_group_is_an_error) {
    shader_manager_impl_t& manager = shared_manager();
    ASSERT_FALSE(manager.has_open_group());
    auto program = manager.compile_shader_program(copy_request("no-group"));
    ASSERT_FALSE(program.has_value());
    EXPECT_EQ(program.error(), "No open shader program group");
    auto ended = manager.end_shader_program_group(true, {});
    ASSERT_FALSE(ended.has_value());
    EXPECT_EQ(ended.error(), "No open shader program group");
}

// The callback runs only when run_callback is set and the callback is non-empty; an empty callback
// is skipped and the end still succeeds. A failing callback's error becomes the end result. In
// every case the group is registered and closed, and it keeps a non-empty callback whether or not
// it ran.
TEST(shader_manager_groups, ending_runs_the_callback_with_the_programs_in_compile_order) {
    shader_manager_impl_t& manager = shared_manager();
    struct case_t {
        const char* name;
        bool run_callback;
        bool empty_callback;
        bool callback_fails;
        bool expect_called;
    } cases[] = {
        {"run", true, false, false, true},
        {"stored only", false, false, false, false},
        {"empty callback", true, true, false, false},
        {"failing callback", true, false, true, true},
    };
    for (const case_t& c : cases) {
        const int id = manager.begin_shader_program_group({});
        auto a = manager.compile_shader_program(copy_request("first"));
        auto b = manager.compile_shader_program(copy_request("second"));
        ASSERT_TRUE(a && b) << c.name;
        bool called = false;
        program_group_callback_t callback;
        if (!c.empty_callback) {
            // Receives the group id and the programs in the order they were compiled.
            callback = [&](int group_id, const std::vector<std::shared_ptr<shader_program_t>>& programs)
                -> std::expected<void, std::string> {
                called = true;
                EXPECT_EQ(group_id, id);
                EXPECT_EQ(programs, (std::vector<std::shared_ptr<shader_program_t>>{*a, *b}));
                if (c.callback_fails) return std::unexpected("the operator refused");
                return {};
            };
        }
        auto ended = manager.end_shader_program_group(c.run_callback, callback);
        EXPECT_EQ(called, c.expect_called) << c.name;
        EXPECT_EQ(ended.has_value(), !c.callback_fails) << c.name;
        if (!ended) {
            EXPECT_EQ(ended.error(), "the operator refused");
        }
        // Registered and closed either way.
        auto group = manager.find_group(id);
        ASSERT_NE(group, nullptr) << c.name;
        EXPECT_EQ(static_cast<bool>(group->callback), !c.empty_callback) << c.name;
        EXPECT_FALSE(manager.has_open_group()) << c.name;
    }
}

// Removing clears the id lookup and the group's callback, yet the group count and the program list
// stay as they were. An unknown id such as 987654 is ignored.
TEST(shader_manager_groups, removing_forgets_the_id_and_the_completion_only) {
    shader_manager_impl_t& manager = shared_manager();
    const int id = manager.begin_shader_program_group({});
    auto program = manager.compile_shader_program(copy_request("removed"));
    ASSERT_TRUE(program.has_value());
    ASSERT_TRUE(manager
                    .end_shader_program_group(false,
                                              [](int, const std::vector<std::shared_ptr<shader_program_t>>&) {
                                                  return std::expected<void, std::string>();
                                              })
                    .has_value());
    // The group pointer is held across the removal so its callback can still be inspected
    // afterwards.
    const auto group = manager.find_group(id);
    ASSERT_NE(group, nullptr);
    const size_t groups = manager.group_count();
    manager.remove_shader_program_group(id);
    manager.remove_shader_program_group(987654);
    EXPECT_EQ(manager.find_group(id), nullptr);
    EXPECT_EQ(manager.group_count(), groups);
    EXPECT_EQ(manager.get_programs().back(), *program);
    // The completion refers to whoever made the group, which removes it as it goes: nothing may
    // call it any more.
    EXPECT_FALSE(group->callback);
}

// Values stored for a program before it is built (a project's saved values) are where its
// variables start; the stored var itself is taken over.
TEST(shader_manager_groups, stored_program_vars_become_the_start_values) {
    shader_manager_impl_t& manager = shared_manager();
    auto stored = std::make_shared<op_var_float4_t>("g_blend", float4(0.25f, 1.0f, 1.0f, 1.0f));
    shader_program_t saved(path_utils::path_t(), "persisted-copy");
    // Values are keyed by program name, so the later compile of 'persisted-copy' picks them up
    // even though saved is a separate object.
    manager.set_program_vars(saved, {{"cbMain:g_blend", program_var_t{stored, nullptr}}});
    manager.begin_shader_program_group({});
    auto program = manager.compile_shader_program(copy_request("persisted-copy"));
    ASSERT_TRUE(program.has_value()) << program.error();
    ASSERT_TRUE(manager.end_shader_program_group(false, {}).has_value());
    ASSERT_TRUE((*program)->vars.contains("cbMain:g_blend"));
    // The program must hold the very var object, compared by pointer, and its value must still be
    // the stored one.
    EXPECT_EQ((*program)->vars.at("cbMain:g_blend").var, stored);
    EXPECT_EQ(stored->value, float4(0.25f, 1.0f, 1.0f, 1.0f));

    // The loader of saved programs reaches the manager through the sink it installs.
    auto loaded = std::make_shared<op_var_float4_t>("g_blend", float4(0.5f, 1.0f, 1.0f, 1.0f));
    shader_program_t loaded_program(path_utils::path_t(), "loaded-copy");
    // The sink must be installed. Calling it with a program name has the same effect as
    // set_program_vars above.
    ASSERT_TRUE(static_cast<bool>(g_program_vars_sink));
    g_program_vars_sink(loaded_program, {{"cbMain:g_blend", program_var_t{loaded, nullptr}}});
    manager.begin_shader_program_group({});
    auto second = manager.compile_shader_program(copy_request("loaded-copy"));
    ASSERT_TRUE(second.has_value()) << second.error();
    ASSERT_TRUE(manager.end_shader_program_group(false, {}).has_value());
    EXPECT_EQ((*second)->vars.at("cbMain:g_blend").var, loaded);
}

// ---- program metadata files ----

struct meta_case_t {
    const char* name;
    const char* toml;
    const char* program;
    std::string error;  // empty: the request below
    // Expected stage files and entry points of a successful parse. A stage left empty here must
    // stay unset in the request.
    std::string vertex = {}, vertex_entry = {}, pixel = {}, pixel_entry = {}, compute = {}, compute_entry = {};
};

// Lookup walks the [[shaders]] tables in order, matching displayname when a table has one and name
// otherwise. A table with neither ends the search with an error. A missing file and a file without
// shaders both report not found. A pixel stage without its own file reads the .hlsl beside the
// metafile and gets the full-screen VsQuad vertex stage, and a fullscreen prop forces that vertex
// stage too. /A/P.HLSL comes back lowercased, and a file name without its entry point is ignored.
TEST(shader_manager_groups, reads_programs_from_metadata_files) {
    const char* metafile = "/assets/ops/op_x/x.toml";
    const std::string not_found = "Unable to find shader: blur in file: /assets/ops/op_x/x.toml";
    const meta_case_t cases[] = {
        {"pixel only: the full-screen vertex stage and the metafile's .hlsl",
         "[[shaders]]\nname = \"blur\"\npixelshader = \"PsMain\"\n", "blur", "", "/assets/shaders/default.hlsl",
         "VsQuad", "/assets/ops/op_x/x.hlsl", "PsMain", "", ""},
        {"displayname wins over name",
         "[[shaders]]\ndisplayname = \"blur-h\"\nname = \"blur\"\npixelshader = \"PsH\"\n", "blur", not_found},
        {"displayname matches", "[[shaders]]\ndisplayname = \"blur-h\"\nname = \"blur\"\npixelshader = \"PsH\"\n",
         "blur-h", "", "/assets/shaders/default.hlsl", "VsQuad", "/assets/ops/op_x/x.hlsl", "PsH", "", ""},
        {"a nameless table ends the search",
         "[[shaders]]\npixelshader = \"PsA\"\n[[shaders]]\nname = \"blur\"\npixelshader = \"PsB\"\n", "blur",
         "No displayname or name tag was found loading: /assets/ops/op_x/x.toml"},
        {"no shaders list", "props = []\n", "blur", not_found},
        {"missing file", nullptr, "blur", not_found},
        {"own vertex stage and file names",
         "[[shaders]]\nname = \"blur\"\nvertexshader = \"VsOwn\"\nvertexshader_filename = \"/a/v.hlsl\"\n"
         "pixelshader = \"PsMain\"\npixelshader_filename = \"/A/P.HLSL\"\n",
         "blur", "", "/a/v.hlsl", "VsOwn", "/a/p.hlsl", "PsMain", "", ""},
        {"fullscreen replaces the own vertex stage",
         "[[shaders]]\nname = \"blur\"\nvertexshader = \"VsOwn\"\npixelshader = \"PsMain\"\n[[props]]\nfullscreen = "
         "true\n",
         "blur", "", "/assets/shaders/default.hlsl", "VsQuad", "/assets/ops/op_x/x.hlsl", "PsMain", "", ""},
        {"compute only", "[[shaders]]\nname = \"sim\"\ncomputeshader = \"CsSim\"\n", "sim", "", "", "", "", "",
         "/assets/ops/op_x/x.hlsl", "CsSim"},
        {"a file name without an entry point is not read",
         "[[shaders]]\nname = \"sim\"\ncomputeshader = \"CsSim\"\npixelshader_filename = \"/a/p.hlsl\"\n", "sim", "",
         "", "", "", "", "/assets/ops/op_x/x.hlsl", "CsSim"},
    };
    shader_manager_impl_t& manager = shared_manager();
    for (const meta_case_t& c : cases) {
        // A fresh filesystem per case means the missing-file row sees no metafile left over from
        // earlier rows.
        scoped_test_filesystem_t files(false);
        if (c.toml) files.write(metafile, c.toml);
        auto parsed = manager.parse_shader_meta(path_utils::path_t(metafile), c.program);
        if (!c.error.empty()) {
            ASSERT_FALSE(parsed.has_value()) << c.name;
            EXPECT_EQ(parsed.error(), c.error) << c.name;
            continue;
        }
        ASSERT_TRUE(parsed.has_value()) << c.name << ": " << parsed.error();
        const compile_shader_program_cfg_t& request = parsed->request;
        EXPECT_EQ(request.metafile.full_path, metafile) << c.name;
        // request.name is the name asked for, which in the displayname row is the displayname
        // rather than the name tag.
        EXPECT_EQ(request.name, c.program) << c.name;
        EXPECT_EQ(request.vertex.file.full_path, c.vertex) << c.name;
        EXPECT_EQ(request.vertex.entry, c.vertex_entry) << c.name;
        // No metafile here names a geometry stage, so it stays empty in every row.
        EXPECT_TRUE(request.geometry.file.full_path.empty()) << c.name;
        EXPECT_EQ(request.pixel.file.full_path, c.pixel) << c.name;
        EXPECT_EQ(request.pixel.entry, c.pixel_entry) << c.name;
        EXPECT_EQ(request.compute.file.full_path, c.compute) << c.name;
        EXPECT_EQ(request.compute.entry, c.compute_entry) << c.name;
    }
}

// A later [[props]] table overrides an earlier key, so count ends as 4, and an array value is
// skipped with a warning. Among defines, an empty key is dropped and a missing value becomes an
// empty string.
TEST(shader_manager_groups, reads_props_and_defines_of_metadata_files) {
    scoped_test_filesystem_t files(false);
    files.write("/m/p.toml",
                "[[shaders]]\nname = \"p\"\ncomputeshader = \"Cs\"\n"
                "defines = [{key = \"A\", value = \"1\"}, {key = \"\", value = \"2\"}, {key = \"B\"}]\n"
                "[[props]]\nflag = true\ncount = 3\nscale = 0.5\nlabel = \"hello\"\nlist = [1]\n"
                "[[props]]\ncount = 4\n");
    log_capture_t capture;
    auto parsed = shared_manager().parse_shader_meta(path_utils::path_t("/m/p.toml"), "p");
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    EXPECT_EQ(parsed->props.bools.at("flag"), true);
    EXPECT_EQ(parsed->props.ints.at("count"), 4);
    EXPECT_EQ(parsed->props.floats.at("scale"), 0.5f);
    EXPECT_EQ(parsed->props.strings.at("label"), "hello");
    EXPECT_FALSE(parsed->props.ints.contains("list"));
    EXPECT_EQ(parsed->request.defines, (std::vector<shader_define_t>{{"A", "1"}, {"B", ""}}));
    bool warned = false;
    for (const captured_line_t& line : capture.lines()) {
        warned |= line.level == logger::WRN && line.message == "Unsupported property type: 14 for key: list";
    }
    EXPECT_TRUE(warned);
}

// The request's defines build the program, never the metadata file's: they are part of the
// cache key, and the cache has the copy stage without defines only.
TEST(shader_manager_groups, the_requests_defines_replace_those_of_the_metadata_file) {
    // The metafile is dated a day before the cache, the opposite of the stale-source cases, which
    // write a day after it.
    scoped_test_filesystem_t files(true);
    files.write("/m/copy.toml",
                "[[shaders]]\nname = \"c\"\npixelshader = \"PsCopy\"\n"
                "pixelshader_filename = \"/assets/shaders/shader_manager.hlsl\"\n"
                "defines = [{key = \"BOGUS\", value = \"1\"}]\n",
                -24 * 3600);
    shader_manager_impl_t& manager = shared_manager();
    compile_shader_program_cfg_t request;
    request.metafile = path_utils::path_t("/m/copy.toml");
    request.name = "c";
    manager.begin_shader_program_group({});
    // With no request defines, the metafile's BOGUS define is not applied, so the copy stage is
    // served from the cache.
    auto without = manager.compile_shader_program(request);
    ASSERT_TRUE(without.has_value()) << without.error();
    ASSERT_TRUE(manager.end_shader_program_group(false, {}).has_value());
    EXPECT_NE((*without)->pixel, nullptr);

    // Supplied by the request, the same define misses the cache for the vertex stage as well, so
    // both stage errors appear. No end call follows, because the failed compile already dropped
    // the open group.
    request.defines = {{"BOGUS", "1"}};
    manager.begin_shader_program_group({});
    auto with = manager.compile_shader_program(request);
    ASSERT_FALSE(with.has_value());
    EXPECT_EQ(with.error(),
              "Error compiling shader program: No shader cache entry for: default:VsQuad\n"
              "No shader cache entry for: shader_manager:PsCopy");
}

}  // namespace
