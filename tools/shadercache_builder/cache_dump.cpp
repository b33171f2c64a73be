/*
 * Turns a shader cache file into a text listing. The bytes are first verified as a shader cache
 * flatbuffer and then unpacked into its object form. Each entry is then printed in stored order:
 * its key, bytecode size and timestamp, its source files and, when it has reflection, the details
 * that dump_reflection and dump_signature print. Everything is appended to one string, so two
 * caches with equal contents give equal listings.
 */
#include "cache_dump.h"

#include "shader_cache_generated.h"

#include <fmt/format.h>

namespace {

void dump_signature(std::string& out, std::string_view title,
                    const std::vector<std::unique_ptr<serial::SignatureParameterDescT>>& parameters) {
    for (const auto& p : parameters) {
        // One line per parameter, prefixed with the title ("in" or "out"). The semantic index
        // follows the name directly, so TEXCOORD with index 1 shows as TEXCOORD1, and both masks
        // print in hexadecimal.
        out += fmt::format("    {} {}{} reg {} sv {} comp {} mask 0x{:x}/0x{:x} stream {}\n", title, p->semantic_name,
                           p->semantic_index, p->register_, p->system_value_type, p->component_type, p->mask,
                           p->read_write_mask, p->stream);
    }
}

void dump_reflection(std::string& out, const serial::ShaderReflectionT& r) {
    // The description and the thread-group size are optional tables, so each of their lines is
    // printed only when present.
    if (r.desc) {
        out +=
            fmt::format("    version 0x{:x} creator \"{}\" instructions {} cbuffers {} bindings {}\n", r.desc->version,
                        r.desc->creator, r.desc->instruction_count, r.desc->constant_buffers, r.desc->bound_resources);
    }
    if (r.thread_group_size) {
        out += fmt::format("    thread group {} {} {}\n", r.thread_group_size->x(), r.thread_group_size->y(),
                           r.thread_group_size->z());
    }
    dump_signature(out, "in", r.input_parameters);
    dump_signature(out, "out", r.output_parameters);
    for (const auto& e : r.input_elements) {
        out += fmt::format("    element {}{} format {} slot {} offset 0x{:x}\n", e->semantic_name, e->semantic_index,
                           e->format, e->input_slot, e->aligned_byte_offset);
    }
    for (const auto& b : r.bound_resources) {
        // num_samples is converted to int32_t before printing, so a value with the top bit set,
        // such as 0xffffffff, prints as -1.
        out += fmt::format("    binding {} type {} point {} count {} flags {} return {} dim {} samples {}\n", b->name,
                           b->type, b->bind_point, b->bind_count, b->flags, b->return_type, b->dimension,
                           int32_t(b->num_samples));
    }
    for (const auto& cb : r.constant_buffers) {
        out += fmt::format("    cbuffer {} type {} size {} variables {}\n", cb->desc->name, cb->desc->type,
                           cb->desc->size, cb->desc->variables);
        for (const auto& v : cb->variables) {
            // A variable and its optional type suffix share one line; the newline is added after
            // the suffix.
            out += fmt::format("      {} offset {} size {} flags {}", v->desc->name, v->desc->start_offset,
                               v->desc->size, v->desc->flags);
            if (v->type) {
                out +=
                    fmt::format(" : {} class {} type {} {}x{} elements {} members {}", v->type->name, v->type->class_,
                                v->type->type, v->type->rows, v->type->columns, v->type->elements, v->type->members);
            }
            out += "\n";
        }
    }
}

}  // namespace

std::expected<std::string, std::string> dump_shader_cache(std::span<const uint8_t> bytes) {
    // Verification runs before unpacking, so a truncated or foreign file gets an error instead of
    // being read out of bounds.
    flatbuffers::Verifier verifier(bytes.data(), bytes.size());
    if (!serial::VerifyShaderCacheBuffer(verifier)) {
        return std::unexpected("not a valid shader cache");
    }
    auto cache = serial::UnPackShaderCache(bytes.data());
    std::string out;
    for (const auto& entry : cache->entries) {
        out += fmt::format("{}\n  bytecode {} bytes, timestamp {}\n", entry->key, entry->bytecode.size(),
                           entry->timestamp);
        for (const auto& file : entry->source_files) {
            out += fmt::format("  source {}\n", file);
        }
        if (entry->reflection) {
            dump_reflection(out, *entry->reflection);
        }
    }
    return out;
}
