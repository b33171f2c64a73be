/*
 * Implements the sequencer on Direct3D 11. sequencer_impl_t owns the blocks read from the project,
 * and after every reset or load it normalizes them and rebuilds a timeline table sampled at fixed
 * steps. It reads song length, settings, root container and the volume output through its
 * sequencer_env_t each time it needs them. A frame runs render, then point_cameras, then one of
 * render_transition, render_dip or render_single; these draw containers into pooled temporaries
 * through draw_transition_side or render_faded, or straight into the frame when nothing blends.
 * written_volume_ is shared between render_single's music fades and
 * keep_project_volume_outside_fades, which runs after them each frame.
 */
#include "engine/sequencer.h"

#include "core/logger.h"
#include "core/op_frame_ctx.h"
#include "core/seams.h"
#include "core/serializer_aux.h"
#include "engine/engine.h"
#include "engine/project_settings.h"
#include "graphics/graphics.h"
#include "ops/datamodel.h"
#include "ops/op_container.h"
#include "ops/op_mainloop/op_mainloop.h"
#include "shader/shader.h"
#include "shader/shader_manager.h"
#include "shader/shader_program.h"
#include "sound/soundsystem.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace {

// The clear colour for a transition side's temporary frame target: all four channels zero, so
// black with zero alpha.
constexpr float4 cleared{0.0f, 0.0f, 0.0f, 0.0f};

// A pooled temporary shaped like `like` (same size and formats), cleared.
std::shared_ptr<render_target_t> temporary_like(const render_target_t& like) {
    auto made = g_graphics->create_render_target_like(like, true, false, 1);
    if (made) return *made;
    // On failure the error is logged and null is returned. Callers test temporaries_t::ready and
    // skip that branch of the frame.
    LOG_ERR("The sequencer could not get a temporary target: {}", made.error());
    return nullptr;
}

// The frame and output temporaries a branch draws a container into.
struct temporaries_t {
    std::shared_ptr<render_target_t> target;
    std::shared_ptr<render_target_t> output;

    // Each temporary matches the frame's own target or output, so a container drawing into them
    // sees the same size and formats it would see drawing directly.
    explicit temporaries_t(const op_frame_ctx_t& ctx)
        : target(temporary_like(*ctx.target)), output(temporary_like(*ctx.output)) {}
    // Either allocation can fail on its own, and both must exist before a branch draws.
    bool ready() const { return target && output; }
};

// A null block or a block without a container draws nothing and leaves its targets as they were.
void execute_block(const container_block_t* block, const op_frame_ctx_t& ctx) {
    if (block && block->container) block->container->execute(ctx);
}

class sequencer_impl_t final : public sequencer_t {
public:
    // The hooks capture this, so the engine reaches this instance until the destructor clears
    // them. A second instance would overwrite them, and the first one's destructor would then
    // clear the second's.
    explicit sequencer_impl_t(sequencer_env_t env) : env_(std::move(env)) {
        g_sequencer_hooks.render = [this](op_frame_ctx_t& ctx) { render(ctx); };
        // Only blocks that hold a container give a start time here, unlike get_blocks, which lists
        // every block.
        g_sequencer_hooks.block_start_times = [this] {
            std::vector<int64_t> starts;
            for (const auto& block : blocks_) {
                if (block->container) starts.push_back(block->start);
            }
            return starts;
        };
    }

    // Resets every field of the hooks, not only the two set in the constructor.
    ~sequencer_impl_t() override { g_sequencer_hooks = {}; }

    std::expected<void, std::string> reset() override {
        blocks_.clear();
        add_default_block();
        return {};
    }

    // Replaces the blocks wholesale. At the first failing record the loop stops and keeps the
    // blocks read before it. It still normalizes and rebuilds, so the sequencer stays drawable
    // while the error is returned.
    std::expected<void, std::string> load(deserialize_context_t& ctx, const serial::value_t& table) override {
        blocks_.clear();
        std::expected<void, std::string> result;
        for (const serial::value_t* record : table.get_list("container-blocks")) {
            auto block = read_container_block(ctx, *record, env_.compile_transition);
            if (!block) {
                result = std::unexpected(block.error());
                break;
            }
            blocks_.push_back(*block);
        }
        // When nothing was read (no list, or the first record failed), the root container plays
        // over the whole song, as after reset.
        if (blocks_.empty()) {
            blocks_.push_back(make_container_block(root(), 0, song_length(), song_length()));
        }
        rebuild();
        return result;
    }

