// The reflection of a cached stage answered from its record: descriptions copied field by field,
// failures where the live interface fails, selection that stays put, counts that never reach
// past the records held.

#include "shader/shader_reflection.h"

#include "log_capture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace {

// Builds one signature parameter record. Only the name, index and mask vary; register 3 and
// read/write mask 0x3 are what the field-by-field checks read back.
std::unique_ptr<serial::SignatureParameterDescT> parameter(const char* name, uint32_t index, uint8_t mask) {
    auto p = std::make_unique<serial::SignatureParameterDescT>();
    p->semantic_name = name;
    p->semantic_index = index;
    p->register_ = 3;
    p->system_value_type = 1;
    p->component_type = 3;
    p->mask = mask;
    p->read_write_mask = 0x3;
    p->stream = 0;
    p->min_precision = 0;
    return p;
}

// Each variable spans 16 bytes with flags 2. When with_type is false, the type record stays null,
// so the test can reach the missing-type failure of get_variable_type_desc.
std::unique_ptr<serial::ShaderVariableT> variable(const char* name, uint32_t offset, bool with_type = true) {
    auto v = std::make_unique<serial::ShaderVariableT>();
    v->desc = std::make_unique<serial::ShaderVariableDescT>();
    v->desc->name = name;
    v->desc->start_offset = offset;
    v->desc->size = 16;
    v->desc->flags = 2;
    v->desc->start_texture = 0xffffffff;
    if (with_type) {
        v->type = std::make_unique<serial::ShaderTypeDescT>();
        v->type->class_ = 1;
        v->type->type = 3;
        v->type->rows = 1;
        v->type->columns = 4;
        v->type->name = "float4";
    }
    return v;
}

// stated_variables only sets the count in the description and adds no variable records, so a test
// can make the stated count differ from the records held.
std::unique_ptr<serial::ConstantBufferT> cbuffer(const char* name, uint32_t stated_variables) {
    auto c = std::make_unique<serial::ConstantBufferT>();
    c->desc = std::make_unique<serial::ShaderBufferDescT>();
    c->desc->name = name;
    c->desc->size = 32;
    c->desc->variables = stated_variables;
    return c;
}

// Two buffers (a with two variables, b with one whose type is missing), one binding, one input
// and one output parameter.
std::shared_ptr<serial::ShaderReflectionT> sample_reflection() {
    auto r = std::make_shared<serial::ShaderReflectionT>();
    r->desc = std::make_unique<serial::ShaderDescT>();
    r->desc->version = 0x50;
    r->desc->creator = "test";
    r->desc->constant_buffers = 2;
    r->desc->bound_resources = 1;
    r->desc->input_parameters = 1;
    r->desc->output_parameters = 1;
    r->desc->instruction_count = 7;
    r->desc->texture_store_instructions = 9;
    // Read back unchanged by get_thread_group_size as {64, 2, 1}.
    r->thread_group_size = std::make_unique<serial::ThreadGroupSize>(64, 2, 1);
    r->input_parameters.push_back(parameter("POSITION", 0, 0x7));
    r->output_parameters.push_back(parameter("SV_Target", 1, 0xf));
    auto binding = std::make_unique<serial::ShaderInputBindDescT>();
    binding->name = "g_tex";
    binding->type = 2;
    binding->bind_point = 5;
    binding->bind_count = 1;
    binding->flags = 12;
    binding->return_type = 5;
    binding->dimension = 4;
    binding->num_samples = 0xffffffff;
    r->bound_resources.push_back(std::move(binding));
    // Here the stated counts (2 and 1) match the variables pushed below. The counts test later
    // overstates them on purpose.
    r->constant_buffers.push_back(cbuffer("a", 2));
    r->constant_buffers[0]->variables.push_back(variable("a0", 0));
    r->constant_buffers[0]->variables.push_back(variable("a1", 16));
    r->constant_buffers.push_back(cbuffer("b", 1));
    r->constant_buffers[1]->variables.push_back(variable("b0", 0, false));
    return r;
}

