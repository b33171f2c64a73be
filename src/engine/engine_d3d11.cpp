#include "engine/engine.h"

#include "core/logger.h"
#include "core/seams.h"
#include "core/system.h"
#include "engine/engine_common.h"
#include "graphics/graphics.h"
#include "ops/datamodel.h"
#include "sound/soundsystem.h"

namespace {

// Colour R16G16B16A16_FLOAT or R8G8B8A8_UNORM with a shader-resource view; depth with stencil and
// a shader-resource view too: effects read what the frame's depth holds (particles fade into it).
render_target_cfg_t main_target_cfg(int2_t<int> size, DXGI_FORMAT color_format, bool with_depth) {
    render_target_cfg_t cfg;
    cfg.size_index = 0;
    cfg.width = size.x;
    cfg.height = size.y;
    cfg.color_format = color_format;
    cfg.color_flags = 2;
    if (with_depth) {
        cfg.depth_format = DXGI_FORMAT_R24G8_TYPELESS;
        cfg.depth_flags = texture_flag_stencil | texture_flag_srv;
    }
    cfg.poolable = false;
    return cfg;
}

std::expected<main_targets_t, std::string> make_main_targets(const render_target_maker_t& make_target,
                                                             int2_t<int> size) {
    main_targets_t made;
    std::shared_ptr<render_target_t>* slots[] = {&made.target, &made.output, &made.spare_target,
                                                 &made.spare_target_nodepth};
    const render_target_cfg_t cfgs[] = {
        main_target_cfg(size, DXGI_FORMAT_R16G16B16A16_FLOAT, true),
        main_target_cfg(size, DXGI_FORMAT_R8G8B8A8_UNORM, true),
        main_target_cfg(size, DXGI_FORMAT_R16G16B16A16_FLOAT, true),
        main_target_cfg(size, DXGI_FORMAT_R16G16B16A16_FLOAT, false),
    };
    for (int i = 0; i < 4; ++i) {
        auto target = make_target(cfgs[i]);
        if (!target) return std::unexpected(target.error());
        *slots[i] = *target;
    }
    return made;
}

}  // namespace

class engine_impl_t final : public engine_t {
public:
    explicit engine_impl_t(render_target_maker_t make_target) : make_target_(std::move(make_target)) {}

    bool update() override {
        const double time = clock_.get_time();
        const double system_time = g_system ? g_system->get_time() : 0.0;
        op_frame_ctx_t ctx = make_frame_ctx(targets_, frame_count_, time, prev_engine_time_, system_time);
        prev_engine_time_ = time;
        // Both clocks of every frame, so that a run's log shows how the show's time followed the
        // music against the wall clock.
        LOG_VRB("Frame {} at {:.4f} s, system time {:.4f} s", frame_count_, time, system_time);
        render_frame(ctx);
        ++frame_count_;
        return true;
    }

    bool prewarm() override {
        if (!g_sequencer_hooks.block_start_times) return true;
        for (const int64_t start : g_sequencer_hooks.block_start_times()) {
            double time = 0.0;
            op_frame_ctx_t ctx = make_prewarm_ctx(targets_, start, time);
            prev_engine_time_ = time;
            render_frame(ctx);
            // Each block's frame is a frame of the render-target pool too: its temporaries are
            // free for the next block's, so start-up holds one frame's worth of them however
            // many blocks the show has.
            if (g_graphics) g_graphics->next_pool_frame();
        }
        return true;
    }

    int32_t get_frame_count() override { return frame_count_; }
    bool is_playing() override { return clock_.is_playing(); }
    void set_playing(bool playing) override { playing ? play() : pause(); }
    double get_time() override { return clock_.get_time(); }
    void seek(double seconds) override { clock_.seek(seconds); }
    void restart() override { seek(0.0); }
    void seek_reset() override { seek(-1.0); }
    void play() override { clock_.play(); }
    void pause() override { clock_.pause(); }
    void stop() override { clock_.stop(); }
    float get_volume() override { return g_soundsystem ? g_soundsystem->get_volume() : 0.0f; }
    void set_volume(float volume) override {
        if (g_soundsystem) g_soundsystem->set_volume(volume);
    }

    int64_t get_song_length() override {
        return seconds_to_ns(g_soundsystem ? g_soundsystem->get_length() : default_song_length_seconds);
    }

    std::expected<void, std::string> load_settings(deserialize_context_t&, const serial::value_t& table) override {
        (void)settings_.load(table);
        return {};
    }

    // All four targets are made before any replaces the old ones: a failure part-way through
    // would otherwise leave targets of two sizes behind the old preset.
    std::expected<void, std::string> set_resolution(int preset) override {
        if (preset == preset_) return {};
        auto made = make_main_targets(make_target_, resolution_preset_size(preset));
        if (!made) return std::unexpected(made.error());
        targets_ = std::move(*made);
        preset_ = preset;
        return {};
    }

    std::shared_ptr<render_target_t> get_render_target() override { return targets_.target; }
    int32_t get_resolution_preset() override { return preset_; }
    int2_t<int> get_resolution() override { return resolution_preset_size(preset_); }
    float2 get_resolution_f() override {
        const int2_t<int> size = get_resolution();
        return {static_cast<float>(size.x), static_cast<float>(size.y)};
    }
    float get_aspect_ratio() override {
        const float2 size = get_resolution_f();
        return size.x / size.y;
    }
    project_settings_t* get_settings() override { return &settings_; }

private:
    // Begins every operator's frame, runs the global parameters and renders the timeline into
    // the cleared frame target, with the caller's targets and viewports restored afterwards.
    void render_frame(op_frame_ctx_t& ctx) {
        if (g_datamodel) {
            for (const auto& op : g_datamodel->get_ops(0)) op->begin_frame();
            for (const auto& parameter : g_datamodel->get_global_parameters(0)) parameter->execute(ctx);
        }
        // Without targets (no preset yet) there is nothing to draw into.
        if (!targets_.target) return;
        render_target_scope_t scope({targets_.target.get(), g_clear_color});
        if (g_sequencer_hooks.render) g_sequencer_hooks.render(ctx);
    }

    render_target_maker_t make_target_;
    int32_t preset_ = 0;
    engine_clock_t clock_;
    main_targets_t targets_;
    int32_t frame_count_ = 0;
    double prev_engine_time_ = 0.0;
    project_settings_t settings_;
};

std::expected<std::unique_ptr<engine_t>, std::string> create_engine(int preset, render_target_maker_t make_target) {
    auto engine = std::make_unique<engine_impl_t>(std::move(make_target));
    if (auto ready = engine->set_resolution(preset); !ready) return std::unexpected(ready.error());
    return engine;
}

std::expected<std::unique_ptr<engine_t>, std::string> create_engine(int preset) {
    return create_engine(preset, [](const render_target_cfg_t& cfg) { return g_graphics->create_render_target(cfg); });
}
