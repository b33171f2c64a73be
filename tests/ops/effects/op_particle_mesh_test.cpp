// The particle mesh: the vertex records in the order the mesh first uses its positions, the mesh,
// its distance field by jump flooding and the composition, the particles of every position and
// tail drawn with GPU-written arguments, rebuilds on a new tail count, and the faults built
// soundly (no particle system, no mesh, a mesh that cannot be built, a program without particles,
// bindings left behind).

#include "ops/op_particle_mesh/op_particle_mesh.h"

#include "asset_files.h"
#include "effects_harness.h"
#include "log_capture.h"
#include "particle_test_support.h"
#include "screenshot.h"
#include "shader/shader_program.h"

#include <algorithm>

namespace effects_test {
namespace {

// ---- vertex records ----------------------------------------------------------------------------

TEST(particle_mesh, vertex_records_follow_the_first_use_of_each_position_and_cover_every_position) {
    // Position i is (i, 0, 0) and normal i is (0, i, 0), so a record's x and its normal's y both
    // name the position it came from.
    meshlib2::mesh_t mesh;
    for (int i = 0; i < 8; ++i) {
        mesh.positions.push_back(float3(static_cast<float>(i), 0.0f, 0.0f));
        mesh.normals.push_back(float3(0.0f, static_cast<float>(i), 0.0f));
    }
    // Position 7 first; later uses of 7 and 2 add nothing; a record without a position or with
    // one out of range is passed over. Positions 0, 1, 3, 4, 6 are never used.
    mesh.vertices = {{7, 1, -1, -1}, {2, 2, -1, -1}, {7, 5, -1, -1}, {-1, 3, -1, -1},
                     {9, 4, -1, -1}, {5, 5, -1, -1}, {2, 6, -1, -1}};
    const std::vector<particle_mesh_vertex_t> records = build_particle_mesh_vertices(mesh);
    // There is one record per mesh position, not per vertex: seven vertex records give eight
    // entries, three filled in first-use order and five left zero.
    ASSERT_EQ(records.size(), 8u);
    const std::pair<float, float> expected[] = {{7.0f, 1.0f}, {2.0f, 2.0f}, {5.0f, 5.0f}};
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(records[i].position, float3(expected[i].first, 0.0f, 0.0f)) << i;
        EXPECT_EQ(records[i].normal, float3(0.0f, expected[i].second, 0.0f)) << i;
    }
    for (std::size_t i = std::size(expected); i < records.size(); ++i) {
        EXPECT_EQ(records[i].position, float3()) << i;
        EXPECT_EQ(records[i].normal, float3()) << i;
    }
    // A mesh without positions yields no records at all.
    EXPECT_TRUE(build_particle_mesh_vertices(meshlib2::mesh_t()).empty());
}

TEST(particle_mesh, particles_are_positions_times_tails_up_to_what_one_pass_reaches) {
    struct case_t {
        int64_t positions;
        int tails;
        int count;
    };
    // Each case gives positions, tails and the expected count, which is the product capped at
    // 4,194,240 and cut down to whole tails.
    const case_t cases[] = {
        {4, 1, 4},
        {4, 20, 80},
        {0, 20, 0},
        {209'712, 20, 4'194'240},  // exactly 65,535 groups of 64
        {209'713, 20, 4'194'240},  // one position more: it gets no tail
        {4'194'241, 1, 4'194'240},
        {1'000'000, 7, 4'194'239},          // whole tails only: 599,177 of them
        {int64_t{1} << 40, 20, 4'194'240},  // a product past the int range
    };
    for (const case_t& c : cases) {
        EXPECT_EQ(particle_mesh_count(c.positions, c.tails), c.count) << c.positions << " x " << c.tails;
    }
    // The dispatch limit fills exactly 65,535 groups, the 4,194,240 particles that the capped
    // cases stop at.
    EXPECT_EQ(particle_groups(particle_dispatch_limit), 65'535u);
}

// ---- the operator ------------------------------------------------------------------------------

const std::string probe_meta = "/assets/ops/op_effects_test/mesh_probe.toml";
// Mesh "b" of three_quads.obj is the square whose four corners the draw test expects.
const std::string square = "mesh-id = {scene-path = \"/assets/scenes/three_quads.obj\", curr-mesh = \"b\"}\n";

// The probe's particle record (mesh_probe.hlsli).
struct probe_particle_t {
    uint32_t index;
    uint32_t sims;
    int32_t count;
    int32_t tails;
    float tail_length;
    float rot_speed;
    float tint;
    float spare;
    float3 position;
    float normal_y;
    uint32_t list_counts[4];
};
// The record is sixteen 4-byte words; the recompile step later expects the buffer's stride to
// equal this size.
static_assert(sizeof(probe_particle_t) == 64);

// The defaults draw only the mesh, with one tail per position.
struct mesh_settings_t {
    bool draw_mesh = true;
    bool draw_particles = false;
    int tails = 1;
};

std::string mesh_keys(project_t& project, const mesh_settings_t& settings, const std::string& metafile = probe_meta,
                      const std::string& mesh = square) {
    std::string keys = mesh + stored({{"draw-mesh", op_var_type_bool, settings.draw_mesh ? "true" : "false"},
                                      {"draw-particles", op_var_type_bool, settings.draw_particles ? "true" : "false"},
                                      {"tail-count", op_var_type_int, std::to_string(settings.tails)}});
    // An empty metafile leaves out the particle records, which loads the op with no particle
    // system; an empty mesh string leaves out the mesh-id key.
    if (!metafile.empty()) keys += particle_records(project, metafile);
    return keys;
}

op_world_t<op_particle_mesh_t> load_mesh_op(const mesh_settings_t& settings, const std::string& metafile = probe_meta,
                                            const std::string& mesh = square) {
    return load_one<op_particle_mesh_t>(
        "particle_mesh", "ball", [&](project_t& project) { return mesh_keys(project, settings, metafile, mesh); });
}

// Near enough for the square of "three_quads.obj" to cover the middle of the frame.
void look_at_square(frame_t& frame) {
    frame.ctx.camera->pos = float3(0.0f, 0.0f, -4.0f);
}

std::vector<probe_particle_t> particles_of(const op_particle_mesh_t& op) {
    return read_records<probe_particle_t>(op.particle_buffer->buffer.Get());
}

// The first pixel of row `y` whose red is lit; -1 for none.
int first_lit(const image_t& image, int y) {
    for (int x = 0; x < image.width; ++x) {
        if (image.at(x, y).x > 0.5f) return x;
    }
    return -1;
}

TEST_F(effects, particle_mesh_composes_its_background_mesh_and_distance_field_into_the_frame) {
    auto world = load_mesh_op({});
    ASSERT_NE(world.op, nullptr);
    auto& op = *world.op;
    // The metafile path of the records becomes the op's particle system path.
    EXPECT_EQ(op.particle_system_path.str(), probe_meta);
    ASSERT_NE(op.background->texture, nullptr);
    auto observer = observe(op);
    frame_t frame;
    look_at_square(frame);
    frame.run(*world.graph, "ball");
    EXPECT_EQ(observer->seen.size(), 1u);

    // Red: the mesh's silhouette in the middle. Blue: the distance to it in pixels, and green
    // the column of the nearest silhouette pixel. Alpha: the background's width.
    const image_t image = frame.read();
    const int mid = frame_height / 2;
    const int left = first_lit(image, mid);
    // The silhouette's left edge must lie more than 8 pixels in, so the probes 1, 3 and 6 pixels
    // outside it stay inside the frame.
    ASSERT_GT(left, 8);
    EXPECT_LT(left, frame_width / 2);
    EXPECT_EQ(image.at(frame_width / 2, mid).x, 1.0f);
    EXPECT_EQ(image.at(frame_width / 2, mid).z, 0.0f);
    EXPECT_EQ(image.at(1, 1).x, 0.0f);
    // Left of the edge, the nearest silhouette pixel is the edge itself, so green reads left and
    // blue reads the gap; for example, left - 3 has blue 3.
    for (int d : {1, 3, 6}) {
        EXPECT_EQ(image.at(left - d, mid).y, static_cast<float>(left)) << d;
        EXPECT_EQ(image.at(left - d, mid).z, static_cast<float>(d)) << d;
    }
    EXPECT_EQ(image.at(3, mid).w, static_cast<float>(op.background->texture->texture_desc_.Width));

    ASSERT_NE(op.distance_target, nullptr);
    EXPECT_EQ(op.distance_target->size(), int2_t<int>(frame_width, frame_height));
    // The distance field is the size of the frame, with a 16-bit float in each channel.
    EXPECT_EQ(op.distance_target->color_format(), DXGI_FORMAT_R16G16B16A16_FLOAT);
    EXPECT_EQ(bound_particle_views(), 0);
    // After the frame, the output's render target must be bound again.
    EXPECT_EQ(bound_target(), frame.target->color->rtv_.Get());
}

TEST_F(effects_probe, particle_mesh_floods_in_five_passes_each_reading_the_one_before_and_keeps_the_last) {
    auto world = load_mesh_op({});
    ASSERT_NE(world.op, nullptr);
    frame_t frame;
    look_at_square(frame);
    frame.run(*world.graph, "ball");
    // The seed pass copies the silhouette's red; each run adds 1 and records its iteration.
    const image_t image = frame.read();
    const int mid = frame_height / 2;
    // At the centre, the silhouette's red of 1 seeds green with 1, and five passes lift it to 6;
    // blue 4 is the iteration of the last pass, counting from 0.
    EXPECT_EQ(image.at(frame_width / 2, mid), float4(1.0f, 6.0f, 4.0f, image.at(frame_width / 2, mid).w));
    // Off the silhouette the seed is 0, so five passes leave green at 5.
    EXPECT_EQ(image.at(2, 2).y, 5.0f);
    EXPECT_EQ(image.at(2, 2).z, 4.0f);
}

TEST_F(effects, particle_mesh_draws_a_tail_of_particles_per_position_with_the_arguments_it_counted) {
    auto world = load_mesh_op({.draw_mesh = false, .draw_particles = true});
    ASSERT_NE(world.op, nullptr);
    auto& op = *world.op;
    op.rotation_speed->value = 1.5f;
    const float4 input(0.25f, 0.5f, 0.0f, 1.0f);
    frame_t frame;
    frame.input = image_t(frame_width, frame_height, input);
    // The square's four corners, in the order its vertex records first use them.
    const std::vector<particle_mesh_vertex_t> records = build_particle_mesh_vertices(*op.mesh_picker->mesh);
    ASSERT_EQ(records.size(), 4u);

    struct step_t {
        int tails;
        bool rebuilds;
    };
    // The first tail count of 1 builds the buffer, repeating 1 keeps it so sims carry on to 2, and
    // 3 and 20 each build it anew.
    const step_t steps[] = {{1, true}, {1, false}, {3, true}, {20, true}};
    uint32_t sims = 0;
    for (const step_t& step : steps) {
        const structured_buffer_t* before = op.particle_buffer.get();
        op.tail_count->value = step.tails;
        frame.run(*world.graph, "ball");
        // Each of the square's 4 positions gets its own tail of particles.
        const int count = 4 * step.tails;
        // sims counts the frames since the buffer was last built.
        sims = step.rebuilds ? 1 : sims + 1;
        EXPECT_EQ(op.particle_buffer.get() != before, step.rebuilds) << step.tails;
        ASSERT_EQ(op.particle_buffer->count, count) << step.tails;
        // The second argument is the number of particles the simulation listed, positions times
        // tails; the others stay fixed.
        EXPECT_EQ(read_records<uint32_t>(op.args->buffer.Get()),
                  (std::vector<uint32_t>{6, static_cast<uint32_t>(count), 0, 0, 0, 0, 0, 0}))
            << step.tails;
        const auto particles = particles_of(op);
        for (int i : {0, count / 2, count - 1}) {
            const probe_particle_t& p = particles[static_cast<std::size_t>(i)];
            EXPECT_EQ(p.index, static_cast<uint32_t>(i));
            EXPECT_EQ(p.sims, sims) << step.tails;
            EXPECT_EQ(p.count, count);
            EXPECT_EQ(p.tails, step.tails);
            EXPECT_EQ(p.tail_length, 10.0f);
            EXPECT_EQ(p.rot_speed, 1.5f);
            // The tails of one position are contiguous, so particle i belongs to record i / tails;
            // with 3 tails, particle 6 sits on the third corner.
            EXPECT_EQ(p.position, records[static_cast<std::size_t>(i / step.tails)].position) << i;
        }
        // Without the mesh pass nothing hides the particles, and the frame keeps its picture.
        const image_t image = frame.read();
        EXPECT_EQ(lit_pixels(image), count) << step.tails;
        // The far corner keeps the input, while pixel (0, 0) holds a particle that adds 1 to red
        // and alpha over the input.
        EXPECT_TRUE(close_to(image.at(frame_width - 1, frame_height - 1), input, 1e-3f));
        EXPECT_TRUE(close_to(image.at(0, 0), float4(1.25f, 0.5f, 0.0f, 2.0f), 1e-3f));
        EXPECT_EQ(bound_particle_views(), 0);
        EXPECT_EQ(bound_target(), frame.target->color->rtv_.Get());
    }
    // The vertex buffer holds the same first-use records the test built from the mesh.
    const auto vertices = read_records<particle_mesh_vertex_t>(op.vertex_buffer->buffer.Get());
    ASSERT_EQ(vertices.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(vertices[i].position, records[i].position) << i;

    // A rebuilt program group keeps the buffers while the particle size stays, and makes them
    // again at the next frame when it changes.
    const structured_buffer_t* kept = op.particle_buffer.get();
    // While the record size is unchanged, a recompile keeps the particle buffer.
    ASSERT_TRUE(op.on_programs_compiled(op.group_id, {}));
    frame.run(*world.graph, "ball");
    EXPECT_EQ(op.particle_buffer.get(), kept);
    // Setting another size before the recompile makes the next frame build the buffer again, back
    // at the probe's 64-byte stride, with the particles started over.
    op.struct_size = 16;
    ASSERT_TRUE(op.on_programs_compiled(op.group_id, {}));
    frame.run(*world.graph, "ball");
    EXPECT_NE(op.particle_buffer.get(), kept);
    EXPECT_EQ(op.particle_buffer->stride, static_cast<int>(sizeof(probe_particle_t)));
    EXPECT_EQ(particles_of(op)[0].sims, 1u);
}

TEST_F(effects, particle_mesh_hands_the_textures_at_its_inputs_to_its_mesh_and_its_simulation) {
    asset_files_t files;
    // A 1 by 1 blue image is linked to the op's Tint input.
    files.add("/assets/test/particle_mesh/tint.png", encode_png(1, 1, {0, 0, 255, 255}));
    project_t project;
    project.op("particle_mesh", "ball", mesh_keys(project, {.draw_mesh = true, .draw_particles = true}))
        .op("image", "tint", "image-id = \"/assets/test/particle_mesh/tint.png\"")
        .link("tint", "Image", "ball", "Tint", op_chan_type_texture);
    auto graph = load(project);
    ASSERT_TRUE(graph) << graph.error();
    auto op = (*graph)->get<op_particle_mesh_t>("ball");
    ASSERT_NE(op, nullptr);
    frame_t frame;
    look_at_square(frame);
    frame.run(**graph, "ball");
    // Both the centre pixel and particle 3 change with the linked image, which shows it reached
    // both the mesh pass and the simulation.
    EXPECT_EQ(frame.read().at(frame_width / 2, frame_height / 2).x, 2.0f);
    EXPECT_EQ(particles_of(*op)[3].tint, 1.0f);
}

TEST_F(effects, particle_mesh_without_a_particle_system_or_a_mesh_draws_nothing_and_still_fires) {
    struct case_t {
        const char* what;
        std::string metafile;
        std::string mesh;
    };
    const case_t cases[] = {
        {"no particle system", "", square},
        {"no mesh record", probe_meta, ""},
        {"a mesh the scene lacks", probe_meta,
         "mesh-id = {scene-path = \"/assets/scenes/three_quads.obj\", curr-mesh = \"none\"}\n"},
    };
    for (const case_t& c : cases) {
        auto world = load_mesh_op({.draw_mesh = true, .draw_particles = true}, c.metafile, c.mesh);
        ASSERT_NE(world.op, nullptr) << c.what;
        auto& op = *world.op;
        // Only the missing metafile leaves the op without a simulation and a program group; a
        // missing mesh still loads both.
        EXPECT_EQ(op.sim == nullptr, c.metafile.empty()) << c.what;
        EXPECT_EQ(op.group_id == -1, c.metafile.empty()) << c.what;
        auto observer = observe(op);
        const float4 input(0.25f, 0.5f, 0.75f, 1.0f);
        frame_t frame;
        look_at_square(frame);
        frame.input = image_t(frame_width, frame_height, input);
        // Two frames show that no buffer is built on a later frame either, and the op must fire on
        // each of them.
        frame.run(*world.graph, "ball", 2);
        EXPECT_EQ(observer->seen.size(), 2u) << c.what;
        EXPECT_EQ(op.particle_buffer, nullptr) << c.what;
        const image_t image = frame.read();
        // Every pixel must equal the input within 1e-3.
        EXPECT_TRUE(std::all_of(image.pixels.begin(), image.pixels.end(), [&](const float4& pixel) {
            return close_to(pixel, input, 1e-3f);
        })) << c.what;
    }
}

TEST_F(effects, particle_mesh_whose_mesh_cannot_be_built_draws_nothing_says_so_once_and_recovers) {
    auto world = load_mesh_op({.draw_mesh = true, .draw_particles = true});
    ASSERT_NE(world.op, nullptr);
    auto& op = *world.op;
    auto observer = observe(op);
    const auto square_mesh = op.mesh_picker->mesh;
    // An empty mesh named "empty" takes the square's place; it has no positions, so no buffers can
    // be built from it.
    op.mesh_picker->mesh = std::make_shared<meshlib2::mesh_t>();
    op.mesh_picker->mesh->name = "empty";

    const float4 input(0.25f, 0.5f, 0.75f, 1.0f);
    frame_t frame;
    look_at_square(frame);
    frame.input = image_t(frame_width, frame_height, input);
    log_capture_t log;
    // Two frames give the warning two chances, yet it must appear only once.
    frame.run(*world.graph, "ball", 2);
    EXPECT_EQ(observer->seen.size(), 2u);
    EXPECT_EQ(op.particle_buffer, nullptr);
    EXPECT_TRUE(close_to(frame.read().at(frame_width / 2, frame_height / 2), input, 1e-3f));
    const auto warnings = std::count_if(log.lines().begin(), log.lines().end(), [](const captured_line_t& line) {
        return line.level_name == "WRN" && line.message.find("Mesh empty has no positions") != std::string::npos;
    });
    EXPECT_EQ(warnings, 1);
    EXPECT_EQ(bound_particle_views(), 0);

    // Once the square is back, the next frame builds four particles, one tail per corner, and
    // draws the mesh again.
    op.mesh_picker->mesh = square_mesh;
    frame.run(*world.graph, "ball");
    ASSERT_NE(op.particle_buffer, nullptr);
    EXPECT_EQ(op.particle_buffer->count, 4);
    EXPECT_EQ(frame.read().at(frame_width / 2, frame_height / 2).x, 1.0f);
}

// 209,713 positions with tails of 20 are more particles than one pass of 65,535 groups of 64
// reaches: the op simulates and draws the first 209,712 tails, and says so once.
TEST_F(effects, particle_mesh_with_more_particles_than_one_pass_reaches_runs_those_it_reaches_and_says_so_once) {
    auto world = load_mesh_op({.draw_mesh = false, .draw_particles = true, .tails = 20});
    ASSERT_NE(world.op, nullptr);
    auto& op = *world.op;
    auto dense = std::make_shared<meshlib2::mesh_t>();
    dense->name = "dense";
    dense->attributes = meshlib2::mesh_attribute_position | meshlib2::mesh_attribute_normal;
    constexpr int positions = 209'713;
    // x cycles through 512 steps from -1 to just under 1, so positions repeat while each vertex
    // record still names its own position.
    for (int i = 0; i < positions; ++i) {
        dense->positions.push_back(float3(static_cast<float>(i % 512) / 256.0f - 1.0f, 0.0f, 0.0f));
        dense->normals.push_back(float3(0.0f, 1.0f, 0.0f));
        dense->vertices.push_back({i, i, -1, -1});
    }
    // A single triangle gives the mesh something to index.
    dense->indices = {0, 1, 2};
    op.mesh_picker->mesh = dense;

    log_capture_t log;
    frame_t frame;
    frame.run(*world.graph, "ball", 2);
    ASSERT_NE(op.particle_buffer, nullptr);
    // The particle buffer is capped at the dispatch limit, while the vertex buffer keeps every
    // position.
    EXPECT_EQ(op.particle_buffer->count, particle_dispatch_limit);
    EXPECT_EQ(op.vertex_buffer->count, positions);
    // The simulation reached every particle of the buffer and listed it for the draw.
    EXPECT_EQ(read_records<uint32_t>(op.args->buffer.Get()).at(1), static_cast<uint32_t>(particle_dispatch_limit));
    // The warning must give the full position count and the 209,712 positions that get whole
    // tails.
    const auto warnings = std::count_if(log.lines().begin(), log.lines().end(), [](const captured_line_t& line) {
        return line.level_name == "WRN" && line.message.find("mesh dense has 209713 positions") != std::string::npos &&
               line.message.find("first 209712 positions") != std::string::npos;
    });
    EXPECT_EQ(warnings, 1);
}

TEST_F(effects, particle_mesh_whose_simulation_has_no_particle_buffer_fails_the_load) {
    project_t project;
    // The unsized probe gives no particle record size, so the load fails with
    // particle_struct_size_error.
    project.op("particle_mesh", "ball", mesh_keys(project, {}, "/assets/ops/op_effects_test/mesh_probe_unsized.toml"));
    auto graph = load(project);
    ASSERT_FALSE(graph);
    EXPECT_EQ(graph.error(), particle_struct_size_error);
}

TEST_F(effects_no_images, particle_mesh_without_its_default_background_fails_the_load) {
    project_t project;
    // Under effects_no_images the default background cannot be loaded, and the load fails with
    // that image's path.
    project.op("particle_mesh", "ball", mesh_keys(project, {}));
    auto graph = load(project);
    ASSERT_FALSE(graph);
    EXPECT_EQ(graph.error(), "Unable to load image: /assets/images/backgrounds/qor.27a_final.jpg");
}

TEST_F(effects_no_stages, particle_mesh_whose_flood_cannot_be_built_fails_the_load) {
    project_t project;
    // With no particle system, the missing cache entry must come from the op's own programs.
    project.op("particle_mesh", "ball", mesh_keys(project, {}, ""));
    auto graph = load(project);
    ASSERT_FALSE(graph);
    EXPECT_TRUE(graph.error().starts_with("Error compiling shader program: No shader cache entry for: "))
        << graph.error();
}

TEST_F(effects, particle_mesh_screenshot_of_a_ball_with_tails_of_particles_and_its_halo) {
    shot_resolution_t resolution;
    project_t project;
    project.op("particle_mesh", "ball",
               mesh_keys(project, {.draw_mesh = true, .draw_particles = true, .tails = 8},
                         "/assets/ops/op_particle_mesh/ps2.toml",
                         "mesh-id = {scene-path = \"/assets/ops/op_effects_test/ball.obj\", curr-mesh = \"ball\"}\n"));
    auto graph = load(project);
    ASSERT_TRUE(graph) << graph.error();
    frame_t frame(shot_width, shot_height);
    // The camera is raised and pulled back so the whole ball and its halo fit in the frame.
    frame.ctx.camera->pos = float3(0.0f, 1.5f, -5.0f);
    frame.run(**graph, "ball", 1, 2'000'000'000);
    // The frame is compared with the stored "particle_mesh" reference image.
    EXPECT_TRUE(matches_reference(frame.read(), "particle_mesh"));
}

}  // namespace
}  // namespace effects_test
