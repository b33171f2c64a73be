// Constant buffers and their op vars: which var an entry gets, what the system-variable slots
// receive, setting values by name, and the fill of the upload block, which never writes past an
// entry or the block.

#include "shader/shader_vars.h"

#include "core/op_vars.h"
#include "core/utils.h"
#include "log_capture.h"
#include "shader/shader_stage_data.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Builds an entry whose var name equals its variable name and whose default is its type's default
// value.
std::shared_ptr<bound_cb_entry_t> entry(const std::string& name, op_var_type_t type, int offset, int size) {
    auto e = std::make_shared<bound_cb_entry_t>();
    e->name = name;
    e->var_name = name;
    e->type = type;
    e->offset = offset;
    e->size = size;
    e->default_value = make_default_var_value(type);
    return e;
}

// sys_name names the system variable, such as "time" or "cam-pos".
std::shared_ptr<bound_cb_entry_t> system_entry(const std::string& name, op_var_type_t type, int offset, int size,
                                               const std::string& sys_name) {
    auto e = entry(name, type, offset, size);
    e->is_sys = true;
    e->sys_name = sys_name;
    return e;
}

// A sync entry is always 4 bytes and takes its value from the named track through the reader.
std::shared_ptr<bound_cb_entry_t> sync_entry(const std::string& name, op_var_type_t type, int offset,
                                             const std::string& track) {
    auto e = entry(name, type, offset, 4);
    e->is_sync = true;
    e->sync_name = track;
    return e;
}

std::unique_ptr<bound_cbuffer_t> cbuffer(const std::string& name, int size,
                                         std::vector<std::shared_ptr<bound_cb_entry_t>> variables) {
    auto c = std::make_unique<bound_cbuffer_t>();
    c->name = name;
    c->size = size;
    c->variables = std::move(variables);
    return c;
}

// The second buffer is optional; a null one is not added.
cbuffer_list_t list_of(std::unique_ptr<bound_cbuffer_t> a, std::unique_ptr<bound_cbuffer_t> b = nullptr) {
    cbuffer_list_t list;
    list.push_back(std::move(a));
    if (b) list.push_back(std::move(b));
    return list;
}

// True only when one captured line has both the exact level and the exact message.
bool logged(log_capture_t& log, int level, const std::string& message) {
    for (const auto& line : log.lines()) {
        if (line.level == level && line.message == message) return true;
    }
    return false;
}

// memcpy reads the value without needing the offset to be aligned for T.
template <typename T>
T read_at(const std::vector<uint8_t>& block, int offset) {
    T value;
    std::memcpy(&value, block.data() + offset, sizeof value);
    return value;
}

// Returns 0.75 for the track "wave" and -1 for any other.
float sync_reader(const std::string& track) {
    return track == "wave" ? 0.75f : -1.0f;
}

// The block starts filled with 0xab, yet bytes that no entry writes read back 0, so the fill
// clears the whole block before writing. A float sync entry gets the reader's value, raw bytes
// land as given, and an external entry writes its var's value.
TEST(cbuffer_fill, every_value_source_writes_at_its_offset_and_nothing_else_is_left_over) {
    auto synced = sync_entry("g_sync", op_var_type_float, 0, "wave");
    auto synced_int = sync_entry("g_sync_int", op_var_type_int, 4, "wave");
    auto raw = entry("g_raw", op_var_type_float4, 16, 32);
    raw->is_raw = true;
    raw->raw = std::vector<uint8_t>(32, 0x11);
    auto flag = entry("g_flag", op_var_type_bool, 48, 4);
    flag->is_var = true;
    flag->var = std::make_shared<op_var_bool_t>("g_flag", true);
    auto sourceless = entry("g_plain", op_var_type_float4, 64, 16);
    sourceless->var = std::make_shared<op_var_float4_t>("g_plain", float4(5, 5, 5, 5));
    auto tint = entry("g_tint", op_var_type_color, 80, 16);
    tint->external = true;
    tint->var = std::make_shared<op_var_color_t>("g_tint", color(0.1f, 0.2f, 0.3f, 0.4f));
    const auto buffer = cbuffer("cb", 96, {synced, synced_int, raw, flag, sourceless, tint});

    std::vector<uint8_t> block(96, 0xab);
    fill_cbuffer_block(*buffer, block, sync_reader);
    EXPECT_EQ(read_at<float>(block, 0), 0.75f);
    EXPECT_EQ(read_at<uint32_t>(block, 4), 0u);  // an int sync variable writes nothing
    for (int i = 16; i < 48; ++i) EXPECT_EQ(block[i], 0x11) << i;
    EXPECT_EQ(read_at<uint32_t>(block, 48), 1u);      // a one-byte bool, the rest of the HLSL bool zero
    EXPECT_EQ(read_at<float4>(block, 64), float4());  // no value source: not written
    EXPECT_EQ(read_at<color>(block, 80), color(0.1f, 0.2f, 0.3f, 0.4f));

    // Without a sync reader the variable stays zero.
    fill_cbuffer_block(*buffer, block, nullptr);
    EXPECT_EQ(read_at<float>(block, 0), 0.0f);
}

