/*
 * Fills a shader stage's data from a reflection interface in one pass. apply_reflection reads the
 * description and calls apply_bindings to sort bound resources into constant buffer slots,
 * samplers and resources. It then walks each constant buffer, turning it into a bound constant
 * buffer whose used variables become entries, with a GPU buffer allocated through the factory. The
 * bindings must be read first, because the constant buffer slots they yield are needed to place
 * each buffer. The remaining functions build names, set view-size system variables, bind op vars
 * across a program's stages and map reflected types to var types.
 */
#include "shader/shader_stage_data.h"

#include "core/logger.h"
#include "core/utils.h"

#include <algorithm>

namespace {

// Shader input types (D3D_SHADER_INPUT_TYPE) and variable classes and types as numbers: the host
// build has no Direct3D headers.
enum : uint32_t {
    input_cbuffer = 0,
    input_tbuffer = 1,
    input_texture = 2,
    input_sampler = 3,
    input_uav_append_structured = 9,
    input_uav_feedback_last = 11,
};
enum : uint32_t { class_scalar = 0, class_vector = 1, class_matrix_columns = 3, class_struct = 5 };
enum : uint32_t { type_bool = 1, type_int = 2, type_float = 3, type_uint = 19 };
enum : uint32_t { cbuffer_type_cbuffer = 0, cbuffer_type_bind_info = 3 };
// Bit in a variable's flags that marks it as used by the shader; variables without it get no
// entry.
constexpr uint32_t variable_used = 2;

using cbuffer_slots_t = std::unordered_map<std::string, int>;

// Resource types kept in stage.resources: the texture type plus types 4 through 8, 10 and 11;
// apply_bindings handles or skips every other type.
bool stores_resource(uint32_t type) {
    return type == input_texture || (type >= 4 && type <= 8) || type == 10 || type == 11;
}

void add_resource(shader_stage_data_t& stage, const D3D11_SHADER_INPUT_BIND_DESC& desc) {
    const uint32_t type = static_cast<uint32_t>(desc.Type);
    bound_resource_t resource;
    resource.type = static_cast<int32_t>(type);
    resource.binding = {desc.Name, static_cast<int32_t>(type), static_cast<int32_t>(desc.BindPoint), desc.uFlags};
    resource.name = desc.Name;
    resource.display_name = type == input_texture ? desc.Name : "";
    resource.valid = true;
    // A later binding at the same slot replaces the earlier one, whatever its type.
    stage.resources[static_cast<int>(desc.BindPoint)] = resource;
}

void add_sampler(shader_stage_data_t& stage, const D3D11_SHADER_INPUT_BIND_DESC& desc, const stage_gpu_factory_t& gpu) {
    // Bind points 16 and up are dropped with a warning before anything is pushed, so sampler_decls
    // and samplers stay the same length and in step.
    if (desc.BindPoint >= static_cast<UINT>(shader_sampler_slot_count)) {
        LOG_WRN("Sampler {} at slot {} is past the last sampler slot", desc.Name, desc.BindPoint);
        return;
    }
    const int bind_point = static_cast<int>(desc.BindPoint);
    stage.sampler_decls.push_back({desc.Name, static_cast<int32_t>(desc.Type), bind_point, desc.uFlags});
    stage.samplers.push_back(gpu.sampler_for_name ? gpu.sampler_for_name(desc.Name) : nullptr);
    stage.sampler_start = stage.sampler_start == -1 ? bind_point : std::min(stage.sampler_start, bind_point);
}

void build_sampler_slots(shader_stage_data_t& stage) {
    stage.sampler_slots.clear();
    if (stage.sampler_start < 0) return;
    for (std::size_t i = 0; i < stage.sampler_decls.size(); ++i) {
        // Example: samplers declared at slots 5 and 3 give sampler_start 3 and slots [state at 3,
        // null, state at 5]; the vector grows to the highest offset plus one and gaps stay null.
        const auto at = static_cast<std::size_t>(stage.sampler_decls[i].bind_point - stage.sampler_start);
        if (stage.sampler_slots.size() <= at) stage.sampler_slots.resize(at + 1, nullptr);
        stage.sampler_slots[at] = stage.samplers[i];
    }
}

void apply_bindings(reflection_interface_t& reflection, const D3D11_SHADER_DESC& desc, shader_stage_data_t& stage,
                    cbuffer_slots_t& cbuffer_slots, const stage_gpu_factory_t& gpu) {
    // Sampler lists are rebuilt on each pass, while resources are only overwritten slot by slot.
    stage.sampler_decls.clear();
    stage.samplers.clear();
    stage.sampler_start = -1;
    for (uint32_t i = 0; i < desc.BoundResources; ++i) {
        D3D11_SHADER_INPUT_BIND_DESC binding{};
        if (reflection.get_resource_binding_desc(i, binding) != S_OK) continue;
        const uint32_t type = static_cast<uint32_t>(binding.Type);
        if (type == input_cbuffer) {
            // Constant buffers are only remembered here, by name, so apply_cbuffer can find their
            // slot; a repeated name keeps the last bind point.
            cbuffer_slots[binding.Name] = static_cast<int>(binding.BindPoint);
        } else if (type == input_sampler) {
            add_sampler(stage, binding, gpu);
        } else if (stores_resource(type)) {
            add_resource(stage, binding);
        } else if (type != input_uav_append_structured) {
            LOG_DBG("Unsupported bound resource {} in {}:{}", type, stage.file.full_path, stage.entry_point);
        }
    }
    build_sampler_slots(stage);
}

// Null for a variable that gets no entry (unused, structure, unsupported shape, padding).
std::shared_ptr<bound_cb_entry_t> make_entry(reflection_interface_t& reflection) {
    D3D11_SHADER_VARIABLE_DESC variable{};
    // The description and type are read for whichever variable select_variable left current, so
    // the caller must select before calling.
    if (reflection.get_variable_desc(variable) != S_OK || (variable.uFlags & variable_used) == 0) return nullptr;
    D3D11_SHADER_TYPE_DESC type{};
    if (reflection.get_variable_type_desc(type) != S_OK || static_cast<uint32_t>(type.Class) == class_struct) {
        return nullptr;
    }
    const std::string name = variable.Name ? variable.Name : "";
    op_var_type_t var_type = shader_variable_var_type(type);
    if (var_type == op_var_type_none) {
        LOG_INF("Skipping unsupported variable: {}", name);
        return nullptr;
    }
    if (name.starts_with("_pad")) {
        LOG_INF("Skipping padding: {}", name);
        return nullptr;
    }
    // Example: a float4 named baseColor becomes a color entry; the match is a plain substring
    // test, so a float4 named scroll matches too.
    if (var_type == op_var_type_float4 &&
        (name.find("col") != std::string::npos || name.find("Col") != std::string::npos)) {
        LOG_INF("Converting float4 to color for {}", name);
        var_type = op_var_type_color;
    }
    auto entry = std::make_shared<bound_cb_entry_t>();
    entry->name = name;
    entry->var_name = name;
    entry->offset = static_cast<int>(variable.StartOffset);
    entry->size = static_cast<int>(variable.Size);
    entry->type = var_type;
    entry->default_value = make_default_var_value(var_type);
    // Arrays keep a raw byte copy sized to the whole variable, with element_count taken from the
    // type.
    if (type.Elements != 0) {
        entry->element_count = static_cast<int>(type.Elements);
        entry->is_raw = true;
        entry->raw.resize(variable.Size);
    }
    return entry;
}

// False when the pass must end here.
bool apply_cbuffer(reflection_interface_t& reflection, const D3D11_SHADER_BUFFER_DESC& desc, int kind,
                   const cbuffer_slots_t& cbuffer_slots, shader_stage_data_t& stage, const stage_gpu_factory_t& gpu) {
    const std::string name = desc.Name ? desc.Name : "";
    const auto slot = cbuffer_slots.find(name);
    // A constant buffer whose name never appeared among the bindings stops the whole reflection
    // pass.
    if (slot == cbuffer_slots.end()) {
        LOG_INF("Unable to map constant buffer to slot: {}", name);
        return false;
    }
    auto cbuffer = std::make_unique<bound_cbuffer_t>();
    cbuffer->name = name;
    cbuffer->slot = slot->second;
    cbuffer->stage_mask = kind;
    cbuffer->size = static_cast<int>(desc.Size);
    for (uint32_t v = 0; v < desc.Variables; ++v) {
        reflection.select_variable(v);
        if (auto entry = make_entry(reflection)) cbuffer->variables.push_back(std::move(entry));
    }
    // A buffer with no usable variables is left out of the stage and gets no GPU buffer, but the
    // pass continues.
    if (cbuffer->variables.empty()) return true;

    // Without a factory function, a default-built expected holds a null pointer, which the check
    // below treats as an allocation failure.
    auto buffer = gpu.create_constant_buffer ? gpu.create_constant_buffer(cbuffer->size)
                                             : std::expected<std::shared_ptr<constant_buffer_t>, std::string>();
    if (!buffer || !*buffer) {
        LOG_INF("Unable to allocate constant buffer for: {}", name);
        return false;
    }
    cbuffer->buffer = std::move(*buffer);
    stage.cbuffers.push_back(std::move(cbuffer));
    // Keeps the stage's buffers ordered by slot after each insertion; buffers with equal slots
    // keep the order in which they were added.
    std::stable_sort(stage.cbuffers.begin(), stage.cbuffers.end(),
                     [](const auto& a, const auto& b) { return a->slot < b->slot; });
    return true;
}

}  // namespace

