// Stage metadata: how the "cbuffers" and "resources" lists drive a stage's variables (system,
// sync, var with type, default and ranges) and resources; every bad entry is logged and skipped.

#include "shader/shader_metadata.h"

#include "core/filesystem.h"
#include "core/utils.h"
#include "log_capture.h"
#include "test_paths.h"

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>

namespace {

// The name placed in log messages; the metadata text itself is passed directly to
// apply_shader_metadata_text.
constexpr const char* metafile = "/assets/test.toml";

// One buffer "cb" with a variable of each kind the rules tell apart.
struct stage_t {
    cbuffer_list_t cbuffers;
    bound_resource_map_t resources;

    // Each variable's shown name starts equal to its reflected name, and its default is the type's
    // zero value; "pos" and "v4" are both float4 so that different rules can each use one.
    stage_t() {
        auto cb = std::make_unique<bound_cbuffer_t>();
        cb->name = "cb";
        const std::pair<const char*, op_var_type_t> variables[] = {
            {"f", op_var_type_float},   {"i", op_var_type_int},     {"i2", op_var_type_int2},
            {"i3", op_var_type_int3},   {"i4", op_var_type_int4},   {"f2", op_var_type_float2},
            {"f3", op_var_type_float3}, {"v4", op_var_type_float4}, {"pos", op_var_type_float4},
            {"b", op_var_type_bool},    {"c", op_var_type_color},   {"m", op_var_type_float4x4},
        };
        for (const auto& [name, type] : variables) {
            auto e = std::make_shared<bound_cb_entry_t>();
            e->name = name;
            e->var_name = name;
            e->type = type;
            e->default_value = make_default_var_value(type);
            cb->variables.push_back(e);
        }
        cbuffers.push_back(std::move(cb));
        for (const auto& [slot, name, type] :
             {std::tuple{0, "g_tex", 2}, std::tuple{3, "g_fft", 2}, std::tuple{1, "g_out", 6}}) {
            bound_resource_t r;
            r.type = type;
            r.name = name;
            r.display_name = type == 2 ? name : "";
            r.valid = true;
            resources[slot] = r;
        }
    }

    // The name must be one made in the constructor, since find's result is dereferenced unchecked.
    const bound_cb_entry_t& var(const std::string& name) const { return *cbuffers[0]->find(name); }
    const bound_resource_t& resource(const std::string& name) const {
        for (const auto& [slot, r] : resources) {
            if (r.name == name) return r;
        }
        // Throwing ends the test with the missing name instead of returning a reference to
        // nothing.
        throw std::runtime_error(name);
    }
    void apply(const std::string& text) { apply_shader_metadata_text(text, metafile, cbuffers, resources); }
    // Wraps one or more variable tables into the list for buffer "cb", the only buffer the stage
    // has.
    void apply_var(const std::string& table) { apply("cbuffers = [{cb = [" + table + "]}]\n"); }
};

bool logged(log_capture_t& log, int level, const std::string& message) {
    for (const auto& line : log.lines()) {
        // Both level and text must match exactly.
        if (line.level == level && line.message == message) return true;
    }
    return false;
}

TEST(shader_metadata, a_variable_takes_exactly_one_source_unless_external_or_internal) {
    const struct {
        const char* table;
        const char* message;  // INF line, or null when accepted
    } cases[] = {
        {"{name=\"f\",var=\"Speed\"}", nullptr},
        {"{name=\"f\",sync=\"track\"}", nullptr},
        {"{name=\"v4\",sys=\"time\"}", nullptr},
        {"{name=\"f\"}", "Var doesn't have sys/sync/var set: f"},
        {"{name=\"f\",var=\"Speed\",sync=\"t\"}", "Var has more than 1 of sys/sync/var set: f"},
        {"{name=\"v4\",var=\"Speed\",sys=\"time\"}", "Var has more than 1 of sys/sync/var set: v4"},
        {"{name=\"f\",external=true}", nullptr},
        {"{name=\"f\",internal=true,sync=\"a\",var=\"b\"}", nullptr},
        {"{name=\"f\",sys=\"time\"}", "System var mismatch for: f (time) while parsing: /assets/test.toml. 9 vs 6"},
        {"{name=\"f\",sys=\"clock\"}", "Unknown system var type: clock while parsing: /assets/test.toml"},
        {"{name=\"f3\",sys=\"cam-pos\"}", nullptr},
        {"{name=\"m\",sys=\"view-proj\"}", nullptr},
    };
    // Each case gets a fresh stage and a fresh capture, so no case sees another's flags or lines.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.table);
        stage_t stage;
        log_capture_t log;
        stage.apply_var(c.table);
        if (c.message) {
            EXPECT_TRUE(logged(log, logger::INF, c.message));
        } else {
            // The message is built only when the expectation fails, that is when a line exists, so
            // front() is never read from an empty list.
            EXPECT_TRUE(log.lines().empty()) << log.lines().front().message;
        }
    }
}

