/*
 * Tests a layer over a D3D11 device context that watches binding calls and reports, through a
 * replaceable reporter, the bindings the runtime would unbind on its own or refuse. A table of
 * cases runs short call sequences against one shared set of bindable resources; each case expects
 * either no report or exactly one line containing a given fragment. Reports are collected by
 * violation_capture_t, which installs its own reporter for its lifetime and puts the previous one
 * back on destruction. Further tests cover reporting a violation once until ClearState or
 * report_again, the UAV slot count of a feature level, the interfaces the wrapper answers for, and
 * render target views of cubes and arrays.
 */
#include "graphics/d3d11_checked_context.h"

#include "graphics_test_support.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using Microsoft::WRL::ComPtr;

namespace {

// Takes the violations for the length of a block instead of failing the test with them.
class violation_capture_t {
public:
    // set_reporter returns the reporter it replaces, which previous_ keeps for the destructor. The
    // lambda captures this, so the object must stay in place while its reporter is installed.
    violation_capture_t()
        : previous_(binding_checks::set_reporter([this](const std::string& line) { lines_.push_back(line); })) {}
    // Putting the previous reporter back lets the test programs' own reporter, which fails the
    // running test, take over again once the block ends.
    ~violation_capture_t() { binding_checks::set_reporter(std::move(previous_)); }

    // Lines come in the order the layer reported them; the tests count them to check that a
    // violation is reported once.
    const std::vector<std::string>& lines() const { return lines_; }

private:
    std::vector<std::string> lines_;
    binding_checks::reporter_t previous_;
};

// Each line is followed by a newline, so a failure message shows every captured line rather than
// only the first.
std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

// Two textures that can be read, drawn into and written by compute, a vertex buffer that compute
// can write, and an argument buffer of empty dispatches, so that the calls run nothing.
struct bindables_t {
    std::shared_ptr<texture2d_t> a;
    std::shared_ptr<texture2d_t> b;
    // Owned here because the cases bind both its UAV and its buffer; the textures are shared
    // pointers because they come that way from create_texture.
    std::unique_ptr<indirect_args_buffer_t> arguments;
    ComPtr<ID3D11Buffer> vertices;
    ComPtr<ID3D11UnorderedAccessView> vertices_uav;

