/*
 * Checks the buffer creators of graphics_t on the live device of the gpu fixture: plain vertex,
 * index and constant buffers, structured, raw, indirect-argument and staging buffers, the
 * input-element layouts and the unit quad. create_plain sends one plain_request_t to the matching
 * creator, so the plain-buffer tests can share case tables and inspect every kind through one
 * plain_buffer_t. Each test creates a buffer and compares the D3D11_BUFFER_DESC from desc_of, and
 * its views' descriptions, with expected values. It then reads the contents back with read_buffer
 * to check the bytes the GPU holds. Refusals are checked by their error text and by the lines a
 * log_capture_t collects while it is alive.
 */
#include "core/utils.h"
#include "graphics/graphics.h"
#include "graphics_test_support.h"
#include "log_capture.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

using Microsoft::WRL::ComPtr;

namespace {

// Selects which graphics_t creator create_plain calls.
enum class plain_kind_t { vertex, index, constant };

// Result of create_plain. On success exactly one of the three owners is set, and buffer borrows
// that owner's ID3D11Buffer through ComPtr::Get, so it is usable only while the owner lives. size
// and dynamic are copied from the owner so that tests read them the same way for every kind.
struct plain_buffer_t {
    ID3D11Buffer* buffer = nullptr;
    int size = 0;
    bool dynamic = false;
    std::unique_ptr<vertex_buffer_t> vertices;
    std::unique_ptr<index_buffer_t> indices;
    std::unique_ptr<constant_buffer_t> constants;
};

// Vertex, index or constant buffer from the same few numbers.
struct plain_request_t {
    plain_kind_t kind;
    int count;   // vertices, indices, or bytes of a constant buffer
    // Read only by the vertex branch of create_plain; index and constant requests ignore it.
    int stride;  // vertex stride
    // Read only by the index branch, where it sets the width of each index.
    DXGI_FORMAT format;
    bool dynamic;
};

// Each branch forwards its creator's error unchanged as std::unexpected. Otherwise it moves the
// created owner into made and copies its buffer pointer, size and dynamic flag, so callers never
// need to know which creator ran.
graphics_t::result_t<plain_buffer_t> create_plain(graphics_t& graphics, const plain_request_t& request,
                                                  const void* data) {
    plain_buffer_t made;
    switch (request.kind) {
        case plain_kind_t::vertex: {
            // A non-empty layout ({1}) keeps the "No layout" note from being logged, so the tests
            // that count log lines see only their own lines.
            auto created = graphics.create_vertex_buffer_from_data(request.count, request.stride, {1}, data,
                                                                   request.dynamic, "vertices");
            if (!created) return std::unexpected(created.error());
            made.vertices = std::move(*created);
            made.buffer = made.vertices->buffer.Get();
            made.size = made.vertices->size;
            made.dynamic = made.vertices->dynamic;
            break;
        }
        case plain_kind_t::index: {
            auto created = graphics.create_index_buffer(request.count, request.format, data, request.dynamic, "");
            if (!created) return std::unexpected(created.error());
            made.indices = std::move(*created);
            made.buffer = made.indices->buffer.Get();
            made.size = made.indices->size;
            made.dynamic = made.indices->dynamic;
            break;
        }
        case plain_kind_t::constant: {
            constant_buffer_cfg_t cfg;
            cfg.size = request.count;
            cfg.dynamic = request.dynamic;
            cfg.data = data;
            auto created = graphics.create_constant_buffer(cfg);
            if (!created) return std::unexpected(created.error());
            made.constants = std::move(*created);
            made.buffer = made.constants->buffer.Get();
            made.size = made.constants->size;
            made.dynamic = made.constants->dynamic;
            break;
        }
    }
    return made;
}

}  // namespace