TEST(shader_metadata, the_source_sets_its_fields_and_a_rejected_var_keeps_its_new_name) {
    stage_t stage;
    // Sets four variables at once; the sys source also carries the hidden, group and tooltip
    // fields with it.
    stage.apply(
        "cbuffers = [{cb = [{name=\"v4\",sys=\"time\",hidden=true,group=\"G\",tooltip=\"T\"},"
        "{name=\"f\",sync=\"wave\"},{name=\"i\",var=\"Count\",sys=\"time\"},"
        "{name=\"b\",external=true,group=\"E\"}]}]\n");
    EXPECT_TRUE(stage.var("v4").is_sys);
    EXPECT_EQ(stage.var("v4").sys_name, "time");
    EXPECT_TRUE(stage.var("v4").hidden);
    EXPECT_EQ(stage.var("v4").group, "G");
    EXPECT_EQ(stage.var("v4").tooltip, "T");
    EXPECT_TRUE(stage.var("f").is_sync);
    EXPECT_EQ(stage.var("f").sync_name, "wave");
    // "i" names both var and sys, so it is rejected, yet the new var name has already been stored.
    EXPECT_EQ(stage.var("i").var_name, "Count");
    EXPECT_FALSE(stage.var("i").is_var);
    EXPECT_TRUE(stage.var("b").external);
    EXPECT_EQ(stage.var("b").group, "E");
    // An external variable takes its group but none of the three source flags.
    EXPECT_FALSE(stage.var("b").is_var || stage.var("b").is_sys || stage.var("b").is_sync);
}

TEST(shader_metadata, defaults_are_read_by_type_and_incomplete_ones_give_zero) {
    stage_t stage;
    stage.apply_var(
        "{name=\"f\",var=\"a\",default=3},{name=\"i\",var=\"b\",default=7},{name=\"i2\",var=\"c\",default={x=1,y=2}},"
        "{name=\"i3\",var=\"d\",default={x=1,y=2}},{name=\"i4\",var=\"e\",default={x=1,y=2,z=3,w=4}},"
        "{name=\"f2\",var=\"g\",default={x=0.5,y=1}},{name=\"f3\",var=\"h\",default={x=1,y=2,z=3}},"
        "{name=\"v4\",var=\"k\",default={x=1,y=2,z=3}},{name=\"b\",var=\"l\",default=true},"
        "{name=\"c\",var=\"n\",default={r=0.25,g=0.5,b=1}},{name=\"m\",var=\"o\",default=5}");
    EXPECT_EQ(stage.var("f").default_value.get<float>(), 3.0f);
    EXPECT_EQ(stage.var("i").default_value.get<int32_t>(), 7);
    EXPECT_EQ(stage.var("i2").default_value.get<int2_t<int>>(), int2_t<int>(1, 2));
    // Incomplete vectors fall back to zero: i3 and v4 each lack a component.
    EXPECT_EQ(stage.var("i3").default_value.get<int3_t<int>>(), int3_t<int>());
    EXPECT_EQ(stage.var("i4").default_value.get<int4_t<int>>(), int4_t<int>(1, 2, 3, 4));
    EXPECT_EQ(stage.var("f2").default_value.get<float2>(), float2(0.5f, 1.0f));
    EXPECT_EQ(stage.var("f3").default_value.get<float3>(), float3(1, 2, 3));
    EXPECT_EQ(stage.var("v4").default_value.get<float4>(), float4());
    EXPECT_TRUE(stage.var("b").default_value.get<bool>());
    // A colour without "a" is not incomplete; alpha defaults to 1.
    EXPECT_EQ(stage.var("c").default_value.get<color>(), color(0.25f, 0.5f, 1.0f, 1.0f));
    // A scalar default for a matrix gives the identity, and the variable is still accepted.
    EXPECT_EQ(stage.var("m").default_value.get<float4x4>(), float4x4::identity());
    EXPECT_TRUE(stage.var("m").is_var);
}

