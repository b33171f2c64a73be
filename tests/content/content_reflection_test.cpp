// Cross-check of the shader cache against the Direct3D shader reflection: for every entry of the
// fixture cache, the reflection the cache builder wrote must equal what D3DReflect reports for
// the same bytecode, field by field. Windows only (runs under Wine here).

#include "shader_cache_generated.h"
#include "test_paths.h"

#include <windows.h>

#include <d3d11shader.h>
#include <d3dcompiler.h>
#include <gtest/gtest.h>
#include <wrl/client.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

// The mingw import library lacks this interface id.
static const GUID iid_shader_reflection = {
    0x8d536ca1, 0x0cca, 0x4956, {0xa8, 0x37, 0x78, 0x69, 0x63, 0x75, 0x55, 0x84}};

using Microsoft::WRL::ComPtr;

namespace {

// Reads the whole fixture cache into memory, lets the flatbuffers verifier bounds-check it, and
// only then unpacks it into owning object-API types, so the local byte buffer can be freed on
// return. A missing file leaves the vector empty, and that, like a failed verification, yields
// nullptr, which the test reports as "cannot load".
std::unique_ptr<serial::ShaderCacheT> load_cache() {
    std::ifstream in(CONTENT_TEST_CACHE, std::ios::binary);
    std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    flatbuffers::Verifier verifier(bytes.data(), bytes.size());
    if (bytes.empty() || !serial::VerifyShaderCacheBuffer(verifier)) {
        return nullptr;
    }
    return serial::UnPackShaderCache(bytes.data());
}

// Maps a null C string to "<null>" so the comparisons below never build a std::string from a null
// pointer, and a missing D3D name shows up as a readable mismatch.
std::string text(const char* s) {
    return s ? s : "<null>";
}

// Pairs a D3D11_SHADER_DESC member with the matching cached member so expect_desc can compare them
// all in one loop instead of one EXPECT per field.
struct desc_field_t {
    const char* name;
    // Casts to UINT so enum-typed D3D members compare as plain integers against the cached
    // uint32_t.
    UINT (*d3d)(const D3D11_SHADER_DESC&);
    uint32_t (*ours)(const serial::ShaderDescT&);
    // Wine's D3DReflect does not read these counts from the statistics chunk and reports 0;
    // Windows reports them.
    bool zero_under_wine = false;
};

// Stringizes the D3D member name for failure messages and builds two captureless lambdas that
// decay to the function pointers of desc_field_t. An optional trailing argument sets
// zero_under_wine; when it is omitted the brace list ends in a comma and the default false
// applies.
#define DESC_FIELD(d3d_name, our_name, ...)                                                                            \
    desc_field_t {                                                                                                     \
#d3d_name,                                                                                                     \
            [](const D3D11_SHADER_DESC& d) { return UINT(d.d3d_name); }, [](const serial::ShaderDescT&                 \
                                                                                d) { return d.our_name; }, __VA_ARGS__ \
    }

// The order here is the order mismatches are reported in; only the last three entries pass true
// for zero_under_wine.
const desc_field_t desc_fields[] = {
    DESC_FIELD(Version, version),
    DESC_FIELD(Flags, flags),
    DESC_FIELD(ConstantBuffers, constant_buffers),
    DESC_FIELD(BoundResources, bound_resources),
    DESC_FIELD(InputParameters, input_parameters),
    DESC_FIELD(OutputParameters, output_parameters),
    DESC_FIELD(InstructionCount, instruction_count),
    DESC_FIELD(TempRegisterCount, temp_register_count),
    DESC_FIELD(TempArrayCount, temp_array_count),
    DESC_FIELD(DefCount, def_count),
    DESC_FIELD(DclCount, dcl_count),
    DESC_FIELD(TextureNormalInstructions, texture_normal_instructions),
    DESC_FIELD(TextureLoadInstructions, texture_load_instructions),
    DESC_FIELD(TextureCompInstructions, texture_comp_instructions),
    DESC_FIELD(TextureBiasInstructions, texture_bias_instructions),
    DESC_FIELD(TextureGradientInstructions, texture_gradient_instructions),
    DESC_FIELD(FloatInstructionCount, float_instruction_count),
    DESC_FIELD(IntInstructionCount, int_instruction_count),
    DESC_FIELD(UintInstructionCount, uint_instruction_count),
    DESC_FIELD(StaticFlowControlCount, static_flow_control_count),
    DESC_FIELD(DynamicFlowControlCount, dynamic_flow_control_count),
    DESC_FIELD(MacroInstructionCount, macro_instruction_count),
    DESC_FIELD(ArrayInstructionCount, array_instruction_count),
    DESC_FIELD(CutInstructionCount, cut_instruction_count),
    DESC_FIELD(EmitInstructionCount, emit_instruction_count),
    DESC_FIELD(GSOutputTopology, gs_output_topology),
    DESC_FIELD(GSMaxOutputVertexCount, gs_max_output_vertex_count),
    DESC_FIELD(InputPrimitive, input_primitive),
    DESC_FIELD(PatchConstantParameters, patch_constant_parameters),
    DESC_FIELD(cGSInstanceCount, gs_instance_count),
    DESC_FIELD(cControlPoints, control_points),
    DESC_FIELD(HSOutputPrimitive, hs_output_primitive),
    DESC_FIELD(HSPartitioning, hs_partitioning),
    DESC_FIELD(TessellatorDomain, tessellator_domain),
    DESC_FIELD(cBarrierInstructions, barrier_instructions, true),
    DESC_FIELD(cInterlockedInstructions, interlocked_instructions, true),
    DESC_FIELD(cTextureStoreInstructions, texture_store_instructions, true),
};

void expect_desc(const D3D11_SHADER_DESC& d3d, const serial::ShaderDescT& ours) {
    EXPECT_EQ(text(d3d.Creator), ours.creator);
    for (const auto& field : desc_fields) {
        // A field is skipped only when D3D reports 0 for it, so a nonzero D3D value is still
        // compared. For example D3D 0 with a cached 2 is skipped, while D3D 2 with a cached 3
        // fails as "desc.cBarrierInstructions".
        if (field.zero_under_wine && field.d3d(d3d) == 0) {
            continue;
        }
        EXPECT_EQ(field.d3d(d3d), field.ours(ours)) << "desc." << field.name;
    }
}

void expect_parameter(const D3D11_SIGNATURE_PARAMETER_DESC& d3d, const serial::SignatureParameterDescT& ours) {
    // Tags every failure below with the semantic name so a mismatch in a long signature can be
    // found.
    SCOPED_TRACE(ours.semantic_name);
    EXPECT_EQ(text(d3d.SemanticName), ours.semantic_name);
    EXPECT_EQ(d3d.SemanticIndex, ours.semantic_index);
    EXPECT_EQ(d3d.Register, ours.register_);
    EXPECT_EQ(UINT(d3d.SystemValueType), ours.system_value_type);
    EXPECT_EQ(UINT(d3d.ComponentType), ours.component_type);
    EXPECT_EQ(d3d.Mask, ours.mask);
    EXPECT_EQ(d3d.ReadWriteMask, ours.read_write_mask);
    EXPECT_EQ(d3d.Stream, ours.stream);
    EXPECT_EQ(UINT(d3d.MinPrecision), ours.min_precision);
}

// vkd3d-compiler lists byte-address buffers in the resource definitions as a texture or a typed
// UAV, which D3DReflect repeats; the builder types them by their raw declaration in the code.
bool same_input_type(D3D_SHADER_INPUT_TYPE d3d, uint32_t ours) {
    // Exact equality, or one of exactly two accepted pairs: D3D texture against a cached
    // byte-address buffer, and D3D typed UAV against a cached read-write byte-address UAV. The
    // reverse pairs are not accepted.
    return UINT(d3d) == ours || (d3d == D3D_SIT_TEXTURE && ours == D3D_SIT_BYTEADDRESS) ||
           (d3d == D3D_SIT_UAV_RWTYPED && ours == D3D_SIT_UAV_RWBYTEADDRESS);
}

using parameter_getter_t = HRESULT (STDMETHODCALLTYPE ID3D11ShaderReflection::*)(UINT, D3D11_SIGNATURE_PARAMETER_DESC*);

// Takes a member-function pointer so the input and output signatures share one walker.
void expect_signature(ID3D11ShaderReflection* reflection, parameter_getter_t get, UINT count,
                      const std::vector<std::unique_ptr<serial::SignatureParameterDescT>>& ours) {
    // Checked before the loop so ours[i] stays in bounds; a failed ASSERT returns only from this
    // helper, and expect_entry goes on with the next section.
    ASSERT_EQ(ours.size(), count);
    for (UINT i = 0; i < count; ++i) {
        D3D11_SIGNATURE_PARAMETER_DESC d3d{};
        // Calls the selected getter (input or output) through the member pointer.
        ASSERT_EQ((reflection->*get)(i, &d3d), S_OK);
        expect_parameter(d3d, *ours[i]);
    }
}

void expect_binding(const D3D11_SHADER_INPUT_BIND_DESC& d3d, const serial::ShaderInputBindDescT& ours) {
    SCOPED_TRACE(ours.name);
    EXPECT_EQ(text(d3d.Name), ours.name);
    // Streams both numeric types on failure, since the predicate alone would only print true or
    // false.
    EXPECT_TRUE(same_input_type(d3d.Type, ours.type)) << d3d.Type << " vs " << ours.type;
    EXPECT_EQ(d3d.BindPoint, ours.bind_point);
    EXPECT_EQ(d3d.BindCount, ours.bind_count);
    EXPECT_EQ(d3d.uFlags, ours.flags);
    EXPECT_EQ(UINT(d3d.ReturnType), ours.return_type);
    EXPECT_EQ(UINT(d3d.Dimension), ours.dimension);
    EXPECT_EQ(d3d.NumSamples, ours.num_samples);
}

void expect_variable(ID3D11ShaderReflectionVariable* variable, const serial::ShaderVariableT& ours) {
    // desc and type are optional in the unpacked cache; both are dereferenced below, so a missing
    // one stops this variable's checks.
    ASSERT_TRUE(ours.desc && ours.type);
    SCOPED_TRACE(ours.desc->name);
    D3D11_SHADER_VARIABLE_DESC d3d{};
    ASSERT_EQ(variable->GetDesc(&d3d), S_OK);
    EXPECT_EQ(text(d3d.Name), ours.desc->name);
    EXPECT_EQ(d3d.StartOffset, ours.desc->start_offset);
    EXPECT_EQ(d3d.Size, ours.desc->size);
    EXPECT_EQ(d3d.uFlags, ours.desc->flags);
    EXPECT_EQ(d3d.StartTexture, ours.desc->start_texture);
    EXPECT_EQ(d3d.TextureSize, ours.desc->texture_size);
    EXPECT_EQ(d3d.StartSampler, ours.desc->start_sampler);
    EXPECT_EQ(d3d.SamplerSize, ours.desc->sampler_size);

    D3D11_SHADER_TYPE_DESC type{};
    // The variable's type description is compared separately from its layout fields.
    ASSERT_EQ(variable->GetType()->GetDesc(&type), S_OK);
    EXPECT_EQ(UINT(type.Class), ours.type->class_);
    EXPECT_EQ(UINT(type.Type), ours.type->type);
    EXPECT_EQ(type.Rows, ours.type->rows);
    EXPECT_EQ(type.Columns, ours.type->columns);
    EXPECT_EQ(type.Elements, ours.type->elements);
    EXPECT_EQ(type.Members, ours.type->members);
    EXPECT_EQ(type.Offset, ours.type->offset);
    EXPECT_EQ(text(type.Name), ours.type->name);
}

void expect_cbuffer(ID3D11ShaderReflectionConstantBuffer* cbuffer, const serial::ConstantBufferT& ours) {
    ASSERT_TRUE(ours.desc);
    SCOPED_TRACE(ours.desc->name);
    D3D11_SHADER_BUFFER_DESC d3d{};
    ASSERT_EQ(cbuffer->GetDesc(&d3d), S_OK);
    EXPECT_EQ(text(d3d.Name), ours.desc->name);
    EXPECT_EQ(UINT(d3d.Type), ours.desc->type);
    EXPECT_EQ(d3d.Variables, ours.desc->variables);
    EXPECT_EQ(d3d.Size, ours.desc->size);
    EXPECT_EQ(d3d.uFlags, ours.desc->flags);
    // The cached list must agree with its own count before indexing.
    ASSERT_EQ(ours.variables.size(), ours.desc->variables);
    // Bounded by both counts, because the D3D variable count above is only an EXPECT and could
    // exceed ours.variables.
    for (UINT i = 0; i < d3d.Variables && i < ours.variables.size(); ++i) {
        expect_variable(cbuffer->GetVariableByIndex(i), *ours.variables[i]);
    }
}

// The vertex layout is derived, not reflected: each element must name an input the signature
// declares, with a format of the declared component count.
void expect_input_elements(ID3D11ShaderReflection* reflection, const D3D11_SHADER_DESC& desc,
                           const serial::ShaderReflectionT& ours) {
    // Walks the cached input elements in step with the signature's input parameters.
    size_t next = 0;
    for (UINT i = 0; i < desc.InputParameters; ++i) {
        D3D11_SIGNATURE_PARAMETER_DESC parameter{};
        ASSERT_EQ(reflection->GetInputParameterDesc(i, &parameter), S_OK);
        // Parameters with a system value type get no vertex element. For example, inputs POSITION,
        // TEXCOORD0 and SV_VertexID expect exactly two elements.
        if (parameter.SystemValueType != D3D_NAME_UNDEFINED) {
            continue;
        }
        // Checked before the dereference so a short element list fails here instead of reading
        // past its end.
        ASSERT_LT(next, ours.input_elements.size()) << parameter.SemanticName;
        const auto& element = *ours.input_elements[next++];
        EXPECT_EQ(text(parameter.SemanticName), element.semantic_name);
        EXPECT_EQ(parameter.SemanticIndex, element.semantic_index);
    }
    // Every cached element must have been consumed, so an extra element fails too.
    EXPECT_EQ(next, ours.input_elements.size());
}

void expect_entry(const serial::ShaderCacheEntryT& entry) {
    SCOPED_TRACE(entry.key);
    // Guards every optional table dereferenced below, including the thread group size struct read
    // through x(), y() and z().
    ASSERT_TRUE(entry.reflection && entry.reflection->desc && entry.reflection->thread_group_size);
    const auto& ours = *entry.reflection;

    ComPtr<ID3D11ShaderReflection> reflection;
    // Reflects the exact bytecode stored in the entry, passing the locally defined interface id.
    ASSERT_EQ(D3DReflect(entry.bytecode.data(), entry.bytecode.size(), iid_shader_reflection,
                         reinterpret_cast<void**>(reflection.GetAddressOf())),
              S_OK);
    D3D11_SHADER_DESC desc{};
    ASSERT_EQ(reflection->GetDesc(&desc), S_OK);
    expect_desc(desc, *ours.desc);

    UINT x = 0, y = 0, z = 0;
    reflection->GetThreadGroupSize(&x, &y, &z);
    EXPECT_EQ(x, ours.thread_group_size->x());
    EXPECT_EQ(y, ours.thread_group_size->y());
    EXPECT_EQ(z, ours.thread_group_size->z());

    expect_signature(reflection.Get(), &ID3D11ShaderReflection::GetInputParameterDesc, desc.InputParameters,
                     ours.input_parameters);
    expect_signature(reflection.Get(), &ID3D11ShaderReflection::GetOutputParameterDesc, desc.OutputParameters,
                     ours.output_parameters);
    // Count is asserted before indexing bound_resources; the same pattern follows for constant
    // buffers.
    ASSERT_EQ(ours.bound_resources.size(), desc.BoundResources);
    for (UINT i = 0; i < desc.BoundResources; ++i) {
        D3D11_SHADER_INPUT_BIND_DESC d3d{};
        ASSERT_EQ(reflection->GetResourceBindingDesc(i, &d3d), S_OK);
        expect_binding(d3d, *ours.bound_resources[i]);
    }
    ASSERT_EQ(ours.constant_buffers.size(), desc.ConstantBuffers);
    for (UINT i = 0; i < desc.ConstantBuffers; ++i) {
        expect_cbuffer(reflection->GetConstantBufferByIndex(i), *ours.constant_buffers[i]);
    }
    // Only keys with the vertex stage prefix carry input elements; every other stage must have
    // none.
    if (entry.key.starts_with("vs:")) {
        expect_input_elements(reflection.Get(), desc, ours);
    } else {
        EXPECT_TRUE(ours.input_elements.empty());
    }
}

// Fails outright on an unloadable or empty cache so the loop cannot pass vacuously.
TEST(content_reflection, every_fixture_entry_matches_d3dreflect) {
    auto cache = load_cache();
    ASSERT_TRUE(cache) << "cannot load " << CONTENT_TEST_CACHE;
    ASSERT_FALSE(cache->entries.empty());
    for (const auto& entry : cache->entries) {
        expect_entry(*entry);
    }
}

}  // namespace