TEST(cached_reflection, copies_the_records_field_by_field) {
    auto record = sample_reflection();
    // The reflection keeps the shared record, and the strings it returns point into it, so the
    // record must stay alive while those pointers are read.
    cached_reflection_t reflection(record);

    D3D11_SHADER_DESC desc{};
    ASSERT_EQ(reflection.get_desc(desc), S_OK);
    EXPECT_EQ(desc.Version, 0x50u);
    EXPECT_EQ(desc.Creator, record->desc->creator.c_str());  // points into the record
    EXPECT_EQ(desc.ConstantBuffers, 2u);
    EXPECT_EQ(desc.BoundResources, 1u);
    EXPECT_EQ(desc.InstructionCount, 7u);
    EXPECT_EQ(desc.cTextureStoreInstructions, 9u);

    D3D11_SIGNATURE_PARAMETER_DESC input{};
    ASSERT_EQ(reflection.get_input_parameter_desc(0, input), S_OK);
    EXPECT_STREQ(input.SemanticName, "POSITION");
    EXPECT_EQ(input.Register, 3u);
    EXPECT_EQ(input.Mask, 0x7);
    EXPECT_EQ(input.ReadWriteMask, 0x3);
    D3D11_SIGNATURE_PARAMETER_DESC output{};
    ASSERT_EQ(reflection.get_output_parameter_desc(0, output), S_OK);
    EXPECT_STREQ(output.SemanticName, "SV_Target");
    EXPECT_EQ(output.SemanticIndex, 1u);

    D3D11_SHADER_INPUT_BIND_DESC binding{};
    ASSERT_EQ(reflection.get_resource_binding_desc(0, binding), S_OK);
    EXPECT_STREQ(binding.Name, "g_tex");
    EXPECT_EQ(static_cast<uint32_t>(binding.Type), 2u);
    EXPECT_EQ(binding.BindPoint, 5u);
    EXPECT_EQ(binding.uFlags, 12u);
    EXPECT_EQ(binding.NumSamples, 0xffffffffu);

    // A buffer must be selected first, because get_constant_buffer_desc has no index of its own.
    // Variable and type queries then follow the selection.
    reflection.select_constant_buffer(0);
    D3D11_SHADER_BUFFER_DESC buffer{};
    ASSERT_EQ(reflection.get_constant_buffer_desc(buffer), S_OK);
    EXPECT_STREQ(buffer.Name, "a");
    EXPECT_EQ(buffer.Variables, 2u);
    EXPECT_EQ(buffer.Size, 32u);

    reflection.select_variable(1);
    D3D11_SHADER_VARIABLE_DESC var{};
    // DefaultValue is preset to a non-null pointer to show that get_variable_desc overwrites it
    // with null.
    var.DefaultValue = &var;
    ASSERT_EQ(reflection.get_variable_desc(var), S_OK);
    EXPECT_STREQ(var.Name, "a1");
    EXPECT_EQ(var.StartOffset, 16u);
    EXPECT_EQ(var.uFlags, 2u);
    EXPECT_EQ(var.DefaultValue, nullptr);
    EXPECT_EQ(var.StartTexture, 0xffffffffu);
    D3D11_SHADER_TYPE_DESC type{};
    ASSERT_EQ(reflection.get_variable_type_desc(type), S_OK);
    EXPECT_EQ(static_cast<uint32_t>(type.Class), 1u);
    EXPECT_EQ(type.Columns, 4u);
    EXPECT_STREQ(type.Name, "float4");

    // The extra parentheses keep the brace list's commas from splitting the macro arguments.
    EXPECT_EQ(reflection.get_thread_group_size(), (thread_group_size_t{64, 2, 1}));
}

// The 0x5a fill, then a byte compare with the saved copy, proves that a failing call writes
// nothing. Index 1 fails for inputs because only one input record exists, and index 7 fails for
// outputs.
TEST(cached_reflection, fails_past_the_end_and_before_a_selection_leaving_the_output_untouched) {
    auto record = sample_reflection();
    cached_reflection_t reflection(record);

    D3D11_SIGNATURE_PARAMETER_DESC parameter;
    std::memset(&parameter, 0x5a, sizeof parameter);
    D3D11_SIGNATURE_PARAMETER_DESC untouched;
    std::memcpy(&untouched, &parameter, sizeof parameter);
    EXPECT_EQ(reflection.get_input_parameter_desc(1, parameter), E_FAIL);
    EXPECT_EQ(reflection.get_output_parameter_desc(7, parameter), E_FAIL);
    EXPECT_EQ(std::memcmp(&parameter, &untouched, sizeof parameter), 0);

    D3D11_SHADER_INPUT_BIND_DESC binding{};
    EXPECT_EQ(reflection.get_resource_binding_desc(1, binding), E_FAIL);
    D3D11_SHADER_BUFFER_DESC buffer{};
    // Before any selection, the buffer, variable and type queries all fail with E_FAIL.
    EXPECT_EQ(reflection.get_constant_buffer_desc(buffer), E_FAIL);
    D3D11_SHADER_VARIABLE_DESC var{};
    EXPECT_EQ(reflection.get_variable_desc(var), E_FAIL);
    D3D11_SHADER_TYPE_DESC type{};
    EXPECT_EQ(reflection.get_variable_type_desc(type), E_FAIL);

    // A variable selected without a buffer selects nothing.
    reflection.select_variable(0);
    EXPECT_EQ(reflection.get_variable_desc(var), E_FAIL);
}

