/*
 * Runs the real engine on the test GPU device, with a data model holding a frame-counting operator
 * and two float parameters, one global and one not. The sequencer's render hook records each
 * frame's context, the render target bound at that moment, and whether each parameter had executed
 * by then. From these records the tests check the four main targets each preset makes, target
 * reuse and rollback when creation fails, the clearing and restoring of bound targets, frame
 * numbering across warm-up, pre-warm and play, and song length, volume and settings through a fake
 * sound system.
 */
#include "engine/engine.h"

#include "core/seams.h"
#include "engine/fake_soundsystem.h"
#include "graphics/graphics_test_support.h"
#include "ops/datamodel.h"
#include "ops/op_base.h"
#include "ops/op_parameter/op_parameter.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// Counts the frames the engine begins for it.
class op_counting_t final : public op_base_t {
public:
    op_counting_t() : op_base_t(13, "counting") {}
    std::string get_type_name() const override { return "op_counting"; }
    // The base begin_frame runs before the count, so `frames` counts every frame the engine
    // begins, pre-warm frames included.
    void begin_frame() override {
        op_base_t::begin_frame();
        ++frames;
    }
    int frames = 0;
};

// A float parameter is initialised through post_init, which must succeed, and then flagged global
// or not.
std::shared_ptr<op_parameter_t> make_parameter(const std::string& name, bool global) {
    auto parameter = std::make_shared<op_parameter_t>(name);
    parameter->param_type = op_var_type_float;
    EXPECT_TRUE(parameter->post_init().has_value());
    parameter->global_parameter_var->set(global);
    return parameter;
}

struct seen_frame_t {
    op_frame_ctx_t ctx;
    // Kept only to compare identity with the engine's target views; the ComPtr that held it is
    // released when the hook returns.
    ID3D11RenderTargetView* bound = nullptr;
    // What the global parameter had run with before the sequencer was called; the local one,
    // which nothing consumes, must not have run.
    bool global_ran = false;
    op_frame_ctx_t global_ctx;
    bool local_ran = false;
};

class engine_test : public gpu {
protected:
    void SetUp() override {
        gpu::SetUp();
        auto datamodel = datamodel_impl_t::create();
        ASSERT_TRUE(datamodel.has_value());
        g_datamodel = *datamodel;
        g_datamodel->add_op(counting);
        g_datamodel->add_op(global);
        g_datamodel->add_op(local);
        // Records what the sequencer would see: the context and the target bound for it.
        g_sequencer_hooks.render = [this](op_frame_ctx_t& ctx) {
            Microsoft::WRL::ComPtr<ID3D11RenderTargetView> view;
            context_->OMGetRenderTargets(1, view.GetAddressOf(), nullptr);
            frames.push_back({ctx, view.Get(), global->executed, global->frame_ctx, local->executed});
        };
    }
    void TearDown() override {
        // The hooks are cleared before the data model is deleted, so nothing left over calls back
        // into this fixture.
        g_sequencer_hooks = {};
        delete g_datamodel;
        g_datamodel = nullptr;
        gpu::TearDown();
    }

    // On failure the creation error is written into the test output and null is returned.
    std::unique_ptr<engine_t> make(int preset) {
        auto created = create_engine(preset);
        EXPECT_TRUE(created.has_value()) << (created ? "" : created.error());
        return created ? std::move(*created) : nullptr;
    }

    fake_soundsystem_t sound;
    std::shared_ptr<op_counting_t> counting = std::make_shared<op_counting_t>();
    std::shared_ptr<op_parameter_t> global = make_parameter("global", true);
    std::shared_ptr<op_parameter_t> local = make_parameter("local", false);
    std::vector<seen_frame_t> frames;
};

// A single engine is walked through every preset, and each step runs one update, giving one
// recorded frame. The frame target and the spares are 16-bit float; the output is 8-bit UNORM.
// Only spare_target_nodepth has no depth buffer, and all four targets have shader views.
TEST_F(engine_test, presets_make_four_main_targets) {
    struct case_t {
        int preset;
        int2_t<int> size;
    };
    const case_t cases[] = {
        {1, {1024, 576}}, {2, {1280, 720}}, {3, {1920, 1080}}, {4, {2560, 1440}}, {5, {3840, 2160}}};
    auto engine = make(1);
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.preset);
        ASSERT_TRUE(engine->set_resolution(c.preset).has_value());
        EXPECT_EQ(engine->get_resolution_preset(), c.preset);
        EXPECT_EQ(engine->get_resolution(), c.size);
        EXPECT_FLOAT_EQ(engine->get_aspect_ratio(), 16.0f / 9.0f);
        frames.clear();
        engine->update();
        ASSERT_EQ(frames.size(), 1u);
        const op_frame_ctx_t& ctx = frames[0].ctx;
        ASSERT_TRUE(ctx.target && ctx.output && ctx.spare_target && ctx.spare_target_nodepth);
        EXPECT_EQ(ctx.target, engine->get_render_target().get());
        struct expected_t {
            const render_target_t* target;
            DXGI_FORMAT color;
            DXGI_FORMAT depth;
        };
        const expected_t targets[] = {
            {ctx.target, DXGI_FORMAT_R16G16B16A16_FLOAT, DXGI_FORMAT_R24G8_TYPELESS},
            {ctx.output, DXGI_FORMAT_R8G8B8A8_UNORM, DXGI_FORMAT_R24G8_TYPELESS},
            {ctx.spare_target.get(), DXGI_FORMAT_R16G16B16A16_FLOAT, DXGI_FORMAT_R24G8_TYPELESS},
            {ctx.spare_target_nodepth.get(), DXGI_FORMAT_R16G16B16A16_FLOAT, DXGI_FORMAT_UNKNOWN},
        };
        for (const expected_t& t : targets) {
            EXPECT_EQ(t.target->size(), c.size);
            EXPECT_EQ(t.target->color_format(), t.color);
            EXPECT_EQ(t.target->depth_format(), t.depth);
            EXPECT_TRUE(t.target->color->srv_);
        }
    }
}

