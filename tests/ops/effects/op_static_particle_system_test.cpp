// The static particle system: buffers made and grown by the frames, "init" only when needed, the
// GPU sort of the first particles in the order std::sort gives, additive or alpha-blended draws
// tested against the frame's depth (and reading it), and the faults built soundly.

#include "ops/op_static_particle_system/op_static_particle_system.h"

#include "effects_harness.h"
#include "log_capture.h"
#include "particle_test_support.h"
#include "shader/shader_program.h"

#include <algorithm>

namespace effects_test {
namespace {

const std::string probe_meta = "/assets/ops/op_effects_test/static_probe.toml";

// The probe's particle record (static_probe.hlsli).
struct probe_particle_t {
    uint32_t index;
    uint32_t inits;
    uint32_t sims;
    int32_t count;
    float random_x;
    int32_t init_count;
    uint32_t spare[2];
    uint32_t list_counts[4];
};

// The probe's sort key of particle i (static_probe.hlsl).
uint32_t probe_key(uint32_t i) {
    const uint32_t n = i * 2654435761u;
    return n ^ (n >> 13);
}

// Adds the "sim" and "render" program records of `metafile`, then the stored particle-count and
// sort-particles settings that post_init reads.
std::string static_keys(project_t& project, int count, bool sorted, const std::string& metafile = probe_meta) {
    return "particle-system-id = \"" + metafile + "\"\nprg-sim = " + project.program(metafile, "sim") +
           "\nprg-render = " + project.program(metafile, "render") + "\n" +
           stored({{"particle-count", op_var_type_int, std::to_string(count)},
                   {"sort-particles", op_var_type_bool, sorted ? "true" : "false"}});
}

op_world_t<op_static_particle_system_t> load_static(int count, bool sorted = false,
                                                    const std::string& metafile = probe_meta) {
    return load_one<op_static_particle_system_t>("static_particle_system", "motes", [&](project_t& project) {
        return static_keys(project, count, sorted, metafile);
    });
}

std::vector<probe_particle_t> particles_of(const op_static_particle_system_t& op) {
    return read_records<probe_particle_t>(op.particle_buffer->buffer.Get());
}

// Eight bytes per pair, which matches the sort buffer's stride of 8. The ordering is by key, then
// by index, and std::sort uses it for the expected list.
struct key_pair_t {
    uint32_t key;
    uint32_t index;
    bool operator<(const key_pair_t& other) const { return key != other.key ? key < other.key : index < other.index; }
    bool operator==(const key_pair_t&) const = default;
};

TEST_F(effects, static_system_makes_its_buffers_at_the_first_frame_and_draws_the_counted_particles) {
    auto world = load_static(100);
    ASSERT_NE(world.op, nullptr);
    auto& op = *world.op;
    // Nothing is allocated before the first frame: capacity is 0 and there is no buffer.
    EXPECT_EQ(op.capacity_limit, static_particle_limit);
    EXPECT_EQ(op.capacity, 0);
    EXPECT_EQ(op.particle_buffer, nullptr);
    auto observer = observe(op);

    const float4 input(0.25f, 0.5f, 0.0f, 1.0f);
    frame_t frame;
    frame.input = image_t(frame_width, frame_height, input);
    log_capture_t log;
    frame.run(*world.graph, "motes");
    EXPECT_EQ(observer->seen.size(), 1u);
    EXPECT_TRUE(std::any_of(log.lines().begin(), log.lines().end(), [](const captured_line_t& line) {
        // The buffers grow to 1.5 times the count, so 100 particles give 150. The sort buffer is
        // sized to that same capacity.
        return line.level_name == "DBG" && line.message == "Resizing particle buffer to: 150";
    }));
    EXPECT_EQ(op.capacity, 150);
    EXPECT_EQ(op.sort_buffer->count, 150);
    EXPECT_EQ(op.sort_buffer->stride, 8);
    auto particles = particles_of(op);
    // Each particle has run "init" once, which saw the count of 100, and then one simulation step.
    EXPECT_EQ(particles[42].inits, 1u);
    EXPECT_EQ(particles[42].init_count, 100);
    EXPECT_GT(particles[42].random_x, 0.0f) << "the random buffer is bound at u5 for init";
    EXPECT_EQ(particles[42].sims, 1u);
    // The arguments buffer is read as eight words, and the second word equals the particle count
    // of 100.
    EXPECT_EQ(read_records<uint32_t>(op.args->buffer.Get()), (std::vector<uint32_t>{6, 100, 0, 0, 0, 0, 0, 0}));

    // Additive, over the frame; blue is the frame's depth read at t0 (cleared to 1).
    const image_t image = frame.read();
    EXPECT_EQ(lit_pixels(image), 100);
    // Taking away the input (0.25, 0.5, 0, 1) leaves (1, 7, 1, 0.5) added by the particle drawn at
    // column 7. Its blue of 1 is the cleared depth it read.
    EXPECT_TRUE(close_to(image.at(7, 0), float4(1.25f, 7.5f, 1.0f, 1.5f), 1e-3f));
    EXPECT_TRUE(close_to(image.at(40, 1), input, 1e-3f));
    // After the draw no particle view remains bound, and the frame's own colour target is bound
    // again.
    EXPECT_EQ(bound_particle_views(), 0);
    EXPECT_EQ(bound_target(), frame.target->color->rtv_.Get());

    // The next frame neither grows the buffers nor starts the particles again.
    frame.run(*world.graph, "motes");
    particles = particles_of(op);
    EXPECT_EQ(particles[42].inits, 1u);
    EXPECT_EQ(particles[42].sims, 2u);
}

TEST_F(effects, static_system_grows_its_buffers_only_past_their_capacity_and_starts_again_then) {
    auto world = load_static(100);
    ASSERT_NE(world.op, nullptr);
    auto& op = *world.op;
    frame_t frame;
    frame.run(*world.graph, "motes");
    // Going to 120 fits in the capacity of 150, so nothing restarts. Going to 200 exceeds it, so
    // the buffers grow to 300 and the particles restart. Dropping to 20 keeps the capacity at 300,
    // and a rebuilt program group restarts without growing.
    const restart_step_t steps[] = {
        {"120 particles", [&] { op.particle_count->value = 120; }, false, 150},
        {"200 particles", [&] { op.particle_count->value = 200; }, true, 300},
        {"fewer particles", [&] { op.particle_count->value = 20; }, false, 300},
        {"a rebuilt program group", [&] { ASSERT_TRUE(op.on_programs_compiled(op.group_id, {})); }, true, 300},
    };
    // A restart runs "init" with the count of its frame, also over buffers just grown; other
    // frames leave what the last "init" wrote.
    int init_count = 100;
    check_restarts(
        *world.graph, "motes", frame, steps, [&] { return particles_of(op)[5].sims; }, [&] { return op.capacity; },
        [&](const restart_step_t& step) {
            if (step.restarts) init_count = op.particle_count->value;
            EXPECT_EQ(particles_of(op)[5].init_count, init_count) << step.what;
        });
}

TEST_F(effects, static_system_sorts_its_first_particles_as_std_sort_does_and_blends_them) {
    struct case_t {
        const char* what;
        // Sorting stored with the project lowers the capacity limit at load. Switching it on
        // afterwards keeps the larger limit.
        bool stored;  // as the project saved it, before post_init
        int limit;
    };
    const case_t cases[] = {
        {"sorting stored", true, static_particle_sorted_limit},
        {"sorting turned on later", false, static_particle_limit},
    };
    for (const case_t& c : cases) {
        auto world = load_static(300, c.stored);
        ASSERT_NE(world.op, nullptr);
        auto& op = *world.op;
        EXPECT_EQ(op.capacity_limit, c.limit) << c.what;
        op.sort_particles->value = true;
        const float4 input(0.25f, 0.5f, 0.0f, 1.0f);
        frame_t frame;
        frame.input = image_t(frame_width, frame_height, input);
        frame.run(*world.graph, "motes");

        const auto pairs = read_records<key_pair_t>(op.sort_buffer->buffer.Get());
        // There are 450 pairs because 300 particles give a capacity of 450. Only the first 300 are
        // compared with the expected order.
        ASSERT_EQ(pairs.size(), 450u) << c.what;
        std::vector<key_pair_t> expected;
        for (uint32_t i = 0; i < 300; ++i) expected.push_back({probe_key(i), i});
        std::sort(expected.begin(), expected.end());
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), pairs.begin())) << c.what;
        // The draw follows the sorted order, alpha-blended at the probe's half alpha (the alphas
        // add up).
        const key_pair_t& fifth = expected[5];
        // Half-alpha blending over the input gives red 0.5 + 0.5 × 0.25 = 0.625 at column 5, which
        // shows the sixth pair in sorted order. Green carries that pair's particle index, and the
        // tolerance is 0.1.
        EXPECT_TRUE(close_to(frame.read().at(5, 0),
                             float4(0.5f + 0.5f * input.x, 0.5f * static_cast<float>(fifth.index) + 0.5f * input.y,
                                    0.5f, 0.5f + input.w),
                             0.1f))
            << c.what;
    }
}