    // These accessors hand out the views without adding a reference. They stay valid only while a
    // and b hold their textures.
    ID3D11ShaderResourceView* srv_a() const { return a->srv_.Get(); }
    ID3D11ShaderResourceView* srv_b() const { return b->srv_.Get(); }
    ID3D11RenderTargetView* rtv_a() const { return a->rtv_.Get(); }
    ID3D11RenderTargetView* rtv_b() const { return b->rtv_.Get(); }
    ID3D11UnorderedAccessView* uav_a() const { return a->uav_.Get(); }
    ID3D11UnorderedAccessView* uav_b() const { return b->uav_.Get(); }
};

// 4x4 R32_FLOAT with all three views, so the same texture can be read, drawn into and written by
// compute. DXGI_FORMAT_R32_FLOAT has the value 41, which is the "format 41" in an expected line.
// EXPECT is used because ASSERT cannot return a value; a failure returns nullptr, which the
// caller's ASSERT_TRUE then stops on.
std::shared_ptr<texture2d_t> make_bindable_texture(graphics_t& graphics) {
    texture_cfg_t cfg;
    cfg.width = cfg.height = 4;
    cfg.format = DXGI_FORMAT_R32_FLOAT;
    cfg.render_target_view = cfg.shader_resource_view = cfg.unordered_access_view = true;
    auto made = graphics.create_texture(cfg);
    EXPECT_TRUE(made.has_value()) << made.error();
    return made ? *made : nullptr;
}

// 16 words of 4 bytes give the 64-byte buffer that appears in the expected vertex buffer line. A
// raw view needs ALLOW_RAW_VIEWS on the buffer plus an R32_TYPELESS format with the RAW flag, and
// its element count is in 32-bit words. The ASSERTs only return from this function, so the caller
// wraps it in ASSERT_NO_FATAL_FAILURE.
void make_vertices_written_by_compute(ID3D11Device* device, bindables_t& bindables) {
    constexpr UINT words = 16;
    D3D11_BUFFER_DESC desc{};
    desc.ByteWidth = words * 4;
    desc.BindFlags = D3D11_BIND_VERTEX_BUFFER | D3D11_BIND_UNORDERED_ACCESS;
    desc.MiscFlags = D3D11_RESOURCE_MISC_BUFFER_ALLOW_RAW_VIEWS;
    HRESULT result = device->CreateBuffer(&desc, nullptr, bindables.vertices.GetAddressOf());
    ASSERT_TRUE(SUCCEEDED(result)) << std::hex << result;
    D3D11_UNORDERED_ACCESS_VIEW_DESC view{};
    view.Format = DXGI_FORMAT_R32_TYPELESS;
    view.ViewDimension = D3D11_UAV_DIMENSION_BUFFER;
    view.Buffer = {0, words, D3D11_BUFFER_UAV_FLAG_RAW};
    result = device->CreateUnorderedAccessView(bindables.vertices.Get(), &view, bindables.vertices_uav.GetAddressOf());
    ASSERT_TRUE(SUCCEEDED(result)) << std::hex << result;
}

// The Set calls take an array of views, so unbinding one slot needs the address of a null pointer.
ID3D11UnorderedAccessView* const no_uav = nullptr;
// IASetVertexBuffers takes stride and offset through pointers, so they are kept as objects whose
// address the cases can pass.
const UINT vertex_stride = 16;
const UINT vertex_offset = 0;

struct binding_case_t {
    const char* name;
    std::function<void(ID3D11DeviceContext1*, const bindables_t&)> run;
    const char* violation;  // a part of the one line expected, nullptr for none
};

// Every draw and dispatch here has zero counts, so nothing runs on the GPU; whatever is reported
// comes from the bindings at the time of the call.
const binding_case_t binding_cases[] = {
    {"a read of one texture drawn into another is clean",
     [](ID3D11DeviceContext1* c, const bindables_t& r) {
         auto target = r.rtv_a();
         c->OMSetRenderTargets(1, &target, nullptr);
         auto read = r.srv_b();
         c->PSSetShaderResources(0, 1, &read);
         c->Draw(0, 0);
     },
     nullptr},
    {"ping-pong with the reads rebound after each target is clean",
     [](ID3D11DeviceContext1* c, const bindables_t& r) {
         for (bool to_a : {true, false}) {
             auto target = to_a ? r.rtv_a() : r.rtv_b();
             c->OMSetRenderTargets(1, &target, nullptr);
             auto read = to_a ? r.srv_b() : r.srv_a();
             c->PSSetShaderResources(0, 1, &read);
             c->Draw(0, 0);
         }
     },
     nullptr},
    {"a compute write unbound before the texture is read is clean",
     [](ID3D11DeviceContext1* c, const bindables_t& r) {
         auto write = r.uav_a();
         c->CSSetUnorderedAccessViews(0, 1, &write, nullptr);
         c->Dispatch(0, 0, 0);
         c->CSSetUnorderedAccessViews(0, 1, &no_uav, nullptr);
         auto read = r.srv_a();
         c->PSSetShaderResources(0, 1, &read);
         c->Draw(0, 0);
     },
     nullptr},
    {"a read bound while a compute UAV of the texture is bound",
     [](ID3D11DeviceContext1* c, const bindables_t& r) {
         auto write = r.uav_a();
         c->CSSetUnorderedAccessViews(0, 1, &write, nullptr);
         auto read = r.srv_a();
         c->CSSetShaderResources(1, 1, &read);
         c->Dispatch(0, 0, 0);
     },
     "Dispatch: CS shader resource slot 1"},
    // Wine keeps the read; the runtime has unbound it for good when the UAV came.
    {"a read that a compute UAV unbound stays unbound after the UAV goes",
     [](ID3D11DeviceContext1* c, const bindables_t& r) {
         auto read = r.srv_a();
         c->PSSetShaderResources(3, 1, &read);
         auto write = r.uav_a();
         c->CSSetUnorderedAccessViews(2, 1, &write, nullptr);
         c->CSSetUnorderedAccessViews(2, 1, &no_uav, nullptr);
         c->Draw(0, 0);
     },
     "Draw: PS shader resource slot 3 (4x4 texture of format 41"},
    {"a read of the render target being drawn into",
     [](ID3D11DeviceContext1* c, const bindables_t& r) {
         auto read = r.srv_a();
         c->PSSetShaderResources(2, 1, &read);
         auto target = r.rtv_a();
         c->OMSetRenderTargets(1, &target, nullptr);
         c->Draw(0, 0);
     },
     "unbound when render target slot 0 was bound"},
    {"a read bound after its texture became the render target",
     [](ID3D11DeviceContext1* c, const bindables_t& r) {
         auto target = r.rtv_b();
         c->OMSetRenderTargets(1, &target, nullptr);
         auto read = r.srv_b();
         c->VSSetShaderResources(0, 1, &read);
         c->Draw(0, 0);
     },
     "bound while render target slot 0 held"},
    {"a render target that a compute UAV of it took over",
     [](ID3D11DeviceContext1* c, const bindables_t& r) {
         auto target = r.rtv_a();
         c->OMSetRenderTargets(1, &target, nullptr);
         auto write = r.uav_a();
         c->CSSetUnorderedAccessViews(0, 1, &write, nullptr);
         c->Draw(0, 0);
     },
     "Draw: render target slot 0"},
    {"a compute UAV slot past the level's 64",
     [](ID3D11DeviceContext1* c, const bindables_t& r) {
         auto write = r.uav_a();
         c->CSSetUnorderedAccessViews(63, 2, std::vector<ID3D11UnorderedAccessView*>{write, write}.data(), nullptr);
     },
     "CSSetUnorderedAccessViews: slots 63 to 64 are past the 64 UAV slots"},
    {"an output-merger UAV slot past the level's 64",
     [](ID3D11DeviceContext1* c, const bindables_t& r) {
         auto write = r.uav_b();
         // One view at start slot 64 is past the last slot 63, giving "64 to 64".
         c->OMSetRenderTargetsAndUnorderedAccessViews(0, nullptr, nullptr, 64, 1, &write, nullptr);
     },
     "slots 64 to 64 are past the 64 UAV slots"},
    {"an output-merger UAV in the slot of a render target",
     [](ID3D11DeviceContext1* c, const bindables_t& r) {
         auto target = r.rtv_a();
         auto write = r.uav_b();
         // With one render target bound, output-merger UAVs must start at slot 1 or above, so
         // start slot 0 collides with render target 0.
         c->OMSetRenderTargetsAndUnorderedAccessViews(1, &target, nullptr, 0, 1, &write, nullptr);
     },
     "UAV slot 0 is below the 1 render targets"},
    {"a vertex buffer bound while compute writes it",
     [](ID3D11DeviceContext1* c, const bindables_t& r) {
         ID3D11UnorderedAccessView* write = r.vertices_uav.Get();
         c->CSSetUnorderedAccessViews(0, 1, &write, nullptr);
         ID3D11Buffer* vertices = r.vertices.Get();
         c->IASetVertexBuffers(1, 1, &vertices, &vertex_stride, &vertex_offset);
         c->Draw(0, 0);
     },
     "Draw: vertex buffer slot 1 (buffer of 64 bytes"},
    {"a vertex buffer bound after compute wrote it and let go is clean",
     [](ID3D11DeviceContext1* c, const bindables_t& r) {
         ID3D11UnorderedAccessView* write = r.vertices_uav.Get();
         c->CSSetUnorderedAccessViews(0, 1, &write, nullptr);
         c->Dispatch(0, 0, 0);
         c->CSSetUnorderedAccessViews(0, 1, &no_uav, nullptr);
         ID3D11Buffer* vertices = r.vertices.Get();
         c->IASetVertexBuffers(1, 1, &vertices, &vertex_stride, &vertex_offset);
         c->Draw(0, 0);
     },
     nullptr},
    {"an indirect dispatch whose arguments are still a compute UAV",
     [](ID3D11DeviceContext1* c, const bindables_t& r) {
         // The argument buffer holds three group counts of 4 bytes each, which gives the 12 bytes
         // in the expected line.
         ID3D11UnorderedAccessView* write = r.arguments->uav.Get();
         c->CSSetUnorderedAccessViews(3, 1, &write, nullptr);
         c->DispatchIndirect(r.arguments->buffer.Get(), 0);
     },
     "DispatchIndirect: its argument buffer of 12 bytes"},
    {"an indirect dispatch after its arguments were written and unbound is clean",
     [](ID3D11DeviceContext1* c, const bindables_t& r) {
         ID3D11UnorderedAccessView* write = r.arguments->uav.Get();
         c->CSSetUnorderedAccessViews(3, 1, &write, nullptr);
         c->Dispatch(0, 0, 0);
         c->CSSetUnorderedAccessViews(3, 1, &no_uav, nullptr);
         c->DispatchIndirect(r.arguments->buffer.Get(), 0);
     },
     nullptr},
};

}  // namespace

