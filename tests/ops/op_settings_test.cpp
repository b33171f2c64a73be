/*
 * Checks how add_var and add_enum_var declare an operator's settings. A setting takes over a var
 * of its name and type from the loaded record, applies its limits to it, and can restore a value
 * saved under the setting's serial key. It can also create or find an input slot, make an output
 * slot, add bindings and serializers, and register a script name. op_with builds a test operator
 * whose vars and auto_serializer_values stand in for what a loaded record held, so each add_var
 * call starts from that state. The last two tests pin down to_camel_case and to_serial_key, which
 * produce the script names and serial keys.
 */
#include "graph_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using graph_test::op_test_t;
using float_desc_t = op_base_t::var_desc_t<float>;

// An operator whose record listed `record_vars` and stored `stored` values.
std::shared_ptr<op_test_t> op_with(std::vector<std::shared_ptr<op_var_base_t>> record_vars = {},
                                   std::unordered_map<std::string, op_var_value_t> stored = {}) {
    // A fresh operator per call keeps cases apart, because add_var changes the operator's
    // bindings, serializers and slots.
    auto op = std::make_shared<op_test_t>("A");
    op->vars = std::move(record_vars);
    op->auto_serializer_values = std::move(stored);
    return op;
}

// A var with no limits keeps whatever set gives it, so a record var can hold 7.0 until a setting's
// range clamps it.
std::shared_ptr<op_var_float_t> record_float(const char* name, float value) {
    auto var = std::make_shared<op_var_float_t>(name);
    var->set(value);
    return var;
}

