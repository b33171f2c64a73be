// The sequencer's frames on a real device: containers whose main loops fill the frame with one
// colour each, played through dips to black, transition programs, camera cuts and the music's
// fades, read back from the finished frame.

#include "core/serializer_toml.h"
#include "engine/project_settings.h"
#include "engine/sequencer.h"
#include "engine_gpu_support.h"
#include "graph_test_support.h"
#include "log_capture.h"
#include "ops/deserialize_context.h"
#include "ops/op_container.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace engine_gpu;

namespace {

constexpr int64_t sec = 1000000000;

int64_t at(double seconds) {
    return static_cast<int64_t>(std::llround(seconds * 1e9));
}

// A document time {lo, hi}: the low half written as the signed 32-bit number the file holds.
std::string doc_time(double seconds) {
    const auto ns = static_cast<uint64_t>(at(seconds));
    return fmt::format("{{lo = {}, hi = {}}}", static_cast<int32_t>(static_cast<uint32_t>(ns)), ns >> 32);
}

float3 shown(const float4& c) {
    auto one = [](float v) { return std::pow(std::clamp(v, 0.0f, 1.0f), 1.0f / 2.2f); };
    return {one(c.x), one(c.y), one(c.z)};
}

::testing::AssertionResult rgb_close(const float4& actual, const float3& expected) {
    return close_to(float4(actual.x, actual.y, actual.z, 0.0f), float4(expected.x, expected.y, expected.z, 0.0f),
                    3.0f / 255.0f);
}

// A container whose main loop (linear tonemapping, no FXAA) fills the frame with one colour.
struct coloured_container_t {
    std::shared_ptr<op_container_t> container;
    op_mainloop_t* mainloop = nullptr;
    std::shared_ptr<op_fill_t> fill;

    coloured_container_t(const std::string& name, const float4& colour)
        : container(std::make_shared<op_container_t>(name)), fill(std::make_shared<op_fill_t>(name, colour)) {
        EXPECT_TRUE(container->post_init().has_value());
        auto made = container->create_mainloop();
        EXPECT_TRUE(made.has_value()) << made.error();
        mainloop = dynamic_cast<op_mainloop_t*>(container->mainloop.get());
        if (!mainloop) return;
        mainloop->tonemap_mode->set(0);
        mainloop->use_fxaa->set(false);
        chain(*mainloop, *fill);
    }
    void begin_frame() {
        container->begin_frame();
        mainloop->begin_frame();
        fill->begin_frame();
    }
};

// A sequencer over a song of its own length with its own settings, the volumes it writes, and
// the containers red (op id 1), green (2) and blue (3); op id 4 is an operator of another kind.
struct show_t {
    coloured_container_t red{"red", named_colour("red")};
    coloured_container_t green{"green", named_colour("green")};
    coloured_container_t blue{"blue", named_colour("blue")};
    project_settings_t settings;
    int64_t song_length = 30 * sec;
    std::vector<float> volumes;
    frame_targets_t targets;
    std::unique_ptr<sequencer_t> sequencer;

    show_t() {
        settings.music_fade_in = 0.0f;
        settings.music_fade_out = 0.0f;
        sequencer_env_t env;
        env.song_length = [this] { return song_length; };
        env.settings = [this] { return &settings; };
        env.apply_volume = [this](float volume) { volumes.push_back(volume); };
        env.root = [this] { return red.container; };
        env.compile_transition = &compile_transition_program;
        auto made = create_sequencer(std::move(env));
        EXPECT_TRUE(made.has_value()) << made.error();
        sequencer.reset(made.value_or(nullptr));
    }

    std::expected<void, std::string> load(const std::string& text) {
        auto parsed = graph_test::parse(text);
        deserialize_context_t ctx;
        ctx.ops[1] = red.container;
        ctx.ops[2] = green.container;
        ctx.ops[3] = blue.container;
        ctx.ops[4] = red.fill;
        return sequencer->load(ctx, *parsed);
    }

