#include "shader/shader_cache_reader.h"

#include "core/logger.h"

#include <algorithm>

namespace {

constexpr uint32_t cbuffer_type_cbuffer = 0;  // D3D_CT_CBUFFER
// Direct3D 11 takes at most 4096 constants of 16 bytes in one constant buffer.
constexpr uint64_t max_cbuffer_bytes = 4096 * 16;

// A stage build allocates what a constant buffer's variables say they hold: a variable that does
// not lie inside a buffer Direct3D could make is damage, not a shader.
std::string cbuffer_layout_reason(const serial::ConstantBufferT& cbuffer) {
    if (cbuffer.desc->type != cbuffer_type_cbuffer) return {};
    if (cbuffer.desc->size > max_cbuffer_bytes) return "a constant buffer is larger than 64 KiB";
    for (const auto& variable : cbuffer.variables) {
        const uint64_t end = uint64_t{variable->desc->start_offset} + variable->desc->size;
        if (end > cbuffer.desc->size) return "a variable lies outside its constant buffer";
    }
    return {};
}

// A stage build walks the reflection by the description's counts and dereferences every record
// it meets; each count must therefore match its list and every record be there.
std::string incomplete_reflection_reason(const serial::ShaderReflectionT& reflection) {
    const serial::ShaderDescT* desc = reflection.desc.get();
    if (!desc) return "no shader description";
    if (desc->constant_buffers != reflection.constant_buffers.size()) {
        return "constant buffer count differs from its list";
    }
    if (desc->bound_resources != reflection.bound_resources.size()) {
        return "bound resource count differs from its list";
    }
    if (desc->input_parameters != reflection.input_parameters.size() ||
        desc->output_parameters != reflection.output_parameters.size()) {
        return "signature parameter count differs from its list";
    }
    auto missing = [](const auto& list) {
        return std::any_of(list.begin(), list.end(), [](const auto& item) { return !item; });
    };
    if (missing(reflection.input_parameters) || missing(reflection.output_parameters) ||
        missing(reflection.input_elements) || missing(reflection.bound_resources) ||
        missing(reflection.constant_buffers)) {
        return "a reflection record is missing";
    }
    for (const auto& cbuffer : reflection.constant_buffers) {
        if (!cbuffer->desc) return "a constant buffer has no description";
        if (cbuffer->desc->variables != cbuffer->variables.size()) {
            return "a constant buffer's variable count differs from its list";
        }
        for (const auto& variable : cbuffer->variables) {
            if (!variable || !variable->desc || !variable->type) return "a variable has no description or type";
        }
        if (std::string reason = cbuffer_layout_reason(*cbuffer); !reason.empty()) return reason;
    }
    return {};
}

}  // namespace

std::string incomplete_cache_entry_reason(const serial::ShaderCacheEntryT& entry) {
    if (entry.bytecode.empty()) return "no bytecode";
    if (!entry.reflection) return "no reflection";
    std::string reason = incomplete_reflection_reason(*entry.reflection);
    if (!reason.empty()) return reason;
    // Every dispatch divides its element counts by the group size.
    if (entry.key.starts_with("cs:")) {
        const serial::ThreadGroupSize* size = entry.reflection->thread_group_size.get();
        if (!size || size->x() == 0 || size->y() == 0 || size->z() == 0) return "no thread-group size";
    }
    return {};
}

std::expected<shader_cache_list_t, std::string> unpack_shader_cache(std::span<const uint8_t> bytes) {
    if (bytes.size() >= FLATBUFFERS_MAX_BUFFER_SIZE) return std::unexpected("the file is too large for a shader cache");
    // Every table takes at least four bytes, so this bounds the table count by the size alone.
    const auto max_tables = static_cast<flatbuffers::uoffset_t>(bytes.size() / 4 + 1);
    flatbuffers::Verifier verifier(bytes.data(), bytes.size(), 64, max_tables);
    if (!serial::VerifyShaderCacheBuffer(verifier)) return std::unexpected("the file is not a valid shader cache");

    std::unique_ptr<serial::ShaderCacheT> unpacked = serial::UnPackShaderCache(bytes.data());
    shader_cache_list_t entries;
    entries.reserve(unpacked->entries.size());
    for (shader_cache_entry_ptr& entry : unpacked->entries) {
        if (!entry) continue;
        const std::string reason = incomplete_cache_entry_reason(*entry);
        if (!reason.empty()) {
            LOG_WRN("Leaving out shader cache entry {}: {}", entry->key, reason);
            continue;
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

shader_cache_entry_ptr take_cache_entry(shader_cache_list_t& cache, std::string_view key, int64_t source_time) {
    auto found = std::find_if(cache.begin(), cache.end(),
                              [key](const shader_cache_entry_ptr& entry) { return entry->key == key; });
    if (found == cache.end()) return {};
    if ((*found)->timestamp < source_time) {
        cache.erase(found);
        return {};
    }
    return *found;
}