    // Blocks without a container are listed too, as null pointers, in the normalized start order.
    std::vector<std::pair<int64_t, op_container_t*>> get_blocks() override {
        std::vector<std::pair<int64_t, op_container_t*>> list;
        for (const auto& block : blocks_) list.emplace_back(block->start, block->container.get());
        return list;
    }

    int64_t get_show_end() override { return show_end_; }

    void update() override {}

    void render(op_frame_ctx_t& ctx) override;

private:
    void add_default_block() {
        blocks_.push_back(make_container_block(root(), 0, song_length(), song_length()));
        rebuild();
    }

    // Must run after every change to blocks_. normalize_blocks sorts, links and stretches the
    // blocks and gives show_end_, and render indexes the table built from them. The fade durations
    // are read from the settings at this point, so a later settings change only shows after the
    // next reset or load.
    void rebuild() {
        show_end_ = normalize_blocks(blocks_, song_length());
        timeline_settings_t timeline_settings;
        timeline_settings.song_length = song_length();
        timeline_settings.container_fade_duration = settings().container_fade_duration;
        timeline_settings.camera_fade_duration = settings().camera_fade_duration;
        timeline_ = build_timeline(blocks_, timeline_settings, timeline_step);
    }

    // Without an environment function the song counts as 180 s, the same fallback
    // engine_sequencer_env uses when there is no engine.
    int64_t song_length() const { return env_.song_length ? env_.song_length() : int64_t{180} * 1000000000; }
    std::shared_ptr<op_container_t> root() const { return env_.root ? env_.root() : nullptr; }
    // The fallback is a default-constructed record, so a missing settings source behaves like a
    // project that sets nothing.
    const project_settings_t& settings() const {
        static const project_settings_t defaults;
        const project_settings_t* given = env_.settings ? env_.settings() : nullptr;
        return given ? *given : defaults;
    }
    // Records the value even when no stream is attached, so keep_project_volume_outside_fades does
    // not write it again on every frame.
    void apply_volume(float volume) const {
        if (env_.apply_volume) env_.apply_volume(volume);
        written_volume_ = volume;
    }
    void keep_project_volume_outside_fades(int64_t t) const;
    int64_t fade_in_ns() const { return music_fade_ns("fade-in", settings().music_fade_in, fade_in_warned_); }
    int64_t fade_out_ns() const { return music_fade_ns("fade-out", settings().music_fade_out, fade_out_warned_); }
    int64_t music_fade_ns(const char* which, float seconds, bool& warned) const;

    static void point_cameras(const timeline_entry_t& entry);
    void render_transition(const op_frame_ctx_t& ctx, const timeline_entry_t& entry, float camera_fade) const;
    void render_dip(const op_frame_ctx_t& ctx, const timeline_entry_t& entry, float camera_fade) const;
    void render_single(op_frame_ctx_t& ctx, const timeline_entry_t& entry, float camera_fade) const;
    static void render_faded(const op_frame_ctx_t& ctx, const container_block_t* block, float factor);
    void draw_transition_side(const op_frame_ctx_t& ctx, const container_block_t* block, const temporaries_t& into,
                              float camera_fade, float container_fade) const;
    int64_t local_start(const container_block_t* block) const {
        return transition_start_time(block, settings().container_fade_duration);
    }

    sequencer_env_t env_;
    // After rebuild these are sorted by start and linked through prev and next. Timeline entries
    // point into them, so the table must be rebuilt whenever they change.
    std::vector<std::shared_ptr<container_block_t>> blocks_;
    // One entry per timeline_step from 0 to the song length, read through timeline_index.
    std::vector<timeline_entry_t> timeline_;
    int64_t show_end_ = 0;
    // The last volume written to the music stream; empty until the first frame.
    mutable std::optional<float> written_volume_;
    // A fade that does not fit the song is said once, not every frame.
    mutable bool fade_in_warned_ = false;
    mutable bool fade_out_warned_ = false;
};

