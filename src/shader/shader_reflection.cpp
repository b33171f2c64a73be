/*
 * Answers Direct3D 11 style reflection queries from a deserialized shader reflection record held
 * by the shader cache. Each query re-reads the record through the stored pointer to its owning
 * shared pointer. It copies plain numbers into the caller's description and hands out strings as
 * pointers into the record. Constant buffers and variables are walked in two steps:
 * select_constant_buffer and select_variable store the current record, and the buffer, variable
 * and type queries read whichever was selected last. A caller therefore selects a buffer, then
 * each of its variables, before asking, while held_count clamps stored counts so index loops stay
 * inside the lists.
 */
#include "shader/shader_reflection.h"

#include "core/logger.h"

#include <algorithm>
#include <cstring>

namespace {

// Bounds-checked lookup shared by every indexed query: an index at or past the end yields null
// instead of touching the vector, and callers turn that null into E_FAIL or an ignored selection.
template <typename T>
const T* record_at(const std::vector<std::unique_ptr<T>>& records, uint32_t index) {
    return index < records.size() ? records[index].get() : nullptr;
}

// A stored count never reaches past the records that are really there.
uint32_t held_count(uint32_t stored, std::size_t held, const char* what) {
    // Example: a description claiming 5 input parameters while the record holds 3 logs a warning
    // and reports 3, so a loop from 0 to the count never asks for an index that record_at would
    // refuse.
    if (stored > held) {
        LOG_WRN("Shader reflection lists {} {} but holds {}", stored, what, held);
        return static_cast<uint32_t>(held);
    }
    return stored;
}

// A null record, such as one past the end of its list, fails without writing any member; on
// success SemanticName points into the record and is valid only while the record is.
HRESULT fill_parameter(const serial::SignatureParameterDescT* record, D3D11_SIGNATURE_PARAMETER_DESC& desc) {
    if (!record) return E_FAIL;
    desc.SemanticName = record->semantic_name.c_str();
    desc.SemanticIndex = record->semantic_index;
    desc.Register = record->register_;
    desc.SystemValueType = static_cast<D3D_NAME>(record->system_value_type);
    desc.ComponentType = static_cast<D3D_REGISTER_COMPONENT_TYPE>(record->component_type);
    desc.Mask = record->mask;
    desc.ReadWriteMask = record->read_write_mask;
    desc.Stream = record->stream;
    desc.MinPrecision = static_cast<D3D_MIN_PRECISION>(record->min_precision);
    return S_OK;
}

// Copies every stored number unchanged, with enumerations cast from their serialized integers;
// get_desc clamps the four list counts copied here afterwards.
void fill_counters(const serial::ShaderDescT& d, D3D11_SHADER_DESC& desc) {
    desc.Version = d.version;
    desc.Creator = d.creator.c_str();
    desc.Flags = d.flags;
    desc.ConstantBuffers = d.constant_buffers;
    desc.BoundResources = d.bound_resources;
    desc.InputParameters = d.input_parameters;
    desc.OutputParameters = d.output_parameters;
    desc.InstructionCount = d.instruction_count;
    desc.TempRegisterCount = d.temp_register_count;
    desc.TempArrayCount = d.temp_array_count;
    desc.DefCount = d.def_count;
    desc.DclCount = d.dcl_count;
    desc.TextureNormalInstructions = d.texture_normal_instructions;
    desc.TextureLoadInstructions = d.texture_load_instructions;
    desc.TextureCompInstructions = d.texture_comp_instructions;
    desc.TextureBiasInstructions = d.texture_bias_instructions;
    desc.TextureGradientInstructions = d.texture_gradient_instructions;
    desc.FloatInstructionCount = d.float_instruction_count;
    desc.IntInstructionCount = d.int_instruction_count;
    desc.UintInstructionCount = d.uint_instruction_count;
    desc.StaticFlowControlCount = d.static_flow_control_count;
    desc.DynamicFlowControlCount = d.dynamic_flow_control_count;
    desc.MacroInstructionCount = d.macro_instruction_count;
    desc.ArrayInstructionCount = d.array_instruction_count;
    desc.CutInstructionCount = d.cut_instruction_count;
    desc.EmitInstructionCount = d.emit_instruction_count;
    desc.GSOutputTopology = static_cast<D3D_PRIMITIVE_TOPOLOGY>(d.gs_output_topology);
    desc.GSMaxOutputVertexCount = d.gs_max_output_vertex_count;
    desc.InputPrimitive = static_cast<D3D_PRIMITIVE>(d.input_primitive);
    desc.PatchConstantParameters = d.patch_constant_parameters;
    desc.cGSInstanceCount = d.gs_instance_count;
    desc.cControlPoints = d.control_points;
    desc.HSOutputPrimitive = static_cast<D3D_TESSELLATOR_OUTPUT_PRIMITIVE>(d.hs_output_primitive);
    desc.HSPartitioning = static_cast<D3D_TESSELLATOR_PARTITIONING>(d.hs_partitioning);
    desc.TessellatorDomain = static_cast<D3D_TESSELLATOR_DOMAIN>(d.tessellator_domain);
    desc.cBarrierInstructions = d.barrier_instructions;
    desc.cInterlockedInstructions = d.interlocked_instructions;
    desc.cTextureStoreInstructions = d.texture_store_instructions;
}

}  // namespace

