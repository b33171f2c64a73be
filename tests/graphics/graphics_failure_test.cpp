// What the graphics service does when Direct3D or DXGI refuses a call: every such call is made to
// fail once through the failure-injecting device, and the operation that made it must return the
// system's message as its error, log the refused call by name, crash nothing and leave no object
// of the device behind.

#include "core/filesystem.h"
#include "core/utils.h"
#include "graphics/device_resources.h"
#include "graphics/graphics.h"
#include "graphics_test_support.h"
#include "image_fixtures.h"
#include "log_capture.h"
#include "support/faulty_d3d11_device.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

using Microsoft::WRL::ComPtr;

namespace {

using outcome_t = std::expected<void, std::string>;

// Keeps only the failure and its message. The created object is a temporary of the caller's full
// expression and is destroyed right after, so a successful run leaves nothing alive to change
// live_objects.
template <typename value_t>
outcome_t outcome_of(const std::expected<value_t, std::string>& made) {
    if (!made) return std::unexpected(made.error());
    return {};
}

// One refused call: what is armed, the text the failing site logs for its call, and the
// operation that must then fail.
struct failure_row_t {
    const char* name;
    // The kind of device call that faulty_d3d11 arms.
    d3d11_call_t call;
    int skip;  // calls of that kind that pass first
    // Compared in full, through failed_call_line, against the captured log lines.
    const char* logged_call;
    // Performs the operation; the unit-quad lambdas ignore their argument.
    std::function<outcome_t(graphics_t&)> run;
};

// The line log_failed_call writes for a refused call.
std::string failed_call_line(const char* call, HRESULT result) {
    // HR is printed from the signed 32-bit value with {:x}, so failure codes, which have their
    // high bit set, appear as a minus sign followed by the hexadecimal magnitude.
    return fmt::format("Error calling: {}, HR: {:x}, Err: {}", call, static_cast<std::int32_t>(result),
                       hresult_message(result));
}

int lines_with(log_capture_t& log, const std::string& message) {
    int count = 0;
    // Counts whole-message matches only; expecting 1 proves the call was logged once and not
    // repeated.
    for (const auto& line : log.lines()) count += line.message == message ? 1 : 0;
    return count;
}

// Arms the row's failure, runs its operation and checks the error, the log and that everything
// the operation made on the way is gone again.
void expect_refused(graphics_t& graphics, const failure_row_t& row) {
    SCOPED_TRACE(row.name);
    // Taken before arming, so objects already alive from the fixture are not counted.
    const int live_before = faulty_d3d11::live_objects();
    {
        log_capture_t log;
        // One refusal with E_OUTOFMEMORY, after row.skip calls of that kind have passed.
        faulty_d3d11::fail_next(row.call, 1, E_OUTOFMEMORY, row.skip);
        const outcome_t outcome = row.run(graphics);
        // Zero means the armed refusal was used up by this operation.
        EXPECT_EQ(faulty_d3d11::armed(row.call), 0) << "the operation never reached the refused call";
        // Cleared before the ASSERT below, because a failed ASSERT returns early and would
        // otherwise leave the refusal armed for the next row.
        faulty_d3d11::clear();
        ASSERT_FALSE(outcome.has_value());
        EXPECT_EQ(outcome.error(), hresult_message(E_OUTOFMEMORY));
        EXPECT_EQ(lines_with(log, failed_call_line(row.logged_call, E_OUTOFMEMORY)), 1);
    }
    // Checked after the capture ends: every object made before the refusal must have been
    // released.
    EXPECT_EQ(faulty_d3d11::live_objects(), live_before) << "objects made before the refusal were kept";
}

// ---------------------------------------------------------------------------------------------
// Buffers

constexpr char plain_buffer_call[] = "device_->CreateBuffer(&desc, config.data ? &init_data : nullptr, &buffer)";

// Nine floats are three vertices of 12 bytes, matching the count and stride of make_vertex_buffer.
const float three_vertices[9] = {};
const uint32_t three_indices[3] = {0, 1, 2};

outcome_t make_vertex_buffer(graphics_t& graphics) {
    vertex_buffer_cfg_t cfg;
    cfg.count = 3;
    cfg.stride = 12;
    cfg.layout = {vertex_attribute_position3};
    cfg.data = three_vertices;
    return outcome_of(graphics.create_vertex_buffer(cfg));
}

outcome_t make_index_buffer(graphics_t& graphics) {
    index_buffer_cfg_t cfg;
    cfg.count = 3;
    cfg.format = DXGI_FORMAT_R32_UINT;
    cfg.data = three_indices;
    return outcome_of(graphics.create_index_buffer_cfg(cfg));
}

outcome_t make_constant_buffer(graphics_t& graphics) {
    constant_buffer_cfg_t cfg;
    cfg.size = 16;
    cfg.dynamic = true;
    // A dynamic buffer without data is accepted, so only the armed refusal can fail it.
    return outcome_of(graphics.create_constant_buffer(cfg));
}

// No data is given. The flags choose the views, and counter adds a second buffer made after them.
outcome_t make_structured_buffer(graphics_t& graphics, unsigned view_flags, bool counter) {
    structured_buffer_cfg_t cfg;
    cfg.count = 4;
    cfg.stride = 16;
    cfg.view_flags = view_flags;
    cfg.counter = counter;
    return outcome_of(graphics.create_structured_buffer(cfg));
}

outcome_t make_raw_buffer(graphics_t& graphics) {
    raw_buffer_cfg_t cfg;
    cfg.count = 4;
    cfg.stride = 4;
    return outcome_of(graphics.create_raw_buffer(cfg));
}

// Dispatch without arguments uses its default words, so the buffer is always created with initial
// data.
outcome_t make_indirect_args(graphics_t& graphics) {
    indirect_args_buffer_cfg_t cfg;
    cfg.kind = indirect_args_dispatch;
    return outcome_of(graphics.create_indirect_args_buffer(cfg));
}

// ---------------------------------------------------------------------------------------------
// Textures

outcome_t make_texture(graphics_t& graphics, bool depth) {
    texture_cfg_t cfg;
    cfg.width = 4;
    cfg.height = 4;
    cfg.format = DXGI_FORMAT_R32_FLOAT;
    // A colour texture reaches the render-target and unordered-access view sites, and a depth
    // texture reaches the depth-stencil site; both make a shader-resource view.
    cfg.shader_resource_view = true;
    cfg.render_target_view = !depth;
    cfg.unordered_access_view = !depth;
    cfg.depth_stencil_view = depth;
    return outcome_of(graphics.create_texture(cfg));
}

outcome_t make_volume(graphics_t& graphics) {
    // 2 × 2 × 2 texels of 4 RGBA8 bytes make 32 bytes.
    const std::vector<uint8_t> texels(2 * 2 * 2 * 4, 0x7f);
    texture3d_cfg_t cfg;
    cfg.width = 2;
    cfg.height = 2;
    cfg.depth = 2;
    cfg.format = DXGI_FORMAT_R8G8B8A8_UNORM;
    cfg.data = texels.data();
    return outcome_of(graphics.create_texture3d(cfg));
}

outcome_t make_render_target(graphics_t& graphics) {
    render_target_cfg_t cfg;
    cfg.width = 8;
    cfg.height = 8;
    cfg.color_format = DXGI_FORMAT_R8G8B8A8_UNORM;
    // The colour and depth textures are both made through CreateTexture2D, colour first, so a skip
    // of 1 refuses the depth one.
    cfg.depth_format = DXGI_FORMAT_D32_FLOAT;
    cfg.color_flags = texture_flag_srv;
    cfg.depth_flags = texture_flag_srv;
    return outcome_of(graphics.create_render_target(cfg));
}

outcome_t load_image(graphics_t& graphics) {
    load_texture_cfg_t cfg;
    // A relative path resolved through g_filesystem, so an image_folder_t must be alive.
    cfg.path = path_utils::path_t("red.png");
    return outcome_of(graphics.load_texture(cfg));
}

// The file system rooted at a folder holding one small image, installed as g_filesystem.
class image_folder_t {
public:
    // The current g_filesystem is saved before it is replaced.
    image_folder_t() : saved_(g_filesystem) {
        const uint8_t red[4] = {255, 0, 0, 255};
        // One opaque red pixel with 4 channels.
        folder_.write("red.png", image_fixtures::encode_png(1, 1, 4, red));
        filesystem_.set_root_dir(folder_.root());
        g_filesystem = &filesystem_;
    }
    // After the body restores the pointer, the members are destroyed in reverse order, so
    // filesystem_ goes while g_filesystem no longer points at it.
    ~image_folder_t() { g_filesystem = saved_; }
    // Copies are deleted so that only one object restores saved_.
    image_folder_t(const image_folder_t&) = delete;
    image_folder_t& operator=(const image_folder_t&) = delete;

private:
    // Declared first, so it exists before the body writes into it and is destroyed last.
    image_fixtures::temp_folder_t folder_{"failure_images"};
    filesystem_impl_t filesystem_;
    filesystem_t* saved_;
};

// ---------------------------------------------------------------------------------------------
// States: descriptions no other test asks for, so that the service has none of them cached.

template <typename desc_t>
desc_t zeroed() {
    desc_t desc;
    // Zeroes every field the caller leaves unset, padding included.
    std::memset(&desc, 0, sizeof desc);
    return desc;
}

outcome_t make_rasterizer_state(graphics_t& graphics) {
    auto desc = zeroed<D3D11_RASTERIZER_DESC>();
    desc.FillMode = D3D11_FILL_SOLID;
    desc.CullMode = D3D11_CULL_NONE;
    // A bias no other description uses, so the service must create this state instead of reusing a
    // cached one.
    desc.DepthBias = 1234;
    return outcome_of(graphics.get_rasterizer_state(desc));
}

outcome_t make_blend_state(graphics_t& graphics) {
    auto desc = zeroed<D3D11_BLEND_DESC>();
    // In order: blending on, source and destination colour factors, MAX, alpha source and
    // destination factors, ADD, and a red-only write mask.
    desc.RenderTarget[0] = {TRUE,
                            D3D11_BLEND_ONE,
                            D3D11_BLEND_ONE,
                            D3D11_BLEND_OP_MAX,
                            D3D11_BLEND_ONE,
                            D3D11_BLEND_ZERO,
                            D3D11_BLEND_OP_ADD,
                            D3D11_COLOR_WRITE_ENABLE_RED};
    return outcome_of(graphics.get_blend_state(desc));
}

outcome_t make_depth_stencil_state(graphics_t& graphics) {
    auto desc = zeroed<D3D11_DEPTH_STENCIL_DESC>();
    desc.DepthEnable = TRUE;
    desc.DepthWriteMask = D3D11_DEPTH_WRITE_MASK_ZERO;
    desc.DepthFunc = D3D11_COMPARISON_GREATER_EQUAL;
    return outcome_of(graphics.get_depth_stencil_state(desc));
}

outcome_t make_sampler_state(graphics_t& graphics) {
    auto desc = zeroed<D3D11_SAMPLER_DESC>();
    desc.Filter = D3D11_FILTER_MIN_POINT_MAG_LINEAR_MIP_POINT;
    desc.AddressU = desc.AddressV = desc.AddressW = D3D11_TEXTURE_ADDRESS_MIRROR_ONCE;
    desc.MaxAnisotropy = 1;
    desc.ComparisonFunc = D3D11_COMPARISON_NEVER;
    desc.MaxLOD = 3.0f;
    return outcome_of(graphics.get_sampler_state(desc));
}

}  // namespace

