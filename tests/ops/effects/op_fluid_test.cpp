// The fluid operator: the order of its passes, its ping-pong buffers and its 20 pressure steps
// (probe programs that leave a mark in the fields), when the fields start over, a grid that
// cannot be made, a dye that stays put in a still fluid and moves with a flowing one (our own
// programs), the meshes in scene order over the fluid with their shadow pass, the light's
// matrices, and a screenshot.

#include "ops/op_fluid/op_fluid.h"

#include "effects_harness.h"
#include "log_capture.h"
#include "particle_test_support.h"
#include "screenshot.h"
#include "shader/shader_program.h"

#include <algorithm>

namespace effects_test {
namespace {

::testing::AssertionResult matrix_near(const float4x4& actual, const float4x4& expected, float tolerance) {
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            if (std::fabs(actual(r, c) - expected(r, c)) > tolerance) {
                return ::testing::AssertionFailure()
                       << "element " << r << ", " << c << " is " << actual(r, c) << ", not " << expected(r, c);
            }
        }
    }
    return ::testing::AssertionSuccess();
}

TEST(fluid, light_matrices_frame_the_scene_sphere_from_against_the_light) {
    // Worked out by hand: d = (-0.5, -0.2, 0.6) / |.|, eye = -10 d, the view's rows from the basis
    // right = up x d, up' = d x right; the sphere's centre lands at (0, 0, 10) in view space, so
    // the box is x, y in [-5, 5], z in [5, 15].
    const float4x4 view_proj(0.153644f, -0.031762f, -0.062017f, 0.0f, 0.0f, 0.193748f, -0.024807f, 0.0f, 0.128037f,
                             0.038114f, 0.074421f, 0.0f, 0.0f, 0.0f, 0.5f, 1.0f);
    const float4x4 shadow(0.076822f, 0.015881f, -0.062017f, 0.0f, 0.0f, -0.096874f, -0.024807f, 0.0f, 0.064018f,
                          -0.019057f, 0.074421f, 0.0f, 0.5f, 0.5f, 0.5f, 1.0f);
    const fluid_light_t light = fluid_light_matrices();
    EXPECT_TRUE(matrix_near(light.view_proj, view_proj, 2e-6f));
    EXPECT_TRUE(matrix_near(light.shadow, shadow, 2e-6f));

    // The sphere's nearest point to the light is at depth 0, its farthest at 1, its centre in the
    // middle of the shadow map.
    const float3 d = normalize(float3(-0.5f, -0.2f, 0.6f));
    const float3 near_point = float3_transform_coord(-5.0f * d, light.shadow);
    const float3 far_point = float3_transform_coord(5.0f * d, light.shadow);
    const float3 centre = float3_transform_coord(float3(0.0f, 0.0f, 0.0f), light.shadow);
    EXPECT_NEAR(near_point.z, 0.0f, 1e-5f);
    EXPECT_NEAR(far_point.z, 1.0f, 1e-5f);
    EXPECT_NEAR(centre.x, 0.5f, 1e-6f);
    EXPECT_NEAR(centre.y, 0.5f, 1e-6f);
    EXPECT_NEAR(centre.z, 0.5f, 1e-6f);
}

struct fluid_world_t {
    std::unique_ptr<graph_t> graph;
    std::shared_ptr<op_fluid_t> op;
};

fluid_world_t load_fluid(const std::string& keys = {}) {
    project_t project;
    project.op("fluid", "fluid", keys);
    auto graph = load(project);
    EXPECT_TRUE(graph) << graph.error();
    if (!graph) return {};
    fluid_world_t world{std::move(*graph), nullptr};
    world.op = world.graph->get<op_fluid_t>("fluid");
    EXPECT_NE(world.op, nullptr);
    return world;
}

std::vector<float4> cells(const std::unique_ptr<structured_buffer_t>& buffer) {
    return read_records<float4>(buffer->buffer.Get());
}

