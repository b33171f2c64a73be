/*
 * Rebuilds a Direct3D-style shader reflection from shader model 5.0 DXBC bytecode. reflect checks
 * the stage kind and splits the container. parse_chunks reads the RDEF resource definitions, the
 * tokenized program and the input, output and patch-constant signatures. assemble combines these
 * with the STAT counts into one ShaderReflectionT, correcting where the compiler's records differ
 * from the reflection interface: empty texture and sampler registers, pixel-output system values,
 * raw buffers listed as textures, and structured buffers lacking an element-size record. Every
 * read goes through chunk_reader_t, so each parser reads its records and checks for an error once.
 */
#include "dxbc_reflection.h"

#include "dxbc_container.h"
#include "shader/shader_cache_key.h"

#include <fmt/format.h>

#include <bit>
#include <optional>
#include <set>

namespace dxbc {
namespace {

// D3D_SHADER_INPUT_TYPE values of the structured-buffer bindings.
constexpr uint32_t sit_texture = 2;
constexpr uint32_t sit_uav_rwtyped = 4;
constexpr uint32_t sit_structured = 5;
constexpr uint32_t sit_uav_rwstructured = 6;
constexpr uint32_t sit_uav_append_structured = 9;
constexpr uint32_t sit_uav_consume_structured = 10;
constexpr uint32_t sit_uav_rwstructured_with_counter = 11;
constexpr uint32_t sit_byteaddress = 7;
constexpr uint32_t sit_uav_rwbyteaddress = 8;
// The value reflection reports for an absent start register; parse_variable writes it when a
// variable binds no texture or sampler.
constexpr uint32_t no_register = 0xffffffffu;
// The constant-buffer type of a resource-bind-info record, the kind add_missing_struct_sizes
// appends to carry a structured buffer's element size.
constexpr uint32_t cbuffer_type_resource_bind_info = 3;
constexpr uint32_t variable_used_flag = 2;

// Tokenized program opcodes the reflection needs.
constexpr uint32_t opcode_customdata = 53;
constexpr uint32_t opcode_dcl_thread_group = 155;
constexpr uint32_t opcode_dcl_uav_raw = 157;
constexpr uint32_t opcode_dcl_uav_structured = 158;
constexpr uint32_t opcode_dcl_resource_raw = 161;
constexpr uint32_t opcode_dcl_resource_structured = 162;

// The parts of the RDEF chunk that are kept; bindings and constant buffers are built here and
// later moved into the reflection.
struct rdef_t {
    uint32_t target = 0;
    uint32_t flags = 0;
    std::string creator;
    std::vector<std::unique_ptr<serial::ShaderInputBindDescT>> bindings;
    std::vector<std::unique_ptr<serial::ConstantBufferT>> cbuffers;
};

// What the program scan collects: the version token, an optional thread-group size, structured
// strides keyed by register space and register, and the registers declared raw.
struct program_t {
    uint32_t version = 0;
    bool has_thread_group = false;
    serial::ThreadGroupSize thread_group_size{0, 0, 0};
    stride_map_t strides;
    std::set<std::pair<char, uint32_t>> raw_buffers;  // ('t' or 'u', register)
};

// Program type of the version token for each stage kind.
std::expected<uint32_t, std::string> program_type_of(int stage_kind) {
    // The result is compared in reflect with the upper 16 bits of the program's version token; a
    // stage kind not listed fails before any parsing.
    switch (stage_kind) {
        case shader_stage_pixel:
            return 0;
        case shader_stage_vertex:
            return 1;
        case shader_stage_geometry:
            return 2;
        case shader_stage_compute:
            return 5;
        default:
            return std::unexpected(fmt::format("unknown stage kind {}", stage_kind));
    }
}

// Guards an allocation by a count read from the file: every record needs record_size bytes.
bool count_fits(chunk_reader_t& reader, uint32_t count, size_t record_size, std::string_view what) {
    // Dividing rather than multiplying keeps a huge count from overflowing. For example, a
    // 100-byte chunk with 24-byte records allows at most 4, so a count of 5 fails before any
    // vector grows.
    if (count <= reader.size() / record_size) {
        return true;
    }
    reader.fail(fmt::format("{} count {} cannot fit", what, count));
    return false;
}

std::expected<signature_t, std::string> parse_signature(std::span<const uint8_t> chunk, std::string_view tag) {
    signature_t parameters;
    // A missing signature chunk arrives as an empty span and gives an empty signature, not an
    // error.
    if (chunk.empty()) {
        return parameters;
    }
    // ISGN/OSGN/PCSG: 6 dwords per element; OSG5 adds the stream in front; ISG1/OSG1/PSG1 add
    // the stream in front and the minimum precision at the end.
    const bool has_stream = tag == "OSG5" || tag.ends_with('1');
    const bool has_min_precision = tag.ends_with('1');
    // This gives 24 bytes per element for ISGN, 28 for OSG5, and 32 for ISG1, OSG1 and PSG1.
    const size_t stride = 24 + (has_stream ? 4 : 0) + (has_min_precision ? 4 : 0);

    chunk_reader_t reader(chunk, tag);
    const uint32_t count = reader.u32(0);
    const uint32_t first = reader.u32(4);
    // This bound limits only how many elements are built; each field read in the loop is still
    // range-checked by the reader.
    if (!count_fits(reader, count, stride, "element")) {
        return std::unexpected(reader.error());
    }
    for (uint32_t i = 0; i < count; ++i) {
        // first is the byte offset of the first element within the chunk.
        size_t at = first + size_t(i) * stride;
        auto parameter = std::make_unique<serial::SignatureParameterDescT>();
        if (has_stream) {
            parameter->stream = reader.u32(at);
            at += 4;
        }
        // The element holds only the offset of its name inside the chunk; str follows that offset
        // to read the text.
        parameter->semantic_name = reader.str(reader.u32(at));
        parameter->semantic_index = reader.u32(at + 4);
        parameter->system_value_type = reader.u32(at + 8);
        parameter->component_type = reader.u32(at + 12);
        parameter->register_ = reader.u32(at + 16);
        // Both masks are single bytes, at offsets 20 and 21 of the element after the stream dword
        // when one is present.
        parameter->mask = reader.u8(at + 20);
        parameter->read_write_mask = reader.u8(at + 21);
        if (has_min_precision) {
            parameter->min_precision = reader.u32(at + 24);
        }
        parameters.push_back(std::move(parameter));
    }
    // Failed reads in the loop return 0, so this one check covers every element.
    if (!reader.ok()) {
        return std::unexpected(reader.error());
    }
    return parameters;
}

std::expected<signature_t, std::string> parse_signature_of(const container_t& container,
                                                           std::initializer_list<std::string_view> tags) {
    std::string tag;
    // tag receives whichever tag was found, and that selects the element layout. When none is
    // found it stays empty, and the empty chunk gives an empty signature.
    auto chunk = container.find(tags, &tag);
    return parse_signature(chunk, tag);
}

// Shader model 5.0 record sizes of the RD11 header; any other layout (5.1 register spaces,
// older models) is refused rather than misread.
constexpr uint32_t rd11_magic = 0x31314452;
// Compared in order with the dwords at offsets 32 through 52 of the RDEF chunk.
constexpr uint32_t rd11_sizes[] = {60, 24, 32, 40, 36, 12};

void check_rd11_header(chunk_reader_t& reader) {
    // The dword at offset 28 must equal rd11_magic; without it the later sizes mean nothing, so
    // the check stops here.
    if (reader.u32(28) != rd11_magic) {
        reader.fail("no RD11 header (only shader model 5.0 bytecode is supported)");
        return;
    }
    for (size_t i = 0; i < std::size(rd11_sizes); ++i) {
        const uint32_t size = reader.u32(32 + i * 4);
        // Each mismatch calls fail, but the reader keeps only the first message.
        if (size != rd11_sizes[i]) {
            reader.fail(
                fmt::format("RD11 record size {} is {}, expected {} (shader model 5.0)", i, size, rd11_sizes[i]));
        }
    }
    // The dword at offset 56 must be zero, since interface slots are not reflected.
    if (const uint32_t slots = reader.u32(56); slots != 0) {
        reader.fail(fmt::format("{} interface slots: class linkage is not supported", slots));
    }
}

std::unique_ptr<serial::ShaderTypeDescT> parse_type(chunk_reader_t& reader, uint32_t offset,
                                                    std::string_view variable) {
    // An offset of 0 is treated as no type record; the failure makes parse_rdef return an error.
    if (offset == 0) {
        reader.fail(fmt::format("variable {} has no type record", variable));
        return nullptr;
    }
    auto type = std::make_unique<serial::ShaderTypeDescT>();
    // Six 16-bit fields open the type record; the offset of its name is the dword at byte 32.
    type->class_ = reader.u16(offset);
    type->type = reader.u16(offset + 2);
    type->rows = reader.u16(offset + 4);
    type->columns = reader.u16(offset + 6);
    type->elements = reader.u16(offset + 8);
    type->members = reader.u16(offset + 10);
    // A variable's own type starts its parent, so its offset is 0; members are not recorded.
    type->offset = 0;
    type->name = reader.str(reader.u32(offset + 32));
    return type;
}

// Variable records are 40 bytes, the stride parse_cbuffer steps by; the dword at +16 is the offset
// of the variable's type record.
std::unique_ptr<serial::ShaderVariableT> parse_variable(chunk_reader_t& reader, size_t at) {
    auto variable = std::make_unique<serial::ShaderVariableT>();
    variable->desc = std::make_unique<serial::ShaderVariableDescT>();
    auto& desc = *variable->desc;
    desc.name = reader.str(reader.u32(at));
    desc.start_offset = reader.u32(at + 4);
    desc.size = reader.u32(at + 8);
    desc.flags = reader.u32(at + 12);
    desc.start_texture = reader.u32(at + 24);
    desc.texture_size = reader.u32(at + 28);
    desc.start_sampler = reader.u32(at + 32);
    desc.sampler_size = reader.u32(at + 36);
    // A variable that binds no texture or sampler has no start register; some compilers write
    // 0 there, the reflection interface reports none.
    if (desc.texture_size == 0) {
        desc.start_texture = no_register;
    }
    if (desc.sampler_size == 0) {
        desc.start_sampler = no_register;
    }
    variable->type = parse_type(reader, reader.u32(at + 16), desc.name);
    return variable;
}

std::unique_ptr<serial::ConstantBufferT> parse_cbuffer(chunk_reader_t& reader, size_t at) {
    auto cbuffer = std::make_unique<serial::ConstantBufferT>();
    cbuffer->desc = std::make_unique<serial::ShaderBufferDescT>();
    auto& desc = *cbuffer->desc;
    desc.name = reader.str(reader.u32(at));
    desc.variables = reader.u32(at + 4);
    const uint32_t first_variable = reader.u32(at + 8);
    desc.size = reader.u32(at + 12);
    desc.flags = reader.u32(at + 16);
    desc.type = reader.u32(at + 20);
    // When the count cannot fit, the reader has already failed, so parse_rdef's final check
    // discards this partly built buffer.
    if (!count_fits(reader, desc.variables, 40, "variable")) {
        return cbuffer;
    }
    // reader.ok() in the condition stops the loop at the first bad read instead of building
    // records from zeros.
    for (uint32_t i = 0; i < desc.variables && reader.ok(); ++i) {
        cbuffer->variables.push_back(parse_variable(reader, first_variable + size_t(i) * 40));
    }
    return cbuffer;
}

std::unique_ptr<serial::ShaderInputBindDescT> parse_binding(chunk_reader_t& reader, size_t at) {
    auto binding = std::make_unique<serial::ShaderInputBindDescT>();
    // Binding records are 32 bytes, eight dwords, the first being the offset of the name.
    binding->name = reader.str(reader.u32(at));
    binding->type = reader.u32(at + 4);
    binding->return_type = reader.u32(at + 8);
    binding->dimension = reader.u32(at + 12);
    binding->num_samples = reader.u32(at + 16);
    binding->bind_point = reader.u32(at + 20);
    binding->bind_count = reader.u32(at + 24);
    binding->flags = reader.u32(at + 28);
    return binding;
}

std::expected<rdef_t, std::string> parse_rdef(std::span<const uint8_t> chunk) {
    chunk_reader_t reader(chunk, "RDEF");
    rdef_t rdef;
    // The first seven dwords hold the counts and offsets of the constant buffers and bindings,
    // then the target, the flags and the offset of the creator name; the RD11 part follows at
    // offset 28.
    const uint32_t cbuffer_count = reader.u32(0);
    const uint32_t first_cbuffer = reader.u32(4);
    const uint32_t binding_count = reader.u32(8);
    const uint32_t first_binding = reader.u32(12);
    rdef.target = reader.u32(16);
    rdef.flags = reader.u32(20);
    rdef.creator = reader.str(reader.u32(24));
    // Checked before any record is read, so an unsupported layout is reported as such rather than
    // as a misread record.
    check_rd11_header(reader);
    // Bindings are read before constant buffers, so a bad binding supplies the error even if a
    // constant buffer is also bad.
    if (count_fits(reader, binding_count, 32, "binding")) {
        for (uint32_t i = 0; i < binding_count && reader.ok(); ++i) {
            rdef.bindings.push_back(parse_binding(reader, first_binding + size_t(i) * 32));
        }
    }
    if (count_fits(reader, cbuffer_count, 24, "constant buffer")) {
        for (uint32_t i = 0; i < cbuffer_count && reader.ok(); ++i) {
            rdef.cbuffers.push_back(parse_cbuffer(reader, first_cbuffer + size_t(i) * 24));
        }
    }
    if (!reader.ok()) {
        return std::unexpected(reader.error());
    }
    return rdef;
}

// Register of a declaration's first operand: a one-dimensional immediate index is all that
// shader model 5.0 resource declarations use.
std::optional<uint32_t> declared_register(chunk_reader_t& reader, size_t operand_at) {
    const uint32_t operand = reader.u32(operand_at);
    size_t index_at = operand_at + 4;
    // Each extended operand token has its top bit set when another follows, so the index starts
    // after the last one. Past the chunk end the reader yields 0, which ends the loop.
    for (uint32_t extended = operand; extended & 0x80000000u; index_at += 4) {
        extended = reader.u32(index_at);
    }
    // Bits 20-21 give the index dimension and bits 22-24 the representation of the first index.
    // Only one dimension with representation 0 is accepted; anything else yields no register, and
    // the declaration is ignored.
    const uint32_t index_dimension = (operand >> 20) & 3;
    const uint32_t index_representation = (operand >> 22) & 7;
    if (index_dimension != 1 || index_representation != 0) {
        return std::nullopt;
    }
    return reader.u32(index_at);
}

void read_declaration(chunk_reader_t& reader, program_t& program, uint32_t opcode, size_t at, uint32_t length) {
    // length counts dwords including the opcode token, so 4 means the token plus the x, y and z
    // sizes.
    if (opcode == opcode_dcl_thread_group && length >= 4) {
        program.has_thread_group = true;
        program.thread_group_size =
            serial::ThreadGroupSize(reader.u32(at + 4), reader.u32(at + 8), reader.u32(at + 12));
    } else if ((opcode == opcode_dcl_resource_structured || opcode == opcode_dcl_uav_structured) && length >= 3) {
        const char space = opcode == opcode_dcl_uav_structured ? 'u' : 't';
        if (auto reg = declared_register(reader, at + 4)) {
            // The stride is the instruction's last dword. For example, a 3-dword declaration of t2
            // takes the dword at at + 8 and stores it under ('t', 2).
            program.strides[{space, *reg}] = reader.u32(at + size_t(length - 1) * 4);
        }
    } else if ((opcode == opcode_dcl_resource_raw || opcode == opcode_dcl_uav_raw) && length >= 2) {
        const char space = opcode == opcode_dcl_uav_raw ? 'u' : 't';
        if (auto reg = declared_register(reader, at + 4)) {
            // Raw declarations have no stride; only the register is kept, for type_raw_buffers.
            program.raw_buffers.insert({space, *reg});
        }
    }
}

std::expected<program_t, std::string> parse_program(std::span<const uint8_t> chunk, std::string_view tag) {
    chunk_reader_t reader(chunk, tag);
    program_t program;
    program.version = reader.u32(0);
    const uint32_t dwords = reader.u32(4);
    // A length larger than the chunk fails the scan before it starts.
    if (reader.ok() && dwords > chunk.size() / 4) {
        reader.fail(fmt::format("program length {} dwords exceeds the chunk", dwords));
    }
    // Dwords 0 and 1 are the version and the length, so instructions begin at dword 2.
    for (uint32_t pos = 2; pos < dwords && reader.ok();) {
        const uint32_t token = reader.u32(size_t(pos) * 4);
        const uint32_t opcode = token & 0x7ff;
        // The opcode is the low 11 bits. The instruction length is bits 24-30 of the token, except
        // for custom data, whose length is the following dword.
        const uint32_t length = opcode == opcode_customdata ? reader.u32(size_t(pos + 1) * 4) : (token >> 24) & 0x7f;
        // A zero length would never advance pos, and one beyond dwords would run past the program,
        // so both end the scan with an error.
        if (length == 0 || length > dwords - pos) {
            reader.fail(fmt::format("instruction at dword {} has bad length {}", pos, length));
            break;
        }
        // Every instruction is passed on, but read_declaration acts only on the declarations it
        // knows; the rest are stepped over by their length.
        read_declaration(reader, program, opcode, size_t(pos) * 4, length);
        pos += length;
    }
    if (!reader.ok()) {
        return std::unexpected(reader.error());
    }
    return program;
}

// Statistics chunk: dword index of each description member. Indices 19-22 and 26-28 hold counts
// the description does not report.
struct stat_field_t {
    uint32_t serial::ShaderDescT::*member;
    size_t index;
};
// apply_stat fills each listed member from its dword index; members not in the table keep their
// values.
constexpr stat_field_t stat_fields[] = {
    {&serial::ShaderDescT::instruction_count, 0},
    {&serial::ShaderDescT::temp_register_count, 1},
    {&serial::ShaderDescT::def_count, 2},
    {&serial::ShaderDescT::dcl_count, 3},
    {&serial::ShaderDescT::float_instruction_count, 4},
    {&serial::ShaderDescT::int_instruction_count, 5},
    {&serial::ShaderDescT::uint_instruction_count, 6},
    {&serial::ShaderDescT::static_flow_control_count, 7},
    {&serial::ShaderDescT::dynamic_flow_control_count, 8},
    {&serial::ShaderDescT::macro_instruction_count, 9},
    {&serial::ShaderDescT::temp_array_count, 10},
    {&serial::ShaderDescT::array_instruction_count, 11},
    {&serial::ShaderDescT::cut_instruction_count, 12},
    {&serial::ShaderDescT::emit_instruction_count, 13},
    {&serial::ShaderDescT::texture_normal_instructions, 14},
    {&serial::ShaderDescT::texture_load_instructions, 15},
    {&serial::ShaderDescT::texture_comp_instructions, 16},
    {&serial::ShaderDescT::texture_bias_instructions, 17},
    {&serial::ShaderDescT::texture_gradient_instructions, 18},
    {&serial::ShaderDescT::input_primitive, 23},
    {&serial::ShaderDescT::gs_output_topology, 24},
    {&serial::ShaderDescT::gs_max_output_vertex_count, 25},
    {&serial::ShaderDescT::gs_instance_count, 29},
    {&serial::ShaderDescT::control_points, 30},
    {&serial::ShaderDescT::hs_output_primitive, 31},
    {&serial::ShaderDescT::hs_partitioning, 32},
    {&serial::ShaderDescT::tessellator_domain, 33},
    {&serial::ShaderDescT::barrier_instructions, 34},
    {&serial::ShaderDescT::interlocked_instructions, 35},
    {&serial::ShaderDescT::texture_store_instructions, 36},
};

std::expected<void, std::string> apply_stat(std::span<const uint8_t> chunk, serial::ShaderDescT& desc) {
    // A container without STAT leaves every count at its default.
    if (chunk.empty()) {
        return {};
    }
    chunk_reader_t reader(chunk, "STAT");
    const size_t dwords = chunk.size() / 4;
    // At least 29 dwords are required. Indices 29 to 36 are read only when the chunk is long
    // enough, so a 29-dword chunk leaves gs_instance_count and the later members untouched.
    if (dwords < 29) {
        return std::unexpected(fmt::format("STAT chunk of {} dwords is too short", dwords));
    }
    for (const auto& field : stat_fields) {
        if (field.index < dwords) {
            desc.*field.member = reader.u32(field.index * 4);
        }
    }
    return {};
}

std::unique_ptr<serial::ShaderDescT> make_desc(const rdef_t& rdef, const program_t& program, size_t inputs,
                                               size_t outputs, size_t patch_constants) {
    auto desc = std::make_unique<serial::ShaderDescT>();
    // Only the fields known before STAT is applied are set here. The binding and constant-buffer
    // counts are set later, in assemble and add_missing_struct_sizes, once their final lists
    // exist.
    desc->version = program.version;
    desc->creator = rdef.creator;
    desc->flags = rdef.flags;
    desc->input_parameters = uint32_t(inputs);
    desc->output_parameters = uint32_t(outputs);
    desc->patch_constant_parameters = uint32_t(patch_constants);
    return desc;
}

bool is_structured(uint32_t input_type) {
    return input_type == sit_structured || input_type == sit_uav_rwstructured ||
           input_type == sit_uav_append_structured || input_type == sit_uav_consume_structured ||
           input_type == sit_uav_rwstructured_with_counter;
}

// A resource-bind-info record with the binding's name already gives its element size.
bool has_struct_size_record(const serial::ShaderReflectionT& reflection, const std::string& name) {
    for (const auto& cbuffer : reflection.constant_buffers) {
        if (cbuffer->desc->type == cbuffer_type_resource_bind_info && cbuffer->desc->name == name) {
            return true;
        }
    }
    return false;
}

// DXGI formats of 32-bit components, by component type (1 uint, 2 sint, 3 float) and count.
std::optional<uint32_t> input_format(uint32_t component_type, int components) {
    static constexpr uint32_t formats[3][4] = {
        {42, 17, 7, 3},  // R32_UINT .. R32G32B32A32_UINT
        {43, 18, 8, 4},  // R32_SINT .. R32G32B32A32_SINT
        {41, 16, 6, 2},  // R32_FLOAT .. R32G32B32A32_FLOAT
    };
    // Component type 0, or a count of zero or more than four components, has no format. For
    // example, float (3) with three components picks formats[2][2].
    if (component_type < 1 || component_type > 3 || components < 1 || components > 4) {
        return std::nullopt;
    }
    return formats[component_type - 1][components - 1];
}

// Pixel-shader outputs carry no system value in the signature; the reflection interface names
// them by their semantic (D3D_NAME_TARGET and the depth and coverage names).
void name_pixel_outputs(signature_t& outputs) {
    static constexpr std::pair<std::string_view, uint32_t> names[] = {
        {"sv_target", 64},         {"sv_depth", 65}, {"sv_coverage", 66}, {"sv_depthgreaterequal", 67},
        {"sv_depthlessequal", 68},
    };
    for (auto& output : outputs) {
        std::string name = output->semantic_name;
        // ASCII lower-casing makes the match case-insensitive, so SV_Target and sv_target both map
        // to 64.
        for (char& c : name) {
            c = char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        }
        for (const auto& [semantic, value] : names) {
            // A system value already set in the signature is left as it is.
            if (output->system_value_type == 0 && name == semantic) {
                output->system_value_type = value;
            }
        }
    }
}

// vkd3d-compiler lists byte-address buffers as a texture (an SRV) or a typed UAV in the resource
// definitions; the code declares them raw. The player treats textures differently from buffers,
// so the declaration decides.
void type_raw_buffers(std::vector<std::unique_ptr<serial::ShaderInputBindDescT>>& bindings, const program_t& program) {
    for (auto& binding : bindings) {
        // Binding and declaration are matched by register space and bind point.
        if (binding->type == sit_texture && program.raw_buffers.contains({'t', binding->bind_point})) {
            binding->type = sit_byteaddress;
        } else if (binding->type == sit_uav_rwtyped && program.raw_buffers.contains({'u', binding->bind_point})) {
            binding->type = sit_uav_rwbyteaddress;
        }
    }
}

}  // namespace

std::expected<std::vector<std::unique_ptr<serial::InputElementDescT>>, std::string> make_input_elements(
    const signature_t& inputs) {
    // The offset value that asks for each element to follow the previous one.
    constexpr uint32_t append_aligned_element = 0xffffffffu;
    std::vector<std::unique_ptr<serial::InputElementDescT>> elements;
    for (const auto& input : inputs) {
        if (input->system_value_type != 0) {
            continue;  // generated by the input assembler, not read from a vertex buffer
        }
        const uint32_t mask = input->mask;
        const int components = std::popcount(mask);
        // The components a format covers are x, xy, xyz or xyzw.
        const bool contiguous_from_x = mask != 0 && (mask & (mask + 1)) == 0;
        auto format = input_format(input->component_type, components);
        if (!contiguous_from_x || !format) {
            return std::unexpected(
                fmt::format("vertex input {}{} (component type {}, mask 0x{:x}) has no vertex format",
                            input->semantic_name, input->semantic_index, input->component_type, mask));
        }
        auto element = std::make_unique<serial::InputElementDescT>();
        element->semantic_name = input->semantic_name;
        element->semantic_index = input->semantic_index;
        element->format = *format;
        // Every element reads from slot 0, per vertex, in signature order.
        element->input_slot = 0;
        element->aligned_byte_offset = append_aligned_element;
        element->input_slot_class = 0;  // per vertex
        element->instance_data_step_rate = 0;
        elements.push_back(std::move(element));
    }
    return elements;
}

std::expected<void, std::string> add_missing_struct_sizes(serial::ShaderReflectionT& reflection,
                                                          const stride_map_t& strides) {
    for (const auto& binding : reflection.bound_resources) {
        // Bindings that are not structured, or that already have a size record, are skipped, so a
        // second run adds nothing.
        if (!is_structured(binding->type) || has_struct_size_record(reflection, binding->name)) {
            continue;
        }
        // Structured bindings report their stride as the sample count; the declaration in the
        // code is the fallback.
        uint32_t stride = binding->num_samples;
        if (stride == 0 || stride == 0xffffffffu) {
            // sit_structured is the only read-only structured type; every other structured type is
            // a UAV, so its declaration is looked up under 'u'.
            const char space = binding->type == sit_structured ? 't' : 'u';
            auto it = strides.find({space, binding->bind_point});
            stride = it == strides.end() ? 0 : it->second;
        }
        // A 0 or 0xffffffff after the fallback means neither source gave a size, and the whole
        // reflection fails.
        if (stride == 0 || stride == 0xffffffffu) {
            return std::unexpected(fmt::format("structured buffer {} has no element size", binding->name));
        }
        // The size record is a constant buffer with no variables whose size is the stride. For
        // example, a binding named particles with stride 16 gets a resource-bind-info buffer named
        // particles of size 16.
        auto cbuffer = std::make_unique<serial::ConstantBufferT>();
        cbuffer->desc = std::make_unique<serial::ShaderBufferDescT>();
        cbuffer->desc->name = binding->name;
        cbuffer->desc->type = cbuffer_type_resource_bind_info;
        cbuffer->desc->size = stride;
        cbuffer->desc->variables = 0;
        reflection.constant_buffers.push_back(std::move(cbuffer));
    }
    if (reflection.desc) {
        // Counted after appending, so the count includes the new size records.
        reflection.desc->constant_buffers = uint32_t(reflection.constant_buffers.size());
    }
    return {};
}

namespace {

// Holds one shader's parsed parts until assemble moves them into the reflection.
struct parsed_shader_t {
    rdef_t rdef;
    program_t program;
    signature_t inputs;
    signature_t outputs;
    // Only the number of patch-constant parameters is kept.
    size_t patch_constants = 0;
};

std::expected<parsed_shader_t, std::string> parse_chunks(const container_t& container) {
    auto rdef_chunk = container.find({"RDEF"});
    if (rdef_chunk.empty()) {
        return std::unexpected("the bytecode has no RDEF chunk (resource definitions)");
    }
    std::string program_tag;
    // SHEX is preferred when both are present; program_tag then names the chunk in the program
    // parser's errors.
    auto program_chunk = container.find({"SHEX", "SHDR"}, &program_tag);
    if (program_chunk.empty()) {
        return std::unexpected("the bytecode has no SHEX or SHDR chunk (shader code)");
    }
    // All five parts are parsed before any error is checked. The loop below returns the first
    // error in this order: resource definitions, program, inputs, outputs, patch constants.
    auto rdef = parse_rdef(rdef_chunk);
    auto program = parse_program(program_chunk, program_tag);
    auto inputs = parse_signature_of(container, {"ISGN", "ISG1"});
    auto outputs = parse_signature_of(container, {"OSGN", "OSG5", "OSG1"});
    auto patch_constants = parse_signature_of(container, {"PCSG", "PSG1"});
    for (const std::string* error :
         {rdef ? nullptr : &rdef.error(), program ? nullptr : &program.error(), inputs ? nullptr : &inputs.error(),
          outputs ? nullptr : &outputs.error(), patch_constants ? nullptr : &patch_constants.error()}) {
        if (error) {
            return std::unexpected(*error);
        }
    }
    return parsed_shader_t{std::move(*rdef), std::move(*program), std::move(*inputs), std::move(*outputs),
                           patch_constants->size()};
}

std::expected<std::shared_ptr<serial::ShaderReflectionT>, std::string> assemble(parsed_shader_t& shader,
                                                                                const container_t& container,
                                                                                int stage_kind) {
    auto reflection = std::make_shared<serial::ShaderReflectionT>();
    reflection->desc =
        make_desc(shader.rdef, shader.program, shader.inputs.size(), shader.outputs.size(), shader.patch_constants);
    // STAT overwrites the instruction counts on the description made just above, so the
    // description has to exist first.
    if (auto stat = apply_stat(container.find({"STAT"}), *reflection->desc); !stat) {
        return std::unexpected(stat.error());
    }
    // Only compute stages must declare a thread-group size; other stages may lack one.
    if (stage_kind == shader_stage_compute && !shader.program.has_thread_group) {
        return std::unexpected("the compute shader declares no thread-group size");
    }
    // Set for every stage; a stage without a thread-group declaration gets 0, 0, 0.
    reflection->thread_group_size = std::make_unique<serial::ThreadGroupSize>(shader.program.thread_group_size);
    // Vertex input elements are built only for vertex stages, and a vertex input with no matching
    // format fails the reflection.
    if (stage_kind == shader_stage_vertex) {
        auto elements = make_input_elements(shader.inputs);
        if (!elements) {
            return std::unexpected(elements.error());
        }
        reflection->input_elements = std::move(*elements);
    }
    if (stage_kind == shader_stage_pixel) {
        // This must run before the outputs are moved into the reflection.
        name_pixel_outputs(shader.outputs);
    }
    // Retyping runs before the bindings are moved, and so before add_missing_struct_sizes reads
    // their types.
    type_raw_buffers(shader.rdef.bindings, shader.program);
    reflection->input_parameters = std::move(shader.inputs);
    reflection->output_parameters = std::move(shader.outputs);
    reflection->bound_resources = std::move(shader.rdef.bindings);
    reflection->constant_buffers = std::move(shader.rdef.cbuffers);
    // Counted after the move, once the list is final.
    reflection->desc->bound_resources = uint32_t(reflection->bound_resources.size());
    // Needs the constant buffers already moved in, because it searches them for existing size
    // records and appends new ones.
    if (auto sizes = add_missing_struct_sizes(*reflection, shader.program.strides); !sizes) {
        return std::unexpected(sizes.error());
    }
    return reflection;
}

}  // namespace

std::expected<std::shared_ptr<serial::ShaderReflectionT>, std::string> reflect(std::span<const uint8_t> bytecode,
                                                                               int stage_kind) {
    // Checked first, so an unknown stage kind fails without touching the bytecode.
    auto expected_type = program_type_of(stage_kind);
    if (!expected_type) {
        return std::unexpected(expected_type.error());
    }
    auto container = parse_container(bytecode);
    if (!container) {
        return std::unexpected(container.error());
    }
    auto shader = parse_chunks(*container);
    if (!shader) {
        return std::unexpected(shader.error());
    }
    // The upper 16 bits of the version token hold the program type, which must match the stage
    // kind; for example, a compute stage needs 5.
    const uint32_t program_type = shader->program.version >> 16;
    if (program_type != *expected_type) {
        return std::unexpected(
            fmt::format("the bytecode is of program type {}, not of stage kind {}", program_type, stage_kind));
    }
    return assemble(*shader, *container, stage_kind);
}

}  // namespace dxbc
