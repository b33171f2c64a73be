// The reflection pass: what a stage keeps of its reflection. Once over the fixture cache (real
// compiler output) and once over hand-made records for the cases a compiler rarely produces.

#include "shader/shader_stage_data.h"

#include "core/op_vars.h"
#include "core/utils.h"
#include "log_capture.h"
#include "shader_test_support.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>

namespace {

// Distinct fake sampler states by name, and constant buffers without a device.
struct fake_gpu_t {
    // Each name gets a 1-based id in the order it is first asked for. Its address is id * 16, so
    // each distinct name gets its own non-null pointer.
    std::map<std::string, int> sampler_ids;
    int buffers_made = 0;
    // When set, every constant buffer request fails, which exercises the allocation-failure path
    // of the pass.
    bool fail_buffers = false;

    // Both lambdas capture this, so this object must outlive every use of the returned factory.
    stage_gpu_factory_t factory() {
        stage_gpu_factory_t gpu;
        // On success the call counts the buffer and returns a pointer with a no-op deleter, always
        // at the same address.
        gpu.create_constant_buffer = [this](int) -> std::expected<std::shared_ptr<constant_buffer_t>, std::string> {
            if (fail_buffers) return std::unexpected("no memory");
            ++buffers_made;
            // Never dereferenced here: a stand-in address the record can hold.
            return std::shared_ptr<constant_buffer_t>(reinterpret_cast<constant_buffer_t*>(0x1000), [](auto*) {});
        };
        gpu.sampler_for_name = [this](const std::string& name) { return sampler(name); };
        return gpu;
    }
    ID3D11SamplerState* sampler(const std::string& name) {
        // emplace leaves an existing id in place, so asking again for a name returns the same
        // pointer. This lets a test compare against the pointer the stage received.
        auto [it, added] = sampler_ids.emplace(name, static_cast<int>(sampler_ids.size()) + 1);
        return reinterpret_cast<ID3D11SamplerState*>(static_cast<uintptr_t>(it->second * 16));
    }
};

// A stage of the fixture cache after the reflection pass; `passed` tells whether it ran through.
struct fixture_stage_t {
    // The cache entry, file and entry point are set even when no fixture entry is found.
    shader_stage_data_t stage;
    // The thread group size written by the pass.
    thread_group_size_t group;
    bool passed = false;