// Pointer equality shows that asking for the current preset again keeps the same target object
// instead of rebuilding it.
TEST_F(engine_test, the_same_preset_again_changes_nothing) {
    auto engine = make(3);
    const auto target = engine->get_render_target();
    ASSERT_TRUE(engine->set_resolution(3).has_value());
    EXPECT_EQ(engine->get_render_target(), target);
    ASSERT_TRUE(engine->set_resolution(1).has_value());
    EXPECT_NE(engine->get_render_target(), target);
    EXPECT_EQ(engine->get_render_target()->size(), int2_t<int>(1024, 576));
}

// Without a preset there is nothing to draw into: frames run the operators but draw nothing.
TEST_F(engine_test, preset_0_makes_no_targets) {
    auto engine = make(0);
    EXPECT_FALSE(engine->get_render_target());
    EXPECT_EQ(engine->get_resolution(), int2_t<int>(-1, -1));
    EXPECT_EQ(engine->get_resolution_f(), float2(-1.0f, -1.0f));
    EXPECT_EQ(engine->get_aspect_ratio(), 1.0f);
    EXPECT_TRUE(engine->update());
    EXPECT_TRUE(frames.empty());
    EXPECT_EQ(counting->frames, 1);
    EXPECT_EQ(engine->get_frame_count(), 1);
}

// `made` counts target creations and `fail_at` picks which one fails. Any failing creation, the
// first or a later one, must leave preset 2 and its old four targets in use.
TEST_F(engine_test, a_failed_resolution_change_keeps_the_old_targets) {
    int made = 0;
    int fail_at = -1;
    auto maker = [&](const render_target_cfg_t& cfg) -> std::expected<std::shared_ptr<render_target_t>, std::string> {
        if (made++ == fail_at) return std::unexpected(std::string("Error calling: CreateTexture2D"));
        return g_graphics->create_render_target(cfg);
    };
    auto created = create_engine(2, maker);
    ASSERT_TRUE(created.has_value());
    auto& engine = *created;
    engine->update();
    const op_frame_ctx_t before = frames.back().ctx;

    // `made` is reset each round, so `failing` counts creations within that single resolution
    // change.
    for (int failing : {0, 2, 3}) {
        SCOPED_TRACE(failing);
        made = 0;
        fail_at = failing;
        auto changed = engine->set_resolution(4);
        ASSERT_FALSE(changed.has_value());
        EXPECT_EQ(changed.error(), "Error calling: CreateTexture2D");
        EXPECT_EQ(engine->get_resolution_preset(), 2);
        engine->update();
        const op_frame_ctx_t& after = frames.back().ctx;
        EXPECT_EQ(after.target, before.target);
        EXPECT_EQ(after.output, before.output);
        EXPECT_EQ(after.spare_target, before.spare_target);
        EXPECT_EQ(after.spare_target_nodepth, before.spare_target_nodepth);
    }
    fail_at = -1;
    EXPECT_TRUE(engine->set_resolution(4).has_value());
    EXPECT_EQ(engine->get_render_target()->size(), int2_t<int>(2560, 1440));
}