void sequencer_impl_t::render(op_frame_ctx_t& ctx) {
    // With no table, or a missing frame or output target, nothing is drawn and the volume is left
    // untouched.
    if (timeline_.empty() || !ctx.target || !ctx.output) return;
    const timeline_entry_t& entry = timeline_[timeline_index(ctx.engine_time, timeline_step, timeline_.size())];
    point_cameras(entry);
    // 1 outside a camera cut, down to 0 at its middle and back to 1 at its end.
    const float camera_fade = std::fabs(entry.camera_blend - 0.5f) * 2.0f;

    // Example: a camera_blend of 0.25 gives a camera_fade of 0.5. An entry with two blocks is a
    // container transition under way, and the transition program used is the one of the block
    // being left.
    if (entry.block && entry.next_block) {
        if (entry.block->transition_program) {
            render_transition(ctx, entry, camera_fade);
        } else {
            render_dip(ctx, entry, camera_fade);
        }
    } else {
        render_single(ctx, entry, camera_fade);
    }
    // Runs after drawing, so a frame inside a music fade has already written its faded volume, and
    // this only writes between the fades.
    keep_project_volume_outside_fades(ctx.engine_time);
    // Every path leaves its picture in ctx.output, directly or through a weighted copy. This
    // full-weight copy is the only write into the frame target.
    g_shader_manager->copy(ctx.output->color.get(), ctx.target, 1.0f);
}

// Outside the fades the music plays at the project's volume. The stream keeps the last volume
// written: after the fade-in that may be the warm-up frames' 0 (no played frame fell near the end
// of the fade-in), and without a fade-in nothing has written the project's volume at all. So it
// is written whenever the stream holds another value, once per change.
void sequencer_impl_t::keep_project_volume_outside_fades(int64_t t) const {
    const project_settings_t& s = settings();
    // Example: with a 3 s fade-in, a 5 s fade-out and a 180 s song, only frames with 3 s ≤ t ≤ 175
    // s reach the write below.
    if (t < fade_in_ns() || t > song_length() - fade_out_ns()) return;
    // An empty written_volume_ compares unequal to any float, so the first frame in range always
    // writes.
    if (written_volume_ != s.volume) apply_volume(s.volume);
}

// The project's fade within the song, so that it converts to nanoseconds at all.
int64_t sequencer_impl_t::music_fade_ns(const char* which, float seconds, bool& warned) const {
    // music_fade clamps the length into 0 to the song length. fits is false when the clamp changed
    // it, and the warning reports the length actually used.
    const music_fade_t fade = music_fade(seconds, song_length());
    if (!fade.fits && !warned) {
        warned = true;
        LOG_WRN("The music {} of {} s is not between 0 and the song's {} s: it lasts {} s", which, seconds,
                op_frame_ctx_t::seconds(song_length()), op_frame_ctx_t::seconds(fade.ns));
    }
    return fade.ns;
}

// The switch to the next camera happens at the middle of the cut; a block being transitioned into
// starts with its first camera.
void sequencer_impl_t::point_cameras(const timeline_entry_t& entry) {
    // Without a current camera, the main loop keeps whatever camera it had.
    if (entry.block && entry.camera) {
        if (op_mainloop_t* mainloop = entry.block->mainloop()) {
            // Before the cut's midpoint the current camera is kept. From the midpoint on, the next
            // one is used, but only while the entry is in a cut.
            if (entry.camera_blend < 0.5f) {
                mainloop->set_camera(entry.camera->name);
            } else if (entry.next_camera) {
                mainloop->set_camera(entry.next_camera->name);
            }
        }
    }
    // Set on every frame of a container transition, so the incoming block already shows its first
    // camera when it becomes the current block.
    if (entry.next_block && !entry.next_block->cameras.empty()) {
        if (op_mainloop_t* mainloop = entry.next_block->mainloop()) {
            mainloop->set_camera(entry.next_block->cameras.front()->name);
        }
    }
}

