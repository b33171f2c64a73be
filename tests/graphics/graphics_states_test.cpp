/*
 * Checks the graphics service's predefined pipeline states and how it looks up states by
 * description. Each family of predefined states (rasterizer, blend, depth-stencil, sampler) is
 * fetched by a one-based index and compared, field by field, with a table of expected values and
 * with the matching free default_* getter. The test then asks for states by full description.
 * Equal descriptions must return one shared object, and a refused description must be logged and
 * not kept. The last tests drive the resource-size registry from several threads at once, then
 * check that the views of destroyed resources drop out of it.
 */
#include "graphics/graphics.h"
#include "graphics/graphics_common.h"
#include "graphics_test_support.h"
#include "log_capture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cfloat>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// Sets every byte of a description to zero, padding included, before the test fills in fields. Two
// descriptions built by the same steps are then byte-identical, and any field the test leaves
// unset reads as zero.
template <typename desc_t>
desc_t zeroed() {
    desc_t desc;
    std::memset(&desc, 0, sizeof desc);
    return desc;
}

}  // namespace

TEST_F(gpu, predefined_rasterizer_states) {
    // Row index - 1 holds the expected values for predefined index 1 to 4, because the predefined
    // indexes start at 1.
    const struct {
        D3D11_FILL_MODE fill;
        D3D11_CULL_MODE cull;
    } expected[] = {{D3D11_FILL_SOLID, D3D11_CULL_NONE},
                    {D3D11_FILL_SOLID, D3D11_CULL_FRONT},
                    {D3D11_FILL_SOLID, D3D11_CULL_BACK},
                    {D3D11_FILL_WIREFRAME, D3D11_CULL_NONE}};
    // Index 1 is compared below with the cull-none getter and index 3 with the cull-back getter,
    // so this order is part of what is checked.
    for (int index = 1; index <= 4; ++index) {
        SCOPED_TRACE(index);
        auto state = graphics_->get_default_rasterizer_state(index);
        ASSERT_NE(state, nullptr);
        ASSERT_NE(state->state, nullptr);
        D3D11_RASTERIZER_DESC desc{};
        state->state->GetDesc(&desc);
        EXPECT_EQ(desc.FillMode, expected[index - 1].fill);
        EXPECT_EQ(desc.CullMode, expected[index - 1].cull);
        EXPECT_FALSE(desc.FrontCounterClockwise);
        EXPECT_EQ(desc.DepthBias, 0);
        EXPECT_TRUE(desc.DepthClipEnable);
        EXPECT_FALSE(desc.ScissorEnable);
        EXPECT_FALSE(desc.MultisampleEnable);
        EXPECT_FALSE(desc.AntialiasedLineEnable);
        // The copy kept in state->desc must match what the created state reports through GetDesc,
        // byte for byte.
        EXPECT_EQ(std::memcmp(&desc, &state->desc, sizeof desc), 0);
    }
    // The free getters must hand back the same raw state pointer as the indexed entries, not an
    // equal state made separately.
    EXPECT_EQ(default_rasterizer_cull_none(), graphics_->get_default_rasterizer_state(1)->state.Get());
    EXPECT_EQ(default_rasterizer_cull_back(), graphics_->get_default_rasterizer_state(3)->state.Get());
}