TEST_F(gpu, refused_buffer_creations_fail_their_operation) {
    // The skip-1 rows refuse a second CreateBuffer. The unit quad makes its vertices before its
    // indices. A structured buffer with a counter makes itself first and its counter through the
    // plain site second. The earlier object must still be released.
    const failure_row_t rows[] = {
        {"vertex buffer", d3d11_call_t::buffer, 0, plain_buffer_call, make_vertex_buffer},
        {"index buffer", d3d11_call_t::buffer, 0, plain_buffer_call, make_index_buffer},
        {"constant buffer", d3d11_call_t::buffer, 0, plain_buffer_call, make_constant_buffer},
        {"unit quad vertices", d3d11_call_t::buffer, 0, plain_buffer_call,
         [](graphics_t&) { return outcome_of(make_unit_quad()); }},
        {"unit quad indices, its vertices made", d3d11_call_t::buffer, 1, plain_buffer_call,
         [](graphics_t&) { return outcome_of(make_unit_quad()); }},
        {"structured buffer", d3d11_call_t::buffer, 0,
         "device_->CreateBuffer(&buffer_desc, data.pSysMem ? &data : nullptr, &sb->buffer)",
         [](graphics_t& g) { return make_structured_buffer(g, buffer_view_uav | buffer_view_srv, false); }},
        {"structured buffer's unordered-access view", d3d11_call_t::uav, 0,
         "device_->CreateUnorderedAccessView(sb->buffer, &sb->uav_desc, &sb->uav)",
         [](graphics_t& g) { return make_structured_buffer(g, buffer_view_uav | buffer_view_srv, false); }},
        {"structured buffer's shader-resource view, its other view made", d3d11_call_t::srv, 0,
         "device_->CreateShaderResourceView(sb->buffer, &sb->srv_desc, &sb->srv)",
         [](graphics_t& g) { return make_structured_buffer(g, buffer_view_uav | buffer_view_srv, false); }},
        {"structured buffer's counter, its views made", d3d11_call_t::buffer, 1, plain_buffer_call,
         [](graphics_t& g) { return make_structured_buffer(g, buffer_view_uav, true); }},
        {"raw buffer", d3d11_call_t::buffer, 0,
         "device_->CreateBuffer(&buffer_desc, data.pSysMem ? &data : nullptr, &rb->buffer)", make_raw_buffer},
        {"raw buffer's view", d3d11_call_t::uav, 0,
         "device_->CreateUnorderedAccessView(rb->buffer, &rb->uav_desc, &rb->uav)", make_raw_buffer},
        {"indirect arguments", d3d11_call_t::buffer, 0,
         "device_->CreateBuffer(&buffer_desc, &data, &indirect_args->buffer)", make_indirect_args},
        {"indirect arguments' view", d3d11_call_t::uav, 0,
         "device_->CreateUnorderedAccessView(indirect_args->buffer, &indirect_args->uav_desc, &indirect_args->uav)",
         make_indirect_args},
        {"staging buffer", d3d11_call_t::buffer, 0, "device_->CreateBuffer(&desc, nullptr, &cb->buffer)",
         [](graphics_t& g) { return outcome_of(g.create_staging_buffer(64)); }},
    };
    // Each row arms, runs and checks on its own, on the fixture's one service.
    for (const auto& row : rows) expect_refused(*graphics_, row);
}

