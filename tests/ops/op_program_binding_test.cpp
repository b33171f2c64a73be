// What a program group's completion makes of the programs' textures and shader variables: the
// platform-free half (the records come from hand-made programs' data).

#include "core/op_vars.h"
#include "graph_test_support.h"
#include "log_capture.h"
#include "ops/op_slots.h"

#include <algorithm>

namespace {

// The shader name has a "g_" prefix, while display_name is the bare name the tests expect as the
// slot name.
bound_resource_t texture(const std::string& display_name, int bind_point, bool internal = false) {
    bound_resource_t resource;
    resource.type = 2;
    resource.name = "g_" + display_name;
    resource.display_name = display_name;
    resource.binding.bind_point = bind_point;
    resource.valid = true;
    resource.internal = internal;
    return resource;
}

// The entry is named "g_" plus the var's name and copies its type. The internal flag marks entries
// that should get no slot.
program_var_t shader_var(std::shared_ptr<op_var_base_t> var, bool internal = false) {
    auto entry = std::make_shared<bound_cb_entry_t>();
    entry->name = "g_" + var->name;
    entry->type = var->type;
    entry->internal = internal;
    return {std::move(var), entry};
}

// Matches keep the order of op.inputs.
template <typename S>
std::vector<std::shared_ptr<S>> inputs_of(const op_base_t& op) {
    std::vector<std::shared_ptr<S>> found;
    for (const auto& input : op.inputs) {
        if (auto typed = std::dynamic_pointer_cast<S>(input)) found.push_back(typed);
    }
    return found;
}

// Bind points come out in the order the group stores its texture records.
std::vector<int> bind_points(const op_base_t::program_group_info_t& group) {
    std::vector<int> points;
    for (const auto& con : group.textures) points.push_back(con.resource.binding.bind_point);
    return points;
}

// Slots follow the order of first appearance. The second "Source" (bind point 5) adds nothing, and
// its record keeps bind point 3. The internal Scratch gets neither a slot nor a record, and the
// records are sorted as 0, 1, 3.
TEST(op_program_binding, textures_become_inputs_once_each_sorted_by_bind_point) {
    graph_test::op_test_t op("Bloom");
    op_base_t::program_group_info_t& group = op.program_groups[1];
    // Two programs: the second reads "Source" again and an internal texture.
    op.bind_program_textures(group, {texture("Source", 3), texture("Noise", 0), texture("Mask", 1),
                                     texture("Source", 5), texture("Scratch", 2, true)});

    auto slots = inputs_of<op_slot_input_texture_t>(op);
    ASSERT_EQ(slots.size(), 3u);
    EXPECT_EQ(slots[0]->name, "Source");
    EXPECT_EQ(slots[1]->name, "Noise");
    EXPECT_EQ(slots[2]->name, "Mask");
    EXPECT_EQ(group.texture_slots.size(), 3u);
    EXPECT_EQ(bind_points(group), (std::vector<int>{0, 1, 3}));

    // Starting at 99 shows that the start slot is written even when nothing is connected.
    unsigned int start = 99;
    EXPECT_TRUE(op.collect_group_textures(1, &start).empty());
    EXPECT_EQ(start, 0u);

    graph_test::op_test_t feeder("Feeder");
    auto out = feeder.add_texture_output_slot(op_base_t::slot_desc_t("Out", 0, true, true));
    graph_test::connect(out, slots[0]);  // Source, bind point 3
    graph_test::connect(out, slots[2]);  // Mask, bind point 1
    // Indexed by bind slot from slot 0 (nulls for Noise and the gap at 2), and said to start
    // there: bound from the start slot or from slot 0, each view reaches its own slot.
    start = 99;
    // The list runs from slot 0 up to the highest connected bind point, 3, which makes 4 entries.
    EXPECT_EQ(op.collect_group_textures(1, &start).size(), 4u);
    EXPECT_EQ(start, 0u);
    // Only connected textures appear, as pairs ordered by bind point.
    auto bindings = op.get_group_texture_bindings(1);
    ASSERT_EQ(bindings.size(), 2u);
    EXPECT_EQ(bindings[0].first, 1);
    EXPECT_EQ(bindings[1].first, 3);
}

// A slot that already exists under the texture's display name is taken over: the record points at
// it, its link stays, and no second slot appears.
TEST(op_program_binding, a_texture_input_from_the_record_is_reused_with_its_link) {
    graph_test::op_test_t op("Blur");
    auto loaded = op.add_input_slot<op_slot_input_texture_t>(op_base_t::slot_desc_t("Source", 0, true, true));
    graph_test::op_test_t feeder("Feeder");
    auto out = feeder.add_texture_output_slot(op_base_t::slot_desc_t("Out", 0, true, true));
    graph_test::connect(out, loaded);

    op_base_t::program_group_info_t& group = op.program_groups[4];
    op.bind_program_textures(group, {texture("Source", 0)});
    ASSERT_EQ(group.textures.size(), 1u);
    EXPECT_EQ(group.textures[0].slot, loaded.get());
    EXPECT_TRUE(loaded->is_connected());
    EXPECT_EQ(inputs_of<op_slot_input_texture_t>(op).size(), 1u);
}

// After the second completion Mask and Tint are no longer read. Source, Radius and the op's
// "Trigger In" stay active.
TEST(op_program_binding, a_later_completion_deactivates_what_the_programs_no_longer_read) {
    graph_test::op_test_t op("Blur");
    op_base_t::program_group_info_t& group = op.program_groups[2];
    group.name = "blur";
    auto radius = std::make_shared<op_var_float_t>("Radius", 1.0f);
    auto tint = std::make_shared<op_var_float4_t>("Tint", float4(1, 1, 1, 1));
    op.bind_program_textures(group, {texture("Source", 0), texture("Mask", 1)});
    op.bind_program_vars(group, {shader_var(radius), shader_var(tint)});

    auto radius_again = std::make_shared<op_var_float_t>("Radius", 2.0f);
    op.bind_program_textures(group, {texture("Source", 0)});
    op.bind_program_vars(group, {shader_var(radius_again)});

    for (const auto& slot : op.inputs) {
        const bool still_read = slot->name == "Source" || slot->name == "Radius" || slot->name == "Trigger In";
        EXPECT_EQ(slot->active, still_read) << slot->name;
    }
    // The group's binding list holds two entries while group.vars shrinks to one, and the new
    // Radius is first.
    ASSERT_EQ(op.group_var_bindings["blur"].size(), 2u);
    EXPECT_EQ(op.group_var_bindings["blur"][0].var, radius_again);
    EXPECT_EQ(group.vars.size(), 1u);
}

// The internal Secret gets no slot. Matrix is refused with a level-1 log line, so only Gain and
// Tint become value inputs, in the order given.
TEST(op_program_binding, shader_variables_become_value_inputs_bound_to_their_vars) {
    log_capture_t log;
    graph_test::op_test_t op("Bloom");
    op_base_t::program_group_info_t& group = op.program_groups[3];
    group.name = "bloom";
    auto gain = std::make_shared<op_var_float_t>("Gain", 1.0f);
    auto tint = std::make_shared<op_var_color_t>("Tint", color(1, 1, 1, 1));
    auto secret = std::make_shared<op_var_float_t>("Secret", 0.0f);
    auto matrix = std::make_shared<op_var_float4x4_t>("Matrix", float4x4());
    op.bind_program_vars(group, {shader_var(gain), shader_var(secret, true), shader_var(matrix), shader_var(tint)});

    auto slots = inputs_of<op_slot_input_value_t>(op);
    ASSERT_EQ(slots.size(), 2u);
    EXPECT_EQ(slots[0]->name, "Gain");
    EXPECT_EQ(slots[0]->chan_subtype, op_var_type_float);
    EXPECT_EQ(slots[0]->var, gain);
    EXPECT_EQ(slots[1]->name, "Tint");
    EXPECT_EQ(slots[1]->chan_subtype, op_var_type_color);
    EXPECT_EQ(op.group_var_bindings["bloom"].size(), 2u);
    EXPECT_EQ(op.input_bindings.size(), 2u);
    EXPECT_TRUE(std::any_of(log.lines().begin(), log.lines().end(), [](const captured_line_t& line) {
        return line.level == 1 && line.message == "Failed to create slot for unsupported var type: Matrix, float4x4";
    }));

    // A value pushed into the input reaches the shader's var.
    graph_test::op_test_t feeder("Feeder");
    // The slot's var is the shader's own var, so a value set on the feeder's output shows up in
    // gain->value.
    auto out = feeder.add_value_output_slot(op_base_t::slot_desc_t("Out", op_var_type_float, true, true));
    graph_test::connect(out, slots[0]);
    out->set_value(op_var_value_t(2.5f));
    EXPECT_FLOAT_EQ(gain->value, 2.5f);
}

}  // namespace