TEST_F(gpu, predefined_blend_states) {
    // The expected settings for one render target. The blend operations are not stored because
    // every target must use ADD for both colour and alpha.
    struct target_t {
        BOOL enabled;
        D3D11_BLEND source, destination, source_alpha, destination_alpha;
        UINT8 write_mask;
    };
    const target_t opaque{FALSE, D3D11_BLEND_ONE, D3D11_BLEND_ZERO, D3D11_BLEND_ONE, D3D11_BLEND_ZERO, 0xF};
    // Each row gives target 0 its own entry and one shared entry for targets 1 to 7. Row 4 writes
    // nothing (write mask 0) on every target. All other targets keep the full 0xF mask.
    const struct {
        BOOL independent;
        target_t first;  // target 0
        target_t rest;   // targets 1 to 7
    } expected[] = {
        {FALSE, opaque, opaque},
        {TRUE, {TRUE, D3D11_BLEND_SRC_ALPHA, D3D11_BLEND_INV_SRC_ALPHA, D3D11_BLEND_ONE, D3D11_BLEND_ONE, 0xF}, opaque},
        {FALSE, {TRUE, D3D11_BLEND_ONE, D3D11_BLEND_ONE, D3D11_BLEND_ONE, D3D11_BLEND_ONE, 0xF}, opaque},
        {FALSE,
         {FALSE, D3D11_BLEND_ONE, D3D11_BLEND_ZERO, D3D11_BLEND_ONE, D3D11_BLEND_ZERO, 0},
         {FALSE, D3D11_BLEND_ONE, D3D11_BLEND_ZERO, D3D11_BLEND_ONE, D3D11_BLEND_ZERO, 0}},
        {TRUE,
         {TRUE, D3D11_BLEND_ONE, D3D11_BLEND_INV_SRC_ALPHA, D3D11_BLEND_ONE, D3D11_BLEND_INV_SRC_ALPHA, 0xF},
         opaque},
    };
    for (int index = 1; index <= 5; ++index) {
        SCOPED_TRACE(index);
        auto state = graphics_->get_default_blend_state(index);
        ASSERT_NE(state, nullptr);
        // The fields are read from the kept copy. The created state is checked only on target 0's
        // source blend, below.
        const D3D11_BLEND_DESC& desc = state->desc;
        EXPECT_FALSE(desc.AlphaToCoverageEnable);
        EXPECT_EQ(desc.IndependentBlendEnable, expected[index - 1].independent);
        for (int target = 0; target < 8; ++target) {
            SCOPED_TRACE(target);
            // For example, index 2 gives target 0 the SRC_ALPHA / INV_SRC_ALPHA row and gives
            // targets 1 to 7 the opaque entry.
            const target_t& want = target == 0 ? expected[index - 1].first : expected[index - 1].rest;
            const D3D11_RENDER_TARGET_BLEND_DESC& got = desc.RenderTarget[target];
            EXPECT_EQ(got.BlendEnable, want.enabled);
            EXPECT_EQ(got.SrcBlend, want.source);
            EXPECT_EQ(got.DestBlend, want.destination);
            EXPECT_EQ(got.BlendOp, D3D11_BLEND_OP_ADD);
            EXPECT_EQ(got.SrcBlendAlpha, want.source_alpha);
            EXPECT_EQ(got.DestBlendAlpha, want.destination_alpha);
            EXPECT_EQ(got.BlendOpAlpha, D3D11_BLEND_OP_ADD);
            EXPECT_EQ(got.RenderTargetWriteMask, want.write_mask);
        }
        // The created state must agree with the kept copy at least on target 0's source blend.
        D3D11_BLEND_DESC created{};
        state->state->GetDesc(&created);
        EXPECT_EQ(created.RenderTarget[0].SrcBlend, desc.RenderTarget[0].SrcBlend);
    }
    EXPECT_EQ(default_blend_opaque(), graphics_->get_default_blend_state(1)->state.Get());
    EXPECT_EQ(default_blend_alpha(), graphics_->get_default_blend_state(2)->state.Get());
    EXPECT_EQ(default_blend_additive(), graphics_->get_default_blend_state(3)->state.Get());
}

