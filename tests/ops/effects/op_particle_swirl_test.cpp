// The particle pipeline's rules and the particle swirl: capacity, struct size from reflection,
// dispatch counts, the pre-tick, the spectrum, the bins drawn with GPU-written arguments and
// merged, our own particles binned by their distance from the focus, resets, spawn records, and
// the faults built soundly (a program without particles, a failed buffer build, a mesh without a
// triangle).

#include "ops/op_particle_swirl/op_particle_swirl.h"

#include "effects_harness.h"
#include "log_capture.h"
#include "ops/op_credits/op_credits.h"
#include "ops/op_particle_fft/op_particle_fft.h"
#include "ops/op_particle_pipeline.h"
#include "particle_test_support.h"
#include "screenshot.h"
#include "shader/shader_program.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace effects_test {
namespace {

// ---- rules on the CPU ------------------------------------------------------------------------

TEST(particle_pipeline, capacity_grows_by_half_over_the_larger_of_capacity_and_request_up_to_the_limit) {
    // Each case gives the capacity held, the count requested, the limit and the capacity expected.
    // The expected value is the larger of the first two times 1.5, truncated and capped at the
    // limit: 750000 held with 800000 requested gives 1200000.
    struct case_t {
        int capacity, request, limit, expected;
    };
    // A rebuild grows even when the request already fits (750000 to 1125000). A request of 3 gives
    // 4 because 4.5 truncates. The last case expects a product of three thousand million,
    // 2000000000 × 1.5, to end at the limit.
    const case_t cases[] = {
        {0, 500000, 4000000, 750000},        // the first build
        {750000, 500000, 4000000, 1125000},  // a rebuild with the request unchanged still grows
        {750000, 800000, 4000000, 1200000},
        {0, 3000000, 4000000, 4000000},  // capped
        {3000000, 3500000, 4000000, 4000000},
        {0, 1, 4000000, 1},  // 1.5 truncated
        {0, 3, 4000000, 4},
        {0, 100000, 1048576, 150000},  // the static system's limits
        {150000, 200000, 1048576, 300000},
        {0, 262144, 262144, 262144},
        {0, 2000000000, 4000000, 4000000},  // a product past the int range
    };
    for (const case_t& c : cases) {
        EXPECT_EQ(grow_particle_capacity(c.capacity, c.request, c.limit), c.expected)
            << c.capacity << " for " << c.request << " up to " << c.limit;
    }
}

TEST(particle_pipeline, passes_run_one_thread_per_particle_in_groups_of_64) {
    // Each expected count is the particle count divided by 64 and rounded up. So 65 needs two
    // groups and 500000 needs 7813 (from 7812.5), while zero and negative counts dispatch nothing.
    const std::pair<int, uint32_t> cases[] = {{0, 0},  {-5, 0},        {1, 1},          {64, 1},
                                              {65, 2}, {500000, 7813}, {4000000, 62500}};
    for (const auto& [count, groups] : cases) EXPECT_EQ(particle_groups(count), groups) << count;
}

TEST(particle_pipeline, the_pretick_counts_its_steps_in_single_precision) {
    // These counts follow the float arithmetic of pretick_steps, not exact decimals. 0.03 s takes
    // two steps of 0.02 s, and 5 s takes 251, one more than 5 / 0.02, while 10 s takes exactly
    // 500.
    const std::pair<float, int> cases[] = {{0.0f, 0}, {0.02f, 1}, {0.03f, 2}, {5.0f, 251}, {10.0f, 500}};
    for (const auto& [duration, steps] : cases) EXPECT_EQ(pretick_steps(duration), steps) << duration;
}

// Builds one triangle in the y = 0 plane with corners (0,0,0), (2,0,0) and (0,0,4), each vertex
// with a normal along a different axis. The indices repeat 0, 1, 2, so fewer than three indices
// leave no whole triangle.
meshlib2::mesh_t triangle_mesh(int index_count) {
    meshlib2::mesh_t mesh;
    mesh.positions = {{0.0f, 0.0f, 0.0f}, {2.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 4.0f}};
    mesh.normals = {{0.0f, 1.0f, 0.0f}, {1.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f}};
    for (int i = 0; i < 3; ++i) mesh.vertices.push_back({i, i, -1, -1});
    for (int i = 0; i < index_count; ++i) mesh.indices.push_back(static_cast<uint32_t>(i % 3));
    return mesh;
}

TEST(particle_swirl, spawn_records_lie_on_their_triangle_and_are_the_same_on_every_build) {
    const meshlib2::mesh_t mesh = triangle_mesh(3);
    const std::vector<spawn_record_t> records = build_spawn_records(mesh, 200);
    ASSERT_EQ(records.size(), 200u);
    // The expected face normal is the normalized sum of the three vertex normals, (1,1,1), not the
    // triangle's geometric normal along y. So spawn records take their normal from the vertex
    // normals.
    const float3 face = normalize(float3(1.0f, 1.0f, 1.0f));
    for (const spawn_record_t& r : records) {
        // The corner is one of the three; the edge point lies between it and the next corner; the
        // surface point within the parallelogram of the two edges from it (y stays 0).
        const bool is_corner =
            std::any_of(mesh.positions.begin(), mesh.positions.end(), [&](const float3& p) { return p == r.corner; });
        EXPECT_TRUE(is_corner);
        EXPECT_EQ(r.surface_point.y, 0.0f);
        // The lower bound -2 is reached from corner (2,0,0) stepping back along both of its edges.
        // y stays 0 because every corner lies in that plane.
        EXPECT_GE(r.surface_point.x, -2.0f);
        EXPECT_LE(r.surface_point.x, 4.0f);
        EXPECT_NEAR(length(r.face_normal - face), 0.0f, 1e-5f);
    }
    // A fresh generator for every build: a longer build starts with the records of a shorter one.
    const std::vector<spawn_record_t> longer = build_spawn_records(mesh, 300);
    // Compares the first 200 records of a 300-record build byte for byte, so the records must not
    // depend on the total count requested.
    EXPECT_EQ(std::memcmp(longer.data(), records.data(), records.size() * sizeof(spawn_record_t)), 0);
}

TEST(particle_swirl, a_mesh_without_a_whole_triangle_gives_no_spawn_records) {
    // Index counts 0, 1 and 2 hold no complete triangle, so has_triangle is false and the builder
    // returns no records for any of them.
    for (int index_count : {0, 1, 2}) {
        const meshlib2::mesh_t mesh = triangle_mesh(index_count);
        EXPECT_FALSE(has_triangle(mesh)) << index_count;
        EXPECT_TRUE(build_spawn_records(mesh, 10).empty()) << index_count;
    }
}

// ---- the operator under Wine -----------------------------------------------------------------

const std::string probe_meta = "/assets/ops/op_effects_test/swirl_probe.toml";

// The probe's particle record (swirl_probe.hlsl).
struct probe_particle_t {
    // Mirrors the probe shader's record field by field, 64 bytes in all. The operator takes its
    // struct size from shader reflection and a test compares that with sizeof, so a field changed
    // here must change there in the same order.
    uint32_t index;
    // presims counts pretick steps and sims counts frame simulation steps. index is written by the
    // init pass.
    uint32_t presims;
    uint32_t sims;
    uint32_t bin;
    float spawn_x;
    float random_x;
    int32_t vertices;
    float grid_x;
    float spectrum;
    float pretick_time;
    uint32_t spare[2];
    // The four bin counters as the particle saw them; after copy-counters they read zero again.
    uint32_t list_counts[4];
};

struct swirl_settings_t {
    // A count of 100 gives a capacity of 150 on the first build (100 × 1.5), which the tests below
    // expect.
    int count = 100;
    int bins = 2;
    float pretick = 0.0f;
    float grid_x = 100.0f;
};

std::string swirl_keys(project_t& project, const swirl_settings_t& s, const std::string& metafile = probe_meta,
                       const std::string& more = {}) {
    // Joins the particle-system records for the metafile with the operator's stored settings.
    // Pretick is written with three decimals and grid X with one; `more` is appended as raw text,
    // such as a mesh-id line.
    return particle_records(project, metafile) +
           stored({{"particle-counter", op_var_type_int, std::to_string(s.count)},
                   {"num-bins", op_var_type_int, std::to_string(s.bins)},
                   {"pretick-duration", op_var_type_float, fmt::format("{:.3f}", s.pretick)},
                   {"grid-size-x", op_var_type_float, fmt::format("{:.1f}", s.grid_x)}}) +
           more;
}

op_world_t<op_particle_swirl_t> load_swirl(const swirl_settings_t& settings, const std::string& more = {}) {
    return load_one<op_particle_swirl_t>(
        "particle_swirl", "swirl", [&](project_t& project) { return swirl_keys(project, settings, probe_meta, more); });
}

std::vector<probe_particle_t> particles_of(const op_particle_swirl_t& op) {
    // Reads back the whole particle buffer, one record per unit of capacity, so slots past the
    // requested count are included.
    return read_records<probe_particle_t>(op.particles.lists.particles->buffer.Get());
}

TEST_F(effects, swirl_pretick_runs_its_steps_before_the_first_frame_over_the_requested_particles_only) {
    const std::pair<float, uint32_t> cases[] = {{0.0f, 0}, {5.0f, 251}, {10.0f, 500}};
    for (const auto& [duration, steps] : cases) {
        swirl_settings_t settings;
        settings.pretick = duration;
        auto world = load_swirl(settings);
        ASSERT_NE(world.op, nullptr);
        EXPECT_EQ(world.op->particles.capacity, 150);
        EXPECT_EQ(world.op->particles.struct_size, static_cast<int>(sizeof(probe_particle_t)));
        const auto particles = particles_of(*world.op);
        ASSERT_EQ(particles.size(), 150u);
        for (int i = 0; i < 150; ++i) {
            // Only the 100 requested particles take pretick steps; the 50 spare slots stay zero.
            EXPECT_EQ(particles[i].presims, i < 100 ? steps : 0u) << duration << " s, particle " << i;
        }
        if (steps > 0) {
            // The probe keeps the time of the last pretick step. Steps start at 0 and advance by
            // 0.02 s, so 251 steps end at 5.0 s and 500 steps at 9.98 s.
            EXPECT_NEAR(particles[0].pretick_time, 0.02f * static_cast<float>(steps - 1), 1e-3f) << duration;
        }
    }
}

TEST_F(effects, swirl_frame_simulates_counts_and_draws_each_bin_with_the_counted_particles) {
    swirl_settings_t settings;
    settings.bins = 3;
    settings.count = 100;
    auto world = load_swirl(settings);
    ASSERT_NE(world.op, nullptr);
    auto observer = observe(*world.op);
    test_spectrum_t spectrum({{0, 0.75f}});

    frame_t frame;
    frame.input = image_t(frame_width, frame_height, float4(0.25f, 0.5f, 0.75f, 1.0f));
    frame.run(*world.graph, "swirl");
    // The trigger fires once for the one frame run.
    EXPECT_EQ(observer->seen.size(), 1u);

    const auto particles = particles_of(*world.op);
    // Init ran over the threads of two groups (128), the simulation once over the 100 particles.
    for (int i = 0; i < 150; ++i) {
        // Two groups is particle_groups(100), the requested count; the capacity of 150 would need
        // three. Slots 128 to 149 keep index 0.
        EXPECT_EQ(particles[i].index, i < 128 ? static_cast<uint32_t>(i) : 0u) << i;
        EXPECT_EQ(particles[i].sims, i < 100 ? 1u : 0u) << i;
        EXPECT_EQ(particles[i].spectrum, i < 100 ? 0.75f : 0.0f) << "the spectrum is t0 of the simulation, " << i;
    }
    EXPECT_EQ(particles[7].grid_x, 100.0f);
    EXPECT_GT(particles[3].random_x, 0.0f) << "the random buffer is bound at u8";
    EXPECT_EQ(particles[3].vertices, 0) << "no mesh";

    // Bins 0, 1, 2 hold 33, 33 and 34 particles; the arguments say so, the fourth draws none.
    const uint32_t expected_counts[4] = {33, 33, 34, 0};
    const auto args = read_records<uint32_t>(world.op->particles.args->buffer.Get());
    // Four draw records of eight words, one per bin slot, whether or not the bin is in use.
    ASSERT_EQ(args.size(), 32u);
    for (int bin = 0; bin < 4; ++bin) {
        const uint32_t* record = &args[static_cast<std::size_t>(bin) * 8];
        // Each record draws six vertices per instance, with the bin's particle count as its
        // instance count; the words after must stay zero.
        EXPECT_EQ(record[0], 6u) << bin;
        EXPECT_EQ(record[1], expected_counts[bin]) << bin;
        EXPECT_EQ(record[2] + record[3] + record[4], 0u) << bin;
    }
    const auto counters = read_records<uint32_t>(world.op->particles.counters->buffer.Get());
    EXPECT_EQ(counters, (std::vector<uint32_t>{33, 33, 34, 0}));
    EXPECT_EQ(std::vector<uint32_t>(particles[0].list_counts, particles[0].list_counts + 4),
              (std::vector<uint32_t>{0, 0, 0, 0}))
        << "copy-counters starts the counts again";

    // Each bin target shows exactly its counted particles (the probe puts instance k on pixel k).
    for (int bin = 0; bin < 3; ++bin) {
        const image_t image = read_target(*world.op->particles.bin_targets[bin]);
        // Each bin target is half the width of the one before, so bin 2 is a quarter of the frame
        // width.
        EXPECT_EQ(image.width, frame_width >> bin);
        EXPECT_EQ(lit_pixels(image), static_cast<int>(expected_counts[bin])) << bin;
        // Every particle drawn into bin b is one that the simulation listed there (2 - i mod 3 = b).
        for (int k = 0; k < static_cast<int>(expected_counts[bin]); ++k) {
            // Instance k lands on pixel k in row-major order and writes its particle index into
            // green.
            const float index = image.at(k % image.width, k / image.width).y;
            EXPECT_EQ(2 - static_cast<int>(index) % 3, bin) << bin << ", instance " << k;
        }
    }
    // After the frame no particle views remain bound, and the frame's own render target is bound
    // again for whatever draws next.
    EXPECT_EQ(bound_particle_views(), 0);
    EXPECT_EQ(bound_target(), frame.target->color->rtv_.Get());
}

TEST_F(effects, swirl_merges_only_its_bins_into_the_frame_and_replaces_what_the_frame_held) {
    for (int bins : {1, 4}) {
        swirl_settings_t settings;
        settings.bins = bins;
        settings.count = 40;
        auto world = load_swirl(settings);
        ASSERT_NE(world.op, nullptr);
        // Stale pictures in the bins a frame does not draw must not reach the frame.
        const float stale[4] = {9.0f, 9.0f, 9.0f, 1.0f};
        // Every bin target is filled with 9, including those beyond the bins in use, so any leak
        // into the frame would show.
        for (const auto& target : world.op->particles.bin_targets) g_graphics->clear_render_target(*target, stale);

        frame_t frame;
        frame.input = image_t(frame_width, frame_height, float4(0.25f, 0.5f, 0.75f, 1.0f));
        frame.run(*world.graph, "swirl");
        const image_t image = frame.read();
        if (bins == 1) {
            // With one bin, 40 particles light pixels 0 to 39 of the top row; pixel 39 holds red 1
            // and index 39 in green.
            EXPECT_EQ(lit_pixels(image), 40);
            EXPECT_TRUE(close_to(image.at(39, 0), float4(1.0f, 39.0f, 0.0f, 1.0f), 1e-3f));
            // Pixel 40 and pixel (5, 20) read zero, not the input colour. So the merge replaces
            // the frame rather than blending over it, and the stale bins add nothing.
            EXPECT_TRUE(close_to(image.at(40, 0), float4(0.0f, 0.0f, 0.0f, 0.0f), 1e-3f));
            EXPECT_TRUE(close_to(image.at(5, 20), float4(0.0f, 0.0f, 0.0f, 0.0f), 1e-3f));
        } else {
            // Every bin drew its ten particles; the merged frame is lit at the top left only.
            for (int bin = 0; bin < 4; ++bin) {
                // 40 particles over four bins put ten in each.
                EXPECT_EQ(lit_pixels(read_target(*world.op->particles.bin_targets[bin])), 10) << bin;
            }
            EXPECT_TRUE(close_to(image.at(frame_width - 1, frame_height - 1), float4(0.0f, 0.0f, 0.0f, 0.0f), 1e-3f));
            // Red above 1 at the origin shows the merge adds the bins together where their
            // pictures overlap.
            EXPECT_GT(image.at(0, 0).x, 1.0f) << "bins overlap at the top left";
        }
    }
}

TEST_F(effects, swirl_starts_over_when_its_count_or_grid_changes_and_grows_its_buffers_each_time) {
    swirl_settings_t settings;
    // A pretick of 0.1 s lets a step that changes the pretick without restarting be seen keeping
    // the old step count.
    settings.pretick = 0.1f;
    auto world = load_swirl(settings);
    ASSERT_NE(world.op, nullptr);
    auto& op = *world.op;
    frame_t frame;
    frame.run(*world.graph, "swirl", 2);
    // Two frames simulate each particle twice.
    EXPECT_EQ(particles_of(op)[5].sims, 2u);
    EXPECT_EQ(op.particles.capacity, 150);

    // Each step gives the change, whether it restarts the particles and the capacity expected.
    // Bins or pretick alone keep 150, but every restart grows it by half, even when the count
    // drops: 150, 225, 337 (337.5 truncated), 505, 757.
    const restart_step_t steps[] = {
        {"Num Bins alone", [&] { op.num_bins->value = 3; }, false, 150},
        {"Pretick Duration alone", [&] { op.pretick_duration->value = 0.2f; }, false, 150},
        {"Grid Size X", [&] { op.grid_size_x->value = 101.0f; }, true, 225},
        {"Grid Size Z", [&] { op.grid_size_z->value = 7.0f; }, true, 337},
        {"a lower Particle Counter", [&] { op.particle_counter->value = 50; }, true, 505},
        {"a rebuilt program group", [&] { ASSERT_TRUE(op.on_programs_compiled(op.group_id, {})); }, true, 757},
    };
    check_restarts(
        *world.graph, "swirl", frame, steps, [&] { return particles_of(op)[5].sims; },
        [&] { return op.particles.capacity; },
        [&](const restart_step_t& step) {
            const auto particles = particles_of(op);
            // After a restart the pretick runs with the current duration; without one the
            // particles keep the steps taken for the original 0.1 s.
            const int presims = pretick_steps(step.restarts ? op.pretick_duration->value : 0.1f);
            EXPECT_EQ(particles[5].presims, static_cast<uint32_t>(presims)) << step.what;
            EXPECT_EQ(particles[5].grid_x, op.grid_size_x->value) << step.what;
            // dirty must be false once each step's frame has run.
            EXPECT_FALSE(op.particles.dirty) << step.what;
        });
}

TEST_F(effects, swirl_particles_spawn_on_the_picked_mesh) {
    // `more` picks the quad mesh from a scene file; the default settings ask for 100 particles.
    auto world = load_swirl({}, "mesh-id = {scene-path = \"/assets/scenes/quad.obj\", curr-mesh = \"quad\"}\n");
    ASSERT_NE(world.op, nullptr);
    ASSERT_NE(world.op->mesh_picker->mesh, nullptr);
    EXPECT_EQ(world.op->num_vertices(), 6);
    ASSERT_NE(world.op->spawn_points, nullptr);
    const auto records = read_records<spawn_record_t>(world.op->spawn_points->buffer.Get());
    // Spawn records are built for the capacity of 150, not the 100 requested, and must match a CPU
    // build byte for byte.
    const auto expected = build_spawn_records(*world.op->mesh_picker->mesh, 150);
    ASSERT_EQ(records.size(), expected.size());
    EXPECT_EQ(std::memcmp(records.data(), expected.data(), records.size() * sizeof(spawn_record_t)), 0);
    const auto particles = particles_of(*world.op);
    for (int i : {0, 17, 99}) {
        EXPECT_EQ(particles[i].vertices, 6) << i;
        // Particle i spawns from record i.
        EXPECT_EQ(particles[i].spawn_x, expected[i].surface_point.x) << i;
    }
}

TEST_F(effects, swirl_with_a_mesh_without_a_triangle_spawns_without_it_and_says_so_once) {
    auto world = load_swirl({}, "mesh-id = {scene-path = \"/assets/scenes/quad.obj\", curr-mesh = \"quad\"}\n");
    ASSERT_NE(world.op, nullptr);
    auto& op = *world.op;
    // Two indices leave this mesh without a whole triangle; it replaces the picked quad directly.
    auto flat = std::make_shared<meshlib2::mesh_t>(triangle_mesh(2));
    flat->name = "flat";
    op.mesh_picker->mesh = flat;
    log_capture_t log;
    frame_t frame;
    op.particle_counter->value = 200;  // a reset with a new spawn build
    // Two frames at 200 particles, then a new count forces another reset and spawn build. Across
    // both builds the warning must appear once.
    frame.run(*world.graph, "swirl", 2);
    op.particle_counter->value = 300;
    frame.run(*world.graph, "swirl");
    EXPECT_EQ(op.num_vertices(), 0);
    EXPECT_EQ(particles_of(op)[3].vertices, 0);
    const auto warnings = std::count_if(log.lines().begin(), log.lines().end(), [](const captured_line_t& line) {
        return line.message == "Mesh flat of swirl has no whole triangle: its particles spawn without it";
    });
    EXPECT_EQ(warnings, 1);
}

TEST_F(effects, swirl_without_a_particle_system_only_fires_its_trigger) {
    project_t project;
    // Only a particle counter is stored, with no particle-system records, so no simulation or
    // buffers are set up.
    project.op("particle_swirl", "swirl", stored({{"particle-counter", op_var_type_int, "100"}}));
    auto graph = load(project);
    ASSERT_TRUE(graph) << graph.error();
    auto op = (*graph)->get<op_particle_swirl_t>("swirl");
    ASSERT_NE(op, nullptr);
    EXPECT_TRUE(op->particle_system_path.empty());
    EXPECT_EQ(op->sim, nullptr);
    EXPECT_EQ(op->particles.lists.particles, nullptr);
    auto observer = observe(*op);
    frame_t frame;
    frame.input = image_t(frame_width, frame_height, float4(0.25f, 0.5f, 0.75f, 1.0f));
    frame.run(**graph, "swirl", 2);
    // The trigger still fires on both frames, and the frame keeps its input colour.
    EXPECT_EQ(observer->seen.size(), 2u);
    EXPECT_TRUE(close_to(frame.read().at(10, 10), float4(0.25f, 0.5f, 0.75f, 1.0f), 1e-3f));
}

TEST_F(effects, swirl_load_fails_with_a_clear_text_where_its_particles_cannot_be_made) {
    // Records of 2048 bytes for three million particles cannot be made; the graphics layer says why.
    auto too_large = make_particle_buffer(grow_particle_capacity(0, 2000000, particle_capacity_limit), 2048);
    ASSERT_FALSE(too_large.has_value());
    struct case_t {
        const char* what;
        std::string metafile;
        int count;
        std::string error;
    };
    const case_t cases[] = {
        {"a simulation without a particle buffer", "/assets/ops/op_effects_test/swirl_probe_unsized.toml", 100,
         particle_struct_size_error},
        {"buffers too large to make", "/assets/ops/op_effects_test/swirl_probe_huge.toml", 2000000, too_large.error()},
    };
    for (const case_t& c : cases) {
        project_t project;
        swirl_settings_t settings;
        settings.count = c.count;
        project.op("particle_swirl", "swirl", swirl_keys(project, settings, c.metafile));
        auto graph = load(project);
        ASSERT_FALSE(graph) << c.what;
        EXPECT_EQ(graph.error(), c.error) << c.what;
    }
}

TEST_F(effects, swirl_frame_whose_buffers_cannot_be_made_skips_its_particles_says_so_once_and_fires) {
    project_t project;
    const std::string meta = "/assets/ops/op_effects_test/swirl_probe_huge.toml";
    // The default 100 particles give 150 records of the huge probe, which can still be made, so
    // the load succeeds.
    project.op("particle_swirl", "swirl", swirl_keys(project, {}, meta));
    auto graph = load(project);
    ASSERT_TRUE(graph) << graph.error();
    auto op = (*graph)->get<op_particle_swirl_t>("swirl");
    ASSERT_NE(op, nullptr);
    auto observer = observe(*op);
    // Kept to show that a failed rebuild leaves the buffers already held in place.
    const structured_buffer_t* particles = op->particles.lists.particles.get();
    log_capture_t log;
    frame_t frame;
    frame.input = image_t(frame_width, frame_height, float4(0.25f, 0.5f, 0.75f, 1.0f));
    // Two million particles make the rebuild on the next frame fail.
    op->particle_counter->value = 2000000;
    frame.run(**graph, "swirl", 2);
    EXPECT_EQ(observer->seen.size(), 2u);
    EXPECT_EQ(op->particles.capacity, 150) << "the capacity of the buffers it holds";
    EXPECT_EQ(op->particles.lists.particles.get(), particles);
    EXPECT_TRUE(close_to(frame.read().at(3, 0), float4(0.25f, 0.5f, 0.75f, 1.0f), 1e-3f)) << "the frame is left alone";
    const auto warnings = std::count_if(log.lines().begin(), log.lines().end(), [](const captured_line_t& line) {
        return line.level_name == "WRN" && line.message.starts_with("Operator swirl draws nothing while");
    });
    EXPECT_EQ(warnings, 1);

    // A count that fits starts the particles again.
    op->particle_counter->value = 30;
    frame.run(**graph, "swirl");
    // 225 is 150 × 1.5, since the capacity held is larger than the request of 30.
    EXPECT_EQ(op->particles.capacity, 225);
    // With the default two bins, 30 particles put 15 in bin 0.
    EXPECT_EQ(lit_pixels(read_target(*op->particles.bin_targets[0])), 15);
}

// The other operators drawn in bins meet the same faults with their own code: a simulation
// without a particle buffer ends the load; buffers too large to make leave the particles out with
// one warning while the trigger still fires, and their capacity stays that of the buffers they hold,
// so that a count that fits makes buffers again.
template <typename T>
void check_binned_faults(const char* type) {
    {
        // An unsized simulation must end the load for this type, as it does for the swirl.
        project_t project;
        project.op(type, "op", particle_records(project, "/assets/ops/op_effects_test/swirl_probe_unsized.toml"));
        auto graph = load(project);
        ASSERT_FALSE(graph) << type;
        EXPECT_EQ(graph.error(), particle_struct_size_error) << type;
    }
    project_t project;
    // Here the load itself asks for two million particles, so no buffers exist from the start.
    project.op(type, "op",
               particle_records(project, "/assets/ops/op_effects_test/swirl_probe_huge.toml") +
                   stored({{"particle-counter", op_var_type_int, "2000000"}}));
    log_capture_t log;
    auto graph = load(project);
    ASSERT_TRUE(graph) << type << ": " << graph.error();
    auto op = (*graph)->get<T>("op");
    ASSERT_NE(op, nullptr) << type;
    auto observer = observe(*op);
    frame_t frame;
    frame.run(**graph, "op", 2);
    EXPECT_EQ(observer->seen.size(), 2u) << type;
    const auto warnings = std::count_if(log.lines().begin(), log.lines().end(), [](const captured_line_t& line) {
        return line.level_name == "WRN" && line.message.starts_with("Operator op draws nothing while");
    });
    EXPECT_EQ(warnings, 1) << type;
    // Capacity stays 0, since these operators never held buffers.
    EXPECT_EQ(op->particles.capacity, 0) << type;
    EXPECT_EQ(bound_particle_views(), 0) << type;

    op->particle_counter->value = 30;
    frame.run(**graph, "op");
    // 45 is 30 × 1.5, grown from a capacity of 0.
    EXPECT_EQ(op->particles.capacity, 45) << type;
    EXPECT_NE(op->particles.lists.particles, nullptr) << type;
}

TEST_F(effects, binned_particle_operators_refuse_an_unsized_simulation_and_skip_buffers_they_cannot_make) {
    check_binned_faults<op_particle_fft_t>("particle_fft");
    check_binned_faults<op_credits_t>("credits");
}

// Our swirl's particle record (op_particle_swirl/particle.hlsli).
struct swirl_particle_t {
    // Mirrors the swirl's HLSL record, 64 bytes as the static_assert checks; only position is read
    // below.
    float3 position;
    float age;
    float3 velocity;
    float life;
    float3 colour;
    float energy;
    uint32_t list_counts[4];
};
static_assert(sizeof(swirl_particle_t) == 64);

TEST_F(effects, swirl_lists_each_particle_in_the_bin_of_its_distance_from_the_focus) {
    // Without a mesh the particles are born across the grid box, z from -50 to 50. The camera
    // looks along z from 45 in front of the origin with its focus 25 away: the particles within
    // 20 of the focus go to the full-size bin, each further 20 one bin coarser, the last bin
    // takes the rest, and those behind the camera are drawn in none.
    constexpr int count = 2000;
    constexpr int bins = 4;
    constexpr float band = 20.0f;
    swirl_settings_t settings;
    settings.count = count;
    settings.bins = bins;
    auto world = load_one<op_particle_swirl_t>("particle_swirl", "swirl", [&](project_t& project) {
        return swirl_keys(project, settings, "/assets/ops/op_particle_swirl/shader.toml");
    });
    ASSERT_NE(world.op, nullptr);
    frame_t frame;
    camera_context_t& camera = *frame.ctx.camera;
    camera.pos = float3(0.0f, 0.0f, -45.0f);
    camera.target = float3(0.0f, 0.0f, 0.0f);
    camera.focus = 25.0f;
    frame.run(*world.graph, "swirl");

    const auto particles = read_records<swirl_particle_t>(world.op->particles.lists.particles->buffer.Get());
    const float3 forward = normalize(camera.target - camera.pos);
    const auto bin_at = [&](float depth) {
        // Depths at or behind the camera map to slot 4, which no counter lists. Otherwise the bin
        // is the distance from the focus in whole bands, capped at the last: z = 0 gives depth 45
        // and bin 1; z = −30 gives depth 15 and bin 0; z = 50 gives 3.5, capped at 3.
        if (depth <= 0.0f) return bins;  // none
        return std::min(static_cast<int>(std::fabs(depth - camera.focus) / band), bins - 1);
    };
    // A particle this close to a border may fall on either side of it on the GPU.
    constexpr float border = 1e-3f;
    std::array<int, bins + 1> expected = {};
    int either_side = 0;
    for (int i = 0; i < count; ++i) {
        // With the camera at z = −45 looking along +z, depth is z + 45.
        const float depth = dot(particles[static_cast<std::size_t>(i)].position - camera.pos, forward);
        const int bin = bin_at(depth);
        // Particles whose bin changes within 1e-3 of their depth are left out of the expected
        // counts and tallied in either_side instead.
        if (bin != bin_at(depth - border) || bin != bin_at(depth + border)) {
            ++either_side;
        } else {
            ++expected[static_cast<std::size_t>(bin)];
        }
    }
    // Each slot, the one behind the camera included, must hold more than 20 particles, so every
    // bin is exercised.
    for (int bin = 0; bin <= bins; ++bin) EXPECT_GT(expected[static_cast<std::size_t>(bin)], 20) << bin;

    const auto counters = read_records<uint32_t>(world.op->particles.counters->buffer.Get());
    ASSERT_EQ(counters.size(), 4u);
    int off = 0;
    for (int bin = 0; bin < bins; ++bin) {
        const auto b = static_cast<std::size_t>(bin);
        // Each border particle adds at most one to some GPU counter that the expected counts lack.
        // So the summed mismatch over the four listed bins stays within either_side.
        off += std::abs(static_cast<int>(counters[b]) - expected[b]);
    }
    EXPECT_LE(off, either_side) << counters[0] << " " << counters[1] << " " << counters[2] << " " << counters[3]
                                << " listed, " << expected[0] << " " << expected[1] << " " << expected[2] << " "
                                << expected[3] << " expected";
}

TEST_F(effects, swirl_screenshot_of_particles_born_on_a_mesh_and_swirling_round_it) {
    shot_resolution_t resolution;
    const std::string meta = "/assets/ops/op_particle_swirl/shader.toml";
    project_t project;
    swirl_settings_t settings;
    settings.count = 6000;
    settings.bins = 3;
    settings.pretick = 3.0f;
    settings.grid_x = 8.0f;
    project.op("particle_swirl", "swirl",
               swirl_keys(project, settings, meta,
                          "mesh-id = {scene-path = \"/assets/scenes/quad.obj\", curr-mesh = \"quad\"}\n"));
    auto graph = load(project);
    ASSERT_TRUE(graph) << graph.error();
    frame_t frame(shot_width, shot_height);
    frame.ctx.camera->pos = float3(0.0f, 8.0f, -8.0f);
    frame.ctx.camera->target = float3(0.0f, 2.0f, 0.0f);
    frame.ctx.camera->focus = 10.0f;
    // Three frames run before the picture is compared with the stored reference.
    frame.run(**graph, "swirl", 3, 1'000'000'000, 33'333'333);
    EXPECT_TRUE(matches_reference(frame.read(), "particle_swirl"));
}

}  // namespace
}  // namespace effects_test