// Both blocks into temporaries of their own, then the block's transition program blends their
// outputs into the frame's output.
void sequencer_impl_t::render_transition(const op_frame_ctx_t& ctx, const timeline_entry_t& entry,
                                         float camera_fade) const {
    // Both pairs are acquired before either side draws. If any of the four targets is missing,
    // this path writes nothing to the frame's output.
    const temporaries_t current(ctx), next(ctx);
    if (!current.ready() || !next.ready()) return;
    draw_transition_side(ctx, entry.block, current, camera_fade, entry.container_blend);
    draw_transition_side(ctx, entry.next_block, next, camera_fade, entry.container_blend);

    shader_program_t& program = *entry.block->transition_program;
    op_frame_ctx_t copy = ctx;
    // The program's local time counts from the current block's transition start, the same way a
    // container's does.
    copy.local_time = ctx.engine_time - local_start(entry.block);
    program.update_system_vars(copy);
    // Every stage gets g_lerp in cbMain, whichever stage reads it. Its value is container_blend: 0
    // at the start of the transition window and 1 at its end.
    for (shader_base_t* stage : program.get_shaders()) {
        stage->set_var("cbMain", "g_lerp", op_var_value_t(entry.container_blend));
    }
    render_target_t* const targets[] = {ctx.output};
    // Slot 0 holds the current block's output and slot 1 the next block's.
    ID3D11ShaderResourceView* const resources[] = {current.output->color->srv_.Get(), next.output->color->srv_.Get()};
    draw_desc_t desc;
    desc.render_targets = targets;
    desc.ps_resources = resources;
    program.draw_fullscreen(desc);
}

// Without a transition program the current block fades to black by the middle of the transition
// and the next one fades in from black after it.
void sequencer_impl_t::render_dip(const op_frame_ctx_t& ctx, const timeline_entry_t& entry, float camera_fade) const {
    const float blend = entry.container_blend;
    // At exactly 0.5 the current block is drawn at factor 0, so the middle frame is black.
    const bool first_half = blend <= 0.5f;
    const container_block_t* block = first_half ? entry.block : entry.next_block;
    const temporaries_t into(ctx);
    if (!into.ready()) return;
    draw_transition_side(ctx, block, into, camera_fade, blend);
    // Example: a blend of 0.25 draws the current block at 0.5, and a blend of 0.75 draws the next
    // block at 0.5. The clamps keep the factor within 0 to 1.
    const float factor = first_half ? std::max(1.0f - 2.0f * blend, 0.0f) : std::min(2.0f * (blend - 0.5f), 1.0f);
    g_shader_manager->copy(into.output->color.get(), ctx.output, factor);
}

void sequencer_impl_t::render_single(op_frame_ctx_t& ctx, const timeline_entry_t& entry, float camera_fade) const {
    // These are written into the caller's context, so both render_faded's copy and a direct
    // execute see the block's local time and fades.
    ctx.local_time = ctx.engine_time - local_start(entry.block);
    ctx.camera_fade = camera_fade;
    ctx.container_fade = entry.container_blend;

    const int64_t t = ctx.engine_time;
    const int64_t length = song_length();
    const project_settings_t& s = settings();
    const int64_t fade_in = fade_in_ns();
    const int64_t fade_out = fade_out_ns();
    // Example with a 3 s fade-in and a project volume of 0.3: at t = 1.5 s, w is 0.5, the volume
    // is 0.15 and the picture is drawn at half weight. A fade-in of 0 is never entered for t ≥ 0.
    if (t < fade_in) {
        const float w = std::max(op_frame_ctx_t::seconds(t) / op_frame_ctx_t::seconds(fade_in), 0.0f);
        apply_volume(w * s.volume);
        render_faded(ctx, entry.block, w);
        return;
    }
    // u runs from 1 at the start of the fade-out down to 0 at the song's end.
    if (t > length - fade_out) {
        // Past the music's end the picture stays black and the music silent.
        const float u = std::max(op_frame_ctx_t::seconds(length - t) / op_frame_ctx_t::seconds(fade_out), 0.0f);
        apply_volume(u * s.volume);
        render_faded(ctx, entry.block, u);
        return;
    }
    const op_mainloop_t* mainloop = entry.block ? entry.block->mainloop() : nullptr;
    // During a camera cut the whole picture dips by camera_fade. The exception is a main loop
    // whose custom_camera_fade is true: it draws directly, with ctx.camera_fade set for it to use.
    if (entry.camera && entry.next_camera && !(mainloop && mainloop->custom_camera_fade())) {
        render_faded(ctx, entry.block, camera_fade);
        return;
    }
    // The plain case uses no temporaries: the container draws into the frame's own targets.
    execute_block(entry.block, ctx);
}

