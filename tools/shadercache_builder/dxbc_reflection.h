#pragma once

// Reflection of Direct3D 11 shader bytecode, read from the DXBC chunks themselves (RDEF, the
// signatures, SHEX/SHDR and STAT) into the shader cache's reflection record, with the answers the
// Direct3D 11 reflection interface gives for the same bytecode.

#include "shader_cache_generated.h"

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace dxbc {

using signature_t = std::vector<std::unique_ptr<serial::SignatureParameterDescT>>;

// Everything the player reads about one stage. stage_kind is 1, 2, 4 or 8; the bytecode must be
// a shader of that kind. Fails on anything the record cannot describe faithfully.
std::expected<std::shared_ptr<serial::ShaderReflectionT>, std::string> reflect(std::span<const uint8_t> bytecode,
                                                                               int stage_kind);

// The vertex input layout a vertex stage is drawn with: one element per input parameter that
// the input assembler feeds (system-generated values such as SV_VertexID are left out), 32-bit
// components as declared, all from slot 0, packed in signature order, per vertex.
std::expected<std::vector<std::unique_ptr<serial::InputElementDescT>>, std::string> make_input_elements(
    const signature_t& inputs);

// Structured buffers whose bytecode carries no element-size record (a constant buffer of type
// resource-bind-info named after the buffer) get one, sized by the buffer's stride, so the
// player still learns each structured buffer's element size. strides: register-space key
// ('t' or 'u', register) of the stride declarations in the shader code.
using stride_map_t = std::map<std::pair<char, uint32_t>, uint32_t>;
std::expected<void, std::string> add_missing_struct_sizes(serial::ShaderReflectionT& reflection,
                                                          const stride_map_t& strides);

}  // namespace dxbc