TEST_F(gpu, refused_texture_creations_fail_their_operation) {
    // Held for the whole test, so the image rows and the final load all resolve red.png.
    const image_folder_t images;
    const failure_row_t rows[] = {
        {"texture", d3d11_call_t::texture2d, 0,
         "device_->CreateTexture2D(&texture->texture_desc_, cfg.data ? &init_data : nullptr, "
         "texture->texture_.GetAddressOf())",
         [](graphics_t& g) { return make_texture(g, false); }},
        {"texture's render-target view", d3d11_call_t::rtv, 0,
         "device_->CreateRenderTargetView( texture->texture_.Get(), &texture->rtv_desc_, "
         "texture->rtv_.GetAddressOf())",
         [](graphics_t& g) { return make_texture(g, false); }},
        {"texture's shader-resource view", d3d11_call_t::srv, 0,
         "device_->CreateShaderResourceView( texture->texture_.Get(), &texture->srv_desc_, "
         "texture->srv_.GetAddressOf())",
         [](graphics_t& g) { return make_texture(g, false); }},
        {"texture's unordered-access view", d3d11_call_t::uav, 0,
         "device_->CreateUnorderedAccessView( texture->texture_.Get(), &texture->uav_desc_, "
         "texture->uav_.GetAddressOf())",
         [](graphics_t& g) { return make_texture(g, false); }},
        {"depth texture's view", d3d11_call_t::dsv, 0,
         "device_->CreateDepthStencilView( texture->texture_.Get(), &texture->dsv_desc_, "
         "texture->dsv_.GetAddressOf())",
         [](graphics_t& g) { return make_texture(g, true); }},
        {"render target's depth texture, its colour made", d3d11_call_t::texture2d, 1,
         "device_->CreateTexture2D(&texture->texture_desc_, cfg.data ? &init_data : nullptr, "
         "texture->texture_.GetAddressOf())",
         make_render_target},
        {"volume texture", d3d11_call_t::texture3d, 0,
         "g_graphics->get_device()->CreateTexture3D( &texture->texture_desc_, &init_data, "
         "texture->texture_.GetAddressOf())",
         make_volume},
        {"volume texture's view", d3d11_call_t::srv, 0,
         "g_graphics->get_device()->CreateShaderResourceView( texture->texture_.Get(), &texture->srv_desc_, "
         "texture->srv_.GetAddressOf())",
         make_volume},
        {"loaded image", d3d11_call_t::texture2d, 0,
         "device->CreateTexture2D(&texture->texture_desc_, &initData, texture->texture_.GetAddressOf())", load_image},
        {"loaded image's view", d3d11_call_t::srv, 0,
         "device->CreateShaderResourceView(texture->texture_.Get(), &texture->srv_desc_, "
         "texture->srv_.GetAddressOf())",
         load_image},
    };
    // Every row must leave the device as it found it.
    for (const auto& row : rows) expect_refused(*graphics_, row);

    // A refused image is not cached: the next load makes it.
    EXPECT_TRUE(load_image(*graphics_).has_value());
}

