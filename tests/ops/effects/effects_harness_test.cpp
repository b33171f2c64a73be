// What the harness itself promises the effect tests.

#include "effects_harness.h"

#include <gtest/gtest-spi.h>

#include <memory>

namespace effects_test {
namespace {

// A texture that the tests of the suite share, as they share a world's targets and buffers.
std::shared_ptr<texture2d_t> shared_texture;

class effects_binding_reports : public effects {
protected:
    static void SetUpTestSuite() {
        effects::SetUpTestSuite();
        texture_cfg_t cfg;
        cfg.width = cfg.height = 4;
        cfg.format = DXGI_FORMAT_R32_FLOAT;
        cfg.shader_resource_view = cfg.unordered_access_view = true;
        auto made = g_graphics->create_texture(cfg);
        ASSERT_TRUE(made.has_value()) << made.error();
        shared_texture = *made;
    }
    static void TearDownTestSuite() {
        shared_texture.reset();
        effects::TearDownTestSuite();
    }
};

// The context of a world serves every test of its suite and keeps its state between them, and the
// binding checks report a violation once per context. Each test must still be failed by the
// violations it makes itself: the two tests below make the same one on the same texture, and
// each must see it, whichever runs first (run alone, each sees it anyway).
void expect_a_violation_of_its_own() {
    ASSERT_TRUE(shared_texture);
    static ID3D11DeviceContext1* context;
    context = g_graphics->get_context();
    EXPECT_NONFATAL_FAILURE(dispatch_reading_what_it_writes(context, *shared_texture),
                            "Binding violation: Dispatch: CS shader resource slot 0");
    // Unbound, not cleared: the next test finds the context as a test leaves it.
    ID3D11UnorderedAccessView* const no_write = nullptr;
    context->CSSetUnorderedAccessViews(0, 1, &no_write, nullptr);
    ID3D11ShaderResourceView* const no_read = nullptr;
    context->CSSetShaderResources(0, 1, &no_read);
}

TEST_F(effects_binding_reports, a_violation_fails_each_test_that_makes_it_first_of_two) {
    expect_a_violation_of_its_own();
}

TEST_F(effects_binding_reports, a_violation_fails_each_test_that_makes_it_second_of_two) {
    expect_a_violation_of_its_own();
}

}  // namespace
}  // namespace effects_test