    // If the fixture cache has no entry for this kind, file and entry point, the pass is skipped
    // and passed stays false. The tests' ASSERT on passed then stops them.
    fixture_stage_t(int kind, const char* file, const char* entry_point, fake_gpu_t& gpu) {
        stage.cache_entry = shader_test::fixture_entry(kind, file, entry_point);
        stage.file = path_utils::path_t(file);
        stage.entry_point = entry_point;
        if (!stage.cache_entry) return;
        cached_reflection_t reflection(stage.cache_entry->reflection);
        // The pass reads the entry's reflection record into the stage. It writes the group size
        // through the pointer and takes constant buffers and samplers from the factory.
        passed = apply_reflection(reflection, stage, kind, &group, gpu.factory());
    }
};

// Kind 4, matching the stage mask checked below.
TEST(reflection_pass, fixture_pixel_stage_keeps_its_texture_samplers_and_sorted_buffers) {
    fake_gpu_t gpu;
    fixture_stage_t built(4, shader_test::passes_hlsl, "PsSizes", gpu);
    ASSERT_TRUE(built.passed);
    const shader_stage_data_t& stage = built.stage;

    ASSERT_TRUE(stage.resources.contains(1));
    const bound_resource_t& image = stage.resources.at(1);
    EXPECT_EQ(image.name, "g_image");
    EXPECT_EQ(image.display_name, "g_image");
    EXPECT_EQ(image.type, 2);
    EXPECT_EQ(image.binding.bind_point, 1);
    EXPECT_TRUE(image.valid);

    // Samplers at s1 and s3: placed by slot from the lowest, a null where none is declared.
    EXPECT_EQ(stage.sampler_start, 1);
    // The number of slots is the highest sampler slot minus the lowest plus one, 3 - 1 + 1 = 3.
    // Index 0 is slot 1.
    ASSERT_EQ(stage.sampler_slots.size(), 3u);
    EXPECT_EQ(stage.sampler_slots[0], gpu.sampler("g_linear_clamp"));
    EXPECT_EQ(stage.sampler_slots[1], nullptr);
    EXPECT_EQ(stage.sampler_slots[2], gpu.sampler("g_point_wrap"));

    ASSERT_EQ(stage.cbuffers.size(), 1u);
    EXPECT_EQ(stage.cbuffers[0]->name, "cbSizes");
    EXPECT_EQ(stage.cbuffers[0]->slot, 1);
    EXPECT_EQ(stage.cbuffers[0]->stage_mask, 4);
    EXPECT_EQ(stage.cbuffers[0]->size, 48);
    ASSERT_EQ(stage.cbuffers[0]->variables.size(), 3u);
    EXPECT_EQ(stage.cbuffers[0]->variables[2]->name, "g_srv1_rcp");
    // The third variable starts at byte 32, after two 16-byte entries.
    EXPECT_EQ(stage.cbuffers[0]->variables[2]->offset, 32);
    EXPECT_EQ(stage.cbuffers[0]->variables[2]->size, 16);
    // The display name keeps the file's extension, while the build name drops it.
    EXPECT_EQ(stage.get_display_name(), "passes.hlsl:PsSizes");
    EXPECT_EQ(stage.get_build_name(), "passes:PsSizes");
}

// Kind 8 fills the group size. This stage declares no sampler, so sampler_start is -1.
TEST(reflection_pass, fixture_compute_stage_keeps_its_group_size_uav_and_colour_conversion_applies) {
    fake_gpu_t gpu;
    fixture_stage_t built(8, shader_test::passes_hlsl, "CsIndex", gpu);
    ASSERT_TRUE(built.passed);
    const shader_stage_data_t& stage = built.stage;
    EXPECT_EQ(built.group, (thread_group_size_t{64, 1, 1}));
    ASSERT_TRUE(stage.resources.contains(0));
    // The resource at slot 0 is kept even though its display name is empty.
    EXPECT_EQ(stage.resources.at(0).display_name, "");
    EXPECT_EQ(stage.sampler_start, -1);
    ASSERT_EQ(stage.cbuffers.size(), 1u);
    EXPECT_EQ(stage.cbuffers[0]->variables[0]->type, op_var_type_int);

    fixture_stage_t colour(4, shader_test::passes_hlsl, "PsColor", gpu);
    ASSERT_TRUE(colour.passed);
    const shader_stage_data_t& color_stage = colour.stage;
    // The default value of the converted variable is opaque black, color(0, 0, 0, 1).
    EXPECT_EQ(color_stage.cbuffers[0]->variables[0]->type, op_var_type_color);
    EXPECT_EQ(color_stage.cbuffers[0]->variables[0]->default_value.get<color>(), color(0, 0, 0, 1));
}

// ---- hand-made records ------------------------------------------------------------------------

struct reflection_builder_t {
    // Each add below resets the stated count in the description to the number of records. A test
    // that overstates a count must therefore change it after building.
    std::shared_ptr<serial::ShaderReflectionT> r = std::make_shared<serial::ShaderReflectionT>();

    reflection_builder_t() { r->desc = std::make_unique<serial::ShaderDescT>(); }

