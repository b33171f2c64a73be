/*
 * Direct3D 11 side of the shader stages. Each of the four stage types creates its shader object
 * from a cache entry's bytecode, binds shader resources and samplers on its own pipeline stage,
 * and sets its shader on a context. make_shader_stage chooses the type from a stage kind. Before
 * binding, views and samplers are cut down to what fits the stage's slots. set_resources also
 * records each view's size in the stage's size variables. bound_cbuffer_t::upload fills a block
 * rounded up to 16 bytes, writes it to the GPU buffer and binds it on every stage in its mask.
 * Device and context are fetched from g_graphics on every call.
 */
#include "shader/shader.h"

#include "core/logger.h"
#include "graphics/device_resources.h"
#include "graphics/graphics.h"
#include "shader/shader_program_rules.h"
#include "shader_cache_generated.h"

#include <fmt/format.h>

#include <vector>

namespace {

// create gets the bytecode's pointer and byte count and returns the creation HRESULT. A failure is
// reported with the stage kind, the name, the message from hresult_message and the code in hex.
template <typename create_fn_t>
std::expected<void, std::string> create_from_entry(const serial::ShaderCacheEntryT* entry, const std::string& name,
                                                   const char* kind, create_fn_t&& create) {
    if (!entry) return std::unexpected(fmt::format("No shader cache entry for: {}", name));
    const HRESULT result = create(entry->bytecode.data(), entry->bytecode.size());
    if (FAILED(result)) {
        return std::unexpected(
            fmt::format("Error creating {} shader: {} - {} ({:x})", kind, name, hresult_message(result), result));
    }
    return {};
}

// Copies each reflected input element field by field. SemanticName points into the entry's own
// string, so the result is valid only while the entry lives; create uses it right away. An entry
// without reflection gives an empty list, which means no layout.
std::vector<D3D11_INPUT_ELEMENT_DESC> input_element_descs(const serial::ShaderCacheEntryT& entry) {
    std::vector<D3D11_INPUT_ELEMENT_DESC> descs;
    if (!entry.reflection) return descs;
    for (const auto& element : entry.reflection->input_elements) {
        descs.push_back({element->semantic_name.c_str(), element->semantic_index,
                         static_cast<DXGI_FORMAT>(element->format), element->input_slot, element->aligned_byte_offset,
                         static_cast<D3D11_INPUT_CLASSIFICATION>(element->input_slot_class),
                         element->instance_data_step_rate});
    }
    return descs;
}

ID3D11Device1* device() {
    return g_graphics->get_device();
}
ID3D11DeviceContext1* context() {
    return g_graphics->get_context();
}

// The context's per-stage binding calls (VSSetShaderResources, PSSetSamplers, ...).
template <typename T>
using stage_binding_call_t = void (STDMETHODCALLTYPE ID3D11DeviceContext::*)(UINT, UINT, T* const*);

// Calls the given member of the context for this stage. An empty span makes no call at all, so no
// bind with a count of zero is issued.
template <typename T>
void bind_range(stage_binding_call_t<T> call, int start, std::span<T* const> items) {
    if (!items.empty()) (context()->*call)(static_cast<UINT>(start), static_cast<UINT>(items.size()), items.data());
}

}  // namespace

shader_base_t::shader_base_t(const path_utils::path_t& file_, const std::string& entry_point_) {
    file = file_;
    entry_point = entry_point_;
}

// Keeps only the leading views that items_in_slots counts as fitting shader_resource_slot_count
// from start. The rest are dropped, not bound.
std::span<ID3D11ShaderResourceView* const> shader_base_t::views_in_slots(
    int start, std::span<ID3D11ShaderResourceView* const> views) {
    return views.first(items_in_slots(start, views.size(), shader_resource_slot_count, "shader resources"));
}

std::span<ID3D11SamplerState* const> shader_base_t::samplers_in_slots(int start,
                                                                      std::span<ID3D11SamplerState* const> samplers) {
    return samplers.first(items_in_slots(start, samplers.size(), shader_sampler_slot_count, "samplers"));
}

// The base version binds nothing. It records the size of each non-null view at slot start + i, and
// null views are skipped. Each stage's override calls it first, so size variables are set for
// every view, including views past the slot count that then go unbound.
void shader_base_t::set_resources(int start, std::span<ID3D11ShaderResourceView* const> views) {
    for (std::size_t i = 0; i < views.size(); ++i) {
        if (views[i]) set_view_size_vars(start + static_cast<int>(i), g_graphics->get_resource_size(views[i]));
    }
}

