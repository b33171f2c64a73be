// Settings of operators: declaration (add_var), restoring of stored values and script names.

#include "ops/op_base.h"

namespace {

bool is_ascii_alnum(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool is_ascii_space(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// ASCII only: the C library's case mapping depends on the locale and is undefined for negative chars.
char ascii_lower(unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
}
char ascii_upper(unsigned char c) {
    return static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
}

}  // namespace

// The key has the same length as the name: letters and digits are lowercased, ASCII whitespace
// becomes '-', and any other byte stays '_'. "Blur Size 2" gives "blur-size-2", and "Mix/Amount"
// gives "mix_amount".
std::string to_serial_key(const std::string& name) {
    std::string key(name.size(), '_');
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (is_ascii_alnum(c)) {
            key[i] = ascii_lower(c);
        } else if (is_ascii_space(c)) {
            key[i] = '-';
        }
    }
    return key;
}

// Splits the text at spaces and joins the pieces. Once something is written, a piece's first char
// and any char after '_' are upper case, all others lower case, and '_' is dropped. "Blur size"
// gives "blurSize", and "_glow_amount" gives "glowAmount".
std::string to_camel_case(const std::string& text) {
    std::string result;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = std::min(text.find(' ', at), text.size());
        bool first_of_piece = true;
        bool upper_next = false;
        for (std::size_t i = at; i < end; ++i) {
            const auto c = static_cast<unsigned char>(text[i]);
            if (c == '_') {
                upper_next = true;
                continue;
            }
            // Nothing written yet: the name starts in lower case, even after a leading '_'.
            const bool upper = !result.empty() && (first_of_piece || upper_next);
            result += upper ? ascii_upper(c) : ascii_lower(c);
            first_of_piece = false;
            upper_next = false;
        }
        // end + 1 steps over the space. At the end of the text it goes past size, which ends the
        // loop.
        at = end + 1;
    }
    return result;
}

// Returns the first var in vars with the same name and var type, or makes a new one from the
// description's default.
template <typename T>
std::shared_ptr<typename op_var_class<T>::type> op_base_t::find_or_make_var(const var_desc_t<T>& desc) {
    using var_class_t = typename op_var_class<T>::type;
    // Only int and float settings carry limits; other types skip both range blocks at compile
    // time.
    constexpr bool ranged = op_settings_detail::is_int_setting<T> || op_settings_detail::is_float_setting<T>;

    for (const auto& candidate : vars) {
        // A var of the same name but another type is passed over, so a new var is made instead.
        if (candidate->name != desc.name || candidate->type != var_class_t::var_type) continue;
        auto var = std::dynamic_pointer_cast<var_class_t>(candidate);
        if (!var) continue;
        if constexpr (ranged) {
            // One limit alone leaves the record's limits as they are.
            if (desc.min && desc.max) var->set_range(desc.min, desc.max);
            if (desc.soft_min && desc.soft_max) {
                var->soft_min = desc.soft_min;
                var->soft_max = desc.soft_max;
            }
        }
        return var;
    }

    auto var = std::make_shared<var_class_t>(desc.name, desc.default_value);
    if constexpr (ranged) {
        var->set_range(desc.min, desc.max);
        var->soft_min = desc.soft_min;
        var->soft_max = desc.soft_max;
    }
    return var;
}

// Wires a var into the operator: value slots bound to it (also handed back through the optional
// out pointers), an auto serializer keyed by to_serial_key of its name, and a camel-case script
// name. A var named "Blur Size" is stored under "blur-size" and scripted as "blurSize".
template <typename T>
void op_base_t::finish_var(const var_desc_t<T>& desc, const std::shared_ptr<typename op_var_class<T>::type>& var) {
    const slot_desc_t slot_desc(var->name, var->type, true, true, var);
    if (desc.make_input_slot) {
        auto slot = add_value_input_slot(slot_desc);
        input_bindings.push_back({slot, var});
        if (desc.input_slot) *desc.input_slot = slot;
    }
    if (desc.make_output_slot) {
        auto slot = add_value_output_slot(slot_desc);
        output_bindings.push_back({slot, var});
        if (desc.output_slot) *desc.output_slot = slot;
    }
    if (desc.auto_serialize) {
        const std::string key = to_serial_key(var->name);
        auto_serializers.push_back(std::make_unique<auto_serialize_impl_t<T>>(key, var, desc.default_value));
        // Through set_value, so a stored value passes the var's limits and one of another type is ignored.
        if (auto stored = auto_serializer_values.find(key); stored != auto_serializer_values.end()) {
            var->set_value(stored->second);
        }
    }
    // A later var with the same camel-case name replaces the earlier one in script_names.
    if (desc.script_name) script_names[to_camel_case(var->name)] = var;
}

// visible and enabled are applied on every call, also to a var that was found, before slots and
// serialization are set up.
template <typename T>
std::shared_ptr<typename op_var_class<T>::type> op_base_t::add_var(const var_desc_t<T>& desc) {
    auto var = find_or_make_var(desc);
    var->visible = desc.visible;
    var->enabled = desc.enabled;
    finish_var(desc, var);
    return var;
}

// Works like add_var, except that the range becomes the lowest to highest item value, over the
// description's min and max: items 2, 0 and 5 give the range 0 to 5. With no items, the
// description's limits stand.
std::shared_ptr<op_var_int_t> op_base_t::add_enum_var(const var_desc_t<int32_t>& desc) {
    auto var = find_or_make_var(desc);
    var->visible = desc.visible;
    var->enabled = desc.enabled;
    if (!desc.items.empty()) {
        auto [lowest, highest] =
            std::minmax_element(desc.items.begin(), desc.items.end(),
                                [](const enum_item& a, const enum_item& b) { return a.value < b.value; });
        var->set_range(lowest->value, highest->value);
    }
    finish_var(desc, var);
    return var;
}

// clang-format off
template std::shared_ptr<op_var_bool_t> op_base_t::add_var<bool>(const var_desc_t<bool>&);
// add_var is defined in this file, so these explicit instantiations are the only setting types
// other files can link against.
template std::shared_ptr<op_var_int_t> op_base_t::add_var<int32_t>(const var_desc_t<int32_t>&);
template std::shared_ptr<op_var_int2_t> op_base_t::add_var<int2_t<int>>(const var_desc_t<int2_t<int>>&);
template std::shared_ptr<op_var_int3_t> op_base_t::add_var<int3_t<int>>(const var_desc_t<int3_t<int>>&);
template std::shared_ptr<op_var_int4_t> op_base_t::add_var<int4_t<int>>(const var_desc_t<int4_t<int>>&);
template std::shared_ptr<op_var_float_t> op_base_t::add_var<float>(const var_desc_t<float>&);
template std::shared_ptr<op_var_float2_t> op_base_t::add_var<float2>(const var_desc_t<float2>&);
template std::shared_ptr<op_var_float3_t> op_base_t::add_var<float3>(const var_desc_t<float3>&);
template std::shared_ptr<op_var_float4_t> op_base_t::add_var<float4>(const var_desc_t<float4>&);
template std::shared_ptr<op_var_color_t> op_base_t::add_var<color>(const var_desc_t<color>&);
// clang-format on
