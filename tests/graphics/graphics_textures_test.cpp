/*
 * Tests the texture side of the graphics service through the shared gpu fixture: create_texture
 * and create_texture3d, and the sizes the service reports for resources and views. Each test
 * builds a texture_cfg_t, creates the texture through graphics_, then checks its Direct3D
 * descriptions with GetDesc, or reads its pixels back through staging copies and compares the
 * bytes. The table-driven tests run every case in one loop under SCOPED_TRACE, so a failing
 * expectation names its case. The log lines each creation writes are captured and checked too, so
 * a message appearing or going missing fails the test.
 */
#include "graphics/graphics.h"
#include "graphics_test_support.h"
#include "log_capture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

using Microsoft::WRL::ComPtr;

namespace {

// Clear colour for the render-target and UAV tests; in R8G8B8A8_UNORM it reads back as the bytes
// 255, 0, 0, 255.
constexpr float red[4] = {1.0f, 0.0f, 0.0f, 1.0f};

// Builds a config with only size and format set; every view, usage and data field keeps its
// default, so each test turns on just the flags it means to check.
texture_cfg_t texture_cfg(int width, int height, DXGI_FORMAT format) {
    texture_cfg_t cfg;
    cfg.width = width;
    cfg.height = height;
    cfg.format = format;
    return cfg;
}

// Label for SCOPED_TRACE; the format is shown as its number.
std::string format_text(UINT format) {
    return "format " + std::to_string(format);
}

}  // namespace