TEST_F(gpu, predefined_depth_stencil_states) {
    const struct {
        BOOL depth;
        D3D11_DEPTH_WRITE_MASK write;
        D3D11_COMPARISON_FUNC function;
    } expected[] = {{FALSE, D3D11_DEPTH_WRITE_MASK_ALL, D3D11_COMPARISON_LESS},
                    {TRUE, D3D11_DEPTH_WRITE_MASK_ZERO, D3D11_COMPARISON_LESS},
                    {TRUE, D3D11_DEPTH_WRITE_MASK_ALL, D3D11_COMPARISON_LESS},
                    {TRUE, D3D11_DEPTH_WRITE_MASK_ZERO, D3D11_COMPARISON_LESS_EQUAL}};
    for (int index = 1; index <= 4; ++index) {
        SCOPED_TRACE(index);
        auto state = graphics_->get_default_depth_stencil_state(index);
        ASSERT_NE(state, nullptr);
        D3D11_DEPTH_STENCIL_DESC desc{};
        state->state->GetDesc(&desc);
        EXPECT_EQ(desc.DepthEnable, expected[index - 1].depth);
        EXPECT_EQ(desc.DepthWriteMask, expected[index - 1].write);
        EXPECT_EQ(desc.DepthFunc, expected[index - 1].function);
        EXPECT_FALSE(desc.StencilEnable);
        EXPECT_EQ(desc.StencilReadMask, 0xFF);
        EXPECT_EQ(desc.StencilWriteMask, 0xFF);
        // Stencil is off in every predefined state, but both faces must still hold KEEP operations
        // and the ALWAYS comparison.
        for (const auto& face : {desc.FrontFace, desc.BackFace}) {
            EXPECT_EQ(face.StencilFailOp, D3D11_STENCIL_OP_KEEP);
            EXPECT_EQ(face.StencilDepthFailOp, D3D11_STENCIL_OP_KEEP);
            EXPECT_EQ(face.StencilPassOp, D3D11_STENCIL_OP_KEEP);
            EXPECT_EQ(face.StencilFunc, D3D11_COMPARISON_ALWAYS);
        }
        // The state's own report must match the kept description exactly, so lookups by
        // description find this state.
        EXPECT_EQ(std::memcmp(&desc, &state->desc, sizeof desc), 0);
    }
    EXPECT_EQ(default_depth_off(), graphics_->get_default_depth_stencil_state(1)->state.Get());
    EXPECT_EQ(default_depth_read(), graphics_->get_default_depth_stencil_state(2)->state.Get());
    EXPECT_EQ(default_depth_read_write(), graphics_->get_default_depth_stencil_state(3)->state.Get());
}

// Sampler indexes are 4 * filter + mode + 1, with filter 0 to 2 and mode 0 to 3, which gives 1 to
// 12. For example, linear filtering (1) with clamp (2) is 4 + 2 + 1 = 7.
TEST_F(gpu, predefined_samplers_are_numbered_by_filter_and_address_mode) {
    const D3D11_FILTER filters[] = {D3D11_FILTER_MIN_MAG_MIP_POINT, D3D11_FILTER_MIN_MAG_MIP_LINEAR,
                                    D3D11_FILTER_ANISOTROPIC};
    const D3D11_TEXTURE_ADDRESS_MODE modes[] = {D3D11_TEXTURE_ADDRESS_WRAP, D3D11_TEXTURE_ADDRESS_MIRROR,
                                                D3D11_TEXTURE_ADDRESS_CLAMP, D3D11_TEXTURE_ADDRESS_BORDER};
    for (int filter = 0; filter < 3; ++filter) {
        for (int mode = 0; mode < 4; ++mode) {
            const int index = 4 * filter + mode + 1;
            SCOPED_TRACE(index);
            auto state = graphics_->get_default_sampler_state(index);
            ASSERT_NE(state, nullptr);
            // Wine's samplers report only the fields their filter and address mode use.
            D3D11_SAMPLER_DESC created{};
            // Only the filter and the U address are compared on the created state. The kept copy
            // below carries the full description.
            state->state->GetDesc(&created);
            EXPECT_EQ(created.Filter, filters[filter]);
            EXPECT_EQ(created.AddressU, modes[mode]);
            const D3D11_SAMPLER_DESC& desc = state->desc;
            EXPECT_EQ(desc.Filter, filters[filter]);
            EXPECT_EQ(desc.AddressU, modes[mode]);
            EXPECT_EQ(desc.AddressV, modes[mode]);
            EXPECT_EQ(desc.AddressW, modes[mode]);
            EXPECT_EQ(desc.MipLODBias, 0.0f);
            EXPECT_EQ(desc.MaxAnisotropy, 1u) << "the anisotropic ones too";
            EXPECT_EQ(desc.ComparisonFunc, D3D11_COMPARISON_NEVER);
            // Every border channel must be 1.0, and the level-of-detail range is left fully open,
            // from -FLT_MAX to FLT_MAX.
            for (float channel : desc.BorderColor) EXPECT_EQ(channel, 1.0f);
            EXPECT_EQ(desc.MinLOD, -FLT_MAX);
            EXPECT_EQ(desc.MaxLOD, FLT_MAX);
        }
    }
    // Each free getter must return the state at its numbered slot. For example, aniso_clamp is 4 *
    // 2 + 2 + 1 = 11.
    const struct {
        ID3D11SamplerState* (*getter)();
        int index;
    } getters[] = {{default_sampler_point_clamp, 3},
                   {default_sampler_linear_wrap, 5},
                   {default_sampler_linear_clamp, 7},
                   {default_sampler_aniso_wrap, 9},
                   {default_sampler_aniso_clamp, 11}};
    for (const auto& getter : getters) {
        EXPECT_EQ(getter.getter(), graphics_->get_default_sampler_state(getter.index)->state.Get()) << getter.index;
    }
}