// Keeps the address of the caller's shared pointer, so no reference is added and each later call
// sees whatever record that pointer holds at the time.
cached_reflection_t::cached_reflection_t(const std::shared_ptr<serial::ShaderReflectionT>& reflection)
    : reflection_(&reflection) {}

HRESULT cached_reflection_t::get_desc(D3D11_SHADER_DESC& desc) {
    const serial::ShaderReflectionT* reflection = reflection_->get();
    // With no record or no description the whole structure is zeroed, so a caller that ignores the
    // return value still loops over zero buffers, resources and parameters.
    if (!reflection || !reflection->desc) {
        std::memset(&desc, 0, sizeof desc);
        return E_FAIL;
    }
    fill_counters(*reflection->desc, desc);
    // Each list count is reduced to the number of records actually present; the other counters are
    // reported as stored.
    desc.ConstantBuffers = held_count(desc.ConstantBuffers, reflection->constant_buffers.size(), "constant buffers");
    desc.BoundResources = held_count(desc.BoundResources, reflection->bound_resources.size(), "bound resources");
    desc.InputParameters = held_count(desc.InputParameters, reflection->input_parameters.size(), "input parameters");
    desc.OutputParameters =
        held_count(desc.OutputParameters, reflection->output_parameters.size(), "output parameters");
    return S_OK;
}

HRESULT cached_reflection_t::get_input_parameter_desc(uint32_t index, D3D11_SIGNATURE_PARAMETER_DESC& desc) {
    const serial::ShaderReflectionT* reflection = reflection_->get();
    // Input and output parameters are fetched the same way; an index outside the held list fails
    // through the null that record_at returns.
    return reflection ? fill_parameter(record_at(reflection->input_parameters, index), desc) : E_FAIL;
}

HRESULT cached_reflection_t::get_output_parameter_desc(uint32_t index, D3D11_SIGNATURE_PARAMETER_DESC& desc) {
    const serial::ShaderReflectionT* reflection = reflection_->get();
    return reflection ? fill_parameter(record_at(reflection->output_parameters, index), desc) : E_FAIL;
}

HRESULT cached_reflection_t::get_resource_binding_desc(uint32_t index, D3D11_SHADER_INPUT_BIND_DESC& desc) {
    const serial::ShaderReflectionT* reflection = reflection_->get();
    // A missing record, or an index past the bound resources, fails before any member of desc is
    // written, so the caller's structure keeps its earlier contents.
    const serial::ShaderInputBindDescT* record = reflection ? record_at(reflection->bound_resources, index) : nullptr;
    if (!record) return E_FAIL;
    desc.Name = record->name.c_str();
    desc.Type = static_cast<D3D_SHADER_INPUT_TYPE>(record->type);
    desc.BindPoint = record->bind_point;
    desc.BindCount = record->bind_count;
    desc.uFlags = record->flags;
    desc.ReturnType = static_cast<D3D_RESOURCE_RETURN_TYPE>(record->return_type);
    desc.Dimension = static_cast<D3D_SRV_DIMENSION>(record->dimension);
    desc.NumSamples = record->num_samples;
    return S_OK;
}