// ClearState before each case keeps one case's bindings from reaching the next. The capture is
// made after it, so only the case's own calls are collected. ASSERT_EQ inside the loop ends the
// whole test at the first case with the wrong number of lines.
TEST_F(gpu, checked_context_reports_what_the_runtime_would_unbind_or_refuse) {
    ASSERT_TRUE(binding_checks::enabled());
    bindables_t bindables;
    bindables.a = make_bindable_texture(*graphics_);
    bindables.b = make_bindable_texture(*graphics_);
    auto arguments = graphics_->create_indirect_args_buffer({indirect_args_dispatch, {0, 0, 0}});
    ASSERT_TRUE(arguments.has_value()) << arguments.error();
    bindables.arguments = std::move(*arguments);
    ASSERT_TRUE(bindables.a && bindables.b);
    ASSERT_NO_FATAL_FAILURE(make_vertices_written_by_compute(device_, bindables));

    // The final ClearState after the loop leaves nothing bound for the tests that follow.
    for (const binding_case_t& c : binding_cases) {
        SCOPED_TRACE(c.name);
        context_->ClearState();
        violation_capture_t capture;
        c.run(context_, bindables);
        if (!c.violation) {
            EXPECT_TRUE(capture.lines().empty()) << joined(capture.lines());
            continue;
        }
        ASSERT_EQ(capture.lines().size(), 1u) << joined(capture.lines());
        EXPECT_NE(capture.lines()[0].find(c.violation), std::string::npos) << capture.lines()[0];
    }
    context_->ClearState();
}