TEST_F(gpu, sampler_names_select_predefined_samplers) {
    const struct {
        const char* name;
        int index;
    } cases[] = {{"LinearWrap", 5}, {"point_clamp_border", 3}, {"aniso_mirror", 10}, {"wrapSampler", 7}};
    for (const auto& c : cases) {
        EXPECT_EQ(parse_sampler_name(c.name), graphics_->get_default_sampler_state(c.index)->state.Get()) << c.name;
    }
}

TEST_F(gpu, indexes_outside_the_predefined_range_give_nothing) {
    // The capture collects only the lines logged while it is alive, so the count below covers just
    // these calls.
    log_capture_t log;
    EXPECT_EQ(graphics_->get_default_rasterizer_state(0), nullptr);
    EXPECT_EQ(graphics_->get_default_blend_state(0), nullptr);
    EXPECT_TRUE(log.lines().empty()) << "index 0 is the empty entry";
    // Each of these four requests must add one warning, in call order. So lines[0] belongs to
    // rasterizer 5 and lines[3] to sampler 13, and each message also gives how many states of that
    // kind exist.
    EXPECT_EQ(graphics_->get_default_rasterizer_state(5), nullptr);
    EXPECT_EQ(graphics_->get_default_blend_state(6), nullptr);
    EXPECT_EQ(graphics_->get_default_depth_stencil_state(-1), nullptr);
    EXPECT_EQ(graphics_->get_default_sampler_state(13), nullptr);
    ASSERT_EQ(log.lines().size(), 4u);
    EXPECT_EQ(log.lines()[0].level, logger::WRN);
    EXPECT_EQ(log.lines()[0].message, "No predefined rasterizer state 5; there are 4");
    EXPECT_EQ(log.lines()[3].message, "No predefined sampler state 13; there are 12");
}