TEST(shader_metadata, ranges_need_both_bounds_of_the_variable_kind) {
    const struct {
        const char* table;
        const char* name;
        bool has_range;
        op_var_value_t min, max;
    } cases[] = {
        {"{name=\"f\",var=\"a\",min=0,max=1}", "f", true, op_var_value_t(0.0f), op_var_value_t(1.0f)},
        {"{name=\"f\",var=\"a\",min=0.5}", "f", false, {}, {}},
        {"{name=\"v4\",var=\"a\",min=-1.5,max=2.5}", "v4", true, op_var_value_t(-1.5f), op_var_value_t(2.5f)},
        {"{name=\"i\",var=\"a\",min=0,max=15}", "i", true, op_var_value_t(0), op_var_value_t(15)},
        {"{name=\"i\",var=\"a\",min=0.5,max=15}", "i", false, {}, {}},
        {"{name=\"i\",var=\"a\",min=2147483647,max=15}", "i", false, {}, {}},
        {"{name=\"i2\",var=\"a\",min=-2,max=2}", "i2", true, op_var_value_t(-2), op_var_value_t(2)},
        {"{name=\"c\",var=\"a\",min=0,max=1}", "c", false, {}, {}},
        {"{name=\"b\",var=\"a\",min=0,max=1}", "b", false, {}, {}},
        {"{name=\"f\",sync=\"a\",min=0,max=1}", "f", false, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.table);
        stage_t stage;
        stage.apply_var(c.table);
        const auto& e = stage.var(c.name);
        EXPECT_EQ(e.has_range, c.has_range);
        if (c.has_range) {
            // Compares the held values, not the range records.
            EXPECT_EQ(e.min.value, c.min.value);
            EXPECT_EQ(e.max.value, c.max.value);
        }
    }
    stage_t stage;
    // Soft bounds are stored apart and do not set the hard range.
    stage.apply_var("{name=\"f\",var=\"a\",soft-min=0.25,soft-max=4}");
    EXPECT_FALSE(stage.var("f").has_range);
    EXPECT_TRUE(stage.var("f").has_soft_range);
    EXPECT_EQ(stage.var("f").soft_max.get<float>(), 4.0f);
}

TEST(shader_metadata, a_type_may_rename_to_one_no_larger_than_the_variable) {
    stage_t stage;
    log_capture_t log;
    stage.apply_var(
        "{name=\"pos\",var=\"Tint\",type=\"color\",default={r=1,g=0.5,b=0}},"
        "{name=\"v4\",var=\"Fade\",type=\"float\",default=0.5},"
        "{name=\"i\",var=\"On\",type=\"bool\",default=true},"
        "{name=\"f\",var=\"Big\",type=\"float4x4\"},{name=\"i2\",var=\"Odd\",type=\"mystery\"},"
        "{name=\"f3\",var=\"Same\",type=\"float3\",default={x=1,y=1,z=1}}");
    // The same size or smaller: the upload writes no more than the variable holds.
    EXPECT_EQ(stage.var("pos").type, op_var_type_color);
    EXPECT_EQ(stage.var("pos").default_value.get<color>(), color(1, 0.5f, 0, 1));
    EXPECT_EQ(stage.var("v4").type, op_var_type_float);
    EXPECT_EQ(stage.var("v4").default_value.get<float>(), 0.5f);
    EXPECT_EQ(stage.var("i").type, op_var_type_bool);
    EXPECT_EQ(stage.var("i").default_value.get<bool>(), true);
    EXPECT_EQ(stage.var("f3").default_value.get<float3>(), float3(1, 1, 1));
    // Larger, or no type at all: the reflected type stays.
    EXPECT_EQ(stage.var("f").type, op_var_type_float);
    EXPECT_EQ(stage.var("f").default_value.get<float>(), 0.0f);
    EXPECT_EQ(stage.var("i2").type, op_var_type_int2);
    EXPECT_TRUE(logged(log, logger::INF, "Type float4x4 does not fit var: f (float) while parsing: /assets/test.toml"));
    EXPECT_TRUE(logged(log, logger::INF, "Type mystery does not fit var: i2 (int2) while parsing: /assets/test.toml"));
    // Only the two refused types are logged; the accepted renames log nothing.
    EXPECT_EQ(log.lines().size(), 2u);
}