// size is what the object reports: count × stride for vertices, count × 2 or × 4 for R16 or R32
// indices, and count for constants. byte_width is that size rounded up to a multiple of 16, for
// example 60 to 64, 12 to 16, 24 to 32 and 20 to 32, while 48 and 64 stay as they are.
TEST_F(gpu, plain_buffers_round_up_to_16_bytes_and_pad_their_data_with_zeros) {
    struct plain_case_t {
        const char* name;
        plain_request_t request;
        int size;
        UINT byte_width;
        UINT bind_flags;
    };
    const plain_case_t cases[] = {
        {"constant 20 bytes",
         {plain_kind_t::constant, 20, 0, DXGI_FORMAT_UNKNOWN, false},
         20,
         32,
         D3D11_BIND_CONSTANT_BUFFER},
        {"dynamic constant 64 bytes",
         {plain_kind_t::constant, 64, 0, DXGI_FORMAT_UNKNOWN, true},
         64,
         64,
         D3D11_BIND_CONSTANT_BUFFER},
        {"6 R16 indices", {plain_kind_t::index, 6, 0, DXGI_FORMAT_R16_UINT, false}, 12, 16, D3D11_BIND_INDEX_BUFFER},
        {"6 R32 indices", {plain_kind_t::index, 6, 0, DXGI_FORMAT_R32_UINT, false}, 24, 32, D3D11_BIND_INDEX_BUFFER},
        {"4 vertices of 12 bytes",
         {plain_kind_t::vertex, 4, 12, DXGI_FORMAT_UNKNOWN, false},
         48,
         48,
         D3D11_BIND_VERTEX_BUFFER},
        {"3 dynamic vertices of 20 bytes",
         {plain_kind_t::vertex, 3, 20, DXGI_FORMAT_UNKNOWN, true},
         60,
         64,
         D3D11_BIND_VERTEX_BUFFER},
    };
    // The caller's array ends after `size` bytes; what follows it must never reach the GPU.
    std::array<uint8_t, 256> memory;
    // 0xEE marks every byte past the current case's array. The expected padding is zero, so any
    // 0xEE read back means the creator copied past size.
    memory.fill(0xEE);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Writes 1, 2, … size into the case's bytes; the largest size is 64, so every value fits
        // in uint8_t.
        std::iota(memory.begin(), memory.begin() + c.size, uint8_t{1});
        auto made = create_plain(*graphics_, c.request, memory.data());
        ASSERT_TRUE(made.has_value()) << made.error();
        EXPECT_EQ(made->size, c.size);
        EXPECT_EQ(made->dynamic, c.request.dynamic);
        D3D11_BUFFER_DESC desc = desc_of(made->buffer);
        EXPECT_EQ(desc.ByteWidth, c.byte_width);
        EXPECT_EQ(desc.BindFlags, c.bind_flags);
        // Buffers are immutable unless dynamic, and only dynamic ones grant the CPU write access.
        EXPECT_EQ(desc.Usage, c.request.dynamic ? D3D11_USAGE_DYNAMIC : D3D11_USAGE_IMMUTABLE);
        EXPECT_EQ(desc.CPUAccessFlags, c.request.dynamic ? UINT{D3D11_CPU_ACCESS_WRITE} : 0u);

        // The expected contents are the caller's bytes followed by zeros up to the device width,
        // for example 20 constant bytes and then 12 zeros for a width of 32.
        std::vector<uint8_t> expected(memory.begin(), memory.begin() + c.size);
        expected.resize(c.byte_width, 0);
        EXPECT_EQ(read_buffer(device_, context_, made->buffer), expected);
        // Restores the marker over this case's bytes. A shorter next case, such as 12 index bytes
        // after 64 constant bytes, then has 0xEE right after its end again.
        std::fill(memory.begin(), memory.begin() + c.size, uint8_t{0xEE});
    }
}

