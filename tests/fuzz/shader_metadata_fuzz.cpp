// Fuzz entry point of shader metadata: any text applied to a stage with a variable of every
// kind and a few resources must leave each variable with a value of its own byte size and never
// crash; bad entries are only logged.

#include "core/utils.h"
#include "shader/shader_metadata.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <tuple>
#include <utility>

namespace {

cbuffer_list_t make_cbuffers() {
    auto cbuffer = std::make_unique<bound_cbuffer_t>();
    cbuffer->name = "cb";
    const std::pair<const char*, op_var_type_t> variables[] = {
        {"f", op_var_type_float}, {"i", op_var_type_int},     {"i2", op_var_type_int2},    {"i3", op_var_type_int3},
        {"i4", op_var_type_int4}, {"f2", op_var_type_float2}, {"f3", op_var_type_float3},  {"v4", op_var_type_float4},
        {"b", op_var_type_bool},  {"c", op_var_type_color},   {"m", op_var_type_float4x4},
    };
    for (const auto& [name, type] : variables) {
        auto entry = std::make_shared<bound_cb_entry_t>();
        entry->name = name;
        entry->var_name = name;
        entry->type = type;
        entry->size = op_var_value_size(type);
        entry->default_value = make_default_var_value(type);
        cbuffer->variables.push_back(entry);
    }
    cbuffer_list_t cbuffers;
    cbuffers.push_back(std::move(cbuffer));
    return cbuffers;
}

bound_resource_map_t make_resources() {
    bound_resource_map_t resources;
    for (const auto& [slot, name, type] :
         {std::tuple{0, "g_tex", 2}, std::tuple{3, "g_fft", 2}, std::tuple{1, "g_out", 6}}) {
        bound_resource_t resource;
        resource.type = type;
        resource.name = name;
        resource.valid = true;
        resources[slot] = resource;
    }
    return resources;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    cbuffer_list_t cbuffers = make_cbuffers();
    bound_resource_map_t resources = make_resources();
    apply_shader_metadata_text(std::string_view(reinterpret_cast<const char*>(data), size), "/assets/fuzz.toml",
                               cbuffers, resources);
    for (const auto& entry : cbuffers[0]->variables) {
        if (op_var_value_size(entry->type) != entry->size) __builtin_trap();
    }
    if (resources.size() != 3) __builtin_trap();
    return 0;
}
