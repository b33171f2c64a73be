// Particle collision: the batches owed and paid, the random records, the passes and their views
// in order with a probe (emission in batches, the lists trading places, the draw over the
// surface's depth), our own sparks kept outside the ball and above the slab, a missing
// environment image, and a screenshot lit by the maps.

#include "ops/op_particle_collision/op_particle_collision.h"

#include "asset_files.h"
#include "core/random.h"
#include "effects_harness.h"
#include "log_capture.h"
#include "ops/op_particle_pipeline.h"
#include "particle_test_support.h"
#include "screenshot.h"
#include "shader/shader_program.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace effects_test {
namespace {

TEST(particle_collision, batches_are_paid_one_a_frame_once_more_than_a_batch_is_owed) {
    struct frame_case_t {
        double delta;
        int emit;
        double owed_after;
    };
    struct case_t {
        const char* what;
        double speed;
        int batch;
        int capacity;
        std::vector<std::pair<int, frame_case_t>> frames;  // (how many frames alike, each of them)
    };
    const case_t cases[] = {
        // Exactly one batch owed after 20 frames is not more than a batch: it is paid at frame 21.
        {"a batch every two seconds",
         25000.0,
         50000,
         100000,
         {{20, {0.1, 0, -1.0}}, {1, {0.1, 50000, 2500.0}}, {19, {0.1, 0, 50000.0}}, {1, {0.1, 50000, 2500.0}}}},
        {"a long frame owes five batches",
         25000.0,
         50000,
         100000,
         {{1, {10.0, 50000, 200000.0}}, {3, {0.0, 50000, -1.0}}, {1, {0.0, 0, 50000.0}}}},
        {"no batch size", 25000.0, 0, 100000, {{3, {1.0, 0, 75000.0}}}},
        {"a negative batch size", 25000.0, -5, 100000, {{1, {1.0, 0, 25000.0}}}},
        {"a batch larger than the buffers", 25000.0, 5000, 1000, {{1, {1.0, 1000, 20000.0}}}},
    };
    for (const case_t& c : cases) {
        double owed = 0.0;
        int frame = 0;
        for (const auto& [times, f] : c.frames) {
            for (int i = 0; i < times; ++i) {
                ++frame;
                EXPECT_EQ(take_particle_batch(owed, f.delta, c.speed, c.batch, c.capacity), f.emit)
                    << c.what << ", frame " << frame;
            }
            if (f.owed_after >= 0.0) {
                EXPECT_NEAR(owed, f.owed_after, 1e-6) << c.what << ", frame " << frame;
            }
        }
    }
}

TEST(particle_collision, random_records_are_the_same_every_run_with_one_cycle_through_them_all) {
    const std::vector<collision_random_t> records = make_collision_random_records();
    ASSERT_EQ(records.size(), static_cast<std::size_t>(collision_random_records));
    EXPECT_EQ(std::memcmp(records.data(), make_collision_random_records().data(), records.size() * sizeof(records[0])),
              0);
    // Each record draws u, then the gaussians of deviation 1, 2 and 3, from one generator.
    random_t values;
    for (int i = 0; i < 3; ++i) {
        const collision_random_t& record = records[static_cast<std::size_t>(i)];
        EXPECT_EQ(record.u, values.uniform_range(0.0f, 1.0f)) << i;
        EXPECT_EQ(record.g1, values.gaussian(1.0f)) << i;
        EXPECT_EQ(record.g2, values.gaussian(2.0f)) << i;
        EXPECT_EQ(record.g3, values.gaussian(3.0f)) << i;
    }
    // Following the permutation from record 0 visits every record once before it comes back.
    std::vector<bool> seen(records.size(), false);
    int at = 0;
    int steps = 0;
    do {
        ASSERT_GE(at, 0);
        ASSERT_LT(at, collision_random_records);
        ASSERT_FALSE(seen[static_cast<std::size_t>(at)]) << "record " << at << " again after " << steps;
        seen[static_cast<std::size_t>(at)] = true;
        at = records[static_cast<std::size_t>(at)].perm;
        ++steps;
    } while (at != 0);
    EXPECT_EQ(steps, collision_random_records);
}

// ---- the passes, with the probe --------------------------------------------------------------

// The probe's particle (probe ps.hlsl); the first particle also holds the frame's marks.
struct probe_particle_t {
    uint32_t emitted;
    uint32_t sims;
    uint32_t index_seen;
    uint32_t list_a_seen;
    float4 random;
    int32_t perm;
    uint32_t total;
    uint32_t frames;
    int32_t emit_seen;
    float4 time;
    uint32_t emit_groups;
};
static_assert(sizeof(probe_particle_t) == 68);

// The operator's own metadata file: the probe's in the probe world, our sparks' otherwise.
const std::string particle_meta = "/assets/ops/op_particle_collision/ps.toml";

std::string collision_keys(project_t& project, const std::string& metafile, const std::string& more) {
    std::string keys;
    for (const char* program : {"init", "frame-start", "frame-end", "emit", "sim", "render"}) {
        keys += std::string(program) + " = " + project.program(metafile, program) + "\n";
    }
    return keys + more;
}

// The stored settings "Max Particles", "Batch Size" and "Batch Speed".
std::string collision_settings(int max_particles, int batch_size, float batch_speed) {
    return stored({{"max-particles", op_var_type_int, std::to_string(max_particles)},
                   {"batch-size", op_var_type_int, std::to_string(batch_size)},
                   {"batch-speed", op_var_type_float, fmt::format("{:.1f}", batch_speed)}});
}

// The camera above the slab, looking down at the ball.
void view_the_ball(frame_t& frame) {
    frame.ctx.camera->pos = float3(-4.0f, 3.0f, -6.0f);
    frame.ctx.camera->target = float3(0.0f, 1.0f, 0.0f);
}

op_world_t<op_particle_collision_t> load_collision(const std::string& more) {
    return load_one<op_particle_collision_t>("particle_collision", "sparks", [&](project_t& project) {
        return collision_keys(project, particle_meta, more);
    });
}

TEST_F(effects_probe, collision_emits_in_batches_runs_its_passes_in_order_and_draws_over_the_surface) {
    // 640 particles owed a second at 20 frames a second: 32 a frame, a batch of 64 paid every
    // other frame once more than 64 are owed.
    auto world = load_collision(collision_settings(256, 64, 640.0f));
    ASSERT_NE(world.op, nullptr);
    op_particle_collision_t& op = *world.op;
    EXPECT_EQ(op.particle_count, 256);
    EXPECT_EQ(op.struct_size, static_cast<int>(sizeof(probe_particle_t)));
    // "init" is not listed: its record stays a program without shaders and never runs.
    EXPECT_FALSE(op.init_compiled);
    ASSERT_NE(op.render_texture, nullptr);
    EXPECT_NE(op.render_texture->pixel, nullptr);
    EXPECT_EQ(read_records<uint32_t>(op.counters->buffer.Get()), (std::vector<uint32_t>{0, 256, 0, 0, 0}));
    auto observer = observe(op);

    const std::vector<collision_random_t> random = make_collision_random_records();
    frame_t frame;
    const int64_t start = 1'000'000'000;
    const int64_t step = 50'000'000;
    // Frame 0 takes no time; the owed count grows by 32 a frame from frame 1. The last batch finds
    // the buffers full.
    const int batches[] = {0, 0, 0, 64, 0, 64, 0, 64, 0, 64, 0, 64};
    int total = 0;
    for (int f = 0; f < static_cast<int>(std::size(batches)); ++f) {
        SCOPED_TRACE(::testing::Message() << "frame " << f);
        g_graphics->begin_frame();
        g_shader_manager->update();
        op.begin_frame();
        const float clear[4] = {};
        g_graphics->clear_render_target(*frame.target, clear);
        frame.ctx.prev_engine_time = frame.ctx.engine_time;
        frame.ctx.engine_time = start + step * f;
        frame.ctx.local_time = frame.ctx.engine_time;
        frame.ctx.system_time = frame.ctx.engine_time;
        frame.ctx.delta_time = f == 0 ? 0 : step;
        ID3D11Buffer* list_b = op.list_b->buffer.Get();
        op.execute_triggered(frame.ctx);
        EXPECT_EQ(op.list_a->buffer.Get(), list_b) << "the lists trade places";

        const std::vector<probe_particle_t> particles =
            read_records<probe_particle_t>(op.particle_buffer->buffer.Get());
        const probe_particle_t& first = particles[0];
        total = std::min(total + batches[f], 256);
        EXPECT_EQ(first.frames, static_cast<uint32_t>(f + 1));
        EXPECT_EQ(first.total, static_cast<uint32_t>(total));
        EXPECT_EQ(first.emit_seen, batches[f]);
        // "emit" runs the groups its own arguments ask for (one for a batch of 64), not the
        // simulation's, though its threads past the batch would do nothing.
        EXPECT_EQ(first.emit_groups, batches[f] > 0 ? 1u : 0u);
        EXPECT_TRUE(close_to(first.time, frame.ctx.get_time_vector(), 1e-6f));
        EXPECT_EQ(read_records<uint32_t>(op.args->buffer.Get()),
                  (std::vector<uint32_t>{first.emit_seen > 0 ? 1u : 0u, 1, 1, 4, 1, 1, 4, static_cast<uint32_t>(total),
                                         0, 0}));
        for (int i : {0, 63, 64, 200, 255}) {
            const probe_particle_t& p = particles[static_cast<std::size_t>(i)];
            EXPECT_EQ(p.emitted, i < total ? 1u : 0u) << "particle " << i;
            EXPECT_EQ(p.sims, static_cast<uint32_t>(f + 1)) << "particle " << i;
            EXPECT_EQ(p.index_seen, static_cast<uint32_t>(i)) << "particle " << i;
            // List A is the list that "sim" wrote a frame earlier.
            if (f > 0) {
                EXPECT_EQ(p.list_a_seen, static_cast<uint32_t>(f)) << "particle " << i;
            }
            if (i < total) {
                const collision_random_t& r = random[static_cast<std::size_t>(i)];
                EXPECT_TRUE(close_to(p.random, float4(r.u, r.g1, r.g2, r.g3), 0.0f)) << "particle " << i;
                EXPECT_EQ(p.perm, r.perm) << "particle " << i;
            }
        }
        // One pixel a particle, hidden below the surface's top three rows by its depth.
        EXPECT_EQ(lit_pixels(frame.read()), std::min(total, 3 * frame_width));
        EXPECT_EQ(bound_particle_views(), 0);
        EXPECT_EQ(bound_target(), frame.target->color->rtv_.Get());
    }
    EXPECT_EQ(observer->seen.size(), std::size(batches));
}

TEST_F(effects_probe, collision_without_particle_buffers_draws_the_surface_alone_and_fires) {
    auto world = load_collision(collision_settings(64, 64, 640.0f));
    ASSERT_NE(world.op, nullptr);
    op_particle_collision_t& op = *world.op;
    // A rebuilt emitter that declares no particle record: the completion fails and, with no
    // buffers made before it, the particles are not run.
    op.emit = op.render;
    op.buffers_pending = true;
    op.particle_buffer.reset();
    EXPECT_EQ(op.on_programs_compiled(op.group_id, {}, 64).error(), "Unable to get particle struct size from CsEmit");
    EXPECT_FALSE(op.particles_ready());
    auto observer = observe(op);
    frame_t frame;
    frame.run(*world.graph, "sparks", 2, 1'000'000'000, 50'000'000);
    EXPECT_EQ(observer->seen.size(), 2u);
    EXPECT_TRUE(close_to(frame.read().at(10, 10), float4(0.0f, 0.0f, 0.5f, 1.0f), 1e-3f));
}

TEST_F(effects_probe, collision_surface_without_maps_reads_a_connected_texture_in_its_own_slot) {
    asset_files_t files;
    files.add("/assets/test/collision/green.png", encode_png(1, 1, {0, 255, 0, 255}));
    project_t project;
    project.op("particle_collision", "sparks",
               collision_keys(project, particle_meta, collision_settings(64, 64, 640.0f)));
    project.op("image", "tint", "image-id = \"/assets/test/collision/green.png\"");
    project.link("tint", "Image", "sparks", "Tint", op_chan_type_texture);
    auto graph = load(project);
    ASSERT_TRUE(graph) << graph.error();
    frame_t frame;
    frame.run(**graph, "sparks", 1, 1'000'000'000);
    // "Tint" is read at t1, where the surface declares it, though no texture comes before it.
    EXPECT_TRUE(close_to(frame.read().at(10, 10), float4(0.0f, 1.0f, 0.5f, 1.0f), 1e-3f));
}

// ---- our own sparks --------------------------------------------------------------------------

// The sparks' particle (ps.hlsl).
struct spark_t {
    float3 position;
    float age;
    float3 velocity;
    float life;
    float3 colour;
    uint32_t cursor;
};
static_assert(sizeof(spark_t) == 48);

TEST_F(effects, collision_sparks_stay_outside_the_ball_and_above_the_slab) {
    log_capture_t log;
    auto world =
        load_collision("hdr = \"/assets/images/environments/missing.hdr\"\n" + collision_settings(2000, 30, 4000.0f));
    auto op = world.op;
    ASSERT_NE(op, nullptr);
    // The image is missing: said once, and the surface is drawn without the maps.
    EXPECT_FALSE(op->maps.complete());
    EXPECT_EQ(
        std::count_if(log.lines().begin(), log.lines().end(),
                      [](const captured_line_t& line) {
                          return line.level_name == "WRN" &&
                                 line.message.starts_with("Particle collision sparks draws without lighting maps");
                      }),
        1);
    EXPECT_TRUE(op->init_compiled);
    auto observer = observe(*op);

    frame_t frame;
    view_the_ball(frame);
    frame.run(*world.graph, "sparks", 60, 1'000'000'000, 50'000'000);
    EXPECT_EQ(observer->seen.size(), 60u);

    const std::vector<spark_t> sparks = read_records<spark_t>(op->particle_buffer->buffer.Get());
    const float3 centre(0.0f, 1.0f, 0.0f);
    int alive = 0, on_ball = 0, on_slab = 0, never = 0;
    for (const spark_t& s : sparks) {
        if (s.age < 0.0f) {
            ++never;
            continue;
        }
        if (s.age >= s.life) continue;
        ++alive;
        const float3 d = s.position - centre;
        const float distance = std::sqrt(dot(d, d));
        EXPECT_GE(distance, 1.0f - 1e-3f)
            << "inside the ball at " << s.position.x << ", " << s.position.y << ", " << s.position.z;
        const bool over_slab = std::fabs(s.position.x) <= 4.0f && std::fabs(s.position.z) <= 4.0f;
        if (over_slab) {
            EXPECT_GE(s.position.y, -1e-4f) << "under the slab";
        }
        on_ball += distance < 1.0f + 2e-3f ? 1 : 0;
        on_slab += over_slab && s.position.y < 2e-3f ? 1 : 0;
    }
    // One batch of 30 a frame from the second frame on (more is owed), none faded yet.
    EXPECT_EQ(alive, 59 * 30);
    EXPECT_GT(on_ball, 0) << "no spark landed on the ball";
    EXPECT_GT(on_slab, 0) << "no spark landed on the slab";
    // "init" marked the places that no batch has reached yet.
    EXPECT_GT(never, 0);
    EXPECT_EQ(alive + never +
                  static_cast<int>(std::count_if(sparks.begin(), sparks.end(),
                                                 [](const spark_t& s) { return s.age >= 0.0f && s.age >= s.life; })),
              2000);
}

TEST_F(effects, collision_screenshot_of_sparks_on_a_golden_ball_lit_by_the_dusk_sky) {
    // A radial blur over the test card first: what it leaves bound must not show in the picture.
    {
        project_t blur;
        blur.op("radial_blur", "blur", "prg = " + blur.program("/assets/ops/op_radial_blur/shader.toml", "volumetric"));
        frame_t before(shot_width, shot_height);
        before.input = test_card();
        shoot(blur, "blur", before);
    }
    shot_resolution_t resolution;
    auto world =
        load_collision("hdr = \"/assets/images/environments/dusk.hdr\"\n" + collision_settings(20000, 500, 8000.0f));
    ASSERT_NE(world.op, nullptr);
    EXPECT_TRUE(world.op->maps.complete());
    frame_t frame(shot_width, shot_height);
    view_the_ball(frame);
    frame.run(*world.graph, "sparks", 40, 1'000'000'000, 50'000'000);
    EXPECT_TRUE(matches_reference(frame.read(), "particle_collision"));
}

}  // namespace
}  // namespace effects_test