    // The frame at `seconds` as the engine draws it: frame target bound and cleared, the
    // operators' frame begun; the finished frame's centre.
    float4 frame_at(double seconds) {
        for (coloured_container_t* c : {&red, &green, &blue}) c->begin_frame();
        g_graphics->begin_frame();
        op_frame_ctx_t ctx = targets.context(at(seconds));
        {
            render_target_scope_t scope({targets.target.get(), g_clear_color});
            g_sequencer_hooks.render(ctx);
        }
        return read_centre(*targets.target);
    }
};

std::string block(int op, double start, double end, const std::string& extra = "") {
    return fmt::format(
        "[[container-blocks]]\nstart-time = {}\nend-time = {}\nop-container = {{op-id = {{id = {}}}}}\n{}\n",
        doc_time(start), doc_time(end), op, extra);
}

std::string camera(const char* name, double start, double end) {
    return fmt::format("[[container-blocks.cameras]]\nname = \"{}\"\nstart-time = {}\nend-time = {}\n", name,
                       doc_time(start), doc_time(end));
}

std::string transition(const char* path, const char* name) {
    return fmt::format("curr-transition-path = \"{}\"\ncurr-transition-name = \"{}\"\n", path, name);
}

constexpr const char* cross_fade = "/assets/shaders/transitions/fade.toml";
constexpr const char* box_drop = "/assets/shaders/transitions/boxdrop.toml";

// red 0-10 s, then a dip to black into green 10-20 s (cut from Camera_1 to Camera_2 at 14 s),
// then green's transition program into blue 20-30 s.
std::string three_blocks(const char* program_path = cross_fade, const char* program_name = "Cross Fade") {
    return block(1, 0, 10) +
           block(2, 10, 20,
                 transition(program_path, program_name) + camera("Camera_1", 0, 4) + camera("Camera_2", 4, 10)) +
           block(3, 20, 30);
}

// What a frame shows: the sum of the three colours as the output shows them, each times its weight.
struct mix_t {
    float red = 0.0f;
    float green = 0.0f;
    float blue = 0.0f;

    float3 expected() const {
        return red * shown(named_colour("red")) + green * shown(named_colour("green")) +
               blue * shown(named_colour("blue"));
    }
};

}  // namespace

TEST(sequencer_gpu, installs_and_removes_its_hooks) {
    {
        show_t show;
        EXPECT_TRUE(g_sequencer_hooks.render);
        ASSERT_TRUE(show.load(three_blocks()).has_value());
        EXPECT_EQ(g_sequencer_hooks.block_start_times(), (std::vector<int64_t>{0, 10 * sec, 20 * sec}));
    }
    EXPECT_FALSE(g_sequencer_hooks.render);
    EXPECT_FALSE(g_sequencer_hooks.block_start_times);
}

// Where the project ends its timeline, which the table itself stretches to the song's end.
TEST(sequencer_gpu, the_show_ends_where_the_project_ends_its_last_block) {
    show_t show;
    EXPECT_EQ(show.sequencer->get_show_end(), 30 * sec);  // the default block
    ASSERT_TRUE(show.load(block(1, 0, 10) + block(3, 10, 24)).has_value());
    EXPECT_EQ(show.sequencer->get_show_end(), 24 * sec);
    EXPECT_TRUE(rgb_close(show.frame_at(27.0), mix_t{0.0f, 0.0f, 1.0f}.expected()));
    ASSERT_TRUE(show.load("").has_value());
    EXPECT_EQ(show.sequencer->get_show_end(), 30 * sec);
}