TEST(shader_metadata, entries_for_other_stages_and_bad_elements_are_skipped) {
    {
        stage_t stage;
        log_capture_t log;
        stage.apply(
            "cbuffers = [{cbOther = [{name=\"x\",var=\"X\"}], cb = [5, {name=\"zz\",var=\"Z\"}, "
            "{name=\"f\",var=\"F\"}]}, 7, {cb = 3}, {cb = []}]\n");
        EXPECT_TRUE(logged(log, logger::DBG,
                           "Unable to find constant buffer: cbOther when parsing .toml file: /assets/test.toml"));
        EXPECT_TRUE(logged(log, logger::INF, "Element in cbuffer array isn't an object!"));
        EXPECT_TRUE(logged(log, logger::DBG, "Skipping unused var: zz in toml: /assets/test.toml"));
        EXPECT_TRUE(stage.var("f").is_var);
    }
    {
        // A stage without constant buffers does not report buffers it lacks.
        stage_t stage;
        // With no buffers, the lookup of cbOther produces no debug line.
        stage.cbuffers.clear();
        log_capture_t log;
        stage.apply("cbuffers = [{cbOther = [{name=\"x\",var=\"X\"}]}]\n");
        EXPECT_TRUE(log.lines().empty());
    }
}

TEST(shader_metadata, resources_take_display_names_internal_flags_and_system_tags) {
    stage_t stage;
    log_capture_t log;
    stage.apply(
        "resources = [{name=\"g_tex\",displayname=\"Input\"},{name=\"g_fft\",system=\"fft-512\"},"
        "{name=\"g_out\",internal=true,system=\"fft-1024\",displayname=\"Out\"},{name=\"none\",internal=true},"
        "4]\n");
    EXPECT_EQ(stage.resource("g_tex").display_name, "Input");
    EXPECT_FALSE(stage.resource("g_tex").internal);
    EXPECT_EQ(stage.resource("g_fft").system, "fft-512");
    EXPECT_TRUE(stage.resource("g_fft").internal);
    EXPECT_EQ(stage.resource("g_fft").display_name, "g_fft");
    EXPECT_EQ(stage.resource("g_out").system, "");
    EXPECT_TRUE(stage.resource("g_out").internal);
    EXPECT_EQ(stage.resource("g_out").display_name, "Out");
    EXPECT_TRUE(logged(log, logger::INF, "Unable to find system resource: fft-1024"));
}

TEST(shader_metadata, an_empty_or_broken_text_applies_nothing) {
    // Empty text, an unclosed table and unparsable bytes must each leave the variable untouched.
    for (const char* text : {"", "cbuffers = [{cb = [{name=\"f\",var=\"F\"", "\x01\x02 = = ="}) {
        stage_t stage;
        log_capture_t log;
        stage.apply(text);
        EXPECT_FALSE(stage.var("f").is_var);
        EXPECT_EQ(stage.var("f").var_name, "f");
    }
}

TEST(shader_metadata, loading_reads_the_metafile_through_the_file_system) {
    // The global is swapped for one rooted at the test data and put back at the end.
    filesystem_t* saved = g_filesystem;
    auto files = std::make_unique<filesystem_impl_t>();
    files->set_root_dir(ZEMO_TEST_DATA_DIR);
    g_filesystem = files.get();

    stage_t stage;
    auto cb = std::make_unique<bound_cbuffer_t>();
    cb->name = "cbMain";
    auto e = std::make_shared<bound_cb_entry_t>();
    e->name = "g_color";
    e->var_name = "g_color";
    e->type = op_var_type_color;
    cb->variables.push_back(e);
    stage.cbuffers.push_back(std::move(cb));
    // passes.toml names g_color "Colour" with default (0.25, 0.5, 0.75, 1), the values the device
    // test draws before changing the colour.
    EXPECT_TRUE(
        load_shader_metadata(path_utils::path_t("/assets/shaders/passes.toml"), stage.cbuffers, stage.resources));
    EXPECT_EQ(e->var_name, "Colour");
    EXPECT_EQ(e->default_value.get<color>(), color(0.25f, 0.5f, 0.75f, 1.0f));

    auto missing =
        load_shader_metadata(path_utils::path_t("/assets/shaders/missing.toml"), stage.cbuffers, stage.resources);
    ASSERT_FALSE(missing);
    // The error names the path that could not be loaded.
    EXPECT_EQ(missing.error(), "Unable to load metadata for shader: /assets/shaders/missing.toml");
    g_filesystem = saved;
}

}  // namespace
