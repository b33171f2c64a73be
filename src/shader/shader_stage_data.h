#pragma once

// What a shader stage learned about itself from its cache entry's reflection and its metadata:
// constant buffers with their variables, resources, samplers, structure sizes and the system-
// variable slots. The stage object (shader.h) adds the Direct3D shader on top. Kept free of
// Direct3D calls so that the reflection pass and the binding rules run in the host build too.

#include "core/path_utils.h"
#include "shader/shader_metadata.h"
#include "shader/shader_reflection.h"
#include "shader/shader_system_vars.h"
#include "shader/shader_vars.h"

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

struct ID3D11SamplerState;
namespace serial {
struct ShaderCacheEntryT;
}

// Sampler slots of a stage: bind points at or above this are refused.
inline constexpr int shader_sampler_slot_count = 16;

// {name, input type, bind point, flags} of a declared sampler.
using sampler_decl_t = bound_resource_binding_t;

// The device objects the reflection pass needs. Both are called on the building task's thread.
struct stage_gpu_factory_t {
    // A dynamic constant buffer of that many bytes, without initial data.
    std::function<std::expected<std::shared_ptr<constant_buffer_t>, std::string>(int size)> create_constant_buffer;
    // The predefined sampler state that a shader's sampler name selects.
    std::function<ID3D11SamplerState*(const std::string& name)> sampler_for_name;
};

struct shader_stage_data_t {
    std::shared_ptr<serial::ShaderCacheEntryT> cache_entry;
    path_utils::path_t file;
    path_utils::path_t metafile;
    std::string entry_point;
    cbuffer_list_t cbuffers;
    std::unordered_map<std::string, int> struct_sizes;
    bound_resource_map_t resources;
    std::vector<sampler_decl_t> sampler_decls;
    // One predefined state per declared sampler, in declaration order.
    std::vector<ID3D11SamplerState*> samplers;
    int sampler_start = -1;
    // The own samplers by slot from sampler_start: slot sampler_start + k holds element k, with
    // null where the shader declares no sampler. This is what a draw binds.
    std::vector<ID3D11SamplerState*> sampler_slots;
    system_var_slots_t system_vars{};

    // "shader_manager.hlsl:PsCopy": file name, a point, extension, a colon, entry point.
    std::string get_display_name() const;
    // "shader_manager:PsCopy": what stage creation names the stage in its messages.
    std::string get_build_name() const;

    // srvN and srvN_rcp of the view at `slot`; views at slots above 7 have no size variables.
    void set_view_size_vars(int slot, const float4& size);
};

// Fills the stage from its reflection: thread-group size (compute stages, `kind` 8), samplers,
// resources, structure sizes and constant buffers with their variables. False when the pass
// stopped early (a constant buffer without a slot, or one whose GPU buffer could not be made);
// what was filled until then stays.
bool apply_reflection(reflection_interface_t& reflection, shader_stage_data_t& stage, int kind,
                      thread_group_size_t* thread_group_size, const stage_gpu_factory_t& gpu);

// Binds the op vars of a program's stages, in stage order, and returns the program's var map.
// Each stage finds the vars of the program's earlier builds (`previous`) and those the stages
// before it bound, so a variable that several stages declare is one op var for all of them; for
// a key that several stages share, the later stage's entry is the one kept.
program_var_map_t bind_program_stage_vars(const std::vector<shader_stage_data_t*>& stages,
                                          const program_var_map_t& previous, const group_var_map_t& group_vars);

// The var type a reflected variable maps to; none for bool vectors, row-major matrices, objects
// and other shapes.
op_var_type_t shader_variable_var_type(const D3D11_SHADER_TYPE_DESC& type);