// A negative sampler_start means the stage has no samplers of its own to bind.
void shader_base_t::bind_own_samplers() {
    if (sampler_start >= 0) set_samplers(sampler_start, sampler_slots);
}

void shader_base_t::upload_cbuffers() {
    for (const auto& cbuffer : cbuffers) cbuffer->upload();
}

// This and the two setters below pass the stage's own cbuffers to the shared constant-buffer
// helpers and return their result.
program_var_map_t shader_base_t::bind_vars(const program_var_map_t& program_vars, const group_var_map_t& group_vars) {
    return bind_cbuffer_vars(cbuffers, system_vars, get_display_name(), program_vars, group_vars);
}

bool shader_base_t::set_var(const std::string& cbuffer, const std::string& variable, const op_var_value_t& value) {
    return set_cbuffer_var(cbuffers, cbuffer, variable, value);
}

bool shader_base_t::set_cbuffer_data(const std::string& cbuffer, const std::string& variable, const void* data,
                                     int size) {
    return set_cbuffer_raw_data(cbuffers, cbuffer, variable, data, size);
}

// ---- the four stages ----------------------------------------------------------------------------

std::expected<void, std::string> vertex_shader_t::create(const serial::ShaderCacheEntryT* entry,
                                                         const std::string& name) {
    auto created = create_from_entry(entry, name, "vertex", [this](const void* code, std::size_t size) {
        return device()->CreateVertexShader(code, size, nullptr, shader.ReleaseAndGetAddressOf());
    });
    if (!created) return created;
    // A shader that makes its own vertices has no input elements; it needs no layout (and a
    // layout of zero elements is refused by some drivers).
    const std::vector<D3D11_INPUT_ELEMENT_DESC> descs = input_element_descs(*entry);
    if (descs.empty()) return {};
    // The layout is checked against the same bytecode the vertex shader was made from, so its
    // input signature matches the elements.
    const HRESULT result =
        device()->CreateInputLayout(descs.data(), static_cast<UINT>(descs.size()), entry->bytecode.data(),
                                    entry->bytecode.size(), input_layout.ReleaseAndGetAddressOf());
    if (FAILED(result)) {
        return std::unexpected(
            fmt::format("Error creating input layout: {} - {} ({:x})", name, hresult_message(result), result));
    }
    return {};
}

void vertex_shader_t::set_resources(int start, std::span<ID3D11ShaderResourceView* const> views) {
    shader_base_t::set_resources(start, views);
    // Binds the trimmed span at the caller's start slot. The size variables above still cover the
    // untrimmed span.
    bind_range(&ID3D11DeviceContext::VSSetShaderResources, start, views_in_slots(start, views));
}

void vertex_shader_t::set_samplers(int start, std::span<ID3D11SamplerState* const> samplers) {
    bind_range(&ID3D11DeviceContext::VSSetSamplers, start, samplers_in_slots(start, samplers));
}

void vertex_shader_t::bind_shader(ID3D11DeviceContext* context) {
    context->VSSetShader(shader.Get(), nullptr, 0);
    // A vertex stage without input elements has a null layout, which clears any layout left bound
    // by an earlier stage.
    context->IASetInputLayout(input_layout.Get());
}

std::expected<void, std::string> geometry_shader_t::create(const serial::ShaderCacheEntryT* entry,
                                                           const std::string& name) {
    return create_from_entry(entry, name, "geometry", [this](const void* code, std::size_t size) {
        return device()->CreateGeometryShader(code, size, nullptr, shader.ReleaseAndGetAddressOf());
    });
}

void geometry_shader_t::set_resources(int start, std::span<ID3D11ShaderResourceView* const> views) {
    shader_base_t::set_resources(start, views);
    bind_range(&ID3D11DeviceContext::GSSetShaderResources, start, views_in_slots(start, views));
}

void geometry_shader_t::set_samplers(int start, std::span<ID3D11SamplerState* const> samplers) {
    bind_range(&ID3D11DeviceContext::GSSetSamplers, start, samplers_in_slots(start, samplers));
}

void geometry_shader_t::bind_shader(ID3D11DeviceContext* context) {
    context->GSSetShader(shader.Get(), nullptr, 0);
}