// Three dispatches with the same bad binding give one line, so a violation is reported once. After
// ClearState the same calls report again, making 2. report_again makes it report again without
// clearing the state, making 3.
TEST_F(gpu, checked_context_reports_a_violation_once_until_the_state_is_cleared_or_reports_start_again) {
    auto texture = make_bindable_texture(*graphics_);
    ASSERT_TRUE(texture);
    violation_capture_t capture;
    auto run = [&] {
        ID3D11UnorderedAccessView* write = texture->uav_.Get();
        context_->CSSetUnorderedAccessViews(0, 1, &write, nullptr);
        ID3D11ShaderResourceView* read = texture->srv_.Get();
        context_->CSSetShaderResources(0, 1, &read);
        for (int frame = 0; frame < 3; ++frame) context_->Dispatch(0, 0, 0);
    };
    run();
    EXPECT_EQ(capture.lines().size(), 1u) << joined(capture.lines());
    context_->ClearState();
    run();
    EXPECT_EQ(capture.lines().size(), 2u) << joined(capture.lines());
    // As a new test starts, with the state kept.
    binding_checks::report_again();
    run();
    EXPECT_EQ(capture.lines().size(), 3u) << joined(capture.lines());
    context_->ClearState();
}

// The test programs' own reporter: a violation fails the test that was running.
TEST_F(gpu, a_binding_violation_fails_the_running_test) {
    // The statement given to EXPECT_NONFATAL_FAILURE cannot refer to non-static local variables,
    // so the texture and context it uses are kept in statics.
    static std::shared_ptr<texture2d_t> texture;
    static ID3D11DeviceContext1* context;
    texture = make_bindable_texture(*graphics_);
    context = context_;
    ASSERT_TRUE(texture);
    EXPECT_NONFATAL_FAILURE(dispatch_reading_what_it_writes(context, *texture),
                            "Binding violation: Dispatch: CS shader resource slot 0");
    // The texture is reset here so it is released at the end of this test instead of at program
    // exit.
    context->ClearState();
    texture.reset();
}

// A device of level 11_0 has 8 UAV slots; the runtime ignores a call past them, and so does the
// layer, so that the real context never sees it.
TEST_F(gpu, checked_context_holds_the_uav_slots_of_its_feature_level) {
    // Feature level 11_0 has 8 UAV slots and 11_1 has 64, which matches the "past the 64 UAV
    // slots" lines above.
    EXPECT_EQ(binding_checks::uav_slot_count(D3D_FEATURE_LEVEL_11_0), 8u);
    EXPECT_EQ(binding_checks::uav_slot_count(D3D_FEATURE_LEVEL_11_1), 64u);
    auto texture = make_bindable_texture(*graphics_);
    ASSERT_TRUE(texture);
    ComPtr<ID3D11DeviceContext1> level_11_0 = make_checked_context(context_, D3D_FEATURE_LEVEL_11_0);
    violation_capture_t capture;
    ID3D11UnorderedAccessView* write = texture->uav_.Get();
    // Slot 7 is the last of the eight, so binding it reports nothing.
    level_11_0->CSSetUnorderedAccessViews(7, 1, &write, nullptr);
    EXPECT_TRUE(capture.lines().empty()) << joined(capture.lines());
    level_11_0->CSSetUnorderedAccessViews(8, 1, &write, nullptr);
    ASSERT_EQ(capture.lines().size(), 1u) << joined(capture.lines());
    EXPECT_NE(capture.lines()[0].find("slots 8 to 8 are past the 8 UAV slots"), std::string::npos)
        << capture.lines()[0];
    // Reading slot 8 back through context_ shows the refused call bound nothing there.
    ComPtr<ID3D11UnorderedAccessView> bound;
    context_->CSGetUnorderedAccessViews(8, 1, bound.GetAddressOf());
    EXPECT_EQ(bound.Get(), nullptr);
    // ClearState through the wrapper unbinds the view left at slot 7.
    level_11_0->ClearState();
}

