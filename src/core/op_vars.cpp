/*
 * Holds the untyped part of reading a var record and the factory that turns a stored var type
 * number into a new var of the matching class; the typed classes in the header run the base read
 * before their own.
 */
#include "core/op_vars.h"

#include "core/utils.h"

#include <fmt/format.h>

// The reader is not used here; only the three base keys are read, with visible and enabled
// defaulting to true.
std::expected<void, std::string> op_var_base_t::deserialize(op_var_reader_t&, const serial::value_t& record) {
    // A record without "name" blanks the name: the editor always writes it.
    name = record.get_string("name", "");
    visible = record.get_bool("visible", true);
    enabled = record.get_bool("enabled", true);
    return {};
}

std::expected<std::shared_ptr<op_var_base_t>, std::string> create_op_var(int type, const std::string& name) {
    // Each case makes the fixed class whose var_type equals the case number, so the new var's
    // `type` matches the number asked for.
    switch (type) {
        case op_var_type_bool:
            return std::make_shared<op_var_bool_t>(name);
        case op_var_type_int:
            return std::make_shared<op_var_int_t>(name);
        case op_var_type_int2:
            return std::make_shared<op_var_int2_t>(name);
        case op_var_type_int3:
            return std::make_shared<op_var_int3_t>(name);
        case op_var_type_int4:
            return std::make_shared<op_var_int4_t>(name);
        case op_var_type_float:
            return std::make_shared<op_var_float_t>(name);
        case op_var_type_float2:
            return std::make_shared<op_var_float2_t>(name);
        case op_var_type_float3:
            return std::make_shared<op_var_float3_t>(name);
        case op_var_type_float4:
            return std::make_shared<op_var_float4_t>(name);
        case op_var_type_color:
            return std::make_shared<op_var_color_t>(name);
        case op_var_type_float4x4:
            return std::make_shared<op_var_float4x4_t>(name);
        default:
            // None (0), float3x3 (11) and any unknown number end here; the message carries both
            // the number and its readable name.
            return std::unexpected(fmt::format("Unsupported var type: {} {}", type, var_type_name(type)));
    }
}