// Every write is cut to its entry and to the block: the matrix var on a 4-byte float writes only
// its first element, 1.0; the float4 at 28 keeps only the 4 bytes up to 32, so just its first 7
// lands; the entry at 4096 is skipped; and 64 raw bytes on an 8-byte entry fill only bytes 8 to
// 15.
TEST(cbuffer_fill, writes_stop_at_the_entry_and_at_the_block) {
    // A matrix var on a float variable, a float4 reaching past the block, an offset outside it,
    // raw bytes longer than their variable.
    auto narrow = entry("g_narrow", op_var_type_float, 0, 4);
    narrow->is_var = true;
    narrow->var = std::make_shared<op_var_float4x4_t>("m", float4x4::identity());
    auto tail = entry("g_tail", op_var_type_float4, 28, 16);
    tail->is_var = true;
    tail->var = std::make_shared<op_var_float4_t>("t", float4(7, 7, 7, 7));
    auto outside = entry("g_outside", op_var_type_float4, 4096, 16);
    outside->is_var = true;
    outside->var = std::make_shared<op_var_float4_t>("o", float4(9, 9, 9, 9));
    auto raw = entry("g_raw", op_var_type_float, 8, 8);
    raw->is_raw = true;
    raw->raw = std::vector<uint8_t>(64, 0x22);
    const auto buffer = cbuffer("cb", 32, {narrow, tail, outside, raw});

    std::vector<uint8_t> storage(48, 0xcd);
    // The span covers 32 of the 48 bytes, so the last 16 keeping 0xcd prove no write went past the
    // block.
    std::span<uint8_t> block(storage.data(), 32);
    fill_cbuffer_block(*buffer, block, nullptr);
    EXPECT_EQ(read_at<float>(storage, 0), 1.0f);
    EXPECT_EQ(read_at<uint32_t>(storage, 4), 0u);
    for (int i = 8; i < 16; ++i) EXPECT_EQ(storage[i], 0x22) << i;
    for (int i = 16; i < 28; ++i) EXPECT_EQ(storage[i], 0) << i;
    EXPECT_EQ(read_at<float>(storage, 28), 7.0f);
    for (int i = 32; i < 48; ++i) EXPECT_EQ(storage[i], 0xcd) << "written past the block at " << i;
}

// A stage of a program whose buffer "cbMain" holds the float g_blend.
std::unique_ptr<shader_stage_data_t> blend_stage(const std::string& entry_point) {
    auto stage = std::make_unique<shader_stage_data_t>();
    stage->entry_point = entry_point;
    stage->cbuffers = list_of(cbuffer("cbMain", 16, {entry("g_blend", op_var_type_float, 0, 4)}));
    return stage;
}