// Every texture is made from the service's own config, then its description, its views and its log
// output are compared with what the case table expects.
TEST_F(gpu, create_texture_makes_the_description_and_views_asked_for) {
    // Expected format of each view, compared as plain DXGI numbers; presence is checked first, so
    // a view that exists with 0 expected fails by ASSERT.
    struct view_formats_t {
        UINT rtv, srv, uav, dsv;  // 0: no such view
    };
    struct texture_case_t {
        const char* name;
        texture_cfg_t cfg;
        UINT mip_levels;
        UINT array_size;
        UINT format;
        D3D11_USAGE usage;
        UINT cpu_access;
        UINT misc;
        view_formats_t views;
        // True where a depth format was asked together with a shader-resource view, so the texture
        // itself gets another format and one DBG line says so.
        bool format_replaced;  // the DBG line about depth formats
    };
    // Copies the base config, applies the case's flag changes and returns the copy, so each table
    // entry is written as one expression.
    auto with = [](texture_cfg_t cfg, auto change) {
        change(cfg);
        return cfg;
    };
    // Zeroed initial data sized for a 32 x 16 texture of 4-byte texels; the data cases capture it
    // by reference.
    const uint32_t pixels[32 * 16] = {};
    const texture_case_t cases[] = {
        {"render target",
         with(texture_cfg(32, 16, DXGI_FORMAT_R8G8B8A8_UNORM),
              [](auto& c) { c.render_target_view = c.shader_resource_view = true; }),
         1,
         1,
         28,
         D3D11_USAGE_DEFAULT,
         0,
         0,
         {28, 28, 0, 0},
         false},
        {"mip chain",
         with(texture_cfg(256, 128, DXGI_FORMAT_R8G8B8A8_UNORM),
              [](auto& c) { c.render_target_view = c.shader_resource_view = c.mips = true; }),
         8,
         1,
         28,
         D3D11_USAGE_DEFAULT,
         0,
         D3D11_RESOURCE_MISC_GENERATE_MIPS,
         {28, 28, 0, 0},
         false},
        {"cube",
         with(texture_cfg(16, 16, DXGI_FORMAT_R8G8B8A8_UNORM),
              [](auto& c) { c.shader_resource_view = c.unordered_access_view = c.cube = true; }),
         1,
         6,
         28,
         D3D11_USAGE_DEFAULT,
         0,
         D3D11_RESOURCE_MISC_TEXTURECUBE,
         {0, 28, 28, 0},
         false},
        {"depth",
         with(texture_cfg(32, 16, DXGI_FORMAT_D32_FLOAT),
              [](auto& c) { c.depth_stencil_view = c.shader_resource_view = true; }),
         1,
         1,
         39,
         D3D11_USAGE_DEFAULT,
         0,
         0,
         {0, 41, 0, 40},
         true},
        {"depth and stencil",
         with(texture_cfg(32, 16, DXGI_FORMAT_D24_UNORM_S8_UINT),
              [](auto& c) { c.depth_stencil_view = c.shader_resource_view = c.stencil = true; }),
         1,
         1,
         44,
         D3D11_USAGE_DEFAULT,
         0,
         0,
         {0, 46, 0, 45},
         true},
        {"depth asked typeless",
         with(texture_cfg(32, 16, DXGI_FORMAT_R32_TYPELESS), [](auto& c) { c.depth_stencil_view = true; }),
         1,
         1,
         39,
         D3D11_USAGE_DEFAULT,
         0,
         0,
         {0, 0, 0, 40},
         false},
        {"dynamic",
         with(texture_cfg(32, 16, DXGI_FORMAT_R8G8B8A8_UNORM),
              [](auto& c) { c.shader_resource_view = c.dynamic = true; }),
         1,
         1,
         28,
         D3D11_USAGE_DYNAMIC,
         D3D11_CPU_ACCESS_WRITE,
         0,
         {0, 28, 0, 0},
         false},
        {"staging wins over dynamic",
         with(texture_cfg(32, 16, DXGI_FORMAT_R8G8B8A8_UNORM), [](auto& c) { c.staging = c.dynamic = true; }),
         1,
         1,
         28,
         D3D11_USAGE_STAGING,
         D3D11_CPU_ACCESS_READ | D3D11_CPU_ACCESS_WRITE,
         0,
         {0, 0, 0, 0},
         false},
        {"data makes it immutable",
         with(texture_cfg(32, 16, DXGI_FORMAT_R8G8B8A8_UNORM),
              [&](auto& c) {
                  // Data without dynamic gives an immutable texture with no CPU access.
                  c.shader_resource_view = true;
                  c.data = pixels;
              }),
         1,
         1,
         28,
         D3D11_USAGE_IMMUTABLE,
         0,
         0,
         {0, 28, 0, 0},
         false},
        {"dynamic with data",
         with(texture_cfg(32, 16, DXGI_FORMAT_R8G8B8A8_UNORM),
              [&](auto& c) {
                  // Dynamic keeps its usage and its CPU write access even when initial data is
                  // given.
                  c.shader_resource_view = c.dynamic = true;
                  c.data = pixels;
              }),
         1,
         1,
         28,
         D3D11_USAGE_DYNAMIC,
         D3D11_CPU_ACCESS_WRITE,
         0,
         {0, 28, 0, 0},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Made per case, so each case's log check sees only the lines of its own creation.
        log_capture_t log;
        auto made = graphics_->create_texture(c.cfg);
        ASSERT_TRUE(made.has_value()) << made.error();
        texture2d_t& texture = **made;
        D3D11_TEXTURE2D_DESC desc = desc_of(texture.texture_.Get());
        EXPECT_EQ(desc.Width, UINT(c.cfg.width));
        EXPECT_EQ(desc.Height, UINT(c.cfg.height));
        EXPECT_EQ(desc.MipLevels, c.mip_levels);
        EXPECT_EQ(texture.mip_levels, int(c.mip_levels));
        EXPECT_EQ(desc.ArraySize, c.array_size);
        EXPECT_EQ(desc.Format, c.format);
        EXPECT_EQ(desc.Usage, c.usage);
        EXPECT_EQ(desc.CPUAccessFlags, c.cpu_access);
        EXPECT_EQ(desc.MiscFlags, c.misc);
        EXPECT_EQ(desc.SampleDesc.Count, 1u);
        // The texture object must hold the same description the device reports, byte for byte.
        EXPECT_EQ(std::memcmp(&desc, &texture.texture_desc_, sizeof desc), 0) << "the object keeps the description";

        // A 2D texture's size is width and height with zero depth and a zero fourth component.
        const float4 size{float(c.cfg.width), float(c.cfg.height), 0.0f, 0.0f};
        // find_resource_size only answers for registered resources, so this proves create_texture
        // registers the texture.
        EXPECT_EQ(graphics_->find_resource_size(texture.texture_.Get()), size);
        ASSERT_EQ(texture.rtv_ != nullptr, c.views.rtv != 0);
        if (texture.rtv_) {
            D3D11_RENDER_TARGET_VIEW_DESC view{};
            texture.rtv_->GetDesc(&view);
            EXPECT_EQ(view.Format, c.views.rtv);
            EXPECT_EQ(view.ViewDimension, D3D11_RTV_DIMENSION_TEXTURE2D);
            // get_resource_size can also fall back to the view's resource, so this and the SRV and
            // UAV checks do not by themselves prove the view was registered.
            EXPECT_EQ(graphics_->get_resource_size(texture.rtv_.Get()), size);
        }
        ASSERT_EQ(texture.srv_ != nullptr, c.views.srv != 0);
        if (texture.srv_) {
            D3D11_SHADER_RESOURCE_VIEW_DESC view{};
            texture.srv_->GetDesc(&view);
            EXPECT_EQ(view.Format, c.views.srv);
            // A cube's shader view is one cube view over all six faces, not a 2D view.
            if (c.cfg.cube) {
                EXPECT_EQ(view.ViewDimension, D3D11_SRV_DIMENSION_TEXTURECUBE);
                EXPECT_EQ(view.TextureCube.MipLevels, c.mip_levels);
            } else {
                EXPECT_EQ(view.ViewDimension, D3D11_SRV_DIMENSION_TEXTURE2D);
                EXPECT_EQ(view.Texture2D.MipLevels, c.mip_levels);
            }
            EXPECT_EQ(graphics_->get_resource_size(texture.srv_.Get()), size);
        }
        ASSERT_EQ(texture.uav_ != nullptr, c.views.uav != 0);
        if (texture.uav_) {
            D3D11_UNORDERED_ACCESS_VIEW_DESC view{};
            texture.uav_->GetDesc(&view);
            EXPECT_EQ(view.Format, c.views.uav);
            // The cube's UAV is a six-slice 2D array, which is how a single clear or dispatch
            // reaches every face.
            if (c.cfg.cube) {
                EXPECT_EQ(view.ViewDimension, D3D11_UAV_DIMENSION_TEXTURE2DARRAY);
                EXPECT_EQ(view.Texture2DArray.ArraySize, 6u);
            } else {
                EXPECT_EQ(view.ViewDimension, D3D11_UAV_DIMENSION_TEXTURE2D);
            }
            EXPECT_EQ(graphics_->get_resource_size(texture.uav_.Get()), size);
        }
        ASSERT_EQ(texture.dsv_ != nullptr, c.views.dsv != 0);
        if (texture.dsv_) {
            D3D11_DEPTH_STENCIL_VIEW_DESC view{};
            texture.dsv_->GetDesc(&view);
            EXPECT_EQ(view.Format, c.views.dsv);
            // Checked with find_resource_size, so the depth view must be registered by the
            // service.
            EXPECT_EQ(graphics_->find_resource_size(texture.dsv_.Get()), size);
        }

        // The expected message names the replacing format first and the requested one second, both
        // as numbers.
        if (c.format_replaced) {
            ASSERT_EQ(log.lines().size(), 1u);
            EXPECT_EQ(log.lines()[0].level, logger::DBG);
            EXPECT_EQ(log.lines()[0].message, "Setting texture format to: " + std::to_string(c.format) +
                                                  ". Was previously: " + std::to_string(c.cfg.format) +
                                                  ", which doesn't work for DSVs");
        } else {
            EXPECT_TRUE(log.lines().empty());
        }
    }
}

// The initial data is packed, one row after another; each case reads the top level back row by row
// and expects the same bytes.
TEST_F(gpu, initial_data_fills_the_top_level_row_by_row) {
    struct data_case_t {
        DXGI_FORMAT format;
        int width, height;
        // Example: R8G8B8A8 at width 3 is 3 x 4 = 12 bytes a row over 2 rows; BC1 at 8 x 8 is 2
        // blocks of 8 bytes = 16 bytes per block row, 2 block rows; BC3 at 8 x 4 is 2 blocks of 16
        // bytes = 32, 1 block row.
        UINT row_bytes, rows;  // of the data, packed
    };
    const data_case_t cases[] = {
        {DXGI_FORMAT_R8G8B8A8_UNORM, 3, 2, 12, 2},
        {DXGI_FORMAT_R32_FLOAT, 5, 3, 20, 3},
        {DXGI_FORMAT_R32G32B32A32_FLOAT, 2, 2, 32, 2},
        // Block-compressed: rows of 4x4 blocks of 8 bytes.
        {DXGI_FORMAT_BC1_UNORM, 8, 8, 16, 2},
        {DXGI_FORMAT_BC3_UNORM, 8, 4, 32, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(format_text(c.format));
        std::vector<uint8_t> data(std::size_t{c.row_bytes} * c.rows);
        // Counting bytes from 3 makes every byte of these small buffers differ, so a shifted or
        // swapped row cannot match.
        std::iota(data.begin(), data.end(), uint8_t{3});
        texture_cfg_t cfg = texture_cfg(c.width, c.height, c.format);
        cfg.shader_resource_view = true;
        cfg.data = data.data();
        auto made = graphics_->create_texture(cfg);
        ASSERT_TRUE(made.has_value()) << made.error();
        EXPECT_EQ(read_subresource(device_, context_, (*made)->texture_.Get(), 0, 0, c.row_bytes, c.rows), data);
    }
}

// Both shapes are refused with the same error, and no Direct3D call decides it: data for more than
// one mip level or face is not accepted.
TEST_F(gpu, initial_data_cannot_fill_mips_or_cube_faces) {
    const uint32_t pixels[16 * 16] = {};
    for (bool cube : {false, true}) {
        SCOPED_TRACE(cube ? "cube" : "mips");
        texture_cfg_t cfg = texture_cfg(16, 16, DXGI_FORMAT_R8G8B8A8_UNORM);
        cfg.shader_resource_view = true;
        // The mips case also asks for a render-target view, as the mip-chain creation case does.
        cfg.render_target_view = !cube;
        cfg.mips = !cube;
        cfg.cube = cube;
        cfg.data = pixels;
        log_capture_t log;
        auto made = graphics_->create_texture(cfg);
        ASSERT_FALSE(made.has_value());
        EXPECT_EQ(made.error(), "Initial data can only fill a texture of one mip level and one face");
    }
}

// Combining a render-target view with initial data makes an immutable render target, which the
// device refuses with E_INVALIDARG.
TEST_F(gpu, a_failed_texture_is_logged_with_its_call) {
    log_capture_t log;
    // A render-target view of an immutable texture cannot be.
    texture_cfg_t cfg = texture_cfg(4, 4, DXGI_FORMAT_R8G8B8A8_UNORM);
    const uint32_t pixels[16] = {};
    cfg.render_target_view = true;
    cfg.data = pixels;
    auto made = graphics_->create_texture(cfg);
    ASSERT_FALSE(made.has_value());
    EXPECT_EQ(made.error(), hresult_message(E_INVALIDARG));
    ASSERT_EQ(log.lines().size(), 1u);
    // rfind at position 0 is a prefix check: the line must start with the failing call's text,
    // while the HRESULT text after it is not compared.
    EXPECT_EQ(log.lines()[0].message.rfind("Error calling: device_->CreateTexture2D(&texture->texture_desc_, "
                                           "cfg.data ? &init_data : nullptr, texture->texture_.GetAddressOf()), HR: ",
                                           0),
              0u)
        << log.lines()[0].message;
}

// Clears only through the top level's render target and then generates the chain, so the red in
// the last level must come from GenerateMips.
TEST_F(gpu, mips_are_generated_from_the_top_level) {
    texture_cfg_t cfg = texture_cfg(256, 128, DXGI_FORMAT_R8G8B8A8_UNORM);
    cfg.render_target_view = cfg.shader_resource_view = cfg.mips = true;
    auto made = graphics_->create_texture(cfg);
    ASSERT_TRUE(made.has_value()) << made.error();
    context_->ClearRenderTargetView((*made)->rtv_.Get(), red);
    // 256 x 128 gets 8 levels, halving until the smaller side is 1: 128, 64, 32, 16, 8, 4, 2, 1,
    // so level 7 is 2 x 1 and holds 2 x 4 = 8 bytes in one row.
    context_->GenerateMips((*made)->srv_.Get());
    // Level 7 is 2 x 1.
    EXPECT_EQ(read_subresource(device_, context_, (*made)->texture_.Get(), 7, 0, 8, 1),
              (std::vector<uint8_t>{255, 0, 0, 255, 255, 0, 0, 255}));
}

TEST_F(gpu, every_cube_face_is_written_through_the_array_view) {
    texture_cfg_t cfg = texture_cfg(4, 4, DXGI_FORMAT_R8G8B8A8_UNORM);
    cfg.shader_resource_view = cfg.unordered_access_view = cfg.cube = true;
    auto made = graphics_->create_texture(cfg);
    ASSERT_TRUE(made.has_value()) << made.error();
    // One clear of the array UAV must reach all six faces; each face's first texel is read as 4
    // bytes of one row.
    context_->ClearUnorderedAccessViewFloat((*made)->uav_.Get(), red);
    for (UINT face = 0; face < 6; ++face) {
        EXPECT_EQ(read_subresource(device_, context_, (*made)->texture_.Get(), 0, face, 4, 1),
                  (std::vector<uint8_t>{255, 0, 0, 255}))
            << "face " << face;
    }
}

TEST_F(gpu, volume_textures_hold_their_slices) {
    // Packed data of 4 x 3 texels in 2 slices, 4 bytes each: rows of 16 bytes, 96 bytes in all.
    uint8_t voxels[4 * 3 * 2 * 4];
    std::iota(std::begin(voxels), std::end(voxels), uint8_t{0});
    // Initial data makes the volume immutable with only a shader-resource binding.
    texture3d_cfg_t cfg{4, 3, 2, DXGI_FORMAT_R8G8B8A8_UNORM, voxels};
    auto made = graphics_->create_texture3d(cfg);
    ASSERT_TRUE(made.has_value()) << made.error();
    texture3d_t& texture = **made;
    D3D11_TEXTURE3D_DESC desc{};
    texture.texture_->GetDesc(&desc);
    EXPECT_EQ(desc.Depth, 2u);
    EXPECT_EQ(desc.MipLevels, 1u);
    EXPECT_EQ(desc.Usage, D3D11_USAGE_IMMUTABLE);
    EXPECT_EQ(desc.BindFlags, UINT{D3D11_BIND_SHADER_RESOURCE});
    D3D11_SHADER_RESOURCE_VIEW_DESC view{};
    texture.srv_->GetDesc(&view);
    EXPECT_EQ(view.ViewDimension, D3D11_SRV_DIMENSION_TEXTURE3D);
    // A volume reports its depth in the third component.
    const float4 size{4.0f, 3.0f, 2.0f, 0.0f};
    EXPECT_EQ(graphics_->find_resource_size(texture.texture_.Get()), size);
    EXPECT_EQ(graphics_->get_resource_size(texture.srv_.Get()), size);

    desc = staging_desc(desc);
    ComPtr<ID3D11Texture3D> staging;
    ASSERT_TRUE(SUCCEEDED(device_->CreateTexture3D(&desc, nullptr, staging.GetAddressOf())));
    context_->CopyResource(staging.Get(), texture.texture_.Get());
    std::vector<uint8_t> read;
    // Mapped rows and slices may be padded, so each 16-byte row is taken at slice times DepthPitch
    // plus row times RowPitch, rebuilding the packed layout.
    read_mapped(context_, staging.Get(), [&](const D3D11_MAPPED_SUBRESOURCE& mapped) {
        for (UINT slice = 0; slice < 2; ++slice) {
            for (UINT row = 0; row < 3; ++row) {
                const auto* bytes =
                    static_cast<const uint8_t*>(mapped.pData) + slice * mapped.DepthPitch + row * mapped.RowPitch;
                read.insert(read.end(), bytes, bytes + 16);
            }
        }
    });
    EXPECT_EQ(read, bytes_of(voxels, sizeof voxels));

    // Without data a 3D texture is refused, since an immutable texture must be created with its
    // contents.
    cfg.data = nullptr;
    auto without_data = graphics_->create_texture3d(cfg);
    ASSERT_FALSE(without_data.has_value());
    EXPECT_EQ(without_data.error(), "A 3D texture needs its initial data");
}

// get_resource_size uses a registered size if there is one, and otherwise the size taken from the
// view's resource; find_resource_size looks only at the registry and gives zero otherwise.
TEST_F(gpu, resource_sizes_come_from_the_registry_or_the_resource) {
    // Views made outside the service are not registered: their resource tells the size.
    D3D11_TEXTURE2D_DESC texture_desc{
        24,
        12,
        1,
        1,
        DXGI_FORMAT_R8G8B8A8_UNORM,
        {1, 0},
        D3D11_USAGE_DEFAULT,
        D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET | D3D11_BIND_UNORDERED_ACCESS,
        0,
        0};
    ComPtr<ID3D11Texture2D> texture;
    ASSERT_TRUE(SUCCEEDED(device_->CreateTexture2D(&texture_desc, nullptr, texture.GetAddressOf())));
    ComPtr<ID3D11ShaderResourceView> srv;
    ComPtr<ID3D11RenderTargetView> rtv;
    ComPtr<ID3D11UnorderedAccessView> uav;
    ASSERT_TRUE(SUCCEEDED(device_->CreateShaderResourceView(texture.Get(), nullptr, srv.GetAddressOf())));
    ASSERT_TRUE(SUCCEEDED(device_->CreateRenderTargetView(texture.Get(), nullptr, rtv.GetAddressOf())));
    ASSERT_TRUE(SUCCEEDED(device_->CreateUnorderedAccessView(texture.Get(), nullptr, uav.GetAddressOf())));
    const float4 size{24.0f, 12.0f, 0.0f, 0.0f};
    EXPECT_EQ(graphics_->get_resource_size(srv.Get()), size);
    EXPECT_EQ(graphics_->get_resource_size(rtv.Get()), size);
    EXPECT_EQ(graphics_->get_resource_size(uav.Get()), size);
    // The fallback is computed on each call and not stored, so the registry still has nothing for
    // this view.
    EXPECT_EQ(graphics_->find_resource_size(srv.Get()), float4{}) << "the fallback is not registered";

    D3D11_TEXTURE1D_DESC line_desc{
        40, 1, 1, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE, 0, 0};
    ComPtr<ID3D11Texture1D> line;
    ASSERT_TRUE(SUCCEEDED(device_->CreateTexture1D(&line_desc, nullptr, line.GetAddressOf())));
    ComPtr<ID3D11ShaderResourceView> line_view;
    ASSERT_TRUE(SUCCEEDED(device_->CreateShaderResourceView(line.Get(), nullptr, line_view.GetAddressOf())));
    // A 1D texture reports only its width.
    EXPECT_EQ(graphics_->get_resource_size(line_view.Get()), (float4{40.0f, 0.0f, 0.0f, 0.0f}));

    D3D11_BUFFER_DESC buffer_desc{
        64, D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE, 0, D3D11_RESOURCE_MISC_BUFFER_STRUCTURED, 16};
    ComPtr<ID3D11Buffer> buffer;
    ASSERT_TRUE(SUCCEEDED(device_->CreateBuffer(&buffer_desc, nullptr, buffer.GetAddressOf())));
    ComPtr<ID3D11ShaderResourceView> buffer_view;
    ASSERT_TRUE(SUCCEEDED(device_->CreateShaderResourceView(buffer.Get(), nullptr, buffer_view.GetAddressOf())));
    // A view of a buffer has no texture size, so it reports zeros.
    EXPECT_EQ(graphics_->get_resource_size(buffer_view.Get()), float4{});

    // A registered size wins, and a later one replaces it.
    graphics_->set_resource_size(srv.Get(), {1.0f, 2.0f, 3.0f, 4.0f});
    EXPECT_EQ(graphics_->get_resource_size(srv.Get()), (float4{1.0f, 2.0f, 3.0f, 4.0f}));
    graphics_->set_resource_size(srv.Get(), {5.0f, 6.0f, 0.0f, 0.0f});
    EXPECT_EQ(graphics_->find_resource_size(srv.Get()), (float4{5.0f, 6.0f, 0.0f, 0.0f}));

    ID3D11ShaderResourceView* no_view = nullptr;
    // A null view gives zeros rather than failing.
    EXPECT_EQ(graphics_->get_resource_size(no_view), float4{});
    int never_registered = 0;
    // Any pointer can be looked up; one never registered gives zeros.
    EXPECT_EQ(graphics_->find_resource_size(&never_registered), float4{});
}