// Only buffers 0 and 1 exist, so selecting buffer 2 and variable 5 is ignored. Buffer "a" and
// variable "a0" stay selected.
TEST(cached_reflection, a_selection_past_the_end_keeps_the_previous_one) {
    auto record = sample_reflection();
    cached_reflection_t reflection(record);
    reflection.select_constant_buffer(0);
    reflection.select_variable(0);
    reflection.select_constant_buffer(2);
    reflection.select_variable(5);

    D3D11_SHADER_BUFFER_DESC buffer{};
    ASSERT_EQ(reflection.get_constant_buffer_desc(buffer), S_OK);
    EXPECT_STREQ(buffer.Name, "a");
    D3D11_SHADER_VARIABLE_DESC var{};
    ASSERT_EQ(reflection.get_variable_desc(var), S_OK);
    EXPECT_STREQ(var.Name, "a0");

    // Selecting another buffer does not clear the selected variable.
    reflection.select_constant_buffer(1);
    // The selected variable is resolved when select_variable is called, against the buffer
    // selected at that time. It still names "a0" after buffer 1 is selected.
    ASSERT_EQ(reflection.get_variable_desc(var), S_OK);
    EXPECT_STREQ(var.Name, "a0");
    // A variable without its type record has no type description.
    reflection.select_variable(0);
    D3D11_SHADER_TYPE_DESC type{};
    EXPECT_EQ(reflection.get_variable_type_desc(type), E_FAIL);
}

// The stated counts are 5 buffers, 9 bindings and 40 variables, while the records held are 2, 1
// and 2. Every answer is clamped to the records.
TEST(cached_reflection, counts_never_exceed_the_records_held) {
    auto record = sample_reflection();
    record->desc->constant_buffers = 5;
    record->desc->bound_resources = 9;
    record->constant_buffers[0]->desc->variables = 40;
    // The capture starts before the reflection is constructed, so messages from construction
    // onward are counted. The three lines expected match the three overstated counts.
    log_capture_t log;
    cached_reflection_t reflection(record);

    D3D11_SHADER_DESC desc{};
    ASSERT_EQ(reflection.get_desc(desc), S_OK);
    EXPECT_EQ(desc.ConstantBuffers, 2u);
    EXPECT_EQ(desc.BoundResources, 1u);
    reflection.select_constant_buffer(0);
    D3D11_SHADER_BUFFER_DESC buffer{};
    ASSERT_EQ(reflection.get_constant_buffer_desc(buffer), S_OK);
    EXPECT_EQ(buffer.Variables, 2u);
    EXPECT_EQ(log.lines().size(), 3u);
}

// A record with no description fails get_desc but still zeroes the two counts, unlike the index
// failures above. The group size reads as zeros.
TEST(cached_reflection, a_record_without_description_or_group_size_answers_zeros) {
    auto record = std::make_shared<serial::ShaderReflectionT>();
    cached_reflection_t reflection(record);
    D3D11_SHADER_DESC desc;
    std::memset(&desc, 0x5a, sizeof desc);
    EXPECT_EQ(reflection.get_desc(desc), E_FAIL);
    EXPECT_EQ(desc.ConstantBuffers, 0u);
    EXPECT_EQ(desc.BoundResources, 0u);
    EXPECT_EQ(reflection.get_thread_group_size(), (thread_group_size_t{0, 0, 0}));

    std::shared_ptr<serial::ShaderReflectionT> none;
    // A null record is accepted. Every query then fails, and selections have no effect.
    cached_reflection_t empty(none);
    EXPECT_EQ(empty.get_desc(desc), E_FAIL);
    empty.select_constant_buffer(0);
    D3D11_SHADER_BUFFER_DESC buffer{};
    EXPECT_EQ(empty.get_constant_buffer_desc(buffer), E_FAIL);
}

}  // namespace