TEST_F(gpu, equal_descriptions_share_one_state) {
    // The predefined opaque blend is found by its description.
    D3D11_BLEND_DESC opaque = graphics_->get_default_blend_state(default_blend_state_opaque)->desc;
    // Asking by description returns an expected-like result. Its value is compared with the
    // indexed default as a pointer, so a match means the same object was found.
    auto found = graphics_->get_blend_state(opaque);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(*found, graphics_->get_default_blend_state(default_blend_state_opaque));

    auto sampler_desc = zeroed<D3D11_SAMPLER_DESC>();
    sampler_desc.Filter = D3D11_FILTER_MIN_POINT_MAG_LINEAR_MIP_POINT;
    sampler_desc.AddressU = sampler_desc.AddressV = sampler_desc.AddressW = D3D11_TEXTURE_ADDRESS_CLAMP;
    sampler_desc.MaxLOD = 4.0f;
    // The same description asked twice must give the same state. Changing only MaxLOD, from 4 to
    // 5, must give a different one.
    auto first = graphics_->get_sampler_state(sampler_desc);
    auto second = graphics_->get_sampler_state(sampler_desc);
    ASSERT_TRUE(first.has_value() && second.has_value());
    EXPECT_EQ(*first, *second);
    sampler_desc.MaxLOD = 5.0f;
    auto third = graphics_->get_sampler_state(sampler_desc);
    ASSERT_TRUE(third.has_value());
    EXPECT_NE(*third, *first);

    auto rasterizer_desc = zeroed<D3D11_RASTERIZER_DESC>();
    rasterizer_desc.FillMode = D3D11_FILL_SOLID;
    rasterizer_desc.CullMode = D3D11_CULL_BACK;
    rasterizer_desc.FrontCounterClockwise = TRUE;
    // A description no predefined state has gets a new state the first time, and that same state
    // on the next request.
    auto rasterizer = graphics_->get_rasterizer_state(rasterizer_desc);
    ASSERT_TRUE(rasterizer.has_value());
    EXPECT_EQ(*graphics_->get_rasterizer_state(rasterizer_desc), *rasterizer);

    auto depth_desc = graphics_->get_default_depth_stencil_state(default_depth_stencil_read_write)->desc;
    // A copy of the read-write default with only the comparison changed must not be matched to the
    // default itself.
    depth_desc.DepthFunc = D3D11_COMPARISON_GREATER;
    auto depth = graphics_->get_depth_stencil_state(depth_desc);
    ASSERT_TRUE(depth.has_value());
    EXPECT_EQ(*graphics_->get_depth_stencil_state(depth_desc), *depth);
    EXPECT_NE(*depth, graphics_->get_default_depth_stencil_state(default_depth_stencil_read_write));
}

TEST_F(gpu, a_refused_state_is_logged_and_not_kept) {
    auto desc = zeroed<D3D11_SAMPLER_DESC>();  // address mode 0 does not exist
    log_capture_t log;
    // A refused description yields no value, only the error text, which must not be empty.
    auto refused = graphics_->get_sampler_state(desc);
    ASSERT_FALSE(refused.has_value());
    EXPECT_FALSE(refused.error().empty());
    ASSERT_EQ(log.lines().size(), 1u);
    const std::string& line = log.lines()[0].message;
    // The logged line must begin with the text of the failing call followed by "HR: -", the sign a
    // failure code prints with.
    EXPECT_EQ(line.rfind("Error calling: device_->CreateSamplerState(&desc, &s->state), HR: -", 0), 0u) << line;
    const std::string tail = ", Err: " + refused.error();
    ASSERT_GE(line.size(), tail.size());
    // The text after ", Err: " must be exactly the error string the request returned.
    EXPECT_EQ(line.substr(line.size() - tail.size()), tail) << "the error is the system message";
    // Nothing was kept: the next request tries again.
    EXPECT_FALSE(graphics_->get_sampler_state(desc).has_value());
    // Each refused request logs again, which shows that the failure itself is not kept.
    EXPECT_EQ(log.lines().size(), 2u);
}

