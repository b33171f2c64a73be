/*
 * Creates the Direct3D 11 buffers the renderer uses. Index, vertex and constant buffers share one
 * creation path, while structured, raw, indirect-argument and staging buffers each build their own
 * description, with views where they need them. Most creators fill a wrapper object, build a
 * D3D11_BUFFER_DESC, call CreateBuffer and return either the wrapper or the logged failure as a
 * result_t. Sizes are computed in 64 bits and passed through byte_width_of, so negative or
 * oversized requests fail at creation. build_input_element_descs turns attribute kinds into
 * input-layout elements through the vertex_attributes table, and map_buffer and
 * constant_buffer_t::update write dynamic buffers by discarding their old contents.
 */
#include "graphics/graphics_impl.h"

#include <algorithm>
#include <cstring>
#include <map>

using Microsoft::WRL::ComPtr;

namespace graphics_detail {
namespace {

// Rounds up to a multiple of 16, which Direct3D 11 requires of constant buffer widths: 20 gives
// 32, 32 stays 32, and 0 stays 0. Any negative size from -15 to -1 also gives 0.
int64_t round_up_16(int64_t size) {
    return (size + 15) / 16 * 16;
}

// A byte width Direct3D refuses (0) stands for sizes a buffer description cannot hold, so that
// a negative or overflowing request fails like an empty one instead of wrapping around.
UINT byte_width_of(int64_t size) {
    return size > 0 && size <= int64_t{UINT32_MAX} ? static_cast<UINT>(size) : 0u;
}

// Starting argument lists for when the caller supplies none. A dispatch gets thread-group counts
// 1, 1, 1. A draw gets a zero vertex or index count, one instance and zero offsets. An unknown
// kind gives an empty list.
std::vector<uint32_t> default_indirect_arguments(int kind) {
    switch (kind) {
        case indirect_args_dispatch:
            return {1, 1, 1};
        case indirect_args_draw_instanced:
            return {0, 1, 0, 0};
        case indirect_args_draw_indexed_instanced:
            return {0, 1, 0, 0, 0};
        default:
            return {};
    }
}

// ---------------------------------------------------------------------------------------------
// Input elements

struct vertex_attribute_info_t {
    // The semantic name, the element format, and its byte size, which advances the offset within
    // an input slot.
    const char* semantic;
    DXGI_FORMAT format;
    UINT bytes;
    int group;  // kinds of one group count their semantic index together
};

// Each group keeps its own semantic index counter, so two TEXCOORD rows get indexes 0 and 1 while
// a following COLOR row still gets 0; group_count sizes that counter array.
enum attribute_group_t {
    group_position,
    group_normal,
    group_tangent,
    group_binormal,
    group_texcoord,
    group_color,
    group_count
};

// build_input_element_descs reads this table at kind minus one, so the row order follows the kind
// numbering. SV_POSITION shares group_position with POSITION and therefore shares its index
// counter.
constexpr vertex_attribute_info_t vertex_attributes[] = {
    {"POSITION", DXGI_FORMAT_R32G32B32_FLOAT, 12, group_position},
    {"POSITION", DXGI_FORMAT_R32G32B32A32_FLOAT, 16, group_position},
    {"SV_POSITION", DXGI_FORMAT_R32G32B32A32_FLOAT, 16, group_position},
    {"POSITION", DXGI_FORMAT_R32G32_FLOAT, 8, group_position},
    {"NORMAL", DXGI_FORMAT_R32G32B32_FLOAT, 12, group_normal},
    {"TANGENT", DXGI_FORMAT_R32G32B32_FLOAT, 12, group_tangent},
    {"BINORMAL", DXGI_FORMAT_R32G32B32_FLOAT, 12, group_binormal},
    {"TEXCOORD", DXGI_FORMAT_R32_FLOAT, 4, group_texcoord},
    {"TEXCOORD", DXGI_FORMAT_R32G32_FLOAT, 8, group_texcoord},
    {"TEXCOORD", DXGI_FORMAT_R32G32B32_FLOAT, 12, group_texcoord},
    {"TEXCOORD", DXGI_FORMAT_R32G32B32A32_FLOAT, 16, group_texcoord},
    {"COLOR", DXGI_FORMAT_R32G32B32A32_FLOAT, 16, group_color},
    {"COLOR", DXGI_FORMAT_R8G8B8A8_UNORM, 4, group_color},
};

}  // namespace

// Shared by index, vertex and constant buffers: the width is size rounded up to 16, dynamic
// buffers are CPU-writable, and the rest are immutable. Example: size 20 gives a 32-byte buffer
// whose first 20 bytes come from data and whose last 12 bytes are zero.
result_t<ComPtr<ID3D11Buffer>> graphics_impl_t::create_plain_buffer(UINT bind_flag, int64_t size, bool dynamic,
                                                                    const void* data) {
    D3D11_BUFFER_DESC desc{};
    desc.ByteWidth = byte_width_of(round_up_16(size));
    desc.Usage = dynamic ? D3D11_USAGE_DYNAMIC : D3D11_USAGE_IMMUTABLE;
    desc.BindFlags = bind_flag;
    desc.CPUAccessFlags = dynamic ? D3D11_CPU_ACCESS_WRITE : 0;

    // Direct3D reads the whole rounded width from the initial data, but the caller's array holds
    // only `size` bytes: the rest comes from a zero-padded copy.
    std::vector<uint8_t> padded;
    D3D11_SUBRESOURCE_DATA init_data{};
    init_data.pSysMem = data;
    // The copy is made when the width differs from size, as with 20 against 32; the size > 0 test
    // keeps a negative size out of the copy, and such a size gets width 0 and fails.
    if (data && desc.ByteWidth != size && size > 0) {
        padded.assign(desc.ByteWidth, 0);
        std::memcpy(padded.data(), data, static_cast<size_t>(size));
        init_data.pSysMem = padded.data();
    }
    ComPtr<ID3D11Buffer> buffer;
    HRESULT result = device_->CreateBuffer(&desc, data ? &init_data : nullptr, &buffer);
    if (FAILED(result)) {
        return std::unexpected(
            LOG_FAILED_CALL("device_->CreateBuffer(&desc, config.data ? &init_data : nullptr, &buffer)", result));
    }
    return buffer;
}

result_t<std::unique_ptr<index_buffer_t>> graphics_impl_t::create_index_buffer(int count, DXGI_FORMAT format,
                                                                               const void* data, bool dynamic,
                                                                               const std::string&) {
    auto index_buffer = std::make_unique<index_buffer_t>();
    // Indices take 2 bytes for DXGI_FORMAT_R16_UINT and 4 for any other format, so 100 16-bit
    // indices request 200 bytes and get a 208-byte buffer, while size records 200.
    const int64_t element_size = format == DXGI_FORMAT_R16_UINT ? 2 : 4;
    const int64_t size = int64_t{count} * element_size;
    auto buffer = create_plain_buffer(D3D11_BIND_INDEX_BUFFER, size, dynamic, data);
    if (!buffer) return std::unexpected(buffer.error());
    index_buffer->buffer = std::move(*buffer);
    index_buffer->dynamic = dynamic;
    index_buffer->size = static_cast<int>(size);
    index_buffer->count = count;
    index_buffer->format = format;
    return index_buffer;
}

result_t<std::unique_ptr<index_buffer_t>> graphics_impl_t::create_index_buffer_cfg(const index_buffer_cfg_t& cfg) {
    return create_index_buffer(cfg.count, cfg.format, cfg.data, cfg.dynamic, cfg.name);
}

result_t<std::unique_ptr<vertex_buffer_t>> graphics_impl_t::create_vertex_buffer_from_data(
    int count, int stride, const std::vector<int>& layout, const void* data, bool dynamic, const std::string& name) {
    // Packs the arguments into a config and defers to create_vertex_buffer, so both entry points
    // share one path.
    vertex_buffer_cfg_t cfg;
    cfg.count = count;
    cfg.stride = stride;
    cfg.layout = layout;
    cfg.data = data;
    cfg.dynamic = dynamic;
    cfg.name = name;
    return create_vertex_buffer(cfg);
}

result_t<std::unique_ptr<vertex_buffer_t>> graphics_impl_t::create_vertex_buffer(const vertex_buffer_cfg_t& cfg) {
    auto vertex_buffer = std::make_unique<vertex_buffer_t>();
    // Count times stride is computed in 64 bits, so the product itself cannot overflow before
    // byte_width_of checks it.
    const int64_t size = int64_t{cfg.count} * cfg.stride;
    // The fields are filled before the buffer exists; on failure the whole object is dropped, so
    // the caller gets only the error.
    vertex_buffer->count = cfg.count;
    vertex_buffer->stride = cfg.stride;
    vertex_buffer->size = static_cast<int>(size);
    vertex_buffer->layout = cfg.layout;
    auto buffer = create_plain_buffer(D3D11_BIND_VERTEX_BUFFER, size, cfg.dynamic, cfg.data);
    if (!buffer) return std::unexpected(buffer.error());
    vertex_buffer->buffer = std::move(*buffer);
    vertex_buffer->dynamic = cfg.dynamic;
    // An empty layout is allowed; it is only reported, and only after creation succeeds.
    if (cfg.layout.empty()) LOG_INF("No layout for vertex buffer - make sure this is intentional");
    return vertex_buffer;
}

result_t<std::unique_ptr<constant_buffer_t>> graphics_impl_t::create_constant_buffer(const constant_buffer_cfg_t& cfg) {
    // The wrapper is made only after the buffer succeeds; size records the requested bytes, while
    // the buffer itself is rounded up to 16.
    auto buffer = create_plain_buffer(D3D11_BIND_CONSTANT_BUFFER, cfg.size, cfg.dynamic, cfg.data);
    if (!buffer) return std::unexpected(buffer.error());
    auto constant_buffer = std::make_unique<constant_buffer_t>();
    constant_buffer->buffer = std::move(*buffer);
    constant_buffer->dynamic = cfg.dynamic;
    constant_buffer->size = cfg.size;
    return constant_buffer;
}

result_t<std::unique_ptr<structured_buffer_t>> graphics_impl_t::create_structured_buffer(
    const structured_buffer_cfg_t& cfg) {
    auto structured = std::make_unique<structured_buffer_t>();
    structured->count = cfg.count;
    structured->stride = cfg.stride;
    structured->view_flags = cfg.view_flags;

    D3D11_BUFFER_DESC buffer_desc{};
    // Structured buffers keep their exact width with no rounding to 16; count times stride that is
    // not positive or does not fit in 32 bits gives width 0.
    buffer_desc.ByteWidth = byte_width_of(int64_t{cfg.count} * cfg.stride);
    buffer_desc.Usage = D3D11_USAGE_DEFAULT;
    // Each of buffer_view_uav and buffer_view_srv adds its bind flag; without either, the buffer
    // gets no bind flags.
    buffer_desc.BindFlags = ((cfg.view_flags & buffer_view_uav) ? D3D11_BIND_UNORDERED_ACCESS : 0) |
                            ((cfg.view_flags & buffer_view_srv) ? D3D11_BIND_SHADER_RESOURCE : 0);
    buffer_desc.MiscFlags = D3D11_RESOURCE_MISC_BUFFER_STRUCTURED;
    buffer_desc.StructureByteStride = static_cast<UINT>(cfg.stride);
    D3D11_SUBRESOURCE_DATA data{};
    data.pSysMem = cfg.data;
    // Initial data is passed only when cfg.data is non-null.
    HRESULT result = device_->CreateBuffer(&buffer_desc, data.pSysMem ? &data : nullptr, &structured->buffer);
    if (FAILED(result)) {
        return std::unexpected(LOG_FAILED_CALL(
            "device_->CreateBuffer(&buffer_desc, data.pSysMem ? &data : nullptr, &sb->buffer)", result));
    }
    // The views are made after the buffer because they are built on structured.buffer.
    if (auto views = create_structured_views(*structured, cfg); !views) return std::unexpected(views.error());

    // Append or counter UAVs get a separate 16-byte dynamic buffer, zero-filled at creation and
    // kept as counter_buffer. 16 bytes is already a multiple of 16, so no padding copy is made.
    if (cfg.append || cfg.counter) {
        const uint8_t zeros[16] = {};
        constant_buffer_cfg_t counter_cfg;
        counter_cfg.size = sizeof zeros;
        counter_cfg.dynamic = true;
        counter_cfg.data = zeros;
        auto counter = create_constant_buffer(counter_cfg);
        if (!counter) return std::unexpected(counter.error());
        structured->counter_buffer = std::move(*counter);
    }
    return structured;
}

result_t<void> graphics_impl_t::create_structured_views(structured_buffer_t& structured,
                                                        const structured_buffer_cfg_t& cfg) {
    // Each view is registered with a size value. That value is cfg.size when use_size is set;
    // otherwise it is the element count in x and zeros elsewhere, so 256 elements give (256, 0, 0,
    // 0).
    const float4 size = cfg.use_size ? cfg.size : float4{static_cast<float>(cfg.count), 0.0f, 0.0f, 0.0f};
    if (cfg.view_flags & buffer_view_uav) {
        // The view descriptions are written into the wrapper's own uav_desc and srv_desc, so they
        // stay available after creation.
        D3D11_UNORDERED_ACCESS_VIEW_DESC& desc = structured.uav_desc;
        desc.Format = DXGI_FORMAT_UNKNOWN;
        desc.ViewDimension = D3D11_UAV_DIMENSION_BUFFER;
        desc.Buffer.FirstElement = 0;
        // Structured views use DXGI_FORMAT_UNKNOWN and count in elements rather than bytes; the
        // stride comes from the buffer.
        desc.Buffer.NumElements = static_cast<UINT>(cfg.count);
        desc.Buffer.Flags =
            (cfg.append ? D3D11_BUFFER_UAV_FLAG_APPEND : 0) | (cfg.counter ? D3D11_BUFFER_UAV_FLAG_COUNTER : 0);
        HRESULT result = device_->CreateUnorderedAccessView(structured.buffer.Get(), &desc, &structured.uav);
        auto made = register_created(result, "device_->CreateUnorderedAccessView(sb->buffer, &sb->uav_desc, &sb->uav)",
                                     structured.uav.Get(), size);
        // A failed UAV returns early, so no SRV is attempted.
        if (!made) return made;
    }
    if (cfg.view_flags & buffer_view_srv) {
        D3D11_SHADER_RESOURCE_VIEW_DESC& desc = structured.srv_desc;
        desc.Format = DXGI_FORMAT_UNKNOWN;
        desc.ViewDimension = D3D11_SRV_DIMENSION_BUFFER;
        desc.Buffer.FirstElement = 0;
        desc.Buffer.NumElements = static_cast<UINT>(cfg.count);
        HRESULT result = device_->CreateShaderResourceView(structured.buffer.Get(), &desc, &structured.srv);
        auto made = register_created(result, "device_->CreateShaderResourceView(sb->buffer, &sb->srv_desc, &sb->srv)",
                                     structured.srv.Get(), size);
        if (!made) return made;
    }
    return {};
}

result_t<std::unique_ptr<raw_buffer_t>> graphics_impl_t::create_raw_buffer(const raw_buffer_cfg_t& cfg) {
    auto raw = std::make_unique<raw_buffer_t>();
    raw->count = cfg.count;
    raw->stride = cfg.stride;
    // Computed in 64 bits as elsewhere; raw buffers are not rounded to 16 and are bound only for
    // unordered access.
    const int64_t size = int64_t{cfg.count} * cfg.stride;

    D3D11_BUFFER_DESC buffer_desc{};
    buffer_desc.ByteWidth = byte_width_of(size);
    buffer_desc.Usage = D3D11_USAGE_DEFAULT;
    buffer_desc.BindFlags = D3D11_BIND_UNORDERED_ACCESS;
    buffer_desc.MiscFlags = D3D11_RESOURCE_MISC_BUFFER_ALLOW_RAW_VIEWS;
    buffer_desc.StructureByteStride = static_cast<UINT>(cfg.stride);
    D3D11_SUBRESOURCE_DATA data{};
    data.pSysMem = cfg.data;
    HRESULT result = device_->CreateBuffer(&buffer_desc, data.pSysMem ? &data : nullptr, &raw->buffer);
    if (FAILED(result)) {
        return std::unexpected(LOG_FAILED_CALL(
            "device_->CreateBuffer(&buffer_desc, data.pSysMem ? &data : nullptr, &rb->buffer)", result));
    }
    raw->uav_desc.Format = DXGI_FORMAT_R32_TYPELESS;
    raw->uav_desc.ViewDimension = D3D11_UAV_DIMENSION_BUFFER;
    raw->uav_desc.Buffer.FirstElement = 0;
    // Raw views address 32-bit words, so the element count is the byte width divided by 4: 10
    // elements of stride 6 give 60 bytes and 15 words, and a 62-byte width would also give 15.
    raw->uav_desc.Buffer.NumElements = buffer_desc.ByteWidth / 4;
    raw->uav_desc.Buffer.Flags = D3D11_BUFFER_UAV_FLAG_RAW;
    result = device_->CreateUnorderedAccessView(raw->buffer.Get(), &raw->uav_desc, &raw->uav);
    if (FAILED(result)) {
        return std::unexpected(
            LOG_FAILED_CALL("device_->CreateUnorderedAccessView(rb->buffer, &rb->uav_desc, &rb->uav)", result));
    }
    return raw;
}

result_t<std::unique_ptr<indirect_args_buffer_t>> graphics_impl_t::create_indirect_args_buffer(
    const indirect_args_buffer_cfg_t& cfg) {
    // The caller's arguments win; an empty list falls back to the defaults for cfg.kind, which are
    // themselves empty for an unknown kind.
    const std::vector<uint32_t> arguments =
        cfg.arguments.empty() ? default_indirect_arguments(cfg.kind) : cfg.arguments;
    // An empty list has no memory for Direct3D to read the (absent) initial data from.
    const uint32_t no_arguments = 0;
    auto indirect_args = std::make_unique<indirect_args_buffer_t>();
    D3D11_BUFFER_DESC buffer_desc{};
    // Each argument is 4 bytes, so a dispatch list of 3 gives 12 bytes; an empty list gives width
    // 0 and creation fails.
    buffer_desc.ByteWidth = byte_width_of(int64_t{4} * static_cast<int64_t>(arguments.size()));
    buffer_desc.Usage = D3D11_USAGE_DEFAULT;
    buffer_desc.BindFlags = D3D11_BIND_UNORDERED_ACCESS;
    // The buffer is marked for indirect arguments and for raw views together, so it can be written
    // through its UAV and also read as indirect arguments.
    buffer_desc.MiscFlags = D3D11_RESOURCE_MISC_DRAWINDIRECT_ARGS | D3D11_RESOURCE_MISC_BUFFER_ALLOW_RAW_VIEWS;
    buffer_desc.StructureByteStride = 4;
    D3D11_SUBRESOURCE_DATA data{};
    data.pSysMem = arguments.empty() ? &no_arguments : arguments.data();
    HRESULT result = device_->CreateBuffer(&buffer_desc, &data, &indirect_args->buffer);
    if (FAILED(result)) {
        return std::unexpected(
            LOG_FAILED_CALL("device_->CreateBuffer(&buffer_desc, &data, &indirect_args->buffer)", result));
    }
    indirect_args->uav_desc.Format = DXGI_FORMAT_R32_TYPELESS;
    indirect_args->uav_desc.ViewDimension = D3D11_UAV_DIMENSION_BUFFER;
    indirect_args->uav_desc.Buffer.FirstElement = 0;
    // One raw element per 32-bit argument.
    indirect_args->uav_desc.Buffer.NumElements = static_cast<UINT>(arguments.size());
    indirect_args->uav_desc.Buffer.Flags = D3D11_BUFFER_UAV_FLAG_RAW;
    result =
        device_->CreateUnorderedAccessView(indirect_args->buffer.Get(), &indirect_args->uav_desc, &indirect_args->uav);
    if (FAILED(result)) {
        return std::unexpected(
            LOG_FAILED_CALL("device_->CreateUnorderedAccessView(indirect_args->buffer, &indirect_args->uav_desc, "
                            "&indirect_args->uav)",
                            result));
    }
    return indirect_args;
}

result_t<std::unique_ptr<constant_buffer_t>> graphics_impl_t::create_staging_buffer(int size) {
    auto staging = std::make_unique<constant_buffer_t>();
    D3D11_BUFFER_DESC desc{};
    // The buffer holds the size it reports; a reader of `size` bytes must not run off its end.
    desc.ByteWidth = byte_width_of(std::max(size, 4));
    // Staging buffers have no bind flags and are readable by the CPU, which suits copying GPU
    // results back.
    desc.Usage = D3D11_USAGE_STAGING;
    desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    HRESULT result = device_->CreateBuffer(&desc, nullptr, &staging->buffer);
    if (FAILED(result)) {
        return std::unexpected(LOG_FAILED_CALL("device_->CreateBuffer(&desc, nullptr, &cb->buffer)", result));
    }
    // size records the requested value, which may be smaller than the 4-byte minimum width.
    staging->size = size;
    staging->dynamic = false;
    return staging;
}

void* graphics_impl_t::map_buffer(const buffer_base_t& buffer) {
    D3D11_MAPPED_SUBRESOURCE mapped{};
    // WRITE_DISCARD means the returned memory holds none of the old contents, so the caller writes
    // every byte it needs; a failed Map gives null.
    if (FAILED(context_->Map(buffer.buffer.Get(), 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped))) return nullptr;
    return mapped.pData;
}

}  // namespace graphics_detail