TEST_F(gpu, buffer_objects_keep_what_they_were_made_with) {
    const float vertices[6] = {};
    // Layout {1, 9} must be stored exactly as given. Count 2 at stride 12 reads 24 bytes, which
    // the six zero floats provide.
    auto vertex_buffer = graphics_->create_vertex_buffer_from_data(2, 12, {1, 9}, vertices, false, "v");
    ASSERT_TRUE(vertex_buffer.has_value()) << vertex_buffer.error();
    EXPECT_EQ((*vertex_buffer)->count, 2);
    EXPECT_EQ((*vertex_buffer)->stride, 12);
    EXPECT_EQ((*vertex_buffer)->layout, (std::vector<int>{1, 9}));

    const uint16_t indices[3] = {0, 1, 2};
    index_buffer_cfg_t index_cfg;
    index_cfg.count = 3;
    index_cfg.data = indices;
    index_cfg.format = DXGI_FORMAT_R16_UINT;
    auto index_buffer = graphics_->create_index_buffer_cfg(index_cfg);
    ASSERT_TRUE(index_buffer.has_value()) << index_buffer.error();
    EXPECT_EQ((*index_buffer)->count, 3);
    EXPECT_EQ((*index_buffer)->format, DXGI_FORMAT_R16_UINT);
    // size is the 6 bytes of the indices (3 × 2 for R16), not the 16-byte rounded width of the
    // device buffer.
    EXPECT_EQ((*index_buffer)->size, 6);
}

