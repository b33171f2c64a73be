// A project whose effect operators cannot be made ends its load with the operator's error text:
// a program record without its metafile or name, a program that cannot be built, an image that
// cannot be loaded. Nothing is left half open.

#include "effects_harness.h"
#include "shader/shader_manager.h"

namespace effects_test {
namespace {

// The program records each operator needs, by key and program name in its metadata file.
struct operator_programs_t {
    const char* type_name;
    std::string metafile;
    std::vector<std::pair<std::string, std::string>> records;
};

const operator_programs_t with_records[] = {
    {"radial_blur", "/assets/ops/op_radial_blur/shader.toml", {{"prg", "volumetric"}}},
    {"depth_of_field", "/assets/ops/op_depth_of_field/shaders.toml", {{"prg-dof-main", "dof-main"}}},
    {"volumetric", "/assets/ops/op_volumetric/shaders.toml", {{"prg-smokey", "smokey"}}},
    {"bloom",
     "/assets/ops/op_bloom/shaders.toml",
     {{"prg-prefilter", "pre-filter"},
      {"prg-emissive-texture", "emissive-texture"},
      {"prg-downsample", "downsample"},
      {"prg-upsample", "upsample"}}},
    {"streaks",
     "/assets/ops/op_streaks/shaders.toml",
     {{"prg-prefilter", "pre-filter"},
      {"prg-downsample", "downsample"},
      {"prg-upsample", "upsample"},
      {"prg-combine", "combine"}}},
    {"greets", "", {}},
    {"intro", "", {}},
    {"color_grade", "", {}},
    {"image", "", {}},
    {"image_render", "", {}},
    {"layer_mask", "", {}},
};

// The operator's records, the last one replaced by `last` (empty: left out).
std::string records(project_t& project, const operator_programs_t& op, const std::string* last = nullptr) {
    // Writes one TOML line "key = {program record}" per record, formatting the record text with
    // `project`, which also hands out fresh var ids. For bloom with `last` pointing at "" the
    // result is three lines with prg-upsample left out. For a single-record operator with an empty
    // `last`, the result is an empty string.
    std::string keys;
    for (std::size_t i = 0; i < op.records.size(); ++i) {
        const auto& [key, name] = op.records[i];
        // Only the final record is swapped. With a null `last`, every record is written in full.
        if (last && i + 1 == op.records.size()) {
            if (!last->empty()) keys += key + " = " + *last + "\n";
        } else {
            keys += key + " = " + project.program(op.metafile, name) + "\n";
        }
    }
    return keys;
}

// Builds a project holding one operator named "op" of `type_name` and loads it. The open-group
// check runs whether the load succeeded or failed.
std::expected<std::unique_ptr<graph_t>, std::string> load_one(const std::string& type_name, const std::string& keys) {
    project_t project;
    project.op(type_name, "op", keys);
    auto graph = load(project);
    // Whatever failed, the shader manager has no group waiting for programs any more.
    EXPECT_FALSE(static_cast<shader_manager_impl_t*>(g_shader_manager)->has_open_group()) << type_name;
    return graph;
}

TEST_F(effects, effect_operators_refuse_program_records_without_metafile_or_name) {
    struct fault_t {
        const char* what;
        std::string record;  // the operator's last program record; empty: left out
        const char* error;
    };
    // Leaving the record out and giving it without a metafile both expect the metafile error. Only
    // a record that has a metafile but no name expects the name error.
    const fault_t faults[] = {
        {"left out", "", "Error reading metafile field"},
        {"without metafile", "{name = \"x\"}", "Error reading metafile field"},
        {"without name", "{metafile = \"/assets/x.toml\"}", "Error reading name field"},
    };
    for (const operator_programs_t& op : with_records) {
        if (op.records.empty()) continue;
        for (const fault_t& fault : faults) {
            // This project only formats the program text; load_one builds the project that is
            // loaded.
            project_t project;
            auto graph = load_one(op.type_name, records(project, op, &fault.record));
            ASSERT_FALSE(graph) << op.type_name << ", " << fault.what;
            EXPECT_EQ(graph.error(), fault.error) << op.type_name << ", " << fault.what;
        }
        // The same operator with all of its records must load, so each fault above is shown to
        // fail because of its altered record.
        project_t project;
        auto complete = load_one(op.type_name, records(project, op));
        EXPECT_TRUE(complete) << op.type_name << ": " << (complete ? "" : complete.error());
    }
}

TEST_F(effects_no_stages, effect_operators_whose_programs_cannot_be_built_end_the_load_with_the_build_error) {
    for (const operator_programs_t& op : with_records) {
        project_t project;
        auto graph = load_one(op.type_name, records(project, op));
        ASSERT_FALSE(graph) << op.type_name;
        // Only the prefix is compared, so every entry, with records or without, passes as long as
        // its load ends in this build error.
        EXPECT_TRUE(graph.error().starts_with("Error compiling shader program: No shader cache entry for: "))
            << op.type_name << ": " << graph.error();
    }
}

TEST_F(effects_no_images, effect_operators_whose_images_cannot_be_loaded_end_the_load_with_the_image_error) {
    const std::pair<std::string, std::string> cases[] = {
        {"volumetric", "Unable to load image: /assets/images/backgrounds/ferrule_vol_bg.jpg"},
        {"greets", "Unable to load image: /assets/ops/op_greets/greets_page_big.png"},
        {"intro", "Unable to load image: /assets/ops/op_intro/intro_single.png"},
    };
    for (const auto& [type_name, error] : cases) {
        // Finds the table entry by type name to get its records. The ASSERT below stops a case
        // that names an operator missing from the table.
        const operator_programs_t* op = nullptr;
        for (const auto& each : with_records) {
            if (each.type_name == type_name) op = &each;
        }
        ASSERT_NE(op, nullptr);
        project_t project;
        auto graph = load_one(type_name, records(project, *op));
        ASSERT_FALSE(graph) << type_name;
        EXPECT_EQ(graph.error(), error);
    }
}

TEST_F(effects, a_volumetric_background_that_cannot_be_loaded_ends_the_load) {
    project_t project;
    auto graph =
        load_one("volumetric", records(project, with_records[2]) + "bg-image-id = \"/Assets/Images/None.png\"");
    ASSERT_FALSE(graph);
    // The expected path is the given one in lower case.
    EXPECT_EQ(graph.error(), "Unable to load image: /assets/images/none.png");
}

TEST_F(effects, an_intro_without_the_engine_resolution_ends_the_load) {
    set_test_resolution(std::nullopt);
    auto graph = load_one("intro", "");
    // Restored before the assertions: a failing ASSERT returns from the test, and the rest of the
    // suite would otherwise run without a resolution.
    set_test_resolution(int2_t<int>(frame_width, frame_height));
    ASSERT_FALSE(graph);
    EXPECT_EQ(graph.error(), "The intro's cells need the engine resolution");
}

}  // namespace
}  // namespace effects_test