using namespace graphics_detail;

void constant_buffer_t::update(const void* data) {
    // Only dynamic buffers are mapped for writing; for any other buffer the call does nothing.
    if (!dynamic) return;
    ID3D11DeviceContext1* context = g_graphics->get_context();
    D3D11_MAPPED_SUBRESOURCE mapped{};
    if (FAILED(context->Map(buffer.Get(), 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped))) return;
    // Copies size bytes, the requested size rather than the rounded width, so data holds at least
    // that many; a failed Map above returns without reporting and leaves the buffer unchanged.
    std::memcpy(mapped.pData, data, static_cast<size_t>(size));
    context->Unmap(buffer.Get(), 0);
}

std::vector<D3D11_INPUT_ELEMENT_DESC> build_input_element_descs(const std::vector<int>& kinds,
                                                                const std::vector<int>& input_slots) {
    std::vector<D3D11_INPUT_ELEMENT_DESC> elements;
    // Semantic indexes are counted per attribute group and byte offsets per input slot, so the
    // attributes in each slot start at offset 0.
    UINT semantic_indexes[group_count] = {};
    std::map<int, UINT> slot_offsets;
    for (size_t i = 0; i < kinds.size(); ++i) {
        const int kind = kinds[i];
        // Kinds outside the table range are skipped and advance neither the offset nor any
        // semantic index.
        if (kind < vertex_attribute_position3 || kind > vertex_attribute_color_unorm) continue;
        const vertex_attribute_info_t& info = vertex_attributes[kind - 1];
        // When input_slots is given it is read at the same position as kinds, so it is at least as
        // long.
        const int slot = input_slots.empty() ? 0 : input_slots[i];
        // operator[] starts a new slot at offset 0. Example: POSITION float3, NORMAL and two
        // TEXCOORD float2 rows in slot 0 give offsets 0, 12, 24 and 32, with TEXCOORD indexes 0
        // and 1.
        UINT& offset = slot_offsets[slot];
        elements.push_back({info.semantic, semantic_indexes[info.group]++, info.format, static_cast<UINT>(slot), offset,
                            D3D11_INPUT_PER_VERTEX_DATA, 0});
        offset += info.bytes;
    }
    return elements;
}

// Puts every element in input slot 0.
std::vector<D3D11_INPUT_ELEMENT_DESC> build_input_element_descs(const std::vector<int>& kinds) {
    return build_input_element_descs(kinds, {});
}