// The frame target is filled red and another 8x8 target is bound before the update.
TEST_F(engine_test, a_frame_clears_the_frame_target_and_restores_the_bound_targets) {
    auto engine = make(1);
    auto other =
        g_graphics->create_render_target({0, 8, 8, DXGI_FORMAT_R8G8B8A8_UNORM, DXGI_FORMAT_UNKNOWN, 2, 0, false});
    ASSERT_TRUE(other.has_value());
    const float red[4] = {1.0f, 0.0f, 0.0f, 1.0f};
    g_graphics->clear_render_target(*engine->get_render_target(), red);
    g_graphics->set_render_target(other->get(), nullptr, false);

    engine->update();
    ASSERT_EQ(frames.size(), 1u);
    // The engine's target was bound while the sequencer ran. Afterwards, the target bound before
    // the frame is bound again.
    EXPECT_EQ(frames[0].bound, engine->get_render_target()->color->rtv_.Get());
    Microsoft::WRL::ComPtr<ID3D11RenderTargetView> bound;
    context_->OMGetRenderTargets(1, bound.GetAddressOf(), nullptr);
    EXPECT_EQ(bound.Get(), (*other)->color->rtv_.Get());

    const auto& target = *engine->get_render_target();
    const std::vector<uint8_t> colour = read_subresource(device_, context_, target.color->texture_.Get(), 0, 0, 8, 1);
    // The bytes read back are all zero, so the red was cleared at the start of the frame.
    EXPECT_EQ(colour, std::vector<uint8_t>(8, 0));
}

// Every frame, played or pre-warm, runs the global parameters with its own context before the
// timeline draws; the other parameters wait for their consumers.
void expect_global_parameters_ran(const seen_frame_t& frame) {
    EXPECT_TRUE(frame.global_ran);
    EXPECT_EQ(frame.global_ctx.engine_time, frame.ctx.engine_time);
    EXPECT_EQ(frame.global_ctx.frame_count, frame.ctx.frame_count);
    EXPECT_FALSE(frame.local_ran);
}

TEST_F(engine_test, warm_up_frames_pre_warm_and_play) {
    auto engine = make(1);
    // Updates without play are warm-up frames: the frame count climbs from 0 while every time
    // stays 0.
    for (int i = 0; i < 10; ++i) engine->update();
    ASSERT_EQ(frames.size(), 10u);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(frames[i].ctx.frame_count, i);
        EXPECT_EQ(frames[i].ctx.engine_time, 0);
        EXPECT_EQ(frames[i].ctx.delta_time, 0);
        EXPECT_EQ(frames[i].ctx.local_time, 0);
        expect_global_parameters_ran(frames[i]);
    }

    frames.clear();
    // Two block starts give two pre-warm frames at the times make_prewarm_ctx computes for them.
    g_sequencer_hooks.block_start_times = [] { return std::vector<int64_t>{0, 12'500'000'000}; };
    EXPECT_TRUE(engine->prewarm());
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].ctx.engine_time, 16'666'666);
    EXPECT_EQ(frames[0].ctx.frame_count, 1);
    EXPECT_EQ(frames[1].ctx.engine_time, 12'500'000'000);
    EXPECT_EQ(frames[1].ctx.frame_count, 750);
    for (const seen_frame_t& frame : frames) {
        EXPECT_EQ(frame.ctx.delta_time, 16'666'666);
        EXPECT_EQ(frame.bound, engine->get_render_target()->color->rtv_.Get());
        expect_global_parameters_ran(frame);
    }
    // Pre-warm leaves the engine's frame count at 10, but the operators began 10 + 2 = 12 frames.
    EXPECT_EQ(engine->get_frame_count(), 10);
    EXPECT_EQ(counting->frames, 12);

    // The first played frame comes after the last pre-warm frame's time: no negative delta.
    frames.clear();
    engine->play();
    EXPECT_TRUE(engine->is_playing());
    EXPECT_EQ(sound.plays, 1);
    engine->update();
    // The previous time is the last pre-warm frame's 12.5 s, which is later than the first played
    // time, so the delta is held at 0.
    EXPECT_EQ(frames[0].ctx.delta_time, 0);
    EXPECT_EQ(frames[0].ctx.prev_engine_time, 12'500'000'000);
    EXPECT_EQ(frames[0].ctx.frame_count, 10);
    expect_global_parameters_ran(frames[0]);
    engine->stop();
    EXPECT_EQ(sound.stops, 1);
}

TEST_F(engine_test, song_length_volume_and_settings) {
    auto engine = make(1);
    // Before the fake reports a length, the song is 180 s. Once the fake reports 61.25 s, that
    // becomes 61,250,000,000 ns.
    EXPECT_EQ(engine->get_song_length(), 180'000'000'000);
    sound.length = 61.25;
    EXPECT_EQ(engine->get_song_length(), 61'250'000'000);
    engine->set_volume(0.75f);
    EXPECT_EQ(engine->get_volume(), 0.75f);

    sound.stream = true;
    sound.position = 4.0;
    engine->seek_reset();
    engine->restart();
    engine->seek(-2.0);
    // seek_reset, restart and the seek to -2 each send 0 to the loaded stream. The time read back
    // is the stream's position of 4 s.
    EXPECT_EQ(sound.seeks, (std::vector<double>{0.0, 0.0, 0.0}));
    EXPECT_EQ(engine->get_time(), 4.0);

    // The settings' volume reads 0.3 even after set_volume(0.75). Each call returns the same
    // settings pointer.
    EXPECT_EQ(engine->get_settings()->volume, 0.3f);
    EXPECT_EQ(engine->get_settings(), engine->get_settings());
}

}  // namespace
