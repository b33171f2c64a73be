#pragma once

// What every test of the graphics program needs: a service with a window of its own, checked
// bindings, and read-back of textures through staging copies.

#include "gpu_readback.h"
#include "gpu_window.h"
#include "gpu_world.h"
#include "graphics/d3d11_checked_context.h"
#include "graphics/graphics.h"

#include <gtest/gtest.h>

#include <string>

// Starts the binding checks' reports over as each test starts: a context that serves the tests of
// a suite or program (the effects harness keeps one) must fail each test that makes a violation,
// not only the first.
class binding_reports_per_test_t final : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override { binding_checks::report_again(); }
};

// Every device of a test program runs through the binding checks: a draw or dispatch that would
// see other bindings on Windows than under Wine fails the test that made it.
inline void check_bindings_in_tests() {
    static const bool installed = [] {
        binding_checks::enable();
        binding_checks::set_reporter(
            [](const std::string& violation) { ADD_FAILURE() << "Binding violation: " << violation; });
        // GoogleTest owns the listener from here on.
        ::testing::UnitTest::GetInstance()->listeners().Append(new binding_reports_per_test_t);
        return true;
    }();
    (void)installed;
}

// A dispatch that reads a texture on the compute stage's slot 0 while writing it there: a binding
// violation, since the runtime would have unbound the read. The texture needs both views.
inline void dispatch_reading_what_it_writes(ID3D11DeviceContext* context, const texture2d_t& texture) {
    ID3D11UnorderedAccessView* write = texture.uav_.Get();
    context->CSSetUnorderedAccessViews(0, 1, &write, nullptr);
    ID3D11ShaderResourceView* read = texture.srv_.Get();
    context->CSSetShaderResources(0, 1, &read);
    context->Dispatch(0, 0, 0);
}

inline graphics_ptr make_graphics(int width, int height, unsigned flags, int x = 0, int y = 0) {
    check_bindings_in_tests();
    window_graphics_t made = create_window_graphics(width, height, flags, x, y);
    EXPECT_TRUE(made.initialised.has_value()) << made.initialised.error();
    return std::move(made.graphics);
}

// Starts the world of a test program or suite: its device runs through the binding checks.
inline void start_world_for_tests(gpu_world_t& world, const std::string& archive, const gpu_world_cfg_t& cfg = {}) {
    check_bindings_in_tests();
    auto started = world.start(archive, cfg);
    ASSERT_TRUE(started.has_value()) << started.error();
}

// One service with a small window for all tests of the suite (making a device takes a good part
// of a second under Wine), installed as g_graphics: buffers, scopes and the predefined-state
// getters reach the service through it. Each test starts with nothing bound. Tests of several
// files share the suite, and with it the service and its pool.
class gpu : public ::testing::Test {
protected:
    static void SetUpTestSuite() { shared_ = new graphics_ptr(make_graphics(64, 64, 11)); }
    static void TearDownTestSuite() {
        delete shared_;
        shared_ = nullptr;
    }

    void SetUp() override {
        graphics_ = shared_->get();
        ASSERT_NE(graphics_->get_device(), nullptr);
        saved_ = g_graphics;
        g_graphics = graphics_;
        device_ = graphics_->get_device();
        context_ = graphics_->get_context();
        context_->ClearState();
    }
    void TearDown() override {
        set_engine_resolution_source(nullptr);
        g_graphics = saved_;
    }

    graphics_t* graphics_ = nullptr;
    ID3D11Device1* device_ = nullptr;
    ID3D11DeviceContext1* context_ = nullptr;

private:
    static inline graphics_ptr* shared_ = nullptr;
    graphics_t* saved_ = nullptr;
};

// Wine's Direct3D accepts a few requests that Windows refuses; tests skip those checks there.
inline bool running_on_wine() {
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}