    reflection_builder_t& bind(const char* name, uint32_t type, uint32_t point) {
        auto b = std::make_unique<serial::ShaderInputBindDescT>();
        b->name = name;
        b->type = type;
        b->bind_point = point;
        b->bind_count = 1;
        r->bound_resources.push_back(std::move(b));
        // This keeps the stated binding count equal to the records pushed.
        r->desc->bound_resources = static_cast<uint32_t>(r->bound_resources.size());
        return *this;
    }
    reflection_builder_t& buffer(const char* name, uint32_t type = 0, uint32_t size = 64) {
        auto c = std::make_unique<serial::ConstantBufferT>();
        c->desc = std::make_unique<serial::ShaderBufferDescT>();
        c->desc->name = name;
        c->desc->type = type;
        c->desc->size = size;
        r->constant_buffers.push_back(std::move(c));
        r->desc->constant_buffers = static_cast<uint32_t>(r->constant_buffers.size());
        return *this;
    }
    // class, type, rows, columns, elements
    reflection_builder_t& var(const char* name, uint32_t cls, uint32_t type, uint32_t rows, uint32_t columns,
                              uint32_t elements = 0, bool used = true, uint32_t size = 16) {
        // The variable goes into the last buffer added, so buffer() must be called before var().
        auto& c = *r->constant_buffers.back();
        auto v = std::make_unique<serial::ShaderVariableT>();
        v->desc = std::make_unique<serial::ShaderVariableDescT>();
        v->desc->name = name;
        // Each variable starts 16 bytes after the one before it in the same buffer.
        v->desc->start_offset = static_cast<uint32_t>(c.variables.size()) * 16;
        v->desc->size = size;
        // The flag is 2 for a used variable and 0 otherwise. A variable with 0 is dropped from the
        // stage, as g_unused shows below.
        v->desc->flags = used ? 2 : 0;
        v->type = std::make_unique<serial::ShaderTypeDescT>();
        v->type->class_ = cls;
        v->type->type = type;
        v->type->rows = rows;
        v->type->columns = columns;
        v->type->elements = elements;
        c.variables.push_back(std::move(v));
        c.desc->variables = static_cast<uint32_t>(c.variables.size());
        return *this;
    }
};

constexpr uint32_t scalar = 0, vector = 1, rows_major = 2, columns_major = 3, structure = 5;
constexpr uint32_t t_bool = 1, t_int = 2, t_float = 3, t_uint = 19;

// The expected map shows the conversions. bool becomes bool, and int or uint scalars become int.
// int3 and uint4 become int3 and int4. The float4s baseColor and g_collision become color, while
// the float3 "color" stays float3. Column-major 3x3 and 4x4 become matrices. Row-major, 3x4,
// bool2, a structure, an unused variable and "_pad0" or "_padding" are not kept. "pad0" and "_Pad"
// are kept as plain floats.
TEST(reflection_pass, variables_map_to_var_types_or_are_skipped) {
    reflection_builder_t b;
    b.bind("cb", 0, 0).buffer("cb");
    b.var("g_flag", scalar, t_bool, 1, 1)
        .var("g_count", scalar, t_uint, 1, 1)
        .var("g_tiles", vector, t_int, 1, 3)
        .var("g_size", vector, t_uint, 1, 4)
        .var("g_axis", vector, t_float, 1, 3)
        .var("color", vector, t_float, 1, 3)
        .var("baseColor", vector, t_float, 1, 4)
        .var("g_collision", vector, t_float, 1, 4)
        .var("g_rotation", columns_major, t_float, 3, 3)
        .var("g_transform", columns_major, t_float, 4, 4)
        .var("g_row_major", rows_major, t_float, 4, 4)
        .var("g_affine", columns_major, t_float, 3, 4)
        .var("g_flags", vector, t_bool, 1, 2)
        .var("g_light", structure, 0, 1, 4)
        .var("_pad0", scalar, t_float, 1, 1)
        .var("_padding", scalar, t_float, 1, 1)
        .var("pad0", scalar, t_float, 1, 1)
        .var("_Pad", scalar, t_float, 1, 1)
        .var("g_unused", vector, t_float, 1, 4, 0, false)
        .var("g_weights", vector, t_float, 1, 4, 4, true, 64);
    shader_stage_data_t stage;
    fake_gpu_t gpu;
    log_capture_t log;
    cached_reflection_t reflection(b.r);
    // A null group pointer is accepted when no group size is wanted.
    ASSERT_TRUE(apply_reflection(reflection, stage, 4, nullptr, gpu.factory()));

    std::map<std::string, op_var_type_t> kept;
    for (const auto& e : stage.cbuffers.at(0)->variables) kept[e->name] = e->type;
    const std::map<std::string, op_var_type_t> expected = {
        {"g_flag", op_var_type_bool},          {"g_count", op_var_type_int},       {"g_tiles", op_var_type_int3},
        {"g_size", op_var_type_int4},          {"g_axis", op_var_type_float3},     {"color", op_var_type_float3},
        {"baseColor", op_var_type_color},      {"g_collision", op_var_type_color}, {"g_rotation", op_var_type_float3x3},
        {"g_transform", op_var_type_float4x4}, {"pad0", op_var_type_float},        {"_Pad", op_var_type_float},
        {"g_weights", op_var_type_float4},
    };
    EXPECT_EQ(kept, expected);
    // The four-element float4 array of 64 bytes is kept as raw data. Its element count is 4 and it
    // holds 64 bytes.
    const auto& weights = *stage.cbuffers[0]->variables.back();
    EXPECT_TRUE(weights.is_raw);
    EXPECT_EQ(weights.element_count, 4);
    EXPECT_EQ(weights.raw.size(), 64u);

    int skipped = 0, padding = 0;
    for (const auto& line : log.lines()) {
        skipped += line.message.starts_with("Skipping unsupported variable: ");
        padding += line.message.starts_with("Skipping padding: ");
    }
    EXPECT_EQ(skipped, 3);  // row-major, 3x4, bool2; a structure and an unused one say nothing
    EXPECT_EQ(padding, 2);
}

// Resources are keyed by slot. The UAV at slot 0, bound after the texture there, replaces it, and
// only slots 0, 2 and 5 keep a record. The sampler at slot 40 leaves no declaration and no
// sampler_start.
TEST(reflection_pass, resources_by_input_type_and_the_later_binding_of_a_slot_wins) {
    reflection_builder_t b;
    b.bind("g_tex", 2, 0)
        .bind("g_rw", 6, 0)      // u0 over t0
        .bind("g_append", 9, 1)  // append buffers get no record
        .bind("g_consume", 10, 2)
        .bind("g_tbuffer", 1, 3)    // logged, not kept
        .bind("g_feedback", 12, 4)  // logged, not kept
        .bind("g_raw", 7, 5)
        .bind("g_far_sampler", 3, 40);  // past the sampler slots
    b.buffer("particle", 3, 48);        // a structure's element size
    shader_stage_data_t stage;
    stage.file = path_utils::path_t("/a/b.hlsl");
    stage.entry_point = "Main";
    fake_gpu_t gpu;
    log_capture_t log;
    cached_reflection_t reflection(b.r);
    ASSERT_TRUE(apply_reflection(reflection, stage, 8, nullptr, gpu.factory()));
    ASSERT_EQ(stage.resources.size(), 3u);
    EXPECT_EQ(stage.resources.at(0).name, "g_rw");
    EXPECT_EQ(stage.resources.at(2).name, "g_consume");
    EXPECT_EQ(stage.resources.at(5).name, "g_raw");
    EXPECT_EQ(stage.struct_sizes.at("particle"), 48);
    EXPECT_TRUE(stage.sampler_decls.empty());
    EXPECT_EQ(stage.sampler_start, -1);
    int unsupported = 0;
    for (const auto& line : log.lines()) {
        // Only debug-level lines with this prefix are counted. The two expected are the tbuffer
        // and the feedback binding.
        unsupported += line.level == logger::DBG && line.message.starts_with("Unsupported bound resource ");
    }
    EXPECT_EQ(unsupported, 2);
}

// Buffers are matched to slots through the bindings of the same name and stored in slot order,
// whatever their reflection order. cbIdle holds only padding and an unused variable, so it is
// dropped and gets no GPU buffer: 2 are made, not 3.
TEST(reflection_pass, buffers_are_sorted_by_slot_and_empty_ones_get_no_gpu_buffer) {
    reflection_builder_t b;
    b.bind("cbLate", 0, 3).bind("cbEarly", 0, 1).bind("cbIdle", 0, 2);
    b.buffer("cbLate").var("g_late", vector, t_float, 1, 4);
    b.buffer("cbIdle").var("_pad1", vector, t_float, 1, 4).var("g_idle", vector, t_float, 1, 4, 0, false);
    b.buffer("cbEarly").var("g_early", vector, t_float, 1, 4);
    shader_stage_data_t stage;
    fake_gpu_t gpu;
    cached_reflection_t reflection(b.r);
    ASSERT_TRUE(apply_reflection(reflection, stage, 1, nullptr, gpu.factory()));
    ASSERT_EQ(stage.cbuffers.size(), 2u);
    EXPECT_EQ(stage.cbuffers[0]->name, "cbEarly");
    EXPECT_EQ(stage.cbuffers[1]->name, "cbLate");
    EXPECT_EQ(gpu.buffers_made, 2);
}

// cbLost has no binding of its name. The pass returns false there, keeps cbA, never reaches
// cbNever, and logs the failure last.
TEST(reflection_pass, a_buffer_without_slot_or_gpu_buffer_ends_the_pass_keeping_what_came_before) {
    {
        reflection_builder_t b;
        b.bind("cbA", 0, 0);
        b.buffer("cbA").var("a", vector, t_float, 1, 4);
        b.buffer("cbLost").var("b", vector, t_float, 1, 4);
        b.buffer("cbNever").var("c", vector, t_float, 1, 4);
        shader_stage_data_t stage;
        fake_gpu_t gpu;
        log_capture_t log;
        cached_reflection_t reflection(b.r);
        EXPECT_FALSE(apply_reflection(reflection, stage, 4, nullptr, gpu.factory()));
        ASSERT_EQ(stage.cbuffers.size(), 1u);
        EXPECT_EQ(stage.cbuffers[0]->name, "cbA");
        ASSERT_FALSE(log.lines().empty());
        EXPECT_EQ(log.lines().back().message, "Unable to map constant buffer to slot: cbLost");
    }
    {
        reflection_builder_t b;
        b.bind("cbA", 0, 0);
        b.buffer("cbA").var("a", vector, t_float, 1, 4);
        shader_stage_data_t stage;
        fake_gpu_t gpu;
        // When allocation fails, the one buffer is not kept and the pass fails.
        gpu.fail_buffers = true;
        log_capture_t log;
        cached_reflection_t reflection(b.r);
        EXPECT_FALSE(apply_reflection(reflection, stage, 4, nullptr, gpu.factory()));
        EXPECT_TRUE(stage.cbuffers.empty());
        EXPECT_EQ(log.lines().back().message, "Unable to allocate constant buffer for: cbA");
    }
}

// sampler_decls and samplers keep reflection order. sampler_slots runs from the lowest slot, 2, to
// the highest, 5, giving 4 entries with a null at slot 4. The pass result is not checked here.
TEST(reflection_pass, samplers_keep_reflection_order_and_bind_by_slot) {
    reflection_builder_t b;
    b.bind("point_wrap", 3, 3).bind("LinearClamp", 3, 2).bind("aniso", 3, 5);
    shader_stage_data_t stage;
    fake_gpu_t gpu;
    cached_reflection_t reflection(b.r);
    apply_reflection(reflection, stage, 4, nullptr, gpu.factory());
    ASSERT_EQ(stage.sampler_decls.size(), 3u);
    EXPECT_EQ(stage.sampler_decls[0].name, "point_wrap");
    EXPECT_EQ(stage.samplers[0], gpu.sampler("point_wrap"));
    EXPECT_EQ(stage.sampler_start, 2);
    const std::vector<ID3D11SamplerState*> slots = {gpu.sampler("LinearClamp"), gpu.sampler("point_wrap"), nullptr,
                                                    gpu.sampler("aniso")};
    EXPECT_EQ(stage.sampler_slots, slots);
}

// The description claims 4 buffers and 3 variables while one of each exists. The pass visits only
// the held records and makes one GPU buffer.
TEST(reflection_pass, counts_larger_than_the_records_visit_each_record_once) {
    reflection_builder_t b;
    b.bind("cb", 0, 0).buffer("cb").var("a", vector, t_float, 1, 4);
    b.r->desc->constant_buffers = 4;
    b.r->constant_buffers[0]->desc->variables = 3;
    shader_stage_data_t stage;
    fake_gpu_t gpu;
    log_capture_t log;
    cached_reflection_t reflection(b.r);
    ASSERT_TRUE(apply_reflection(reflection, stage, 4, nullptr, gpu.factory()));
    ASSERT_EQ(stage.cbuffers.size(), 1u);
    EXPECT_EQ(stage.cbuffers[0]->variables.size(), 1u);
    EXPECT_EQ(gpu.buffers_made, 1);
}

// For slot 2, set_view_size_vars writes two system vars: entry 12 gets the size and entry 20 gets
// (1/256, 1, 0, 0). Slots 8, 9, 15, 23, 40 and -1 change nothing, which is checked by no var
// holding (9, 9, 9, 9).
TEST(reflection_pass, view_sizes_reach_only_slots_zero_to_seven) {
    shader_stage_data_t stage;
    std::vector<std::shared_ptr<op_var_base_t>> vars;
    // System var ids start at 1, so entry 0 stays empty. Each var starts from its type's default
    // value.
    for (int id = 1; id < shader_system_var_count; ++id) {
        auto var = make_op_var_from_cb_entry([&] {
            bound_cb_entry_t e;
            e.type = shader_system_var_type(id);
            e.default_value = make_default_var_value(e.type);
            return e;
        }());
        stage.system_vars[static_cast<std::size_t>(id)] = var;
    }
    stage.set_view_size_vars(2, {256, 0, 0, 0});
    EXPECT_EQ(stage.system_vars[12]->get_value().get<float4>(), float4(256, 0, 0, 0));
    EXPECT_EQ(stage.system_vars[20]->get_value().get<float4>(), float4(1.0f / 256, 1, 0, 0));
    for (int slot : {8, 9, 15, 23, 40, -1}) stage.set_view_size_vars(slot, {9, 9, 9, 9});
    for (int id = 1; id < shader_system_var_count; ++id) {
        // These are the two entries written for slot 2, whose values were checked above.
        if (id == 12 || id == 20) continue;
        const op_var_value_t value = stage.system_vars[static_cast<std::size_t>(id)]->get_value();
        EXPECT_FALSE(value.type == op_var_type_float4 && value.get<float4>() == float4(9, 9, 9, 9)) << id;
    }
}

}  // namespace