TEST(sequencer_gpu, frames_across_the_show) {
    show_t show;
    auto loaded = show.load(three_blocks());
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    show.green.mainloop->camera_mode->set(camera_mode_index);

    struct row_t {
        double t;
        mix_t mix;
    };
    const row_t rows[] = {
        {5.0, {1.0f, 0.0f, 0.0f}},    {9.875, {0.5f, 0.0f, 0.0f}},  // a quarter into the dip
        {10.0, {0.0f, 0.0f, 0.0f}},                                 // its middle: black
        {10.125, {0.0f, 0.5f, 0.0f}}, {12.0, {0.0f, 1.0f, 0.0f}},
        {13.875, {0.0f, 0.5f, 0.0f}},  // the camera cut dips too
        {14.0, {0.0f, 0.0f, 0.0f}},   {14.125, {0.0f, 0.5f, 0.0f}},
        {19.75, {0.0f, 1.0f, 0.0f}},  // the cross fade starts
        {20.0, {0.0f, 0.5f, 0.5f}},   {20.125, {0.0f, 0.25f, 0.75f}},
        {25.0, {0.0f, 0.0f, 1.0f}},
    };
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.t);
        EXPECT_TRUE(rgb_close(show.frame_at(row.t), row.mix.expected()));
    }
    // No music fades here: the project's volume is written once, with the first frame.
    EXPECT_EQ(show.volumes, std::vector<float>{0.3f});
}

TEST(sequencer_gpu, local_times_and_cameras) {
    show_t show;
    ASSERT_TRUE(show.load(three_blocks()).has_value());
    op_mainloop_t& green = *show.green.mainloop;
    green.camera_mode->set(camera_mode_index);

    // Entered through a dip, green's time starts at its own start.
    show.frame_at(10.125);
    EXPECT_EQ(show.green.fill->frames.back().local_time, at(0.125));
    // The switch to the next camera comes at the middle of the cut.
    show.frame_at(13.99);
    EXPECT_EQ(green.current_camera, "Camera_1");
    EXPECT_EQ(show.green.fill->frames.back().camera_index, 0);
    show.frame_at(14.0);
    EXPECT_EQ(green.current_camera, "Camera_2");
    EXPECT_EQ(show.green.fill->frames.back().camera_index, 1);
    EXPECT_FLOAT_EQ(show.green.fill->frames.back().camera_fade, 0.0f);

    // Through the transition program both blocks draw; blue's time runs from the transition's start.
    show.frame_at(20.0);
    EXPECT_EQ(show.green.fill->frames.back().local_time, at(10.0));
    EXPECT_EQ(show.blue.fill->frames.back().local_time, at(0.25));
    EXPECT_FLOAT_EQ(show.blue.fill->frames.back().container_fade, 0.5f);
    EXPECT_EQ(show.blue.mainloop->current_camera, "Freefly");
}

TEST(sequencer_gpu, transition_programs_mix_the_blocks_over_the_cut) {
    struct row_t {
        const char* path;
        const char* name;
        double t;
        mix_t mix;
    };
    const row_t rows[] = {
        {cross_fade, "Cross Fade", 19.75, {0.0f, 1.0f, 0.0f}},
        {cross_fade, "Cross Fade", 20.125, {0.0f, 0.25f, 0.75f}},
        {box_drop, "Box Drop", 19.75, {0.0f, 1.0f, 0.0f}},
        // The boxes of the middle column have landed by then.
        {box_drop, "Box Drop", 20.245, {0.0f, 0.0f, 1.0f}},
    };
    for (const row_t& row : rows) {
        SCOPED_TRACE(fmt::format("{} at {}", row.name, row.t));
        show_t show;
        auto loaded = show.load(three_blocks(row.path, row.name));
        ASSERT_TRUE(loaded.has_value()) << loaded.error();
        EXPECT_TRUE(rgb_close(show.frame_at(row.t), row.mix.expected()));
    }
}

// A main loop that fades its camera cuts by itself gets no dip and no temporaries: it draws into
// the engine's targets, with the cut's progress in the context.
TEST(sequencer_gpu, a_main_loop_fading_its_own_cuts_draws_into_the_engine_targets) {
    show_t show;
    ASSERT_TRUE(show.load(three_blocks()).has_value());
    show.green.mainloop->custom_camera_fade_var->set(true);
    EXPECT_TRUE(rgb_close(show.frame_at(14.0), mix_t{0.0f, 1.0f, 0.0f}.expected()));
    const op_frame_ctx_t& drawn = show.green.fill->frames.back();
    EXPECT_EQ(drawn.target, show.targets.target.get());
    EXPECT_FLOAT_EQ(drawn.camera_fade, 0.0f);
}

