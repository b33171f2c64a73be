// The engine's pre-warm on a real device: one frame at the start of every container block, drawn
// by the sequencer through the blocks' main loops. Each of those frames hands its temporary
// targets back to the pool, so start-up makes as many targets for a show of twenty blocks as for
// one of two, and the frames show what played frames at the same times show.

#include "engine/engine.h"
#include "engine/sequencer.h"
#include "engine_gpu_support.h"
#include "graph_test_support.h"
#include "log_capture.h"
#include "ops/datamodel.h"
#include "ops/deserialize_context.h"
#include "ops/op_container.h"

#include <fmt/format.h>

#include <algorithm>

using namespace engine_gpu;

namespace {

constexpr int64_t block_ns = 2'000'000'000;
const char* const colours[] = {"red", "green", "blue"};

// Nanoseconds as a document time {lo, hi}, the low half as the signed 32-bit number files hold.
std::string document_time(int64_t ns) {
    const auto bits = static_cast<uint64_t>(ns);
    return fmt::format("{{lo = {}, hi = {}}}", static_cast<int32_t>(static_cast<uint32_t>(bits)), bits >> 32);
}

// Block i plays container i % 3 (op id i % 3 + 1) for two seconds and cross-fades into the next.
std::string blocks_text(int blocks) {
    std::string text;
    for (int i = 0; i < blocks; ++i) {
        text += fmt::format(
            "[[container-blocks]]\nstart-time = {}\nend-time = {}\nop-container = {{op-id = {{id = {}}}}}\n",
            document_time(i * block_ns), document_time((i + 1) * block_ns), i % 3 + 1);
        if (i + 1 < blocks) {
            text +=
                "curr-transition-path = \"/assets/shaders/transitions/fade.toml\"\n"
                "curr-transition-name = \"Cross Fade\"\n";
        }
    }
    return text;
}

// The pooled targets that nobody holds are released: the pool is as a fresh service's.
void empty_the_pool() {
    for (int i = 0; i <= render_target_idle_frames; ++i) g_graphics->next_pool_frame();
}

// A show as the player starts it: the datamodel with three containers, whose main loops (with
// their default tonemapping and FXAA) run a fill of the container's colour; the sequencer over
// `blocks` blocks; and an engine whose main targets have the test's frame size.
class show_t {
public:
    explicit show_t(int blocks) {
        auto datamodel = datamodel_impl_t::create();
        EXPECT_TRUE(datamodel.has_value());
        g_datamodel = datamodel.value_or(nullptr);
        deserialize_context_t ctx;
        for (int i = 0; i < 3; ++i) {
            containers_.push_back(make_container(colours[i]));
            ctx.ops[i + 1] = containers_.back();
        }

        sequencer_env_t env;
        env.song_length = [blocks] { return blocks * block_ns; };
        env.settings = [this] { return &settings_; };
        env.root = [this] { return containers_.front(); };
        env.compile_transition = &compile_transition_program;
        settings_.music_fade_in = 0.0f;
        settings_.music_fade_out = 0.0f;
        auto sequencer = create_sequencer(std::move(env));
        EXPECT_TRUE(sequencer.has_value()) << sequencer.error();
        sequencer_.reset(sequencer.value_or(nullptr));
        auto loaded = sequencer_->load(ctx, *graph_test::parse(blocks_text(blocks)));
        EXPECT_TRUE(loaded.has_value()) << loaded.error();

        auto made = create_engine(1, [](const render_target_cfg_t& cfg) {
            render_target_cfg_t small = cfg;
            small.width = frame_width;
            small.height = frame_height;
            return g_graphics->create_render_target(small);
        });
        EXPECT_TRUE(made.has_value()) << made.error();
        engine = std::move(made.value());
    }
    ~show_t() {
        engine.reset();
        sequencer_.reset();
        delete g_datamodel;
        g_datamodel = nullptr;
    }
    show_t(const show_t&) = delete;
    show_t& operator=(const show_t&) = delete;

    std::unique_ptr<engine_t> engine;

private:
    static std::shared_ptr<op_container_t> make_container(const std::string& colour) {
        auto container = std::make_shared<op_container_t>(colour);
        EXPECT_TRUE(container->post_init().has_value());
        EXPECT_TRUE(container->create_mainloop().has_value());
        auto fill = std::make_shared<op_fill_t>(colour, named_colour(colour));
        chain(*container->mainloop, *fill);
        g_datamodel->add_op(container);
        g_datamodel->add_op(container->mainloop);
        g_datamodel->add_op(fill);
        return container;
    }

    project_settings_t settings_;
    std::vector<std::shared_ptr<op_container_t>> containers_;
    std::unique_ptr<sequencer_t> sequencer_;
};

int targets_made(const std::vector<captured_line_t>& lines) {
    return static_cast<int>(std::count_if(lines.begin(), lines.end(), [](const captured_line_t& line) {
        return line.message.starts_with("Creating new render target");
    }));
}

}  // namespace

TEST(prewarm_gpu, start_up_makes_as_many_targets_for_twenty_blocks_as_for_two) {
    auto made_by_prewarm = [](int blocks) {
        show_t show(blocks);
        empty_the_pool();
        log_capture_t log;
        show.engine->prewarm();
        return targets_made(log.lines());
    };
    const int two = made_by_prewarm(2);
    EXPECT_GT(two, 0);
    EXPECT_EQ(made_by_prewarm(20), two);
}

// Block 0's frame at 1/60 s shows red; the frame of block k > 0, at its start, the middle of the
// cross fade from block k - 1's colour into block k's.
TEST(prewarm_gpu, frames_show_what_played_frames_at_their_times_show) {
    constexpr int blocks = 4;
    show_t show(blocks);
    std::vector<std::vector<float4>> pictures;
    auto render = g_sequencer_hooks.render;
    g_sequencer_hooks.render = [&](op_frame_ctx_t& ctx) {
        render(ctx);
        pictures.push_back(read_pixels(*ctx.target));
    };
    show.engine->prewarm();
    ASSERT_EQ(pictures.size(), static_cast<std::size_t>(blocks));
    const std::vector<std::vector<float4>> prewarmed = std::move(pictures);

    for (int k = 0; k < blocks; ++k) {
        SCOPED_TRACE(k);
        pictures.clear();
        g_graphics->begin_frame();
        show.engine->seek(k == 0 ? 1.0 / 60.0 : static_cast<double>(k * block_ns) / 1e9);
        show.engine->update();
        ASSERT_EQ(pictures.size(), 1u);
        const std::vector<float4>& played = pictures[0];
        ASSERT_EQ(prewarmed[k].size(), played.size());
        for (std::size_t p = 0; p < played.size(); p += 97) {
            ASSERT_TRUE(close_to(prewarmed[k][p], played[p], 1.0f / 255.0f)) << "pixel " << p;
        }
        // The colours of the blocks on either side of the start, and nothing else.
        const float4 now = named_colour(colours[k % 3]);
        const float4 before = k == 0 ? now : named_colour(colours[(k - 1) % 3]);
        const float4 centre = played[played.size() / 2 + frame_width / 2];
        const float channels[3] = {centre.x, centre.y, centre.z};
        const float lit[3] = {now.x + before.x, now.y + before.y, now.z + before.z};
        for (int c = 0; c < 3; ++c) {
            if (lit[c] > 0.0f) {
                EXPECT_GT(channels[c], 0.1f) << "channel " << c;
            } else {
                EXPECT_LT(channels[c], 0.01f) << "channel " << c;
            }
        }
    }
}
