// The particle FFT: the plane and the particle grid read the 128-bin spectrum, the particles start
// at the first frame and start over when their count or grid changes, the bins are drawn with the
// counted particles and merged over the plane.

#include "ops/op_particle_fft/op_particle_fft.h"

#include "core/seams.h"
#include "effects_harness.h"
#include "particle_test_support.h"
#include "shader/shader_program.h"

namespace effects_test {
namespace {

// The probe particle system is loaded by default; only the grid test loads the op's own
// shader.toml, whose records follow grid_particle_t instead.
const std::string probe_meta = "/assets/ops/op_effects_test/fft_probe.toml";

// The probe's particle record (fft_probe.hlsli).
struct probe_particle_t {
    uint32_t index;
    uint32_t sims;
    uint32_t bin;
    int32_t count;
    int32_t dof_bins;
    float spectrum;
    float2 grid_size;
    float2 fft_range;
    int2_t<int> grid_bins;
    int32_t init_count;
    int32_t init_dof_bins;
    float2 init_grid_size;
    uint32_t list_counts[4];
};

// The spectrum grid's particle record (op_particle_fft/particle.hlsli).
struct grid_particle_t {
    float3 position;
    float height;
    float3 colour;
    uint32_t cell;
    uint32_t list_counts[4];
};

// The defaults give 100 particles in two bins over a 25 by 25 grid that reads the whole spectrum;
// each test changes single fields.
struct fft_settings_t {
    int count = 100;
    int bins = 2;
    std::string grid_bins = "{x = 25, y = 25}";
    std::string fft_range = "{x = 0.0, y = 1.0}";
};

// The particle records come first, then the four settings as typed stored keys, so each setting
// reaches the op through the same load path as a saved project.
std::string fft_keys(project_t& project, const fft_settings_t& s, const std::string& metafile = probe_meta) {
    return particle_records(project, metafile) + stored({{"particle-counter", op_var_type_int, std::to_string(s.count)},
                                                         {"num-dof-bins", op_var_type_int, std::to_string(s.bins)},
                                                         {"grid-bins", op_var_type_int2, s.grid_bins},
                                                         {"fft-range", op_var_type_float2, s.fft_range}});
}

op_world_t<op_particle_fft_t> load_fft(const fft_settings_t& settings, const std::string& metafile = probe_meta) {
    return load_one<op_particle_fft_t>("particle_fft", "fft",
                                       [&](project_t& project) { return fft_keys(project, settings, metafile); });
}

// Reads back the whole buffer, including slots past the counter that the simulation has not
// reached.
std::vector<probe_particle_t> particles_of(const op_particle_fft_t& op) {
    return read_records<probe_particle_t>(op.particles.lists.particles->buffer.Get());
}

TEST_F(effects, particle_fft_starts_its_particles_at_the_first_frame_with_its_settings_and_the_spectrum) {
    // Only bin 0 is loud, at 0.75; the spectrum object stays in scope for the whole test so the
    // frame can read it.
    test_spectrum_t spectrum({{0, 0.75f}});
    auto world = load_fft({});
    ASSERT_NE(world.op, nullptr);
    auto& op = *world.op;
    EXPECT_EQ(op.particles.capacity, 0) << "nothing is made before the first frame";
    EXPECT_EQ(op.particles.lists.particles, nullptr);
    auto observer = observe(op);

    frame_t frame;
    frame.run(*world.graph, "fft");
    EXPECT_EQ(observer->seen.size(), 1u);
    // With the counter at 100 the buffer holds 150 slots, and particle 42 lies within the count,
    // so it was simulated once.
    EXPECT_EQ(op.particles.capacity, 150);
    const auto particles = particles_of(op);
    const probe_particle_t& p = particles[42];
    EXPECT_EQ(p.index, 42u);
    EXPECT_EQ(p.sims, 1u);
    EXPECT_EQ(p.init_count, 100);
    EXPECT_EQ(p.init_dof_bins, 2);
    EXPECT_EQ(p.init_grid_size, float2(50.0f, 50.0f));
    EXPECT_EQ(p.count, 100);
    EXPECT_EQ(p.dof_bins, 2);
    EXPECT_EQ(p.spectrum, 0.75f) << "the spectrum is t9 of the simulation";
    EXPECT_EQ(p.grid_size, float2(50.0f, 50.0f));
    EXPECT_EQ(p.fft_range, float2(0.0f, 1.0f));
    EXPECT_EQ(p.grid_bins, int2_t<int>(25, 25));
    // Slot 100 is the first one past the counter of 100, so it is in the buffer but was never
    // simulated.
    EXPECT_EQ(particles[100].sims, 0u);
    // After the frame, no particle view may still be bound.
    EXPECT_EQ(bound_particle_views(), 0);
}

TEST_F(effects, particle_fft_draws_the_counted_particles_of_each_bin_over_its_plane) {
    // One bin takes all 40 particles; four bins split them into 10 each.
    for (int bins : {1, 4}) {
        fft_settings_t settings;
        settings.bins = bins;
        settings.count = 40;
        auto world = load_fft(settings);
        ASSERT_NE(world.op, nullptr);
        frame_t frame;
        // The input is 5 in every channel, so a pixel below 0.5 can only come from the plane drawn
        // over it.
        frame.input = image_t(frame_width, frame_height, float4(5.0f, 5.0f, 5.0f, 1.0f));
        frame.run(*world.graph, "fft");

        // Each bin owns eight uint32 arguments, and slot 1 of each is the count the simulation
        // listed; for example, bin 3 of four reads args[25] and expects 10.
        const auto args = read_records<uint32_t>(world.op->particles.args->buffer.Get());
        for (int bin = 0; bin < bins; ++bin) {
            EXPECT_EQ(args[static_cast<std::size_t>(bin) * 8 + 1], static_cast<uint32_t>(40 / bins))
                << bins << ", " << bin;
            EXPECT_EQ(lit_pixels(read_target(*world.op->particles.bin_targets[bin])), 40 / bins) << bins << ", " << bin;
        }
        // The plane replaced the input (it is dim), and with one bin the particles lie on it
        // pixel for pixel.
        const image_t image = frame.read();
        EXPECT_LT(image.at(20, 30).x, 0.5f) << bins;
        if (bins == 1) {
            // With one bin, the 40 particles fill row 0 from x 0 to 39, so pixel 39 is lit and
            // pixel 40 is not.
            EXPECT_EQ(lit_pixels(image), 40);
            EXPECT_GT(image.at(39, 0).x, 1.0f);
            EXPECT_LT(image.at(40, 0).x, 0.5f);
        }
    }
}

TEST_F(effects, particle_fft_starts_over_when_its_count_or_grid_changes_but_not_for_its_range) {
    auto world = load_fft({});
    ASSERT_NE(world.op, nullptr);
    auto& op = *world.op;
    frame_t frame;
    // Two frames run first, so the particles have been simulated before any setting changes.
    frame.run(*world.graph, "fft", 2);
    // Each step names a setting, changes it, says whether the particles must start over and gives
    // the capacity expected after it; capacity never shrinks here, so a counter of 60 keeps 150,
    // while 200 raises it to 300 and a rebuilt program group to 450.
    const restart_step_t steps[] = {
        {"nothing", [] {}, false, 150},
        {"FFT Range", [&] { op.fft_range->value = float2(0.25f, 0.5f); }, false, 150},
        {"Num DOF Bins", [&] { op.num_dof_bins->value = 3; }, false, 150},
        {"Grid Bins", [&] { op.grid_bins->value = int2_t<int>(10, 20); }, true, 150},
        {"Grid Size", [&] { op.grid_size->value = float2(10.0f, 20.0f); }, true, 150},
        {"a lower Particle Counter", [&] { op.particle_counter->value = 60; }, true, 150},
        {"a higher Particle Counter", [&] { op.particle_counter->value = 200; }, true, 300},
        {"a rebuilt program group", [&] { ASSERT_TRUE(op.on_programs_compiled(op.group_id, {})); }, true, 450},
    };
    check_restarts(
        *world.graph, "fft", frame, steps, [&] { return particles_of(op)[5].sims; },
        [&] { return op.particles.capacity; },
        [&](const restart_step_t& step) {
            // Whether or not a step starts over, particle 5 must see the current range, so a new
            // range reaches running particles without restarting them.
            EXPECT_EQ(particles_of(op)[5].fft_range, op.fft_range->value) << step.what;
        });
}

TEST_F(effects, particle_fft_without_a_particle_system_draws_its_plane_and_fires) {
    std::vector<std::pair<int, float>> loud;
    // Bins 56 to 71 are loud, which is the middle of the 128-bin spectrum.
    for (int bin = 56; bin < 72; ++bin) loud.emplace_back(bin, 1.0f);
    test_spectrum_t spectrum(loud);
    project_t project;
    // No particle records are given, so the op loads without a simulation and must still draw its
    // plane.
    project.op("particle_fft", "fft");
    auto graph = load(project);
    ASSERT_TRUE(graph) << graph.error();
    auto op = (*graph)->get<op_particle_fft_t>("fft");
    ASSERT_NE(op, nullptr);
    EXPECT_EQ(op->sim, nullptr);
    ASSERT_NE(op->fft_plane, nullptr);
    auto observer = observe(*op);
    frame_t frame;
    frame.input = image_t(frame_width, frame_height, float4(5.0f, 5.0f, 5.0f, 1.0f));
    frame.run(**graph, "fft");
    EXPECT_EQ(observer->seen.size(), 1u);
    EXPECT_EQ(op->particles.lists.particles, nullptr);
    // The plane: a dusky gradient, lit near the bottom where the loud bands are (the middle).
    const image_t image = frame.read();
    EXPECT_LT(image.at(5, 5).x, 0.1f);
    // The bottom middle, under the loud bins, must be at least 0.1 bluer than the quiet bottom
    // left.
    EXPECT_GT(image.at(frame_width / 2, frame_height - 2).z, image.at(5, frame_height - 2).z + 0.1f);
}

TEST_F(effects, particle_fft_grid_stands_as_high_as_the_bands_of_a_known_tone) {
    struct case_t {
        const char* what;
        std::string range;
        int loud_bin;
        std::vector<int> loud_columns;
    };
    // For the range 0.5 to 1, the 64 upper bins spread over 128 columns, so bin 80 is band 16 of
    // that half and fills columns 32 and 33.
    const case_t cases[] = {
        {"the whole spectrum, one band a column", "{x = 0.0, y = 1.0}", 40, {40}},
        {"its upper half, two columns a band", "{x = 0.5, y = 1.0}", 80, {32, 33}},
    };
    for (const case_t& c : cases) {
        test_spectrum_t spectrum({{c.loud_bin, 0.5f}});
        fft_settings_t settings;
        // 128 particles on a 128 by 1 grid give one particle per column, so particles[column] is
        // that column's cell.
        settings.count = 128;
        settings.grid_bins = "{x = 128, y = 1}";
        settings.fft_range = c.range;
        auto world = load_fft(settings, "/assets/ops/op_particle_fft/shader.toml");
        ASSERT_NE(world.op, nullptr);
        frame_t frame;
        frame.run(*world.graph, "fft");
        const auto particles = read_records<grid_particle_t>(world.op->particles.lists.particles->buffer.Get());
        for (int column = 0; column < 128; ++column) {
            const bool loud = std::find(c.loud_columns.begin(), c.loud_columns.end(), column) != c.loud_columns.end();
            // The grid's height scale is 8: a level of 0.5 stands 4 high.
            EXPECT_EQ(particles[column].position.y, loud ? 4.0f : 0.0f) << c.what << ", column " << column;
        }
    }
}

}  // namespace
}  // namespace effects_test