// Keys take the form buffer:variable. Both stages' entries get the one var, and the map's entry is
// the pixel stage's, the later in the list. Passing the first map as the stored vars on a rebuild
// hands the same var, with its value 0.5, to the new stages.
TEST(cbuffer_vars, one_var_per_key_serves_every_stage_and_keeps_its_value_across_builds) {
    auto vertex = blend_stage("VsMain");
    auto pixel = blend_stage("PsMain");
    // A first build: nothing stored yet.
    const program_var_map_t first = bind_program_stage_vars({vertex.get(), pixel.get()}, {}, {});
    ASSERT_EQ(first.size(), 1u);
    const auto& blend = first.at("cbMain:g_blend");
    EXPECT_EQ(vertex->cbuffers[0]->find("g_blend")->var, blend.var);
    EXPECT_EQ(pixel->cbuffers[0]->find("g_blend")->var, blend.var);
    EXPECT_EQ(blend.entry.get(), pixel->cbuffers[0]->find("g_blend"));
    EXPECT_TRUE(blend.var->visible);

    // A rebuild keeps the var and its value.
    blend.var->set_value(op_var_value_t(0.5f));
    auto rebuilt_vertex = blend_stage("VsMain");
    auto rebuilt_pixel = blend_stage("PsMain");
    const program_var_map_t second = bind_program_stage_vars({rebuilt_vertex.get(), rebuilt_pixel.get()}, first, {});
    EXPECT_EQ(second.at("cbMain:g_blend").var, blend.var);
    EXPECT_EQ(rebuilt_vertex->cbuffers[0]->find("g_blend")->var, blend.var);
    EXPECT_EQ(blend.var->get_value().get<float>(), 0.5f);
}

// A group var, the fifth argument, wins over a stored var, the fourth, for the same key: the entry
// gets the shared var, is marked shared, and its key stays out of the returned map.
TEST(cbuffer_vars, group_vars_come_first_and_stay_out_of_the_stage_map) {
    auto blend = entry("g_blend", op_var_type_float, 0, 4);
    const auto stage = list_of(cbuffer("cbMain", 16, {blend}));
    auto shared = std::make_shared<op_var_float_t>("shared", 0.5f);
    auto stored = std::make_shared<op_var_float_t>("stored", 0.25f);
    system_var_slots_t slots{};
    const auto vars =
        bind_cbuffer_vars(stage, slots, "p", {{"cbMain:g_blend", {stored, nullptr}}}, {{"cbMain:g_blend", shared}});
    EXPECT_TRUE(vars.empty());
    EXPECT_EQ(blend->var, shared);
    EXPECT_TRUE(blend->shared);
}

// A stored var is reused but renamed to the entry's var name and given its limits: the value 5 is
// clamped to the max 2, and the min -100 becomes 0.
TEST(cbuffer_vars, a_stored_var_gets_the_new_name_and_limits_and_is_clamped) {
    auto speed = entry("g_speed", op_var_type_float, 0, 4);
    speed->var_name = "Speed";
    speed->has_range = true;
    speed->min = op_var_value_t(0.0f);
    speed->max = op_var_value_t(2.0f);
    speed->has_soft_range = true;
    speed->soft_min = op_var_value_t(0.5f);
    speed->soft_max = op_var_value_t(1.0f);
    const auto stage = list_of(cbuffer("cb", 16, {speed}));
    auto stored = std::make_shared<op_var_float_t>("old", 5.0f);
    stored->min = -100.0f;
    system_var_slots_t slots{};

    const auto vars = bind_cbuffer_vars(stage, slots, "p", {{"cb:g_speed", {stored, nullptr}}}, {});
    EXPECT_EQ(vars.at("cb:g_speed").var, stored);
    EXPECT_EQ(stored->name, "Speed");
    EXPECT_EQ(stored->value, 2.0f);
    EXPECT_EQ(stored->min, 0.0f);
    EXPECT_EQ(stored->soft_max, 1.0f);

    // Without a range in the shader the limits go.
    speed->has_range = false;
    speed->has_soft_range = false;
    bind_cbuffer_vars(stage, slots, "p", vars, {});
    EXPECT_FALSE(stored->min.has_value());
    EXPECT_FALSE(stored->soft_min.has_value());
    EXPECT_EQ(stored->value, 2.0f);
}

// A stored var whose type differs from the entry's is replaced by a new var of the entry's type,
// with a warning naming both types.
TEST(cbuffer_vars, a_stored_var_of_another_type_is_replaced) {
    auto speed = entry("g_speed", op_var_type_float, 0, 4);
    const auto stage = list_of(cbuffer("cb", 16, {speed}));
    auto stored = std::make_shared<op_var_float4x4_t>("old", float4x4::identity());
    system_var_slots_t slots{};
    log_capture_t log;
    const auto vars = bind_cbuffer_vars(stage, slots, "p", {{"cb:g_speed", {stored, nullptr}}}, {});
    ASSERT_NE(vars.at("cb:g_speed").var, stored);
    EXPECT_EQ(vars.at("cb:g_speed").var->type, op_var_type_float);
    EXPECT_TRUE(logged(log, logger::WRN,
                       "Var for cb:g_speed has type float4x4, the shader's variable is float: "
                       "making a new var"));
}