TEST_F(gpu, refused_state_creations_fail_their_operation) {
    const failure_row_t rows[] = {
        {"rasterizer state", d3d11_call_t::rasterizer_state, 0, "device_->CreateRasterizerState(&desc, &s->state)",
         make_rasterizer_state},
        {"blend state", d3d11_call_t::blend_state, 0, "device_->CreateBlendState(&desc, &s->state)", make_blend_state},
        {"depth-stencil state", d3d11_call_t::depth_stencil_state, 0,
         "device_->CreateDepthStencilState(&desc, &s->state)", make_depth_stencil_state},
        {"sampler state", d3d11_call_t::sampler_state, 0, "device_->CreateSamplerState(&desc, &s->state)",
         make_sampler_state},
    };
    // Each description is refused on its first creation.
    for (const auto& row : rows) expect_refused(*graphics_, row);
}

// ---------------------------------------------------------------------------------------------
// The device, the swap chain and the window's buffers

namespace {

// A service on a window of its own, its initialisation's outcome kept.
struct started_graphics_t {
    // Owns the service; init keeps its initialisation's outcome as a value instead of asserting on
    // it.
    graphics_ptr graphics;
    outcome_t init;
};

// Creates a fresh service on its own window at 32 × 32, the size get_backbuffer_size later
// reports, then runs the window's pending messages. A failed init is returned, not asserted.
started_graphics_t start_graphics() {
    check_bindings_in_tests();
    auto created = create_graphics(false);
    EXPECT_TRUE(created.has_value());
    started_graphics_t started{graphics_ptr(*created), {}};
    started.init = started.graphics->init(32, 32, 0, 0, 11, module_instance(), test_window_proc);
    pump_messages();
    return started;
}

// One refused call during the service's initialisation: the error init returns and the line
// logged for it.
struct start_failure_row_t {
    const char* name;
    d3d11_call_t call;
    HRESULT result;
    // What init must return: the system message, or the thrown text for the factory.
    std::string error;
    std::string logged;
};

// For calls logged through failed_call_line, the error is the plain system message and the logged
// line adds the call's text.
start_failure_row_t refused_call(const char* name, d3d11_call_t call, HRESULT result, const char* logged_call) {
    return {name, call, result, hresult_message(result), failed_call_line(logged_call, result)};
}

}  // namespace