std::expected<void, std::string> pixel_shader_t::create(const serial::ShaderCacheEntryT* entry,
                                                        const std::string& name) {
    return create_from_entry(entry, name, "pixel", [this](const void* code, std::size_t size) {
        return device()->CreatePixelShader(code, size, nullptr, shader.ReleaseAndGetAddressOf());
    });
}

void pixel_shader_t::set_resources(int start, std::span<ID3D11ShaderResourceView* const> views) {
    shader_base_t::set_resources(start, views);
    bind_range(&ID3D11DeviceContext::PSSetShaderResources, start, views_in_slots(start, views));
}

void pixel_shader_t::set_samplers(int start, std::span<ID3D11SamplerState* const> samplers) {
    bind_range(&ID3D11DeviceContext::PSSetSamplers, start, samplers_in_slots(start, samplers));
}

void pixel_shader_t::bind_shader(ID3D11DeviceContext* context) {
    context->PSSetShader(shader.Get(), nullptr, 0);
}

std::expected<void, std::string> compute_shader_t::create(const serial::ShaderCacheEntryT* entry,
                                                          const std::string& name) {
    return create_from_entry(entry, name, "compute", [this](const void* code, std::size_t size) {
        return device()->CreateComputeShader(code, size, nullptr, shader.ReleaseAndGetAddressOf());
    });
}

void compute_shader_t::set_resources(int start, std::span<ID3D11ShaderResourceView* const> views) {
    shader_base_t::set_resources(start, views);
    bind_range(&ID3D11DeviceContext::CSSetShaderResources, start, views_in_slots(start, views));
}

void compute_shader_t::set_samplers(int start, std::span<ID3D11SamplerState* const> samplers) {
    bind_range(&ID3D11DeviceContext::CSSetSamplers, start, samplers_in_slots(start, samplers));
}

void compute_shader_t::bind_shader(ID3D11DeviceContext* context) {
    context->CSSetShader(shader.Get(), nullptr, 0);
}

// kind must equal exactly one stage constant. These constants also act as mask bits in upload, so
// a combined mask or any other value gives null.
std::shared_ptr<shader_base_t> make_shader_stage(int kind, const path_utils::path_t& file,
                                                 const std::string& entry_point) {
    switch (kind) {
        case shader_stage_vertex:
            return std::make_shared<vertex_shader_t>(file, entry_point);
        case shader_stage_geometry:
            return std::make_shared<geometry_shader_t>(file, entry_point);
        case shader_stage_pixel:
            return std::make_shared<pixel_shader_t>(file, entry_point);
        case shader_stage_compute:
            return std::make_shared<compute_shader_t>(file, entry_point);
        default:
            return nullptr;
    }
}

// ---- constant-buffer upload --------------------------------------------------------------------

void bound_cbuffer_t::upload() {
    // With no variables or no GPU buffer, nothing is uploaded and nothing is bound.
    if (variables.empty() || !buffer) return;
    // Rounds up to whole 16-byte constants. For example, size 20 becomes (20 + 15) & ~15 = 32, and
    // a negative size counts as 0.
    const std::size_t rounded = (static_cast<std::size_t>(std::max(size, 0)) + 15) & ~std::size_t{15};
    // The block is reallocated and zeroed only when the rounded size changes. Otherwise
    // fill_cbuffer_block writes over the previous contents.
    if (block_.size() != rounded) block_.assign(rounded, 0);
    fill_cbuffer_block(*this, block_, g_sync_track_reader);
    buffer->update(block_.data());

    // A slot outside the API's constant-buffer slots still gets its data uploaded but is never
    // bound.
    if (slot < 0 || slot >= D3D11_COMMONSHADER_CONSTANT_BUFFER_API_SLOT_COUNT) return;
    ID3D11Buffer* buffers[] = {buffer->buffer.Get()};
    const UINT at = static_cast<UINT>(slot);
    // The single buffer is bound at the same slot on each stage set in stage_mask. For example,
    // vertex | pixel binds it through both VSSetConstantBuffers and PSSetConstantBuffers.
    if (stage_mask & shader_stage_vertex) context()->VSSetConstantBuffers(at, 1, buffers);
    if (stage_mask & shader_stage_geometry) context()->GSSetConstantBuffers(at, 1, buffers);
    if (stage_mask & shader_stage_pixel) context()->PSSetConstantBuffers(at, 1, buffers);
    if (stage_mask & shader_stage_compute) context()->CSSetConstantBuffers(at, 1, buffers);
}