// The float4 time entry gets a var placed in its slot and not visible. cam-pos needs float3, so
// its slot stays empty; "rt8" names no variable; a float3x3 entry is unsupported and gets no var.
// Each of these is warned about, and no entry reaches the returned map.
TEST(cbuffer_vars, system_variables_fill_their_slot_only_with_the_right_type) {
    auto time = system_entry("g_time", op_var_type_float4, 0, 16, "time");
    auto pos = system_entry("g_pos", op_var_type_float4, 16, 16, "cam-pos");
    auto nowhere = system_entry("g_nowhere", op_var_type_float4, 32, 16, "rt8");
    auto rotation = entry("g_rotation", op_var_type_float3x3, 48, 44);
    const auto stage = list_of(cbuffer("cb", 96, {time, pos, nowhere, rotation}));
    system_var_slots_t slots{};
    log_capture_t log;

    const auto vars = bind_cbuffer_vars(stage, slots, "p", {}, {});
    EXPECT_TRUE(vars.empty());
    EXPECT_EQ(slots[sysvar_time], time->var);
    EXPECT_FALSE(time->var->visible);
    EXPECT_FALSE(slots[sysvar_cam_pos]);
    EXPECT_TRUE(pos->var);  // keeps its var, which uploads its default
    EXPECT_FALSE(rotation->var);
    EXPECT_TRUE(logged(log, logger::WRN, "Incorrect type for system var: cam-pos. Expected: float3, got: float4"));
    EXPECT_TRUE(logged(log, logger::WRN, "Unknown system var name found: rt8"));
    EXPECT_TRUE(logged(log, logger::WRN, "Unsupported cb entry type for: cb:g_rotation"));
    // Every non-empty slot must hold the time var, so no other system variable was filled.
    for (const auto& slot : slots) {
        if (slot) {
            EXPECT_EQ(slot, time->var);
        }
    }
}

// A stored var found for a system entry goes into the slot itself, and an info line names the key
// and the shader name passed in.
TEST(cbuffer_vars, a_serialized_system_var_is_reported) {
    auto time = system_entry("g_time", op_var_type_float4, 0, 16, "time");
    const auto stage = list_of(cbuffer("cb", 16, {time}));
    auto stored = std::make_shared<op_var_float4_t>("time", float4());
    system_var_slots_t slots{};
    log_capture_t log;
    bind_cbuffer_vars(stage, slots, "passes.hlsl:CsSystem", {{"cb:g_time", {stored, nullptr}}}, {});
    EXPECT_EQ(slots[sysvar_time], stored);
    EXPECT_TRUE(logged(log, logger::INF, "Found serialized system var: cb:g_time in shader: passes.hlsl:CsSystem"));
}

// Two buffers share the name cbMain, the second holding g_other.
TEST(cbuffer_vars, setting_by_name_makes_the_entry_external_and_hides_its_var_at_the_next_bind) {
    auto blend = entry("g_blend", op_var_type_float4, 0, 16);
    const auto stage =
        list_of(cbuffer("cbMain", 16, {blend}), cbuffer("cbMain", 16, {entry("g_other", op_var_type_float, 0, 4)}));
    system_var_slots_t slots{};
    const auto first = bind_cbuffer_vars(stage, slots, "p", {}, {});
    ASSERT_EQ(first.size(), 2u);

    // Setting by name writes the value into the entry's var and marks the entry external.
    EXPECT_TRUE(set_cbuffer_var(stage, "cbMain", "g_blend", op_var_value_t(float4(1, 2, 3, 4))));
    EXPECT_TRUE(blend->external);
    EXPECT_EQ(blend->var->get_value().get<float4>(), float4(1, 2, 3, 4));
    // Only the first buffer of a name is searched; unknown names change nothing.
    EXPECT_FALSE(set_cbuffer_var(stage, "cbMain", "g_other", op_var_value_t(1.0f)));
    EXPECT_FALSE(set_cbuffer_var(stage, "cbNone", "g_blend", op_var_value_t(1.0f)));

    // On the next bind the external entry is left out of the map and its var is made not visible;
    // the fill still writes its value, as it does for any external entry.
    const auto second = bind_cbuffer_vars(stage, slots, "p", first, {});
    EXPECT_FALSE(second.contains("cbMain:g_blend"));
    EXPECT_FALSE(blend->var->visible);

    std::vector<uint8_t> block(16);
    fill_cbuffer_block(*stage[0], block, nullptr);
    EXPECT_EQ(read_at<float4>(block, 0), float4(1, 2, 3, 4));
}