TEST(graphics_failure, a_refused_start_fails_init_and_leaves_nothing_behind) {
    // The factory's refusal surfaces as an exception; init returns that text and it is logged as
    // is.
    const std::string thrown = "Failure with HRESULT of 8007000E";
    const start_failure_row_t rows[] = {
        // Thrown inside the device set-up and turned into an error value at init.
        {"DXGI factory", d3d11_call_t::create_factory, E_OUTOFMEMORY, thrown, thrown},
        refused_call("device", d3d11_call_t::create_device, E_OUTOFMEMORY,
                     "D3D11CreateDevice( adapter.Get(), adapter.Get() ? D3D_DRIVER_TYPE_UNKNOWN : "
                     "D3D_DRIVER_TYPE_NULL, nullptr, creationFlags, s_featureLevels, featLevelCount, "
                     "D3D11_SDK_VERSION, device.GetAddressOf(), &m_d3dFeatureLevel, context.GetAddressOf() )"),
        refused_call("device's 11.1 interface", d3d11_call_t::device1_interface, E_NOINTERFACE,
                     "device.As(&m_d3dDevice)"),
        refused_call("context's 11.1 interface", d3d11_call_t::context1_interface, E_NOINTERFACE,
                     "context.As(&m_d3dContext)"),
        refused_call("context's annotation interface", d3d11_call_t::annotation_interface, E_NOINTERFACE,
                     "context.As(&m_d3dAnnotation)"),
        refused_call("swap chain", d3d11_call_t::swap_chain, E_OUTOFMEMORY,
                     "m_dxgiFactory->CreateSwapChainForHwnd( m_d3dDevice.Get(), m_window, &swapChainDesc, "
                     "&fsSwapChainDesc, nullptr, m_swapChain.ReleaseAndGetAddressOf())"),
        refused_call("window association", d3d11_call_t::window_association, E_OUTOFMEMORY,
                     "m_dxgiFactory->MakeWindowAssociation(m_window, DXGI_MWA_NO_ALT_ENTER)"),
        refused_call("back buffer", d3d11_call_t::get_buffer, E_OUTOFMEMORY,
                     "m_swapChain->GetBuffer(0, IID_PPV_ARGS(m_renderTarget.ReleaseAndGetAddressOf()))"),
        refused_call("back buffer's view", d3d11_call_t::rtv, E_OUTOFMEMORY,
                     "m_d3dDevice->CreateRenderTargetView( m_renderTarget.Get(), &renderTargetViewDesc, "
                     "m_d3dRenderTargetView.ReleaseAndGetAddressOf())"),
        refused_call("depth buffer", d3d11_call_t::texture2d, E_OUTOFMEMORY,
                     "m_d3dDevice->CreateTexture2D(&depthStencilDesc, nullptr, "
                     "m_depthStencil.ReleaseAndGetAddressOf())"),
        refused_call("depth buffer's view", d3d11_call_t::dsv, E_OUTOFMEMORY,
                     "m_d3dDevice->CreateDepthStencilView( m_depthStencil.Get(), &depthStencilViewDesc, "
                     "m_d3dDepthStencilView.ReleaseAndGetAddressOf())"),
        refused_call("a predefined state", d3d11_call_t::rasterizer_state, E_OUTOFMEMORY,
                     "device_->CreateRasterizerState(&desc, &s->state)"),
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const int live_before = faulty_d3d11::live_objects();
        {
            log_capture_t log;
            // No skip: the first call of the kind during the start is refused.
            faulty_d3d11::fail_next(row.call, 1, row.result);
            started_graphics_t started = start_graphics();
            EXPECT_EQ(faulty_d3d11::armed(row.call), 0) << "the start never reached the refused call";
            // Cleared before the ASSERT so that an early return leaves nothing armed.
            faulty_d3d11::clear();
            ASSERT_FALSE(started.init.has_value());
            EXPECT_EQ(started.init.error(), row.error);
            EXPECT_EQ(lines_with(log, row.logged), 1);
        }
        // Checked after the service and the capture have left scope, so destroying a service whose
        // init failed must release everything it made.
        EXPECT_EQ(faulty_d3d11::live_objects(), live_before);
    }
}