// Every cell of a field holds `expected`.
::testing::AssertionResult every_cell(const std::unique_ptr<structured_buffer_t>& buffer, const float4& expected) {
    if (!buffer) return ::testing::AssertionFailure() << "no buffer";
    const std::vector<float4> values = cells(buffer);
    if (values.size() != static_cast<std::size_t>(frame_width) * frame_height) {
        return ::testing::AssertionFailure() << values.size() << " cells";
    }
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (auto same = close_to(values[i], expected, 1e-3f); !same) return same << " at cell " << i;
    }
    return ::testing::AssertionSuccess();
}

// What arrives at the value input of a setting that the programs' shader variables gave the
// operator: the operator hands it to every program's variable of that name when it next runs.
std::shared_ptr<op_var_base_t> program_setting(const op_base_t& op, const std::string& name) {
    for (const auto& input : op.inputs) {
        auto value = std::dynamic_pointer_cast<op_slot_input_value_t>(input);
        if (value && value->name == name && value->var) return value->var;
    }
    ADD_FAILURE() << "no value input " << name;
    return nullptr;
}

// ---- the passes, with probes -----------------------------------------------------------------

TEST_F(effects_probe, fluid_runs_its_passes_in_order_on_ping_pong_buffers_and_starts_over_when_told) {
    auto world = load_fluid();
    ASSERT_NE(world.op, nullptr);
    op_fluid_t& op = *world.op;
    auto observer = observe(op);
    frame_t frame;

    // What each frame leaves, from the marks of the passes (see the probe's fluid_shader.hlsl):
    // a fresh start gives velocity 1 (init), 12 (update), 123 (advect), 1235 (after the 20
    // pressure steps, whose count it carries in y); the dye 2 (update) and 23 (advect, with the
    // velocity after the gradient in z). A frame that continues appends to the marks.
    struct marks_t {
        float4 velocity;
        float4 velocity_partner;  // the advected velocity, which the gradient's pass read
        float4 dye;
    };
    const marks_t started{{1235.0f, 20.0f, 1234.0f, 0.0f}, {123.0f, 0.0f, 12.0f, 0.0f}, {23.0f, 0.0f, 1235.0f, 0.0f}};
    const marks_t continued{
        {1235235.0f, 20.0f, 1235234.0f, 0.0f}, {123523.0f, 20.0f, 12352.0f, 0.0f}, {2323.0f, 0.0f, 1235235.0f, 0.0f}};
    // A frame in which "render" was rebuilt: the flag stays raised for the rest of that frame.
    auto run_rebuilt = [&](int64_t time) {
        g_graphics->begin_frame();
        g_shader_manager->update();
        op.begin_frame();
        op.programs.render->changed = true;
        frame.ctx.prev_engine_time = frame.ctx.engine_time;
        frame.ctx.engine_time = time;
        op.execute_triggered(frame.ctx);
        op.programs.render->changed = false;
    };
    struct step_t {
        const char* what;
        int64_t time;
        bool rebuilt;
        marks_t marks;
    };
    const step_t steps[] = {
        {"the first frame", 1'000'000'000, false, started},
        {"a later frame", 1'100'000'000, false, continued},
        {"the clock going back", 500'000'000, false, started},
        {"the clock standing still", 500'000'000, false, continued},
        {"a rebuilt render program", 600'000'000, true, started},
    };
    for (const step_t& step : steps) {
        const structured_buffer_t* pressure = op.pressure.get();
        if (step.rebuilt) {
            run_rebuilt(step.time);
        } else {
            frame.run(*world.graph, "fluid", 1, step.time);
        }
        EXPECT_EQ(op.grid_size, int2_t<int>(frame_width, frame_height)) << step.what;
        const marks_t& marks = step.marks;
        EXPECT_TRUE(every_cell(op.velocity, marks.velocity)) << step.what;
        EXPECT_TRUE(every_cell(op.velocity_partner, marks.velocity_partner)) << step.what;
        EXPECT_TRUE(every_cell(op.dye, marks.dye)) << step.what;
        // The divergence saw the advected velocity and the grid's size; twenty swaps leave the
        // pressure in the buffer that held it before the solve.
        EXPECT_TRUE(every_cell(op.divergence, float4(marks.velocity.z, frame_width, frame_height, 0.0f))) << step.what;
        EXPECT_TRUE(every_cell(op.pressure, float4(20.0f, marks.velocity.z, 0.0f, 0.0f))) << step.what;
        if (pressure) {
            EXPECT_EQ(op.pressure.get(), pressure) << step.what;
        }
    }
    EXPECT_EQ(observer->seen.size(), std::size(steps));

    // "render" draws the dye, the velocity and the background's red that "update" sampled, one
    // cell a pixel, over the whole frame.
    op.background->texture = make_float_texture(
        frame_width, frame_height, std::vector<float4>(frame_width * frame_height, float4(0.75f, 0.0f, 0.0f, 1.0f)));
    frame.run(*world.graph, "fluid", 1, 0);
    EXPECT_TRUE(every_cell(op.dye, float4(23.0f, 0.75f, 1235.0f, 0.0f)));
    const image_t image = frame.read();
    for (const auto& [x, y] : {std::pair{0, 0}, std::pair{17, 9}, std::pair{63, 35}}) {
        EXPECT_TRUE(close_to(image.at(x, y), float4(23.0f, 0.75f, 1235.0f, 1.0f), 1e-3f)) << x << ", " << y;
    }
}

TEST_F(effects, fluid_whose_grid_cannot_be_made_says_so_once_and_skips_the_simulation_until_the_size_changes) {
    auto world = load_fluid();
    ASSERT_NE(world.op, nullptr);
    op_fluid_t& op = *world.op;
    auto observer = observe(op);

    // A frame target as large as a texture can be: its grid needs more than a buffer can hold.
    render_target_t huge;
    huge.color = std::make_shared<texture2d_t>();
    huge.color->texture_desc_.Width = 16384;
    huge.color->texture_desc_.Height = 16384;
    op_frame_ctx_t ctx;
    ctx.target = &huge;
    ctx.camera = std::make_shared<camera_context_t>();
    log_capture_t log;
    for (int frame = 0; frame < 3; ++frame) {
        g_graphics->begin_frame();
        op.begin_frame();
        ctx.prev_engine_time = ctx.engine_time;
        ctx.engine_time += 16'666'667;
        op.execute_triggered(ctx);
    }
    EXPECT_EQ(observer->seen.size(), 3u);
    EXPECT_EQ(op.grid_size, int2_t<int>(16384, 16384));
    EXPECT_EQ(op.velocity, nullptr);
    EXPECT_EQ(op.divergence, nullptr);
    const auto warnings = std::count_if(log.lines().begin(), log.lines().end(), [](const captured_line_t& line) {
        return line.level_name == "WRN" &&
               line.message.starts_with("Fluid fluid cannot make its grid of 16384 x 16384 cells");
    });
    EXPECT_EQ(warnings, 1);

    // A size that fits makes the grid and runs the fluid again.
    frame_t frame;
    frame.run(*world.graph, "fluid", 2, 1'000'000'000);
    EXPECT_EQ(op.grid_size, int2_t<int>(frame_width, frame_height));
    ASSERT_NE(op.velocity, nullptr);
    EXPECT_EQ(observer->seen.size(), 5u);
}

// ---- our own programs ------------------------------------------------------------------------

// A background that lets dye flow in at one cell only: (1, 0.5, 0.25) at (20, 10), nothing
// elsewhere.
std::shared_ptr<texture2d_t> dye_dot() {
    std::vector<float4> texels(static_cast<std::size_t>(frame_width) * frame_height, float4(0.0f, 0.0f, 0.0f, 0.0f));
    texels[10 * frame_width + 20] = float4(1.0f, 0.5f, 0.25f, 1.0f);
    return make_float_texture(frame_width, frame_height, texels);
}

// Where the dye is: the cells holding more than a trace of it.
std::vector<std::pair<int, int>> dyed_cells(const op_fluid_t& op) {
    std::vector<std::pair<int, int>> dyed;
    const std::vector<float4> values = cells(op.dye);
    for (int i = 0; i < static_cast<int>(values.size()); ++i) {
        if (values[static_cast<std::size_t>(i)].x > 1e-3f) dyed.emplace_back(i % frame_width, i / frame_width);
    }
    return dyed;
}

TEST_F(effects, fluid_dye_stays_put_in_a_still_fluid_and_goes_with_a_flowing_one) {
    struct case_t {
        const char* what;
        float2 drift;
        std::pair<int, int> after_five_frames;
    };
    const case_t cases[] = {
        {"still", float2(0.0f, 0.0f), {20, 10}},
        {"flowing right and up a cell a frame", float2(60.0f, -60.0f), {25, 5}},
    };
    for (const case_t& c : cases) {
        auto world = load_fluid();
        ASSERT_NE(world.op, nullptr);
        op_fluid_t& op = *world.op;
        program_setting(op, "Swirl")->set_value(op_var_value_t(0.0f));
        program_setting(op, "Drift")->set_value(op_var_value_t(c.drift));
        auto inflow = program_setting(op, "Dye Inflow");
        inflow->set_value(op_var_value_t(100.0f));
        op.background->texture = dye_dot();

        // The first frame starts the fluid (no time has passed: nothing flows in); the second
        // takes in the dye and carries it one step; then no more dye comes in, and four more
        // steps follow (the first frame of a run takes no time).
        frame_t frame;
        frame.run(*world.graph, "fluid", 2, 1'000'000'000);
        inflow->set_value(op_var_value_t(0.0f));
        frame.run(*world.graph, "fluid", 5, 1'016'666'667);
        const auto [x, y] = c.after_five_frames;
        EXPECT_EQ(dyed_cells(op), (std::vector<std::pair<int, int>>{{x, y}})) << c.what;
        EXPECT_TRUE(close_to(cells(op.dye)[static_cast<std::size_t>(y * frame_width + x)],
                             float4(1.0f, 0.5f, 0.25f, 1.0f), 1e-3f))
            << c.what;
        EXPECT_TRUE(every_cell(op.velocity, float4(c.drift.x, c.drift.y, 0.0f, 0.0f))) << c.what;

        // The clock standing still changes nothing; the clock going back starts the fields again.
        frame.run(*world.graph, "fluid", 1, frame.ctx.engine_time);
        EXPECT_EQ(dyed_cells(op).size(), 1u) << c.what;
        frame.run(*world.graph, "fluid", 1, 0);
        EXPECT_TRUE(dyed_cells(op).empty()) << c.what;
        EXPECT_TRUE(every_cell(op.velocity, float4(c.drift.x, c.drift.y, 0.0f, 0.0f))) << c.what;
    }
}

// ---- the meshes ------------------------------------------------------------------------------

const std::string three_quads = "mesh-id = {scene-path = \"/assets/scenes/three_quads.obj\"}\n";

// The red channel at the centres of the three squares of three_quads.obj (x = -3, 0, 3 seen by
// the default camera in a 64 x 36 frame).
std::vector<float> square_ids(const image_t& image) {
    return {image.at(23, 18).x, image.at(32, 18).x, image.at(41, 18).x};
}

int shadowed_texels(const op_fluid_t& op) {
    const image_t depth = read_texture_level(op.shadow_target->depth->texture_.Get(), 0, 0);
    return static_cast<int>(
        std::count_if(depth.pixels.begin(), depth.pixels.end(), [](const float4& texel) { return texel.x < 1.0f; }));
}

TEST_F(effects_probe, fluid_draws_the_scene_meshes_in_order_after_their_shadow_pass) {
    shot_resolution_t aspect;  // the frame's 16:9 for the camera
    auto world = load_fluid(three_quads);
    ASSERT_NE(world.op, nullptr);
    op_fluid_t& op = *world.op;
    ASSERT_EQ(op.mesh_picker->scene->meshes.size(), 3u);
    frame_t frame;
    frame.run(*world.graph, "fluid", 1, 1'000'000'000);
    const image_t image = frame.read();
    EXPECT_EQ(square_ids(image), (std::vector<float>{1.0f, 2.0f, 3.0f}));
    // Lit (nothing stands between the squares and the light), no MatCap bound, the mesh speed.
    EXPECT_TRUE(close_to(image.at(32, 18), float4(2.0f, 1.0f, 0.0f, 5000.0f), 1e-3f));
    EXPECT_TRUE(close_to(image.at(5, 5), float4(23.0f, 0.0f, 1235.0f, 1.0f), 1e-3f)) << "the fluid around them";
    // The shadow pass reads the normals its vertex stage declares, through its own input layout.
    EXPECT_GT(shadowed_texels(op), 1000);
    EXPECT_EQ(bound_target(), frame.target->color->rtv_.Get());

    // The shadow rasterizer state follows "Depth Bias" from the next frame on.
    D3D11_RASTERIZER_DESC desc{};
    op.shadow_rasterizer->GetDesc(&desc);
    EXPECT_EQ(desc.DepthBias, 100000);
    EXPECT_EQ(desc.CullMode, D3D11_CULL_BACK);
    op.depth_bias->set_value(op_var_value_t(int32_t(1234)));
    frame.run(*world.graph, "fluid", 1, 1'100'000'000);
    op.shadow_rasterizer->GetDesc(&desc);
    EXPECT_EQ(desc.DepthBias, 1234);
}

TEST_F(effects_probe, fluid_leaves_out_a_mesh_it_cannot_draw_and_keeps_the_others_ids) {
    shot_resolution_t aspect;
    auto world = load_fluid(three_quads);
    ASSERT_NE(world.op, nullptr);
    auto& meshes = world.op->mesh_picker->scene->meshes;
    ASSERT_EQ(meshes.size(), 3u);
    auto empty = std::make_shared<meshlib2::mesh_t>();
    empty->name = "empty";
    meshes = {meshes[0], empty, meshes[1], meshes[2]};
    log_capture_t log;
    frame_t frame;
    frame.run(*world.graph, "fluid", 2, 1'000'000'000);
    EXPECT_EQ(square_ids(frame.read()), (std::vector<float>{1.0f, 3.0f, 4.0f}));
    const auto warnings = std::count_if(log.lines().begin(), log.lines().end(), [](const captured_line_t& line) {
        return line.level_name == "WRN" && line.message.starts_with("Fluid fluid leaves out mesh empty");
    });
    EXPECT_EQ(warnings, 1);
}

TEST_F(effects_probe, fluid_without_a_scene_draws_the_fluid_alone_and_fires) {
    auto world = load_fluid();
    ASSERT_NE(world.op, nullptr);
    auto observer = observe(*world.op);
    frame_t frame;
    frame.run(*world.graph, "fluid", 1, 1'000'000'000);
    EXPECT_TRUE(world.op->mesh_buffers.empty());
    EXPECT_TRUE(close_to(frame.read().at(32, 18), float4(23.0f, 0.0f, 1235.0f, 1.0f), 1e-3f));
    EXPECT_EQ(observer->seen.size(), 1u);
}

// ---- the picture -----------------------------------------------------------------------------

TEST_F(effects, fluid_screenshot_of_a_marbled_background_under_three_shadowed_boxes) {
    shot_resolution_t resolution;
    // The turntable nearly still, seen from where the boxes' shadows fall on the slab.
    auto world = load_fluid(
        "bg-image-id = \"/assets/images/backgrounds/ferrule_vol_bg.jpg\"\n"
        "mesh-id = {scene-path = \"/assets/ops/op_effects_test/blocks.obj\"}\n" +
        stored({{"mesh-speed", op_var_type_float, "10.0"}}));
    ASSERT_NE(world.op, nullptr);
    EXPECT_EQ(world.op->mesh_speed->value, 10.0f);
    frame_t frame(shot_width, shot_height);
    frame.ctx.camera->pos = float3(-5.0f, 4.5f, 6.0f);
    frame.ctx.camera->target = float3(0.0f, 0.0f, 0.0f);
    frame.run(*world.graph, "fluid", 40, 2'000'000'000, 50'000'000);
    EXPECT_TRUE(matches_reference(frame.read(), "fluid"));
}

}  // namespace
}  // namespace effects_test