// A raw entry with an element count of 2 gets no var and no map key. Raw data is cut to the entry
// size with a warning, 48 bytes kept as 32; shorter data is stored at its own length; an entry
// with no element count set, null data or a negative size is refused.
TEST(cbuffer_vars, raw_data_goes_only_to_array_variables_and_never_past_them) {
    auto weights = entry("g_weights", op_var_type_float4, 0, 32);
    weights->is_raw = true;
    weights->element_count = 2;
    auto single = entry("g_single", op_var_type_float4, 32, 16);
    const auto stage = list_of(cbuffer("cb", 48, {weights, single}));
    system_var_slots_t slots{};
    const auto vars = bind_cbuffer_vars(stage, slots, "p", {}, {});
    EXPECT_FALSE(vars.contains("cb:g_weights"));
    EXPECT_FALSE(weights->var);

    const float data[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    log_capture_t log;
    EXPECT_TRUE(set_cbuffer_raw_data(stage, "cb", "g_weights", data, sizeof data));
    EXPECT_EQ(weights->raw.size(), 32u);
    EXPECT_TRUE(logged(log, logger::WRN, "48 bytes for cb:g_weights, which holds 32: the rest is dropped"));
    EXPECT_TRUE(set_cbuffer_raw_data(stage, "cb", "g_weights", data, 8));
    EXPECT_EQ(weights->raw.size(), 8u);
    EXPECT_FALSE(set_cbuffer_raw_data(stage, "cb", "g_single", data, 16));
    EXPECT_FALSE(set_cbuffer_raw_data(stage, "cb", "g_weights", nullptr, 16));
    EXPECT_FALSE(set_cbuffer_raw_data(stage, "cb", "g_weights", data, -1));
}

// A new var takes the entry's var name and its default clamped per component to the range, so (20,
// -3) with limits 0 and 15 becomes (15, 0), and it starts changed and dirty.
TEST(cbuffer_vars, new_vars_take_the_default_and_the_limits_of_their_entry) {
    auto count = entry("g_count", op_var_type_int2, 0, 8);
    count->var_name = "Count";
    count->default_value = op_var_value_t(int2_t<int>(20, -3));
    count->has_range = true;
    count->min = op_var_value_t(0);
    count->max = op_var_value_t(15);
    auto var = make_op_var_from_cb_entry(*count);
    auto* typed = dynamic_cast<op_var_int2_t*>(var.get());
    ASSERT_NE(typed, nullptr);
    EXPECT_EQ(typed->name, "Count");
    EXPECT_EQ(typed->value, int2_t<int>(15, 0));
    EXPECT_TRUE(typed->changed && typed->dirty);

    // A default held as another alternative than the type's is ignored, and the color var starts
    // at (0, 0, 0, 1) instead.
    auto tint = entry("g_tint", op_var_type_color, 0, 16);
    tint->default_value = op_var_value_t(float4(1, 2, 3, 4));  // not the type's alternative
    EXPECT_EQ(make_op_var_from_cb_entry(*tint)->get_value().get<color>(), color(0, 0, 0, 1));

    // No var is made for none, float3x3 or the raw enum value 13.
    for (op_var_type_t type : {op_var_type_none, op_var_type_float3x3, static_cast<op_var_type_t>(13)}) {
        auto odd = entry("odd", type, 0, 16);
        EXPECT_FALSE(make_op_var_from_cb_entry(*odd)) << type;
    }
}

}  // namespace