TEST(sequencer_gpu, music_fades_with_the_volume) {
    show_t show;
    show.settings.music_fade_in = 3.0f;
    show.settings.music_fade_out = 5.0f;
    show.settings.volume = 0.4f;
    ASSERT_TRUE(show.load(block(1, 0, 30)).has_value());

    struct row_t {
        double t;
        float brightness;
        float volume;  // negative: not written
    };
    const row_t rows[] = {
        {0.0, 0.0f, 0.0f},
        {1.5, 0.5f, 0.2f},
        // The fade-in over, the project's volume is written once, and then kept.
        {3.0, 1.0f, 0.4f},
        {20.0, 1.0f, -1.0f},
        // The fade-out starts right after 25 s.
        {25.0, 1.0f, -1.0f},
        {25.5, 0.9f, 0.36f},
        {27.5, 0.5f, 0.2f},
        {30.0, 0.0f, 0.0f},
        // Past the music's end the picture stays black and the music silent.
        {31.0, 0.0f, 0.0f},
    };
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.t);
        show.volumes.clear();
        EXPECT_TRUE(rgb_close(show.frame_at(row.t), mix_t{row.brightness, 0.0f, 0.0f}.expected()));
        if (row.volume < 0.0f) {
            EXPECT_TRUE(show.volumes.empty());
        } else {
            ASSERT_EQ(show.volumes.size(), 1u);
            EXPECT_NEAR(show.volumes[0], row.volume, 1e-5f);
        }
    }
}

// Outside its fades the music plays at the project's volume, whatever the fades' lengths (none
// at all included), also when the first played frame comes after the fade-in. Every case starts
// with the warm-up frames at time 0; the stream plays the last volume written, or the sound
// system's own 0.3 before any.
TEST(sequencer_gpu, music_at_the_project_volume_outside_the_fades) {
    struct frame_t {
        double t;
        float heard;
    };
    struct case_t {
        float fade_in;
        float fade_out;
        std::vector<frame_t> played;
    };
    const case_t cases[] = {
        {0.0f, 0.0f, {{0.0, 0.4f}, {10.0, 0.4f}, {29.9, 0.4f}}},
        {0.0f, 5.0f, {{0.0, 0.4f}, {10.0, 0.4f}, {27.5, 0.2f}}},
        {3.0f, 0.0f, {{0.0, 0.0f}, {1.5, 0.2f}, {10.0, 0.4f}, {29.9, 0.4f}}},
        {3.0f, 5.0f, {{0.0, 0.0f}, {1.5, 0.2f}, {10.0, 0.4f}, {27.5, 0.2f}}},
        // The first played frame comes late.
        {3.0f, 5.0f, {{4.3, 0.4f}, {10.0, 0.4f}}},
        {0.0f, 0.0f, {{4.3, 0.4f}}},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(fmt::format("fade-in {} s, fade-out {} s", c.fade_in, c.fade_out));
        show_t show;
        show.settings.music_fade_in = c.fade_in;
        show.settings.music_fade_out = c.fade_out;
        show.settings.volume = 0.4f;
        ASSERT_TRUE(show.load(block(1, 0, 30)).has_value());
        for (int i = 0; i < 10; ++i) show.frame_at(0.0);
        for (const frame_t& frame : c.played) {
            SCOPED_TRACE(frame.t);
            show.frame_at(frame.t);
            const float heard = show.volumes.empty() ? 0.3f : show.volumes.back();
            EXPECT_NEAR(heard, frame.heard, 1e-5f);
        }
    }
}