void cached_reflection_t::select_constant_buffer(uint32_t index) {
    const serial::ShaderReflectionT* reflection = reflection_->get();
    if (!reflection) return;
    // An out-of-range index leaves the previous selection in place instead of clearing it, which
    // is why the counts must be clamped.
    if (const serial::ConstantBufferT* cbuffer = record_at(reflection->constant_buffers, index)) {
        current_cbuffer_ = cbuffer;
    }
}

HRESULT cached_reflection_t::get_constant_buffer_desc(D3D11_SHADER_BUFFER_DESC& desc) {
    if (!current_cbuffer_ || !current_cbuffer_->desc) return E_FAIL;
    const serial::ShaderBufferDescT& record = *current_cbuffer_->desc;
    desc.Name = record.name.c_str();
    desc.Type = static_cast<D3D_CBUFFER_TYPE>(record.type);
    // The variable count is clamped to the variables the selected buffer holds, the same way
    // get_desc clamps its lists.
    desc.Variables = held_count(record.variables, current_cbuffer_->variables.size(), "variables");
    desc.Size = record.size;
    desc.uFlags = record.flags;
    return S_OK;
}

void cached_reflection_t::select_variable(uint32_t index) {
    if (!current_cbuffer_) return;
    // Needs a selected constant buffer first; the index is relative to that buffer, and an
    // out-of-range index keeps the previously selected variable.
    if (const serial::ShaderVariableT* variable = record_at(current_cbuffer_->variables, index)) {
        current_variable_ = variable;
    }
}

HRESULT cached_reflection_t::get_variable_desc(D3D11_SHADER_VARIABLE_DESC& desc) {
    if (!current_variable_ || !current_variable_->desc) return E_FAIL;
    const serial::ShaderVariableDescT& record = *current_variable_->desc;
    desc.Name = record.name.c_str();
    desc.StartOffset = record.start_offset;
    desc.Size = record.size;
    desc.uFlags = record.flags;
    // The record carries no default value, so this member is set to null on every call.
    desc.DefaultValue = nullptr;
    desc.StartTexture = record.start_texture;
    desc.TextureSize = record.texture_size;
    desc.StartSampler = record.start_sampler;
    desc.SamplerSize = record.sampler_size;
    return S_OK;
}

HRESULT cached_reflection_t::get_variable_type_desc(D3D11_SHADER_TYPE_DESC& desc) {
    // Reads the type of the variable picked by select_variable; fails when nothing is selected or
    // the record has no type.
    if (!current_variable_ || !current_variable_->type) return E_FAIL;
    const serial::ShaderTypeDescT& record = *current_variable_->type;
    desc.Class = static_cast<D3D_SHADER_VARIABLE_CLASS>(record.class_);
    desc.Type = static_cast<D3D_SHADER_VARIABLE_TYPE>(record.type);
    desc.Rows = record.rows;
    desc.Columns = record.columns;
    desc.Elements = record.elements;
    desc.Members = record.members;
    desc.Offset = record.offset;
    desc.Name = record.name.c_str();
    return S_OK;
}

thread_group_size_t cached_reflection_t::get_thread_group_size() {
    const serial::ShaderReflectionT* reflection = reflection_->get();
    // Without a record or a stored size, the value-initialized result is 0, 0, 0.
    if (!reflection || !reflection->thread_group_size) return {};
    const serial::ThreadGroupSize& size = *reflection->thread_group_size;
    return {size.x(), size.y(), size.z()};
}