// Our spiral's particle record (op_static_particle_system/particle.hlsli).
struct mote_t {
    float3 position;
    float radius;
    float height;
    float angle;
    float speed;
    float size;
    float3 colour;
    float twinkle;
    uint32_t list_counts[4];
};
// Twelve floats and four words come to 64 bytes, and the assert keeps this read-back layout the
// size of the GPU record.
static_assert(sizeof(mote_t) == 64);

TEST_F(effects, static_system_our_spiral_draws_its_motes_farthest_first) {
    auto world = load_static(2000, true, "/assets/ops/op_static_particle_system/shader.toml");
    ASSERT_NE(world.op, nullptr);
    frame_t frame;
    frame.ctx.camera->pos = float3(0.0f, 4.0f, -8.0f);
    const camera_context_t& camera = *frame.ctx.camera;
    frame.run(*world.graph, "motes", 1, 1'000'000'000);
    auto pairs = read_records<key_pair_t>(world.op->sort_buffer->buffer.Get());
    // Drops the capacity tail, keeping only the 2000 live pairs.
    pairs.resize(2000);
    EXPECT_TRUE(std::is_sorted(pairs.begin(), pairs.end()));
    // Every particle once, in the order of their keys (the farthest has the smallest).
    std::vector<uint32_t> indexes;
    for (const key_pair_t& pair : pairs) indexes.push_back(pair.index);
    std::sort(indexes.begin(), indexes.end());
    EXPECT_EQ(std::adjacent_find(indexes.begin(), indexes.end()), indexes.end());
    // There are 2000 distinct unsigned values whose largest is 1999, so they must be exactly 0 to
    // 1999.
    EXPECT_EQ(indexes.back(), 1999u);
    // The draw order goes from the farthest mote to the nearest along the view.
    const auto motes = read_records<mote_t>(world.op->particle_buffer->buffer.Get());
    const float3 forward = normalize(camera.target - camera.pos);
    const auto depth_of = [&](const key_pair_t& pair) { return dot(motes[pair.index].position - camera.pos, forward); };
    int closer_first = 0;
    for (std::size_t k = 1; k < pairs.size(); ++k) {
        // Counts each step in draw order where a later mote lies nearer the far end by more than
        // 1e-4 along the view.
        closer_first += depth_of(pairs[k]) > depth_of(pairs[k - 1]) + 1e-4f ? 1 : 0;
    }
    EXPECT_EQ(closer_first, 0);
    EXPECT_GT(depth_of(pairs.front()), depth_of(pairs.back()) + 1.0f);
    const image_t image = frame.read();
    int lit = 0;
    for (const float4& pixel : image.pixels) lit += pixel.x > 0.02f ? 1 : 0;
    EXPECT_GT(lit, 100);
}

TEST_F(effects, static_system_with_sorting_stored_keeps_to_the_smaller_limit) {
    auto world = load_static(300000, true);
    ASSERT_NE(world.op, nullptr);
    auto& op = *world.op;
    // A stored count of 300000 is clamped at load to the sorted limit.
    EXPECT_EQ(op.particle_count->value, static_particle_sorted_limit);
    auto grown = op.resize_particle_buffers(op.particle_count->value);
    ASSERT_TRUE(grown.has_value()) << grown.error();
    // Growing directly to the limit gives exactly the limit, not 1.5 times it, so the limit caps
    // growth.
    EXPECT_EQ(op.capacity, static_particle_sorted_limit);
    EXPECT_EQ(op.particle_buffer->count, static_particle_sorted_limit);
}

TEST_F(effects, static_system_particles_are_hidden_behind_what_the_frame_depth_holds) {
    project_t project;
    project.op("shader", "wall", "metafile = \"/assets/ops/op_effects_test/shader_op.toml\"\ndisplayname = \"value\"\n")
        .op("static_particle_system", "motes", static_keys(project, 50, false))
        .chain("wall", "motes");
    auto graph = load(project);
    ASSERT_TRUE(graph) << graph.error();
    frame_t frame;
    frame.run(**graph, "wall");
    // The wall wrote depth 0 everywhere: no particle passes the depth test.
    const image_t image = frame.read();
    // This is the wall program's default colour, which only the wall drew.
    EXPECT_TRUE(close_to(image.at(3, 0), float4(0.25f, 0.5f, 0.75f, 1.0f), 1e-3f));
    EXPECT_EQ(lit_pixels(image), 0);
}

TEST_F(effects, static_system_without_a_particle_system_only_fires_its_trigger) {
    project_t project;
    project.op("static_particle_system", "motes");
    auto graph = load(project);
    ASSERT_TRUE(graph) << graph.error();
    auto op = (*graph)->get<op_static_particle_system_t>("motes");
    ASSERT_NE(op, nullptr);
    // Without a particle system there is no simulation program. Frames then only fire the trigger
    // and leave the frame's colour untouched.
    EXPECT_EQ(op->sim, nullptr);
    auto observer = observe(*op);
    frame_t frame;
    frame.input = image_t(frame_width, frame_height, float4(0.25f, 0.5f, 0.75f, 1.0f));
    frame.run(**graph, "motes", 2);
    EXPECT_EQ(observer->seen.size(), 2u);
    EXPECT_EQ(op->particle_buffer, nullptr);
    EXPECT_TRUE(close_to(frame.read().at(9, 9), float4(0.25f, 0.5f, 0.75f, 1.0f), 1e-3f));
}

TEST_F(effects, static_system_whose_simulation_has_no_particle_buffer_fails_the_load) {
    project_t project;
    project.op("static_particle_system", "motes",
               static_keys(project, 10, false, "/assets/ops/op_effects_test/static_probe_unsized.toml"));
    auto graph = load(project);
    ASSERT_FALSE(graph);
    // The unsized probe's simulation declares no particle buffer, so the load fails with that
    // error text.
    EXPECT_EQ(graph.error(), particle_struct_size_error);
}

}  // namespace
}  // namespace effects_test