// A fade the song cannot hold (longer than the song, negative, not a number) is kept within it, and
// said once however many frames play: one longer than the song lasts the song, the others none.
TEST(sequencer_gpu, music_fades_outside_the_song_are_kept_within_it) {
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    struct case_t {
        float fade_in;
        float fade_out;
        double t;
        float brightness;  // and the volume, of the project's 0.4
        int warnings;
    };
    const case_t cases[] = {
        {1e30f, 0.0f, 15.0, 0.5f, 1}, {0.0f, 1e30f, 15.0, 0.5f, 1},   {1e30f, 1e30f, 7.5, 0.25f, 2},
        {nan, 5.0f, 15.0, 1.0f, 1},   {-3.0f, -1e30f, 15.0, 1.0f, 2}, {nan, nan, 29.0, 1.0f, 2},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(fmt::format("fade-in {} s, fade-out {} s", c.fade_in, c.fade_out));
        log_capture_t log;
        show_t show;
        show.settings.music_fade_in = c.fade_in;
        show.settings.music_fade_out = c.fade_out;
        show.settings.volume = 0.4f;
        ASSERT_TRUE(show.load(block(1, 0, 30)).has_value());
        for (int i = 0; i < 3; ++i) {
            show.volumes.clear();
            EXPECT_TRUE(rgb_close(show.frame_at(c.t), mix_t{c.brightness, 0.0f, 0.0f}.expected()));
            if (i == 0) {
                ASSERT_FALSE(show.volumes.empty());
                EXPECT_NEAR(show.volumes.back(), 0.4f * c.brightness, 1e-5f);
            }
        }
        const auto warnings = std::count_if(log.lines().begin(), log.lines().end(), [](const captured_line_t& line) {
            return line.level == logger::WRN && line.message.starts_with("The music fade-");
        });
        EXPECT_EQ(warnings, c.warnings);
    }
}

// Music longer than the table (here loaded after the timeline was built): the last entry serves.
TEST(sequencer_gpu, times_beyond_the_table_show_the_last_entry) {
    show_t show;
    ASSERT_TRUE(show.load(three_blocks()).has_value());
    show.song_length = 40 * sec;
    EXPECT_TRUE(rgb_close(show.frame_at(35.0), mix_t{0.0f, 0.0f, 1.0f}.expected()));
}

TEST(sequencer_gpu, bad_blocks_give_their_errors) {
    struct row_t {
        const char* what;
        std::string text;
        const char* error;
    };
    const row_t rows[] = {
        {"missing op", block(99, 10, 30), "Unable to find op for id: 99"},
        {"not a container", block(4, 10, 30), "Op is not a container: red"},
        {"missing program file", block(2, 10, 20, transition("/assets/shaders/transitions/none.toml", "Cross Fade")),
         "none.toml"},
        {"program not in its file", block(2, 10, 20, transition(cross_fade, "Box Drop")), "Box Drop"},
        {"program that does not compile", block(2, 10, 20, transition("/assets/transitions/broken.toml", "Broken")),
         "broken"},
    };
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.what);
        show_t show;
        auto loaded = show.load(block(3, 0, 10) + row.text);
        ASSERT_FALSE(loaded.has_value());
        EXPECT_NE(loaded.error().find(row.error), std::string::npos) << loaded.error();
        // The block read before the bad one plays the whole show.
        EXPECT_TRUE(rgb_close(show.frame_at(15.0), mix_t{0.0f, 0.0f, 1.0f}.expected()));
    }
}

// A camera span naming a camera the main loop does not have (an index beyond its count and its
// keyframe lists) leaves the camera alone; the frame still draws.
TEST(sequencer_gpu, a_camera_out_of_range_leaves_the_camera_alone) {
    for (int mode : {camera_mode_index, camera_mode_keyframe}) {
        SCOPED_TRACE(mode);
        show_t show;
        ASSERT_TRUE(show.load(block(1, 0, 30, camera("Camera_99", 0, 30))).has_value());
        show.red.mainloop->camera_mode->set(mode);
        EXPECT_TRUE(rgb_close(show.frame_at(5.0), mix_t{1.0f, 0.0f, 0.0f}.expected()));
        EXPECT_EQ(show.red.mainloop->current_camera, "Camera_99");
    }
}
