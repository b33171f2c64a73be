#pragma once

// Stage metadata: the "cbuffers" and "resources" lists of a program's metadata file say how each
// constant-buffer variable is driven (system variable, sync track or op var with type, default
// and ranges) and which resources are internal or system resources. Every stage of a program
// reads the same file and applies what matches its own buffers, variables and resources.
// Nothing here fails a stage but an unreadable file: a bad entry is logged and skipped.

#include "core/path_utils.h"
#include "core/serializer_aux.h"
#include "shader/shader_vars.h"

#include <cstdint>
#include <expected>
#include <string>
#include <unordered_map>

struct bound_resource_binding_t {
    std::string name;
    int32_t type = 0;
    int32_t bind_point = 0;
    uint32_t flags = 0;
};

// One resource bound by a stage, kept under its bind point.
struct bound_resource_t {
    int32_t type = 0;  // the shader input type: 2 texture; 4 to 8, 10, 11 buffers and UAVs
    bound_resource_binding_t binding;
    std::string name;
    std::string display_name;
    bool valid = false;
    bool internal = false;
    std::string system;  // "fft-128", "fft-512", "fft-2048", "fft-8192", "random" or empty
};

using bound_resource_map_t = std::unordered_map<int, bound_resource_t>;

// Reads the metafile through the file system and applies both lists. Fails only when the file
// cannot be read: "Unable to load metadata for shader: {}".
std::expected<void, std::string> load_shader_metadata(const path_utils::path_t& metafile, cbuffer_list_t& cbuffers,
                                                      bound_resource_map_t& resources);

// The same on a text already read; an empty or unparsable text applies nothing.
void apply_shader_metadata_text(std::string_view text, const std::string& metafile, cbuffer_list_t& cbuffers,
                                bound_resource_map_t& resources);

std::expected<void, std::string> apply_cbuffer_metadata(const serial::value_t& cbuffers_list,
                                                        const std::string& metafile, cbuffer_list_t& cbuffers);
std::expected<void, std::string> apply_resource_metadata(const serial::value_t& root, bound_resource_map_t& resources);

// True for the five tags that name a texture the engine supplies.
bool is_system_resource_tag(const std::string& tag);