// Every refused case must return E_INVALIDARG's message and log exactly one INF line naming the
// CreateBuffer call. The HR field in that line is the signed hexadecimal form that
// failed_call_line in the failure tests also builds.
TEST_F(gpu, refused_buffers_are_logged_and_return_the_system_message) {
    const uint8_t data[16] = {};
    struct refused_case_t {
        const char* name;
        plain_request_t request;
        const void* data;
        bool refused_by_wine;
    };
    // Each case breaks one rule only. The zero-vertex and negative-size cases pass data, and the
    // zero-index case is dynamic, so the missing data is not what refuses it.
    const refused_case_t cases[] = {
        {"no vertices", {plain_kind_t::vertex, 0, 12, DXGI_FORMAT_UNKNOWN, false}, data, true},
        {"no indices", {plain_kind_t::index, 0, 0, DXGI_FORMAT_R32_UINT, true}, nullptr, true},
        {"negative constant size", {plain_kind_t::constant, -16, 0, DXGI_FORMAT_UNKNOWN, false}, data, true},
        // Immutable buffers need their data; Wine's device takes them without.
        {"immutable vertices without data", {plain_kind_t::vertex, 4, 12, DXGI_FORMAT_UNKNOWN, false}, nullptr, false},
        {"immutable indices without data", {plain_kind_t::index, 6, 0, DXGI_FORMAT_R32_UINT, false}, nullptr, false},
        {"immutable constants without data",
         {plain_kind_t::constant, 32, 0, DXGI_FORMAT_UNKNOWN, false},
         nullptr,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The three immutable-without-data cases are skipped when running_on_wine(), because
        // creation succeeds there.
        if (!c.refused_by_wine && running_on_wine()) continue;
        // A fresh capture for each case, so each case must log its one line by itself.
        log_capture_t log;
        auto made = create_plain(*graphics_, c.request, c.data);
        ASSERT_FALSE(made.has_value());
        EXPECT_EQ(made.error(), hresult_message(E_INVALIDARG));
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_EQ(log.lines()[0].level, logger::INF);
        EXPECT_EQ(log.lines()[0].message,
                  "Error calling: device_->CreateBuffer(&desc, config.data ? &init_data : nullptr, &buffer), HR: "
                  "-7ff8ffa9, Err: " +
                      hresult_message(E_INVALIDARG));
    }
    // Dynamic buffers are filled later.
    auto dynamic = create_plain(*graphics_, {plain_kind_t::constant, 32, 0, DXGI_FORMAT_UNKNOWN, true}, nullptr);
    // Same size and kind as the refused immutable-constants case; only the dynamic flag differs,
    // and creation without data succeeds.
    EXPECT_TRUE(dynamic.has_value());
}

TEST_F(gpu, a_vertex_buffer_without_layout_is_made_with_a_note) {
    const float vertices[3] = {};
    {
        log_capture_t log;
        // An empty layout still creates the buffer and logs only the note. The enclosing block
        // ends this capture before the second one starts.
        auto without = graphics_->create_vertex_buffer_from_data(1, 12, {}, vertices, false, "");
        ASSERT_TRUE(without.has_value());
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_EQ(log.lines()[0].level, logger::INF);
        EXPECT_EQ(log.lines()[0].message, "No layout for vertex buffer - make sure this is intentional");
    }
    log_capture_t log;
    // With a layout, nothing at all is logged.
    ASSERT_TRUE(graphics_->create_vertex_buffer_from_data(1, 12, {1}, vertices, false, "").has_value());
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(gpu, constant_buffer_update_and_mapping_write_dynamic_buffers_only) {
    uint8_t first[20];
    uint8_t second[20];
    // first holds 1..20 and second holds 101..120, so the bytes read back show which write landed.
    std::iota(std::begin(first), std::end(first), uint8_t{1});
    std::iota(std::begin(second), std::end(second), uint8_t{101});

    constant_buffer_cfg_t cfg;
    cfg.size = 20;
    cfg.dynamic = true;
    auto dynamic = graphics_->create_constant_buffer(cfg);
    ASSERT_TRUE(dynamic.has_value());
    (*dynamic)->update(second);
    std::vector<uint8_t> contents = read_buffer(device_, context_, (*dynamic)->buffer.Get());
    // 20 bytes round up to a 32-byte buffer; only the first 20 are compared.
    ASSERT_EQ(contents.size(), 32u);
    EXPECT_EQ(std::vector<uint8_t>(contents.begin(), contents.begin() + 20), bytes_of(second, 20));

    cfg.dynamic = false;
    cfg.data = first;
    auto immutable = graphics_->create_constant_buffer(cfg);
    ASSERT_TRUE(immutable.has_value());
    (*immutable)->update(second);
    contents = read_buffer(device_, context_, (*immutable)->buffer.Get());
    EXPECT_EQ(std::vector<uint8_t>(contents.begin(), contents.begin() + 20), bytes_of(first, 20));
    // An immutable buffer cannot be mapped, so map_buffer yields nullptr.
    EXPECT_EQ(graphics_->map_buffer(**immutable), nullptr);

    // Four vertices of 4 bytes make 16 bytes, already a multiple of 16, so the read-back has no
    // padding. Being dynamic, the buffer may start without data.
    auto vertices = graphics_->create_vertex_buffer_from_data(4, 4, {8}, nullptr, true, "");
    ASSERT_TRUE(vertices.has_value());
    void* mapped = graphics_->map_buffer(**vertices);
    ASSERT_NE(mapped, nullptr);
    std::memcpy(mapped, second, 16);
    // D3D11 requires the buffer to be unmapped before the GPU copies it for read_buffer.
    graphics_->unmap_buffer(**vertices);
    EXPECT_EQ(read_buffer(device_, context_, (*vertices)->buffer.Get()), bytes_of(second, 16));
}

TEST_F(gpu, structured_buffers_get_the_asked_views_counters_and_sizes) {
    struct structured_case_t {
        const char* name;
        unsigned view_flags;
        bool append;
        bool counter;
        bool use_size;
        UINT bind_flags;
        UINT uav_flags;
    };
    const structured_case_t cases[] = {
        {"shader resource only", buffer_view_srv, false, false, false, D3D11_BIND_SHADER_RESOURCE, 0},
        {"both views", buffer_view_uav | buffer_view_srv, false, false, false,
         D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_UNORDERED_ACCESS, 0},
        {"counter", buffer_view_uav, false, true, false, D3D11_BIND_UNORDERED_ACCESS, D3D11_BUFFER_UAV_FLAG_COUNTER},
        {"append", buffer_view_uav, true, false, false, D3D11_BIND_UNORDERED_ACCESS, D3D11_BUFFER_UAV_FLAG_APPEND},
        {"own size", buffer_view_uav | buffer_view_srv, false, false, true,
         D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_UNORDERED_ACCESS, 0},
    };
    uint32_t data[16];
    std::iota(std::begin(data), std::end(data), 7u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // 8 elements of 8 bytes make a 64-byte buffer, filled from the 16 words 7..22 of data.
        structured_buffer_cfg_t cfg;
        cfg.count = 8;
        cfg.stride = 8;
        cfg.view_flags = c.view_flags;
        cfg.data = data;
        cfg.append = c.append;
        cfg.counter = c.counter;
        cfg.use_size = c.use_size;
        // Registered for the views only when use_size is set.
        cfg.size = {4.0f, 2.0f, 1.0f, 0.0f};
        auto made = graphics_->create_structured_buffer(cfg);
        ASSERT_TRUE(made.has_value()) << made.error();
        structured_buffer_t& buffer = **made;
        EXPECT_EQ(buffer.count, 8);
        EXPECT_EQ(buffer.stride, 8);
        EXPECT_EQ(buffer.view_flags, c.view_flags);

        D3D11_BUFFER_DESC desc = desc_of(buffer.buffer.Get());
        EXPECT_EQ(desc.ByteWidth, 64u);
        EXPECT_EQ(desc.Usage, D3D11_USAGE_DEFAULT);
        EXPECT_EQ(desc.BindFlags, c.bind_flags);
        EXPECT_EQ(desc.MiscFlags, UINT{D3D11_RESOURCE_MISC_BUFFER_STRUCTURED});
        EXPECT_EQ(desc.StructureByteStride, 8u);
        EXPECT_EQ(read_buffer(device_, context_, buffer.buffer.Get()), bytes_of(data, 64));

        // Without use_size the registered size carries the element count in x: {8, 0, 0, 0} here,
        // against {4, 2, 1, 0} with it.
        const float4 registered = c.use_size ? cfg.size : float4{8.0f, 0.0f, 0.0f, 0.0f};
        // Each view exists exactly when its flag is set.
        EXPECT_EQ(buffer.uav != nullptr, (c.view_flags & buffer_view_uav) != 0);
        EXPECT_EQ(buffer.srv != nullptr, (c.view_flags & buffer_view_srv) != 0);
        if (buffer.uav) {
            D3D11_UNORDERED_ACCESS_VIEW_DESC view{};
            buffer.uav->GetDesc(&view);
            EXPECT_EQ(view.Format, DXGI_FORMAT_UNKNOWN);
            EXPECT_EQ(view.ViewDimension, D3D11_UAV_DIMENSION_BUFFER);
            EXPECT_EQ(view.Buffer.NumElements, 8u);
            EXPECT_EQ(view.Buffer.Flags, c.uav_flags);
            EXPECT_EQ(graphics_->get_resource_size(buffer.uav.Get()), registered);
        }
        if (buffer.srv) {
            D3D11_SHADER_RESOURCE_VIEW_DESC view{};
            buffer.srv->GetDesc(&view);
            EXPECT_EQ(view.ViewDimension, D3D11_SRV_DIMENSION_BUFFER);
            EXPECT_EQ(view.Buffer.NumElements, 8u);
            EXPECT_EQ(graphics_->get_resource_size(buffer.srv.Get()), registered);
        }

        // Append and counter each bring a 16-byte dynamic counter buffer that starts zeroed; plain
        // views get none.
        EXPECT_EQ(buffer.counter_buffer != nullptr, c.append || c.counter);
        if (buffer.counter_buffer) {
            EXPECT_TRUE(buffer.counter_buffer->dynamic);
            EXPECT_EQ(buffer.counter_buffer->size, 16);
            EXPECT_EQ(read_buffer(device_, context_, buffer.counter_buffer->buffer.Get()), std::vector<uint8_t>(16, 0));

            // The hidden counter takes the count it is bound with.
            graphics_->set_unordered_access_view_counter(0, buffer.uav.Get(), 5);
            // A 16-byte default buffer with no bind, CPU-access or misc flags, which receives the
            // hidden count.
            ComPtr<ID3D11Buffer> count;
            D3D11_BUFFER_DESC count_desc{16, D3D11_USAGE_DEFAULT, 0, 0, 0, 0};
            ASSERT_TRUE(SUCCEEDED(device_->CreateBuffer(&count_desc, nullptr, count.GetAddressOf())));
            // Writes the view's current hidden count as a uint32 at offset 0 of count.
            context_->CopyStructureCount(count.Get(), 0, buffer.uav.Get());
            std::vector<uint8_t> counted = read_buffer(device_, context_, count.Get());
            ASSERT_GE(counted.size(), 4u);
            uint32_t value = 0;
            std::memcpy(&value, counted.data(), 4);
            EXPECT_EQ(value, 5u);
            // Unbinds slot 0 so that this case's view does not stay bound into the next case.
            graphics_->clear_unordered_access_views(0, 1);
        }
    }
}

TEST_F(gpu, raw_buffers_have_a_raw_view_over_all_their_words) {
    uint32_t data[16];
    std::iota(std::begin(data), std::end(data), 100u);
    raw_buffer_cfg_t cfg;
    cfg.count = 4;
    cfg.stride = 16;
    cfg.data = data;
    // 4 elements of 16 bytes make 64 bytes. The raw view counts 32-bit words, so it covers 64 / 4
    // = 16 R32_TYPELESS elements.
    auto made = graphics_->create_raw_buffer(cfg);
    ASSERT_TRUE(made.has_value()) << made.error();
    raw_buffer_t& raw = **made;
    EXPECT_EQ(raw.count, 4);
    EXPECT_EQ(raw.stride, 16);
    D3D11_BUFFER_DESC desc = desc_of(raw.buffer.Get());
    EXPECT_EQ(desc.ByteWidth, 64u);
    // Only unordered access is bound; a raw buffer gets no shader-resource binding.
    EXPECT_EQ(desc.BindFlags, UINT{D3D11_BIND_UNORDERED_ACCESS});
    EXPECT_EQ(desc.MiscFlags, UINT{D3D11_RESOURCE_MISC_BUFFER_ALLOW_RAW_VIEWS});
    D3D11_UNORDERED_ACCESS_VIEW_DESC view{};
    raw.uav->GetDesc(&view);
    EXPECT_EQ(view.Format, DXGI_FORMAT_R32_TYPELESS);
    EXPECT_EQ(view.Buffer.NumElements, 16u);
    EXPECT_EQ(view.Buffer.Flags, UINT{D3D11_BUFFER_UAV_FLAG_RAW});
    EXPECT_EQ(read_buffer(device_, context_, raw.buffer.Get()), bytes_of(data, sizeof data));
}

TEST_F(gpu, indirect_argument_buffers_start_with_the_kinds_defaults) {
    struct indirect_case_t {
        int kind;
        std::vector<uint32_t> arguments;
        std::vector<uint32_t> expected;
    };
    // Without arguments a kind takes its defaults. Given arguments replace them, and even kind 99
    // is accepted with them. The width is 4 bytes per word, for example 12 bytes for the three
    // dispatch words.
    const indirect_case_t cases[] = {
        {indirect_args_dispatch, {}, {1, 1, 1}},
        {indirect_args_draw_instanced, {}, {0, 1, 0, 0}},
        {indirect_args_draw_indexed_instanced, {}, {0, 1, 0, 0, 0}},
        {indirect_args_draw_instanced, {7, 8, 9, 10}, {7, 8, 9, 10}},
        {99, {3, 4}, {3, 4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << ", " << c.arguments.size() << " arguments");
        indirect_args_buffer_cfg_t cfg;
        cfg.kind = c.kind;
        cfg.arguments = c.arguments;
        auto made = graphics_->create_indirect_args_buffer(cfg);
        ASSERT_TRUE(made.has_value()) << made.error();
        D3D11_BUFFER_DESC desc = desc_of((*made)->buffer.Get());
        EXPECT_EQ(desc.ByteWidth, 4 * c.expected.size());
        EXPECT_EQ(desc.MiscFlags,
                  UINT{D3D11_RESOURCE_MISC_DRAWINDIRECT_ARGS | D3D11_RESOURCE_MISC_BUFFER_ALLOW_RAW_VIEWS});
        EXPECT_EQ(read_buffer(device_, context_, (*made)->buffer.Get()),
                  bytes_of(c.expected.data(), 4 * c.expected.size()));
        D3D11_UNORDERED_ACCESS_VIEW_DESC view{};
        (*made)->uav->GetDesc(&view);
        EXPECT_EQ(view.Format, DXGI_FORMAT_R32_TYPELESS);
        // The raw view spans every argument word, so it has as many elements as there are words.
        EXPECT_EQ(view.Buffer.NumElements, c.expected.size());
        EXPECT_EQ(view.Buffer.Flags, UINT{D3D11_BUFFER_UAV_FLAG_RAW});
    }

    // An unknown kind has no defaults: nothing to make a buffer of.
    log_capture_t log;
    indirect_args_buffer_cfg_t unknown;
    // Kind 4 with no arguments has nothing to fill the buffer with and is refused with
    // E_INVALIDARG.
    unknown.kind = 4;
    auto made = graphics_->create_indirect_args_buffer(unknown);
    ASSERT_FALSE(made.has_value());
    EXPECT_EQ(made.error(), hresult_message(E_INVALIDARG));
}

TEST_F(gpu, staging_buffers_hold_the_size_they_report) {
    const struct {
        int size;
        UINT byte_width;
    } cases[] = {{64, 64}, {5, 5}, {0, 4}};
    for (const auto& c : cases) {
        auto made = graphics_->create_staging_buffer(c.size);
        ASSERT_TRUE(made.has_value()) << made.error();
        D3D11_BUFFER_DESC desc = desc_of((*made)->buffer.Get());
        EXPECT_EQ(desc.ByteWidth, c.byte_width) << c.size;
        EXPECT_EQ(desc.Usage, D3D11_USAGE_STAGING);
        EXPECT_EQ(desc.CPUAccessFlags, UINT{D3D11_CPU_ACCESS_READ});
        EXPECT_EQ((*made)->size, c.size);
        // Staging buffers are read by the CPU and are never marked dynamic.
        EXPECT_FALSE((*made)->dynamic);
    }
}

TEST(input_elements, count_semantic_indexes_by_group_and_offsets_by_slot) {
    struct element_t {
        std::string semantic;
        UINT index;
        DXGI_FORMAT format;
        UINT slot;
        UINT offset;
    };
    struct layout_case_t {
        std::vector<int> kinds;
        std::vector<int> slots;
        std::vector<element_t> elements;
    };
    // Semantic indexes count per group, and SV_POSITION belongs to the POSITION group: {1, 3}
    // gives POSITION 0 and SV_POSITION 1. Each offset adds up the earlier elements of the same
    // slot. In the last case the sizes 4, 16, 16, 8, 12, 12 and 4 give offsets 0, 4, 20, 36, 44,
    // 56, 68 and 72. In the slot case, NORMAL starts slot 1 at 0 and TEXCOORD follows it at 12.
    const layout_case_t cases[] = {
        {{1, 9},
         {},
         {{"POSITION", 0, DXGI_FORMAT_R32G32B32_FLOAT, 0, 0}, {"TEXCOORD", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 12}}},
        {{1, 3},
         {},
         {{"POSITION", 0, DXGI_FORMAT_R32G32B32_FLOAT, 0, 0},
          {"SV_POSITION", 1, DXGI_FORMAT_R32G32B32A32_FLOAT, 0, 12}}},
        {{9, 10},
         {},
         {{"TEXCOORD", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 0}, {"TEXCOORD", 1, DXGI_FORMAT_R32G32B32_FLOAT, 0, 8}}},
        // An unknown kind is skipped without moving the offset.
        {{1, 99, 9},
         {},
         {{"POSITION", 0, DXGI_FORMAT_R32G32B32_FLOAT, 0, 0}, {"TEXCOORD", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 12}}},
        {{1, 5, 9},
         {0, 1, 1},
         {{"POSITION", 0, DXGI_FORMAT_R32G32B32_FLOAT, 0, 0},
          {"NORMAL", 0, DXGI_FORMAT_R32G32B32_FLOAT, 1, 0},
          {"TEXCOORD", 0, DXGI_FORMAT_R32G32_FLOAT, 1, 12}}},
        {{13, 12, 2, 4, 6, 7, 8, 11},
         {},
         {{"COLOR", 0, DXGI_FORMAT_R8G8B8A8_UNORM, 0, 0},
          {"COLOR", 1, DXGI_FORMAT_R32G32B32A32_FLOAT, 0, 4},
          {"POSITION", 0, DXGI_FORMAT_R32G32B32A32_FLOAT, 0, 20},
          {"POSITION", 1, DXGI_FORMAT_R32G32_FLOAT, 0, 36},
          {"TANGENT", 0, DXGI_FORMAT_R32G32B32_FLOAT, 0, 44},
          {"BINORMAL", 0, DXGI_FORMAT_R32G32B32_FLOAT, 0, 56},
          {"TEXCOORD", 0, DXGI_FORMAT_R32_FLOAT, 0, 68},
          {"TEXCOORD", 1, DXGI_FORMAT_R32G32B32A32_FLOAT, 0, 72}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.kinds.size() << " kinds, first " << c.kinds[0]);
        std::vector<D3D11_INPUT_ELEMENT_DESC> elements = build_input_element_descs(c.kinds, c.slots);
        // With no slots, the one-argument overload must give as many elements; only the count is
        // compared.
        if (c.slots.empty()) {
            std::vector<D3D11_INPUT_ELEMENT_DESC> slot_zero = build_input_element_descs(c.kinds);
            EXPECT_EQ(slot_zero.size(), elements.size());
        }
        ASSERT_EQ(elements.size(), c.elements.size());
        for (size_t i = 0; i < elements.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(elements[i].SemanticName, c.elements[i].semantic);
            EXPECT_EQ(elements[i].SemanticIndex, c.elements[i].index);
            EXPECT_EQ(elements[i].Format, c.elements[i].format);
            EXPECT_EQ(elements[i].InputSlot, c.elements[i].slot);
            EXPECT_EQ(elements[i].AlignedByteOffset, c.elements[i].offset);
            // Every element is per-vertex data with a step rate of 0.
            EXPECT_EQ(elements[i].InputSlotClass, D3D11_INPUT_PER_VERTEX_DATA);
            EXPECT_EQ(elements[i].InstanceDataStepRate, 0u);
        }
    }
}

TEST_F(gpu, the_unit_quad_covers_minus_one_to_one) {
    auto quad = make_unit_quad();
    ASSERT_TRUE(quad.has_value()) << quad.error();
    // Corners (-1, 1), (1, 1), (-1, -1) and (1, -1) at z = 0 take 48 bytes, so no padding is
    // added. The triangles 2, 0, 1 and 2, 1, 3 share the edge from 2 to 1.
    const float vertices[] = {-1, 1, 0, 1, 1, 0, -1, -1, 0, 1, -1, 0};
    const uint32_t indices[] = {2, 0, 1, 2, 1, 3};
    ASSERT_NE(quad->vertex_buffer, nullptr);
    EXPECT_EQ(quad->vertex_buffer->count, 4);
    EXPECT_EQ(quad->vertex_buffer->stride, 12);
    EXPECT_EQ(quad->vertex_buffer->layout, std::vector<int>{vertex_attribute_position3});
    EXPECT_EQ(read_buffer(device_, context_, quad->vertex_buffer->buffer.Get()), bytes_of(vertices, sizeof vertices));
    ASSERT_NE(quad->index_buffer, nullptr);
    EXPECT_EQ(quad->index_buffer->count, 6);
    EXPECT_EQ(quad->index_buffer->format, DXGI_FORMAT_R32_UINT);
    std::vector<uint8_t> expected_indices = bytes_of(indices, sizeof indices);
    // 6 indices of 4 bytes make 24 bytes, zero-padded to the 32-byte width.
    expected_indices.resize(32, 0);
    EXPECT_EQ(read_buffer(device_, context_, quad->index_buffer->buffer.Get()), expected_indices);

    // The vertex owner starts empty and the index owner already holds an object; both must end up
    // holding the quad's buffers and counts.
    std::unique_ptr<vertex_buffer_t> vertex_owner;
    std::unique_ptr<index_buffer_t> index_owner = std::make_unique<index_buffer_t>();
    ASSERT_TRUE(create_unit_quad(vertex_owner, index_owner).has_value());
    ASSERT_NE(vertex_owner, nullptr);
    EXPECT_EQ(vertex_owner->count, 4);
    ASSERT_NE(index_owner, nullptr);
    EXPECT_EQ(index_owner->count, 6);
}