// Shader builds on worker threads create buffers and textures and read predefined samplers while
// the main thread makes states and targets.
TEST_F(gpu, registry_and_states_serve_several_threads_at_once) {
    // Four workers each take 60 rounds while the main thread adds 60 samplers and 60 blend
    // requests to the same lists.
    constexpr int worker_count = 4;
    constexpr int rounds = 60;
    const char* const sampler_names[] = {"linear_wrap", "point_clamp", "aniso_mirror", "shadow"};
    // The expected predefined samplers are captured once, before any thread starts, so later reads
    // can be compared against them.
    ID3D11SamplerState* expected_samplers[4];
    for (int i = 0; i < 4; ++i) {
        expected_samplers[i] =
            graphics_->get_default_sampler_state(sampler_index_from_name(sampler_names[i]))->state.Get();
    }

    constexpr int registrations = 20000;  // a tight run per worker: the map grows while the others write
    // Each worker owns one row of ints whose addresses serve only as registry keys. The rows are
    // sized up front and never resized, so every address stays valid for the whole test.
    std::vector<std::vector<int>> addresses(worker_count, std::vector<int>(registrations));
    // Every thread adds to this one counter, and it is checked only after all the joins.
    std::atomic<int> failures{0};
    // Each worker pushes only to its own slot of these arrays, so the arrays need no lock.
    std::vector<std::unique_ptr<structured_buffer_t>> kept_buffers[worker_count];
    std::vector<std::shared_ptr<texture2d_t>> kept_textures[worker_count];
    // Each marker's address becomes one more registry key, registered during the rounds while the
    // other threads are making resources.
    int markers[worker_count][rounds];
    std::atomic<int> ready{0};
    auto work = [&](int worker) {
        // Starting a thread takes longer than the work: all begin together.
        ++ready;
        while (ready.load() < worker_count) std::this_thread::yield();
        for (int i = 0; i < registrations; ++i) {
            // The value carries the worker in x and the entry in y. It is read back at once, so a
            // lost or overwritten entry counts as a failure.
            graphics_->set_resource_size(&addresses[worker][i], {float(worker), float(i), 1.0f, 0.0f});
            if (graphics_->find_resource_size(&addresses[worker][i]).y != float(i)) ++failures;
        }
        for (int round = 0; round < rounds; ++round) {
            // The names are parsed while the main thread is appending samplers, and each must
            // still resolve to the predefined state captured earlier.
            if (parse_sampler_name(sampler_names[round % 4]) != expected_samplers[round % 4]) ++failures;
            if (!graphics_->get_default_blend_state(1 + round % 5)) ++failures;

            // The markers use z = 0 where the address entries use z = 1, so the two kinds of entry
            // cannot be mistaken for each other.
            graphics_->set_resource_size(&markers[worker][round], {float(worker), float(round), 0.0f, 0.0f});

            constant_buffer_cfg_t constants;
            // Sizes cycle through 16, 32, 48 and 64 bytes.
            constants.size = 16 * (1 + round % 4);
            constants.dynamic = true;
            if (!graphics_->create_constant_buffer(constants)) ++failures;

            structured_buffer_cfg_t structured;
            structured.count = 1 + worker;
            structured.stride = 16;
            structured.view_flags = buffer_view_uav | buffer_view_srv;
            // The even rounds ask for a counter on the buffer and the odd rounds do not.
            structured.counter = round % 2 == 0;
            auto buffer = graphics_->create_structured_buffer(structured);
            if (!buffer) {
                ++failures;
            } else if (round % 4 == 0) {
                kept_buffers[worker].push_back(std::move(*buffer));
            }

            texture_cfg_t texture;
            texture.width = 8 + worker;
            // Each texture measures 8 + worker by 4, 5 or 6, so the kept textures differ in size
            // across workers and rounds.
            texture.height = 4 + round % 3;
            texture.format = DXGI_FORMAT_R8G8B8A8_UNORM;
            texture.shader_resource_view = texture.unordered_access_view = true;
            auto made = graphics_->create_texture(texture);
            if (!made) {
                ++failures;
            } else if (round % 4 == 0) {
                kept_textures[worker].push_back(std::move(*made));
            }
        }
    };
    std::vector<std::thread> workers;
    // Each worker spins in its barrier until all four have started.
    for (int worker = 0; worker < worker_count; ++worker) workers.emplace_back(work, worker);

    // Meanwhile the main thread appends states to the lists the workers read.
    for (int round = 0; round < rounds; ++round) {
        auto sampler = zeroed<D3D11_SAMPLER_DESC>();
        sampler.Filter = D3D11_FILTER_MIN_MAG_MIP_LINEAR;
        sampler.AddressU = sampler.AddressV = sampler.AddressW = D3D11_TEXTURE_ADDRESS_WRAP;
        // Setting MaxLOD to 100 + round makes each of the 60 sampler descriptions new to the list.
        sampler.MaxLOD = 100.0f + round;
        if (!graphics_->get_sampler_state(sampler)) ++failures;
        D3D11_BLEND_DESC blend = graphics_->get_default_blend_state(1)->desc;
        // The write masks run 1 to 15 and then repeat, so from round 15 on each blend request
        // matches one made earlier. Round 14 asks for 0xF, which is exactly the opaque default's
        // description.
        blend.RenderTarget[0].RenderTargetWriteMask = static_cast<UINT8>(round % 15 + 1);
        if (!graphics_->get_blend_state(blend)) ++failures;
    }
    // Every check below runs only after all the workers have finished.
    for (auto& worker : workers) worker.join();

    EXPECT_EQ(failures.load(), 0);
    for (int worker = 0; worker < worker_count; ++worker) {
        for (int i = 0; i < registrations; ++i) {
            // ASSERT stops at the first wrong entry rather than reporting up to 20000 per worker.
            ASSERT_EQ(graphics_->find_resource_size(&addresses[worker][i]),
                      (float4{float(worker), float(i), 1.0f, 0.0f}));
        }
        for (int round = 0; round < rounds; ++round) {
            EXPECT_EQ(graphics_->find_resource_size(&markers[worker][round]),
                      (float4{float(worker), float(round), 0.0f, 0.0f}));
        }
        for (const auto& buffer : kept_buffers[worker]) {
            // A structured buffer's size is its element count in x, here worker + 1, with the
            // other components zero.
            EXPECT_EQ(graphics_->get_resource_size(buffer->srv.Get()), (float4{float(worker + 1), 0.0f, 0.0f, 0.0f}));
        }
        for (const auto& texture : kept_textures[worker]) {
            // The expected size comes from the texture's own description, and both of its views
            // must be registered with that size.
            const float4 size{float(texture->texture_desc_.Width), float(texture->texture_desc_.Height), 0.0f, 0.0f};
            EXPECT_EQ(graphics_->find_resource_size(texture->srv_.Get()), size);
            EXPECT_EQ(graphics_->find_resource_size(texture->uav_.Get()), size);
        }
    }
    // The predefined samplers must be unchanged after the main thread's additions.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(parse_sampler_name(sampler_names[i]), expected_samplers[i]);
    }
}