std::string shader_stage_data_t::get_display_name() const {
    return file.name + "." + file.extension + ":" + entry_point;
}

std::string shader_stage_data_t::get_build_name() const {
    return file.name + ":" + entry_point;
}

void shader_stage_data_t::set_view_size_vars(int slot, const float4& size) {
    set_system_var_slot(system_vars, shader_srv_var_id(slot), op_var_value_t(size));
    set_system_var_slot(system_vars, shader_srv_rcp_var_id(slot), op_var_value_t(shader_reciprocal_size(size)));
}

program_var_map_t bind_program_stage_vars(const std::vector<shader_stage_data_t*>& stages,
                                          const program_var_map_t& previous, const group_var_map_t& group_vars) {
    // known lets each stage reuse vars found before it, while bound holds only what these stages
    // produced, so a key present only in previous is not returned.
    program_var_map_t known = previous;
    program_var_map_t bound;
    for (shader_stage_data_t* stage : stages) {
        program_var_map_t stage_vars =
            bind_cbuffer_vars(stage->cbuffers, stage->system_vars, stage->get_display_name(), known, group_vars);
        for (auto& [key, var] : stage_vars) {
            known[key] = var;
            bound[key] = std::move(var);
        }
    }
    return bound;
}

op_var_type_t shader_variable_var_type(const D3D11_SHADER_TYPE_DESC& type) {
    const uint32_t cls = static_cast<uint32_t>(type.Class);
    const uint32_t base = static_cast<uint32_t>(type.Type);
    const bool is_int = base == type_int || base == type_uint;
    // Scalars map by base type, with int and uint both becoming int; a scalar of any other base
    // type falls through to none.
    if (cls == class_scalar) {
        if (base == type_bool) return op_var_type_bool;
        if (is_int) return op_var_type_int;
        if (base == type_float) return op_var_type_float;
    } else if (cls == class_vector && type.Columns >= 2 && type.Columns <= 4) {
        // Vector types are picked by offset from the two-component type: a float vector with 3
        // columns gives the enumerator one past float2.
        if (is_int) return static_cast<op_var_type_t>(op_var_type_int2 + type.Columns - 2);
        if (base == type_float) return static_cast<op_var_type_t>(op_var_type_float2 + type.Columns - 2);
    } else if (cls == class_matrix_columns) {
        if (type.Rows == 3 && type.Columns == 3) return op_var_type_float3x3;
        if (type.Rows == 4 && type.Columns == 4) return op_var_type_float4x4;
    }
    return op_var_type_none;
}

