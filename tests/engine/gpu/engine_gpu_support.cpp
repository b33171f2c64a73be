/*
 * Implements the device-test helpers: a global gtest environment that starts one world for the
 * whole program, the fill operator and the factory hook that makes it, frame targets, pixel
 * read-back, main-loop setup and trigger linking. TearDown undoes SetUp's steps in reverse order,
 * so the hooks and the resolution source are removed before the world stops.
 */
#include "engine_gpu_support.h"

#include "graph_test_support.h"
#include "ops/op_factory.h"
#include "ops/op_slots.h"
#include "shader/shader_manager.h"

namespace engine_gpu {

namespace {

class world_environment_t : public ::testing::Environment {
public:
    void SetUp() override {
        start_world_for_tests(world_, test_paths::sequencer_gpu_test_archive, {.shader_manager = true});
        // The engine is told the frame is 64x36, the same size frame_targets_t uses by default.
        set_engine_resolution_source([] { return int2_t<int>(frame_width, frame_height); });
        install_mainloop_gpu_hooks(true);
    }
    void TearDown() override {
        install_mainloop_gpu_hooks(false);
        set_engine_resolution_source(nullptr);
        world_.stop();
    }

private:
    gpu_world_t world_;
};

// Registered during static initialisation, so gtest owns the environment and runs SetUp once
// before the first test.
[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment(new world_environment_t);

std::shared_ptr<render_target_t> make_frame_target(int width, int height, DXGI_FORMAT colour) {
    // Every frame target gets a 24-bit depth, 8-bit stencil buffer beside the requested colour
    // format.
    return make_target(width, height, colour, DXGI_FORMAT_R24G8_TYPELESS, texture_flag_stencil);
}

std::shared_ptr<op_base_t> make_named_fill(const std::string& name) {
    // The factory hook: the operator's colour comes from the prefix of its name.
    return std::make_shared<op_fill_t>(name, named_colour(name));
}

}  // namespace

void op_fill_t::execute(const op_frame_ctx_t& ctx) {
    op_base_t::execute(ctx);
    frames.push_back(ctx);
    // With no target nothing is drawn and no format is recorded, but the context is still kept and
    // the trigger still fires.
    if (ctx.target) {
        target_formats.push_back(ctx.target->color_format());
        if (picture) {
            g_shader_manager->copy(picture.get(), ctx.target, 1.0f);
        } else {
            const float rgba[4] = {colour.x, colour.y, colour.z, colour.w};
            g_graphics->clear_render_target(*ctx.target, rgba);
        }
    }
    // Fired only after drawing, so whatever is linked to Trigger Out runs once this fill is in the
    // target.
    fire_trigger_output(ctx);
}

fill_kind_t::fill_kind_t() {
    set_op_maker(op_kind_shader, &make_named_fill);
}
fill_kind_t::~fill_kind_t() {
    // Clearing the maker on destruction stops later project loads from making fill operators.
    set_op_maker(op_kind_shader, nullptr);
}

float4 named_colour(const std::string& name) {
    // Matching is by prefix, so "red2" is red too; any name without a known prefix is opaque
    // black.
    if (name.starts_with("red")) return {0.8f, 0.0f, 0.0f, 1.0f};
    if (name.starts_with("green")) return {0.0f, 0.8f, 0.0f, 1.0f};
    if (name.starts_with("blue")) return {0.0f, 0.0f, 0.8f, 1.0f};
    if (name.starts_with("white")) return {1.0f, 1.0f, 1.0f, 1.0f};
    if (name.starts_with("grey")) return {0.5f, 0.5f, 0.5f, 1.0f};
    return {0.0f, 0.0f, 0.0f, 1.0f};
}

frame_targets_t::frame_targets_t(int width, int height)
    : target(make_frame_target(width, height, DXGI_FORMAT_R16G16B16A16_FLOAT)),
      output(make_frame_target(width, height, DXGI_FORMAT_R8G8B8A8_UNORM)) {}

op_frame_ctx_t frame_targets_t::context(int64_t engine_time) const {
    op_frame_ctx_t ctx;
    ctx.target = target.get();
    ctx.output = output.get();
    // Each context gets its own camera, so frames share no camera state.
    ctx.camera = std::make_shared<camera_context_t>();
    ctx.engine_time = engine_time;
    return ctx;
}

std::vector<float4> read_pixels(const render_target_t& target) {
    // Through the copy pass into 32-bit floats, which read back as they are whatever the format.
    const int2_t<int> size = target.size();
    auto floats = make_float_target(size.x, size.y);
    // If the float target cannot be made, the read-back is empty.
    if (!floats) return {};
    g_shader_manager->copy(target.color.get(), floats.get(), 1.0f);
    return read_float4_texels(floats->color->texture_.Get());
}

float4 read_centre(const render_target_t& target) {
    const std::vector<float4> pixels = read_pixels(target);
    const int2_t<int> size = target.size();
    const std::size_t at =
        static_cast<std::size_t>(size.y / 2) * static_cast<std::size_t>(size.x) + static_cast<std::size_t>(size.x / 2);
    // For 64x36 the centre is 18 * 64 + 32 = 1184. An empty or short read-back yields a zero
    // float4 instead of indexing past the end.
    return at < pixels.size() ? pixels[at] : float4();
}

std::shared_ptr<op_mainloop_t> make_mainloop(const std::string& record) {
    auto op = std::make_shared<op_mainloop_t>("mainloop");
    auto parsed = graph_test::parse(record);
    deserialize_context_t ctx;
    // EXPECT rather than ASSERT, so a failing step is reported and the operator is still returned.
    EXPECT_TRUE(op->init().has_value());
    auto read = op->deserialize(ctx, *parsed);
    EXPECT_TRUE(read.has_value()) << read.error();
    auto finished = op->post_init();
    EXPECT_TRUE(finished.has_value()) << finished.error();
    return op;
}

void chain(op_base_t& from, op_base_t& to) {
    // An operator without a Trigger In gets one from post_init. One that already has a Trigger In
    // is linked as it is.
    if (!to.trigger_input) {
        ASSERT_TRUE(to.post_init().has_value());
    }
    link_slots(from.trigger_output, to.trigger_input);
}

::testing::AssertionResult close_to(const float4& actual, const float4& expected, float tolerance) {
    const float d[4] = {actual.x - expected.x, actual.y - expected.y, actual.z - expected.z, actual.w - expected.w};
    for (float c : d) {
        // Written as a negated <=, so a NaN difference counts as out of tolerance.
        if (!(std::fabs(c) <= tolerance)) {
            return ::testing::AssertionFailure()
                   << "(" << actual.x << ", " << actual.y << ", " << actual.z << ", " << actual.w << ") is not within "
                   << tolerance << " of (" << expected.x << ", " << expected.y << ", " << expected.z << ", "
                   << expected.w << ")";
        }
    }
    return ::testing::AssertionSuccess();
}

}  // namespace engine_gpu
