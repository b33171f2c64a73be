#pragma once

// Reflection of a cached shader stage, answered from the record the shader cache carries instead
// of from the compiler's live reflection object. The interface mirrors the Direct3D 11 shader
// reflection: the same description structures, the same failure code, constant buffers and
// variables walked by index, so the stage build reads as it would against the live interface.

#include "shader_cache_generated.h"

#include <cstdint>
#include <memory>

#ifdef _WIN32
#include <d3d11shader.h>
#else
// The host build has no Direct3D headers. These carry the same members under the same names so
// that the reflection code and its tests build and run there too; the enumerations are plain
// numbers, which is all the stage build compares them with.
using HRESULT = int32_t;
using UINT = uint32_t;
using BYTE = uint8_t;
using D3D_NAME = UINT;
using D3D_REGISTER_COMPONENT_TYPE = UINT;
using D3D_MIN_PRECISION = UINT;
using D3D_PRIMITIVE_TOPOLOGY = UINT;
using D3D_PRIMITIVE = UINT;
using D3D_TESSELLATOR_OUTPUT_PRIMITIVE = UINT;
using D3D_TESSELLATOR_PARTITIONING = UINT;
using D3D_TESSELLATOR_DOMAIN = UINT;
using D3D_SHADER_VARIABLE_CLASS = UINT;
using D3D_SHADER_VARIABLE_TYPE = UINT;
using D3D_CBUFFER_TYPE = UINT;
using D3D_SHADER_INPUT_TYPE = UINT;
using D3D_RESOURCE_RETURN_TYPE = UINT;
using D3D_SRV_DIMENSION = UINT;

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);

struct D3D11_SHADER_DESC {
    UINT Version;
    const char* Creator;
    UINT Flags;
    UINT ConstantBuffers;
    UINT BoundResources;
    UINT InputParameters;
    UINT OutputParameters;
    UINT InstructionCount;
    UINT TempRegisterCount;
    UINT TempArrayCount;
    UINT DefCount;
    UINT DclCount;
    UINT TextureNormalInstructions;
    UINT TextureLoadInstructions;
    UINT TextureCompInstructions;
    UINT TextureBiasInstructions;
    UINT TextureGradientInstructions;
    UINT FloatInstructionCount;
    UINT IntInstructionCount;
    UINT UintInstructionCount;
    UINT StaticFlowControlCount;
    UINT DynamicFlowControlCount;
    UINT MacroInstructionCount;
    UINT ArrayInstructionCount;
    UINT CutInstructionCount;
    UINT EmitInstructionCount;
    D3D_PRIMITIVE_TOPOLOGY GSOutputTopology;
    UINT GSMaxOutputVertexCount;
    D3D_PRIMITIVE InputPrimitive;
    UINT PatchConstantParameters;
    UINT cGSInstanceCount;
    UINT cControlPoints;
    D3D_TESSELLATOR_OUTPUT_PRIMITIVE HSOutputPrimitive;
    D3D_TESSELLATOR_PARTITIONING HSPartitioning;
    D3D_TESSELLATOR_DOMAIN TessellatorDomain;
    UINT cBarrierInstructions;
    UINT cInterlockedInstructions;
    UINT cTextureStoreInstructions;
};

struct D3D11_SIGNATURE_PARAMETER_DESC {
    const char* SemanticName;
    UINT SemanticIndex;
    UINT Register;
    D3D_NAME SystemValueType;
    D3D_REGISTER_COMPONENT_TYPE ComponentType;
    BYTE Mask;
    BYTE ReadWriteMask;
    UINT Stream;
    D3D_MIN_PRECISION MinPrecision;
};

struct D3D11_SHADER_INPUT_BIND_DESC {
    const char* Name;
    D3D_SHADER_INPUT_TYPE Type;
    UINT BindPoint;
    UINT BindCount;
    UINT uFlags;
    D3D_RESOURCE_RETURN_TYPE ReturnType;
    D3D_SRV_DIMENSION Dimension;
    UINT NumSamples;
};