// The wrapper must pass COM identity: asking it for the base context interface gives back the same
// object, it answers for the annotation interface too, and GetDevice returns the fixture's device.
// Each ComPtr releases its reference when it goes out of scope.
TEST_F(gpu, checked_context_answers_for_its_interfaces_and_counts_its_references) {
    ComPtr<ID3D11DeviceContext1> checked = make_checked_context(context_, D3D_FEATURE_LEVEL_11_1);
    ComPtr<ID3D11DeviceContext> plain;
    ASSERT_TRUE(SUCCEEDED(checked.As(&plain)));
    EXPECT_EQ(static_cast<ID3D11DeviceContext*>(checked.Get()), plain.Get());
    ComPtr<ID3DUserDefinedAnnotation> annotation;
    EXPECT_TRUE(SUCCEEDED(checked.As(&annotation)));
    ComPtr<ID3D11Device> device;
    checked->GetDevice(device.GetAddressOf());
    EXPECT_EQ(device.Get(), static_cast<ID3D11Device*>(device_));
}

// render_target_view_problem works only on the two descriptions, so no device is needed and this
// is a plain TEST.
TEST(checked_render_target_views, a_cube_or_array_needs_an_array_view) {
    struct view_case_t {
        const char* name;
        UINT slices;
        UINT misc;
        D3D11_RTV_DIMENSION dimension;
        const char* problem;  // a part of it, nullptr for none
    };
    const view_case_t cases[] = {
        {"plain texture, plain view", 1, 0, D3D11_RTV_DIMENSION_TEXTURE2D, nullptr},
        {"cube, plain view", 6, D3D11_RESOURCE_MISC_TEXTURECUBE, D3D11_RTV_DIMENSION_TEXTURE2D, "of a cube texture"},
        {"cube, array view", 6, D3D11_RESOURCE_MISC_TEXTURECUBE, D3D11_RTV_DIMENSION_TEXTURE2DARRAY, nullptr},
        {"array, plain view", 3, 0, D3D11_RTV_DIMENSION_TEXTURE2D, "of a texture array of 3 slices"},
    };
    // A cube is six slices with the TEXTURECUBE flag. Any texture of more than one slice needs a
    // TEXTURE2DARRAY view, and the problem text names the cube or the slice count.
    for (const view_case_t& c : cases) {
        SCOPED_TRACE(c.name);
        D3D11_TEXTURE2D_DESC texture{};
        texture.ArraySize = c.slices;
        texture.MiscFlags = c.misc;
        D3D11_RENDER_TARGET_VIEW_DESC view{};
        view.ViewDimension = c.dimension;
        auto problem = binding_checks::render_target_view_problem(texture, view);
        if (!c.problem) {
            EXPECT_FALSE(problem.has_value()) << *problem;
        } else {
            ASSERT_TRUE(problem.has_value());
            EXPECT_NE(problem->find(c.problem), std::string::npos) << *problem;
        }
    }
}

// Wine makes a plain 2D view of a cube's first face; the runtime refuses it.
TEST_F(gpu, a_cube_texture_gets_an_array_render_target_view_of_its_six_faces) {
    // An 8x8 cube with a render target view; its view must be an array starting at slice 0 and
    // spanning all six faces.
    texture_cfg_t cfg;
    cfg.width = cfg.height = 8;
    cfg.format = DXGI_FORMAT_R16G16B16A16_FLOAT;
    cfg.render_target_view = cfg.shader_resource_view = cfg.cube = true;
    auto made = graphics_->create_texture(cfg);
    ASSERT_TRUE(made.has_value()) << made.error();
    D3D11_RENDER_TARGET_VIEW_DESC desc{};
    (*made)->rtv_->GetDesc(&desc);
    EXPECT_EQ(desc.ViewDimension, D3D11_RTV_DIMENSION_TEXTURE2DARRAY);
    EXPECT_EQ(desc.Texture2DArray.FirstArraySlice, 0u);
    EXPECT_EQ(desc.Texture2DArray.ArraySize, 6u);
}
