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

// Every device of a test program runs through the binding checks: a draw or dispatch that would
// see other bindings on Windows than under Wine fails the test that made it.
inline void check_bindings_in_tests() {
    static const bool installed = [] {
        binding_checks::enable();
        binding_checks::set_reporter(
            [](const std::string& violation) { ADD_FAILURE() << "Binding violation: " << violation; });
        return true;
    }();
    (void)installed;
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