struct D3D11_SHADER_BUFFER_DESC {
    const char* Name;
    D3D_CBUFFER_TYPE Type;
    UINT Variables;
    UINT Size;
    UINT uFlags;
};

struct D3D11_SHADER_VARIABLE_DESC {
    const char* Name;
    UINT StartOffset;
    UINT Size;
    UINT uFlags;
    void* DefaultValue;
    UINT StartTexture;
    UINT TextureSize;
    UINT StartSampler;
    UINT SamplerSize;
};

struct D3D11_SHADER_TYPE_DESC {
    D3D_SHADER_VARIABLE_CLASS Class;
    D3D_SHADER_VARIABLE_TYPE Type;
    UINT Rows;
    UINT Columns;
    UINT Elements;
    UINT Members;
    UINT Offset;
    const char* Name;
};
#endif

struct thread_group_size_t {
    uint32_t x = 0;
    uint32_t y = 0;
    uint32_t z = 0;

    bool operator==(const thread_group_size_t&) const = default;
};

class reflection_interface_t {
public:
    virtual ~reflection_interface_t() = default;
    virtual HRESULT get_desc(D3D11_SHADER_DESC& desc) = 0;
    virtual HRESULT get_input_parameter_desc(uint32_t index, D3D11_SIGNATURE_PARAMETER_DESC& desc) = 0;
    virtual HRESULT get_output_parameter_desc(uint32_t index, D3D11_SIGNATURE_PARAMETER_DESC& desc) = 0;
    virtual HRESULT get_resource_binding_desc(uint32_t index, D3D11_SHADER_INPUT_BIND_DESC& desc) = 0;
    virtual void select_constant_buffer(uint32_t index) = 0;
    virtual HRESULT get_constant_buffer_desc(D3D11_SHADER_BUFFER_DESC& desc) = 0;
    virtual void select_variable(uint32_t index) = 0;
    virtual HRESULT get_variable_desc(D3D11_SHADER_VARIABLE_DESC& desc) = 0;
    virtual HRESULT get_variable_type_desc(D3D11_SHADER_TYPE_DESC& desc) = 0;
    virtual thread_group_size_t get_thread_group_size() = 0;
};

// Every text handed out points into the reflection record, so it lives as long as the cache
// entry does. Counts are reported as the records actually held: a stored count larger than its
// list would otherwise make the walk revisit the last selected record.
class cached_reflection_t final : public reflection_interface_t {
public:
    // The owning pointer must outlive this object (the cache entry holds it).
    explicit cached_reflection_t(const std::shared_ptr<serial::ShaderReflectionT>& reflection);

    // Fails (with zero counts written) when the record has no description.
    HRESULT get_desc(D3D11_SHADER_DESC& desc) override;
    HRESULT get_input_parameter_desc(uint32_t index, D3D11_SIGNATURE_PARAMETER_DESC& desc) override;
    HRESULT get_output_parameter_desc(uint32_t index, D3D11_SIGNATURE_PARAMETER_DESC& desc) override;
    HRESULT get_resource_binding_desc(uint32_t index, D3D11_SHADER_INPUT_BIND_DESC& desc) override;
    void select_constant_buffer(uint32_t index) override;
    HRESULT get_constant_buffer_desc(D3D11_SHADER_BUFFER_DESC& desc) override;
    void select_variable(uint32_t index) override;
    HRESULT get_variable_desc(D3D11_SHADER_VARIABLE_DESC& desc) override;
    HRESULT get_variable_type_desc(D3D11_SHADER_TYPE_DESC& desc) override;
    // Zeros when the record holds no size.
    thread_group_size_t get_thread_group_size() override;

private:
    const std::shared_ptr<serial::ShaderReflectionT>* reflection_;
    const serial::ConstantBufferT* current_cbuffer_ = nullptr;
    const serial::ShaderVariableT* current_variable_ = nullptr;
};