TEST_F(gpu, dead_objects_leave_the_size_registry) {
    texture_cfg_t cfg;
    cfg.width = 12;
    cfg.height = 6;
    cfg.format = DXGI_FORMAT_R8G8B8A8_UNORM;
    cfg.shader_resource_view = true;
    auto texture = graphics_->create_texture(cfg);
    ASSERT_TRUE(texture.has_value());
    // The raw view pointer is kept so it can still serve as a lookup key after the texture is
    // released.
    const void* view = (*texture)->srv_.Get();
    EXPECT_EQ(graphics_->find_resource_size(view), (float4{12.0f, 6.0f, 0.0f, 0.0f}));
    // This drops the test's shared pointer. Afterwards the view's key must read as the all-zero
    // float4 that a missing entry gives.
    texture->reset();
    EXPECT_EQ(graphics_->find_resource_size(view), float4{});

    structured_buffer_cfg_t structured;
    structured.count = 3;
    structured.stride = 4;
    structured.view_flags = buffer_view_srv;
    auto buffer = graphics_->create_structured_buffer(structured);
    ASSERT_TRUE(buffer.has_value());
    const void* buffer_view = (*buffer)->srv.Get();
    EXPECT_EQ(graphics_->find_resource_size(buffer_view), (float4{3.0f, 0.0f, 0.0f, 0.0f}));
    // Resetting the unique pointer destroys the buffer, and its view's entry must be gone in the
    // same way.
    buffer->reset();
    EXPECT_EQ(graphics_->find_resource_size(buffer_view), float4{});
}