bool apply_reflection(reflection_interface_t& reflection, shader_stage_data_t& stage, int kind,
                      thread_group_size_t* thread_group_size, const stage_gpu_factory_t& gpu) {
    D3D11_SHADER_DESC desc{};
    // Both loops below then run zero times, so the pass succeeds having only cleared samplers and
    // constant buffers.
    reflection.get_desc(desc);  // a record without description answers zero counts
    // Only kind 8 with a non-null output pointer receives a size; otherwise *thread_group_size is
    // left untouched.
    if (kind == 8 && thread_group_size) *thread_group_size = reflection.get_thread_group_size();

    cbuffer_slots_t cbuffer_slots;
    apply_bindings(reflection, desc, stage, cbuffer_slots, gpu);

    // Cleared after the bindings are read and before the loop, so each pass rebuilds the list from
    // the reflection.
    stage.cbuffers.clear();
    for (uint32_t i = 0; i < desc.ConstantBuffers; ++i) {
        reflection.select_constant_buffer(i);
        D3D11_SHADER_BUFFER_DESC buffer{};
        if (reflection.get_constant_buffer_desc(buffer) != S_OK) continue;
        const uint32_t type = static_cast<uint32_t>(buffer.Type);
        // Bind-info buffers carry structure sizes and are stored by name; buffer types other than
        // these two are ignored.
        if (type == cbuffer_type_bind_info) {
            stage.struct_sizes[buffer.Name ? buffer.Name : ""] = static_cast<int>(buffer.Size);
        } else if (type == cbuffer_type_cbuffer) {
            if (!apply_cbuffer(reflection, buffer, kind, cbuffer_slots, stage, gpu)) return false;
        }
    }
    return true;
}