// One side of a container transition: the block into temporaries of its own, its frame target
// bound and cleared, its local time counted from the start of its transition.
void sequencer_impl_t::draw_transition_side(const op_frame_ctx_t& ctx, const container_block_t* block,
                                            const temporaries_t& into, float camera_fade, float container_fade) const {
    render_target_scope_t scope({into.target.get(), cleared});
    op_frame_ctx_t copy = ctx;
    copy.target = into.target.get();
    copy.output = into.output.get();
    // Each side counts from its own transition start, so the incoming block's time begins half a
    // fade before its start when the block it follows has a transition program.
    copy.local_time = ctx.engine_time - local_start(block);
    copy.camera_fade = camera_fade;
    copy.container_fade = container_fade;
    execute_block(block, copy);
}

// The block into temporaries, then its output into the frame's output times `factor`.
void sequencer_impl_t::render_faded(const op_frame_ctx_t& ctx, const container_block_t* block, float factor) {
    // Local time and fades come from ctx as render_single set them; only the two targets are
    // swapped for the temporaries.
    const temporaries_t into(ctx);
    if (!into.ready()) return;
    op_frame_ctx_t copy = ctx;
    copy.target = into.target.get();
    copy.output = into.output.get();
    execute_block(block, copy);
    // This weighted copy is what dims the picture; render then copies that output into the frame
    // target at full weight.
    g_shader_manager->copy(into.output->color.get(), ctx.output, factor);
}

}  // namespace

// Each function looks up its global on every call, so the environment can be built before the
// engine, sound system or datamodel exist. Whenever its global is null, a function falls back: 180
// s, no settings, no volume write, no root.
sequencer_env_t engine_sequencer_env() {
    sequencer_env_t env;
    env.song_length = [] { return g_engine ? g_engine->get_song_length() : int64_t{180} * 1000000000; };
    env.settings = []() -> const project_settings_t* { return g_engine ? g_engine->get_settings() : nullptr; };
    env.apply_volume = [](float volume) {
        if (g_soundsystem) g_soundsystem->apply_volume(volume);
    };
    env.root = []() -> std::shared_ptr<op_container_t> { return g_datamodel ? g_datamodel->get_root() : nullptr; };
    env.compile_transition = &compile_transition_program;
    return env;
}

std::expected<std::shared_ptr<shader_program_t>, std::string> compile_transition_program(const path_utils::path_t& path,
                                                                                         const std::string& name) {
    // Without the shader manager this fails with an error instead of compiling outside any group.
    if (!g_shader_manager) return std::unexpected(std::string("Transition programs need the shader manager"));
    // Each call opens and ends its own group named Transition, so every block's program is built
    // separately.
    shader_program_group_cfg_t group;
    group.name = "Transition";
    g_shader_manager->begin_shader_program_group(group);
    compile_shader_program_cfg_t cfg;
    cfg.metafile = path;
    cfg.name = name;
    auto program = g_shader_manager->compile_shader_program(cfg);
    if (!program) return std::unexpected(program.error());
    if (auto ended = g_shader_manager->end_shader_program_group(false, {}); !ended)
        return std::unexpected(ended.error());
    return *program;
}

// The caller owns the returned pointer. reset installs the default block, so the very first frame
// has a timeline.
std::expected<sequencer_t*, std::string> create_sequencer(sequencer_env_t env) {
    auto* sequencer = new sequencer_impl_t(std::move(env));
    // On failure, deleting the sequencer also clears the hooks its constructor installed.
    if (auto ready = sequencer->reset(); !ready) {
        delete sequencer;
        return std::unexpected(ready.error());
    }
    return sequencer;
}