TEST(graphics_failure, a_refused_resize_is_logged_and_the_service_goes_on) {
    started_graphics_t started = start_graphics();
    ASSERT_TRUE(started.init.has_value()) << started.init.error();
    graphics_t& graphics = *started.graphics;

    log_capture_t log;
    // Arms one ResizeBuffers refusal; the expected line below shows its result is E_OUTOFMEMORY.
    faulty_d3d11::fail_next(d3d11_call_t::resize_buffers);
    graphics.resize(48, 40);
    EXPECT_EQ(faulty_d3d11::armed(d3d11_call_t::resize_buffers), 0);
    EXPECT_EQ(lines_with(log, failed_call_line("m_swapChain->ResizeBuffers( m_bufferCount, backBufferWidth, "
                                               "backBufferHeight, m_colorFormat, swapChainFlags )",
                                               E_OUTOFMEMORY)),
              1);
    // The viewport keeps the size of the buffers the swap chain kept.
    EXPECT_EQ(graphics.get_backbuffer_size(), (int2_t<int>{32, 32}));

    // With nothing armed the resize succeeds and the viewport takes the new size.
    graphics.resize(40, 24);
    EXPECT_EQ(graphics.get_backbuffer_size(), (int2_t<int>{40, 24}));
}

// A lost device is rebuilt by the device resources, but everything the service made on the old
// one is dead: the service ends the program by throwing. A failure of presenting that is not a
// loss throws too.
TEST(graphics_failure, a_lost_device_or_a_failed_present_throws) {
    struct row_t {
        const char* name;
        d3d11_call_t call;
        HRESULT result;
        // Selects all the expectations below: the exception's code, the lost-device line and
        // whether device and context change.
        bool lost;
        std::function<void(graphics_t&)> run;
    };
    const row_t rows[] = {
        {"device removed while presenting", d3d11_call_t::present, DXGI_ERROR_DEVICE_REMOVED, true,
         [](graphics_t& g) { g.present(); }},
        {"device reset while resizing", d3d11_call_t::resize_buffers, DXGI_ERROR_DEVICE_RESET, true,
         [](graphics_t& g) { g.resize(40, 40); }},
        {"present out of memory", d3d11_call_t::present, E_OUTOFMEMORY, false, [](graphics_t& g) { g.present(); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const int live_before = faulty_d3d11::live_objects();
        {
            started_graphics_t started = start_graphics();
            ASSERT_TRUE(started.init.has_value()) << started.init.error();
            // Held here so that the rebuilt device cannot take their addresses: after a loss the
            // service must hand out (and tear down with) the rebuilt ones, not these.
            ComPtr<ID3D11Device1> old_device(started.graphics->get_device());
            ComPtr<ID3D11DeviceContext1> old_context(started.graphics->get_context());

            log_capture_t log;
            faulty_d3d11::fail_next(row.call, 1, row.result);
            // Stays S_OK if nothing throws, which fails the check below.
            HRESULT thrown = S_OK;
            try {
                row.run(*started.graphics);
            } catch (const com_exception& exception) {
                thrown = exception.get_result();
            }
            EXPECT_EQ(faulty_d3d11::armed(row.call), 0);
            // Both losses, the reset included, throw DXGI_ERROR_DEVICE_REMOVED; otherwise the
            // refused result itself is thrown.
            EXPECT_EQ(thrown, row.lost ? DXGI_ERROR_DEVICE_REMOVED : row.result);
            EXPECT_EQ(lines_with(log, "The Direct3D device was lost"), row.lost ? 1 : 0);
            // After a loss the service hands out a different device and context; otherwise it
            // keeps the same ones.
            EXPECT_EQ(started.graphics->get_device() == old_device.Get(), !row.lost);
            EXPECT_EQ(started.graphics->get_context() == old_context.Get(), !row.lost);
            // The service is destroyed while the old interfaces are still held. They are released
            // when the scope ends, before the live-object count is checked.
            started.graphics.reset();
        }
        EXPECT_EQ(faulty_d3d11::live_objects(), live_before);
    }
}