TEST(op_settings, a_setting_reuses_the_record_var_of_its_name_and_type) {
    // reused means add_var handed back the very record var object, not a copy with the same value.
    struct case_t {
        const char* name;
        std::vector<std::shared_ptr<op_var_base_t>> record_vars;
        std::unordered_map<std::string, op_var_value_t> stored;
        float_desc_t desc;
        float value;
        std::optional<float> min, max;
        bool reused;
    };
    const float_desc_t blend_time = float_desc_t("Blend Time", 0.25f).with_range(0.0f, 5.0f);
    // Only min is set and max stays empty, so the cases below show what one limit does on its own.
    float_desc_t min_only("Blend Time", 0.25f);
    min_only.min = 1.0f;
    // Worked examples: a record var at 7.0 under range 0 to 5 comes back as 5.0. The min_only
    // setting leaves a record var's empty limits alone and keeps 7.0, yet puts min 1 on a new var,
    // which raises the 0.25 default to 1.0. A stored 9.0 under "blend-time" is clamped to 5.0. A
    // stored int is skipped, so the record's 2.0 stays. A stored value found only under the
    // display name "Blend Time" is not found at all.
    const case_t cases[] = {
        {"no record var: a new var", {}, {}, blend_time, 0.25f, 0.0f, 5.0f, false},
        {"record var kept inside the limits",
         {record_float("Blend Time", 3.0f)},
         {},
         blend_time,
         3.0f,
         0.0f,
         5.0f,
         true},
        {"record var clamped to the new limits",
         {record_float("Blend Time", 7.0f)},
         {},
         blend_time,
         5.0f,
         0.0f,
         5.0f,
         true},
        {"an int of that name is not reused",
         {std::make_shared<op_var_int_t>("Blend Time", 3)},
         {},
         blend_time,
         0.25f,
         0.0f,
         5.0f,
         false},
        {"one limit leaves a record var's limits",
         {record_float("Blend Time", 7.0f)},
         {},
         min_only,
         7.0f,
         std::nullopt,
         std::nullopt,
         true},
        {"one limit goes onto a new var", {}, {}, min_only, 1.0f, 1.0f, std::nullopt, false},
        {"a stored value passes the limits",
         {},
         {{"blend-time", op_var_value_t(9.0f)}},
         float_desc_t(blend_time).stored(),
         5.0f,
         0.0f,
         5.0f,
         false},
        {"a stored value of another type is ignored",
         {record_float("Blend Time", 2.0f)},
         {{"blend-time", op_var_value_t(1)}},
         float_desc_t(blend_time).stored(),
         2.0f,
         0.0f,
         5.0f,
         true},
        {"the stored value wins over the record var",
         {record_float("Blend Time", 2.0f)},
         {{"blend-time", op_var_value_t(0.5f)}},
         float_desc_t(blend_time).stored(),
         0.5f,
         0.0f,
         5.0f,
         true},
        {"a name instead of a key restores nothing",
         {},
         {{"Blend Time", op_var_value_t(0.5f)}},
         float_desc_t(blend_time).stored(),
         0.25f,
         0.0f,
         5.0f,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto op = op_with(c.record_vars, c.stored);
        auto var = op->add_var(c.desc);
        ASSERT_TRUE(var);
        EXPECT_EQ(var->value, c.value);
        EXPECT_EQ(var->min, c.min);
        EXPECT_EQ(var->max, c.max);
        // Identity is checked by pointer, so a new var with an equal value does not count as
        // reused.
        EXPECT_EQ(!c.record_vars.empty() && var == c.record_vars.front(), c.reused);
        EXPECT_EQ(op->vars.size(), c.record_vars.size());  // settings never join the record's vars
    }
}

// One declaration with every option, then a second declaration of the same name, to show what each
// option creates and what a repeat shares.
TEST(op_settings, declarations_make_slots_bindings_serializers_and_script_names) {
    auto op = op_with();
    std::shared_ptr<op_slot_input_value_t> in;
    std::shared_ptr<op_slot_output_value_t> out;
    auto var = op->add_var(float_desc_t("DoF Focus Range", 10.0f)
                               .with_soft_range(0.0f, 100.0f)
                               .with_input(&in)
                               .with_output(&out)
                               .stored()
                               .scripted()
                               .hidden());
    ASSERT_TRUE(in && out);
    EXPECT_EQ(in->name, "DoF Focus Range");
    EXPECT_EQ(in->chan_subtype, op_var_type_float);
    EXPECT_EQ(in->var, var);
    // A slot that add_var creates accepts many connections. The loaded-slot test below shows that
    // a slot found on the operator keeps its own flag.
    EXPECT_TRUE(in->allow_multiple_connections);
    EXPECT_EQ(in->owner, op.get());
    EXPECT_EQ(out->chan_subtype, op_var_type_float);
    EXPECT_FALSE(var->visible);
    EXPECT_TRUE(var->enabled);
    EXPECT_EQ(var->soft_min, 0.0f);
    EXPECT_EQ(var->soft_max, 100.0f);
    ASSERT_EQ(op->input_bindings.size(), 1u);
    EXPECT_EQ(op->input_bindings[0].slot, in);
    ASSERT_EQ(op->output_bindings.size(), 1u);
    EXPECT_EQ(op->output_bindings[0].var, var);
    ASSERT_EQ(op->auto_serializers.size(), 1u);
    // The key comes from to_serial_key: "DoF Focus Range" becomes "dof-focus-range".
    EXPECT_EQ(op->auto_serializers[0]->key, "dof-focus-range");
    var->set(42.0f);
    // The serializer reads the var when asked, so a later set(42) shows up in its value.
    EXPECT_EQ(op->auto_serializers[0]->value().get<float>(), 42.0f);
    // The script name comes from to_camel_case, which lowercases the whole first word: "DoF"
    // becomes "dof".
    EXPECT_EQ(op->script_names.at("dofFocusRange"), var);

    // A second declaration binds again; without a record var it is a second var on the same slot.
    auto again = op->add_var(float_desc_t("DoF Focus Range", 1.0f).with_input().stored());
    // There is no record var to take over, so the second declaration makes its own var. It still
    // finds the existing slot by name and rebinds it, which is why in->var now points at again
    // while the slot count stays at one.
    EXPECT_NE(again, var);
    EXPECT_EQ(op->input_bindings.size(), 2u);
    EXPECT_EQ(op->auto_serializers.size(), 2u);
    EXPECT_EQ(in->var, again);
    EXPECT_EQ(
        std::count_if(op->inputs.begin(), op->inputs.end(), [](const auto& s) { return s->name == "DoF Focus Range"; }),
        1);
}

// A slot already loaded with the operator is matched by name instead of being created again, and
// it keeps its links and its flags.
TEST(op_settings, a_loaded_input_of_the_setting_is_found_and_keeps_its_links) {
    auto op = op_with({std::make_shared<op_var_int_t>("Current", 3)});
    auto loaded = std::make_shared<op_slot_input_value_t>("Current", op_var_type_int, op.get());
    loaded->allow_multiple_connections = false;
    op->inputs.push_back(loaded);
    auto feeder = std::make_shared<op_slot_output_value_t>("out", op_var_type_int);
    graph_test::connect(feeder, loaded);

    std::shared_ptr<op_slot_input_value_t> in;
    // The range 0 to 15 is applied to the record var, so a 20 pushed through the loaded slot later
    // ends up as 15.
    auto var = op->add_var(op_base_t::var_desc_t<int32_t>("Current", 0).with_range(0, 15).with_input(&in));
    EXPECT_EQ(in, loaded);
    EXPECT_EQ(loaded->var, var);
    EXPECT_TRUE(loaded->is_connected_to(feeder.get()));
    EXPECT_FALSE(loaded->allow_multiple_connections);
    EXPECT_EQ(op->inputs.size(), 1u);
    feeder->set_value(op_var_value_t(20));
    EXPECT_EQ(var->value, 15);
}

// An enum's limits are the smallest and largest item values. Items 2, 0, 5, 1, 3, 4 give min 0 and
// max 5, so the stored 9 is clamped to 5.
TEST(op_settings, an_enum_setting_is_limited_to_its_items) {
    auto op = op_with({}, {{"mode", op_var_value_t(9)}});
    auto var = op->add_enum_var(op_base_t::var_desc_t<int32_t>("Mode", 0)
                                    .with_items({{"a", 2}, {"b", 0}, {"c", 5}, {"d", 1}, {"e", 3}, {"f", 4}})
                                    .stored());
    EXPECT_EQ(var->value, 5);
    EXPECT_EQ(var->min, 0);
    EXPECT_EQ(var->max, 5);

    // Without items no limits are set, so the record var's 8 is kept even though it is larger than
    // the default 0.
    auto plain =
        op_with({std::make_shared<op_var_int_t>("Mode", 8)})->add_enum_var(op_base_t::var_desc_t<int32_t>("Mode", 0));
    EXPECT_EQ(plain->value, 8);  // no items: no limits
}

// A stored float3 restores the colour with alpha 1. The int2 range is applied to each component,
// so -100 becomes -5 and 100 becomes 5.
TEST(op_settings, bool_and_colour_settings_take_no_limits) {
    auto op = op_with({}, {{"tint", op_var_value_t(float3(0.5f, 0.5f, 0.5f))}, {"on", op_var_value_t(true)}});
    auto tint = op->add_var(op_base_t::var_desc_t<color>("Tint", color(1, 0, 0, 1)).stored());
    EXPECT_EQ(tint->value, color(0.5f, 0.5f, 0.5f, 1.0f));
    auto on = op->add_var(op_base_t::var_desc_t<bool>("On", false).stored());
    EXPECT_TRUE(on->value);
    auto range = op->add_var(op_base_t::var_desc_t<int2_t<int>>("Range", {-100, 100}).with_range(-5, 5));
    EXPECT_EQ(range->value, int2_t<int>(-5, 5));
}

// Spaces and underscores split words and are dropped. The first word is all lowercase, and each
// later word gets a capital first letter with the rest lowercase, so "FXAA" becomes "Fxaa".
// Hyphens and parentheses stay and do not start a word. Names that are blank or empty give "".
// Bytes outside ASCII pass through unchanged.
TEST(op_settings, script_names_are_camel_case) {
    const std::pair<const char*, const char*> cases[] = {
        {"Blend Factor", "blendFactor"},
        {"Use FXAA", "useFxaa"},
        {"Pre-tick Duration", "pre-tickDuration"},
        {"Flipbook Duration (s)", "flipbookDuration(s)"},
        {"particle_count", "particleCount"},
        {"Camera Mode", "cameraMode"},
        {"DoF Focus Range", "dofFocusRange"},
        {"   ", ""},
        {"", ""},
        {"  Two   Spaces ", "twoSpaces"},
        {"_leading", "leading"},
        {"a _b", "aB"},
        {"\xc3\x89t\xc3\xa9", "\xc3\x89t\xc3\xa9"},
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(to_camel_case(name), expected) << name;
}

// Every character is mapped. Letters are lowercased. A space, tab or newline becomes '-'. A '-',
// '(' or ')' becomes '_'. Each byte outside ASCII becomes '_', which is why a two-byte character
// gives "__".
TEST(op_settings, serial_keys_map_every_character) {
    const std::pair<const char*, const char*> cases[] = {
        {"Pre-tick Duration", "pre_tick-duration"},
        {"Jump Flood Threshold", "jump-flood-threshold"},
        {"Use FXAA", "use-fxaa"},
        {"Blend Time", "blend-time"},
        {"Flipbook Duration (s)", "flipbook-duration-_s_"},
        {"DoF Focus", "dof-focus"},
        {"tab\tline\nend", "tab-line-end"},
        {"\xc3\xa9", "__"},
        {"", ""},
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(to_serial_key(name), expected) << name;
}

}  // namespace
