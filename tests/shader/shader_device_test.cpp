// Stages, programs and compile tasks on a real device: programs built from the fixture cache on
// the task scheduler draw and dispatch, and what reached the shaders is read back.

#include "core/filesystem.h"
#include "core/op_frame_ctx.h"
#include "core/op_vars.h"
#include "core/serializer_toml.h"
#include "graphics/graphics_test_support.h"
#include "log_capture.h"
#include "ops/deserialize_context.h"
#include "shader/shader_program_loader.h"
#include "shader_test_build.h"
#include "test_paths.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

using shader_test::build_program;
using shader_test::passes_hlsl;
using shader_test::paths_hlsl;
using shader_test::system_hlsl;
// The metadata files that build_program applies to the passes.hlsl stages; tests that check var
// names, defaults or a program name pass one of these, and the others build with no metadata or a
// bare name.
constexpr const char* passes_toml = "/assets/shaders/passes.toml";
constexpr const char* system_toml = "/assets/shaders/system.toml";

// The device, the scheduler and the file system of the whole test program.
class shader_environment_t : public ::testing::Environment {
public:
    // Runs once before any test: each object is made and then published through its global
    // pointer, so the program, cache and file-system code the tests reach through g_graphics,
    // g_task_scheduler and g_filesystem finds them in every test.
    void SetUp() override {
        graphics = make_graphics(64, 64, 11);
        g_graphics = graphics.get();
        scheduler_ = std::make_unique<enki::TaskScheduler>();
        scheduler_->Initialize();
        g_task_scheduler = scheduler_.get();
        files_ = std::make_unique<filesystem_impl_t>();
        // Rooting the file system at the test data directory lets the absolute-looking paths used
        // below, such as "/assets/shaders/passes.toml", resolve inside that directory.
        files_->set_root_dir(ZEMO_TEST_DATA_DIR);
        g_filesystem = files_.get();
    }
    void TearDown() override {
        // The scheduler's threads are stopped and waited for first, so no task can still reach a
        // global while it is being cleared; the device is released last, after nothing points at
        // it any more.
        g_task_scheduler->StopThreads(true);
        g_task_scheduler = nullptr;
        g_filesystem = nullptr;
        g_graphics = nullptr;
        graphics.reset();
    }

    // Kept public so each test fixture can take the raw device from the registered environment.
    graphics_ptr graphics;

private:
    std::unique_ptr<enki::TaskScheduler> scheduler_;
    std::unique_ptr<filesystem_impl_t> files_;
};
// Google Test takes ownership of the registered environment and deletes it; the cast keeps a typed
// pointer so the fixture can read its graphics member.
auto* const environment =
    static_cast<shader_environment_t*>(::testing::AddGlobalTestEnvironment(new shader_environment_t));

// Two triangles covering the target: position-only vertices and 32-bit indices.
struct quad_mesh_t {
    quad_mesh_t() {
        // Four corners of clip space at z = 0, three floats (12 bytes) each, which is the stride
        // given below; indices 0-1-2 and 0-2-3 split the square from -1 to 1 into two triangles.
        const float positions[] = {-1, -1, 0, -1, 1, 0, 1, 1, 0, 1, -1, 0};
        const uint32_t indices[] = {0, 1, 2, 0, 2, 3};
        auto made_vertices =
            g_graphics->create_vertex_buffer_from_data(4, 12, {vertex_attribute_position3}, positions, false, "");
        auto made_indices = g_graphics->create_index_buffer(6, DXGI_FORMAT_R32_UINT, indices, false, "");
        // A failed creation is recorded but construction goes on: the unique pointers stay empty
        // and the draw record then carries null buffers.
        EXPECT_TRUE(made_vertices && made_indices);
        if (made_vertices) vertices = std::move(*made_vertices);
        if (made_indices) index_buffer = std::move(*made_indices);
        // The raw pointer goes into a one-element array because the draw record takes arrays of
        // buffers; it has to be read after the move above has filled vertices.
        buffers[0] = vertices ? vertices->buffer.Get() : nullptr;
    }
    // The record of a draw of the whole quad through the program's input layout.
    draw_indexed_desc_t draw(const shader_program_t& program) const {
        draw_indexed_desc_t desc;
        // The record points at this object's own arrays, so the quad has to outlive every draw
        // made with the returned record.
        desc.vertex_buffers = buffers;
        desc.strides = strides;
        desc.offsets = offsets;
        desc.index_buffer = index_buffer ? index_buffer->buffer.Get() : nullptr;
        // Dereferences the program's vertex stage, so the program must have one; its input layout
        // has to match the position-only, 12-byte vertices.
        desc.input_layout = program.vertex->input_layout.Get();
        desc.index_count = 6;
        return desc;
    }

    std::unique_ptr<vertex_buffer_t> vertices;
    std::unique_ptr<index_buffer_t> index_buffer;
    ID3D11Buffer* buffers[1] = {};
    // Twelve bytes: the three floats of one position.
    const uint32_t strides[1] = {12};
    const uint32_t offsets[1] = {0};
};

class shader_device_test : public ::testing::Test {
protected:
    void SetUp() override {
        graphics_ = environment->graphics.get();
        // An ASSERT in SetUp ends the test before its body runs, so no test touches a missing
        // device.
        ASSERT_NE(graphics_->get_device(), nullptr);
        device_ = graphics_->get_device();
        context_ = graphics_->get_context();
    }

    graphics_t* graphics_ = nullptr;
    ID3D11Device1* device_ = nullptr;
    ID3D11DeviceContext1* context_ = nullptr;

    std::shared_ptr<render_target_t> float_target(int width, int height) { return make_float_target(width, height); }
    std::vector<float> first_pixel(const render_target_t& target) {
        // Reads the colour texture back as floats; expect_pixel requires exactly four of them.
        return read_first_float_pixel(device_, context_, target.color->texture().Get());
    }
    // A full-screen draw of the program into a new 4 x 4 target: its first pixel.
    std::vector<float> first_pixel_drawn(shader_program_t& program) {
        auto target = float_target(4, 4);
        // An empty result makes the size check in expect_pixel fail instead of drawing into
        // nothing.
        if (!target) return {};
        render_target_t* targets[] = {target.get()};
        draw_desc_t desc;
        desc.render_targets = targets;
        // Only the render targets are set; draw_fullscreen binds them and draws with no vertex
        // buffers.
        program.draw_fullscreen(desc);
        return first_pixel(*target);
    }
    std::shared_ptr<texture2d_t> texture(int width, int height) {
        texture_cfg_t cfg;
        cfg.width = width;
        cfg.height = height;
        cfg.format = DXGI_FORMAT_R8G8B8A8_UNORM;
        cfg.shader_resource_view = true;
        // Every texel holds the same value, 0xff00ff00. The count is multiplied as a size_t so a
        // large width times height cannot overflow int, and the vector must live until
        // create_texture has copied the data.
        std::vector<uint32_t> texels(static_cast<std::size_t>(width) * height, 0xff00ff00u);
        cfg.data = texels.data();
        auto made = graphics_->create_texture(cfg);
        // The error string is read only when creation failed.
        EXPECT_TRUE(made) << (made ? "" : made.error());
        return made ? *made : nullptr;
    }
    std::vector<float4> float4s_of(const std::vector<uint8_t>& bytes) {
        // Divides with truncation, so trailing bytes that do not make a whole float4 are dropped;
        // 336 bytes (21 x 16) give 21 values.
        std::vector<float4> values(bytes.size() / sizeof(float4));
        std::memcpy(values.data(), bytes.data(), values.size() * sizeof(float4));
        return values;
    }
    std::unique_ptr<structured_buffer_t> uav_buffer(int count, int stride, const void* data) {
        structured_buffer_cfg_t cfg;
        cfg.count = count;
        cfg.stride = stride;
        // Only an unordered-access view is requested, which is what the compute and draw tests
        // bind; the initial data must hold count x stride bytes.
        cfg.view_flags = buffer_view_uav;
        cfg.data = data;
        auto made = graphics_->create_structured_buffer(cfg);
        EXPECT_TRUE(made) << (made ? "" : made.error());
        return made ? std::move(*made) : nullptr;
    }
};

void expect_pixel(const std::vector<float>& pixel, const float4& expected) {
    // An ASSERT inside a helper returns only from the helper, so a wrong size skips the component
    // checks but the calling test goes on.
    ASSERT_EQ(pixel.size(), 4u);
    EXPECT_FLOAT_EQ(pixel[0], expected.x);
    EXPECT_FLOAT_EQ(pixel[1], expected.y);
    EXPECT_FLOAT_EQ(pixel[2], expected.z);
    EXPECT_FLOAT_EQ(pixel[3], expected.w);
}

TEST_F(shader_device_test, a_pixel_shader_returns_the_colour_of_its_op_var) {
    auto program = build_program({{1, passes_hlsl, "VsQuad"}, {4, passes_hlsl, "PsColor"}}, passes_toml, "colour");
    ASSERT_TRUE(program) << program.error();
    // The vertex stage makes its own vertices: no input elements, no layout.
    ASSERT_TRUE((*program)->vertex);
    // A null layout shows that no input layout was made for a vertex stage without input elements.
    EXPECT_EQ((*program)->vertex->input_layout, nullptr);
    // Vars are keyed "buffer:variable"; the key stays the reflected name while the metadata
    // renames the var itself to "Colour".
    ASSERT_TRUE((*program)->vars.contains("cbMain:g_color"));
    auto& colour = (*program)->vars.at("cbMain:g_color");
    EXPECT_EQ(colour.var->name, "Colour");
    EXPECT_EQ(colour.var->type, op_var_type_color);

    auto target = float_target(8, 8);
    ASSERT_TRUE(target);
    render_target_t* targets[] = {target.get()};
    // An odd, non-default viewport is set first so that any viewport the full-screen draw leaves
    // behind would show up in the byte comparison below.
    const D3D11_VIEWPORT before{1, 2, 3, 4, 0, 1};
    context_->RSSetViewports(1, &before);
    draw_desc_t desc;
    desc.render_targets = targets;
    (*program)->draw_fullscreen(desc);
    expect_pixel(first_pixel(*target), {0.25f, 0.5f, 0.75f, 1.0f});  // the metadata's default

    // The new value goes only into the shared var; the next draw uploads it without the program
    // being rebuilt.
    colour.var->set_value(op_var_value_t(color(1.0f, 0.0f, 0.5f, 0.25f)));
    (*program)->draw_fullscreen(desc);
    expect_pixel(first_pixel(*target), {1.0f, 0.0f, 0.5f, 0.25f});

    D3D11_VIEWPORT after{};
    UINT count = 1;
    context_->RSGetViewports(&count, &after);
    // A byte comparison of the whole structure, so depth limits as well as position and size must
    // be restored.
    EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
}

TEST_F(shader_device_test, a_constant_of_two_stages_is_one_var_whose_value_reaches_both) {
    auto program = build_program({{1, passes_hlsl, "VsTinted"}, {4, passes_hlsl, "PsTinted"}}, passes_toml);
    ASSERT_TRUE(program) << program.error();
    ASSERT_TRUE((*program)->vars.contains("cbMain:g_color"));
    const auto& colour = (*program)->vars.at("cbMain:g_color").var;
    // Each stage reflects exactly one constant buffer, and its g_color entry must point at the
    // very var object the program lists, not at a copy.
    for (const shader_base_t* stage : (*program)->stages) {
        ASSERT_EQ(stage->cbuffers.size(), 1u) << stage->get_display_name();
        EXPECT_EQ(stage->cbuffers[0]->find("g_color")->var.get(), colour.get()) << stage->get_display_name();
    }

    // Set through the program's var, as an input slot or a stored value sets it.
    colour->set_value(op_var_value_t(color(1.0f, 0.5f, 0.25f, 0.125f)));
    expect_pixel(first_pixel_drawn(**program), {1.0f, 0.5f, 0.25f, 0.125f});
}

TEST_F(shader_device_test, size_variables_samplers_and_resources_of_a_draw) {
    auto program = build_program({{1, passes_hlsl, "VsQuad"}, {4, passes_hlsl, "PsSizes"}}, passes_toml);
    ASSERT_TRUE(program) << program.error();
    auto target = float_target(16, 8);
    auto image = texture(32, 4);
    ASSERT_TRUE(target && image);

    const auto resources = (*program)->get_bound_resources();
    // Of the pixel stage's bindings, one is reported, under its display name "Image".
    ASSERT_EQ(resources.size(), 1u);
    EXPECT_EQ(resources[0].display_name, "Image");

    render_target_t* targets[] = {target.get()};
    // Slot 0 is left null and the texture goes to slot 1, the slot the pixel stage reads it from.
    ID3D11ShaderResourceView* views[] = {nullptr, image->srv_.Get()};
    draw_desc_t desc;
    desc.render_targets = targets;
    desc.ps_resources = views;
    (*program)->draw_fullscreen(desc);
    // 16 and 8 equal the target's width and height, 32 the texture's width, and 0.25 one over its
    // height of 4.
    expect_pixel(first_pixel(*target), {16.0f, 8.0f, 32.0f, 0.25f});

    // The own samplers at their slots, by name, with the gap left empty; the views are unbound.
    ID3D11SamplerState* bound[3] = {};
    // Reads slots 1 to 3. Get calls return added references, which is why each non-null sampler is
    // released after the checks.
    context_->PSGetSamplers(1, 3, bound);
    EXPECT_EQ(bound[0], parse_sampler_name("g_linear_clamp"));
    EXPECT_EQ(bound[1], nullptr);
    EXPECT_EQ(bound[2], parse_sampler_name("g_point_wrap"));
    for (auto* sampler : bound) {
        if (sampler) sampler->Release();
    }
    ID3D11ShaderResourceView* after[2] = {};
    context_->PSGetShaderResources(0, 2, after);
    // The draw unbound the view after drawing, while the program still remembers the range it
    // bound, from slot 0 for two views.
    EXPECT_EQ(after[1], nullptr);
    EXPECT_EQ((*program)->ps_srv_start, 0);
    EXPECT_EQ((*program)->ps_srv_count, 2);
}

TEST_F(shader_device_test, a_compute_program_writes_every_index_in_groups_of_64) {
    auto program = build_program({{8, passes_hlsl, "CsIndex"}});
    ASSERT_TRUE(program) << program.error();
    EXPECT_EQ((*program)->compute->thread_group_size, (thread_group_size_t{64, 1, 1}));
    // set_constant finds the variable by buffer name and variable name; an unknown buffer returns
    // false and writes nothing.
    EXPECT_TRUE((*program)->set_constant("cbCount", "g_count", op_var_value_t(1000)));
    EXPECT_FALSE((*program)->set_constant("cbNone", "g_count", op_var_value_t(1000)));

    // Every element starts at 0xffffffff so that an element no thread wrote can be told apart from
    // one that was written.
    std::vector<uint32_t> initial(1024, 0xffffffffu);
    auto buffer = uav_buffer(1024, 4, initial.data());
    ASSERT_TRUE(buffer);
    ID3D11UnorderedAccessView* uavs[] = {buffer->uav.Get()};
    dispatch_desc_t desc;
    // x counts threads, not groups: with groups of 64, 1000 threads take ceil(1000 / 64) = 16
    // groups, which run 1024 threads in all.
    desc.x = 1000;
    desc.uavs = uavs;
    (*program)->dispatch(desc);

    const std::vector<uint8_t> bytes = read_buffer(device_, context_, buffer->buffer.Get());
    // 1024 elements of 4 bytes each.
    ASSERT_EQ(bytes.size(), 4096u);
    std::vector<uint32_t> values(1024);
    std::memcpy(values.data(), bytes.data(), bytes.size());
    for (uint32_t i = 0; i < 1000; ++i) ASSERT_EQ(values[i], i) << i;
    // 16 groups run 1024 threads; those past the count write nothing.
    for (uint32_t i = 1000; i < 1024; ++i) EXPECT_EQ(values[i], 0xffffffffu) << i;

    // Predefined sampler 7 at slot 0; without unbind_after the UAV stays bound.
    ID3D11SamplerState* sampler = nullptr;
    // The returned sampler and view carry added references, released after each comparison.
    context_->CSGetSamplers(0, 1, &sampler);
    EXPECT_EQ(sampler, graphics_->get_default_sampler_state(7)->state.Get());
    if (sampler) sampler->Release();
    ID3D11UnorderedAccessView* still = nullptr;
    context_->CSGetUnorderedAccessViews(0, 1, &still);
    EXPECT_EQ(still, buffer->uav.Get());
    if (still) still->Release();

    // The same record dispatched again, now with unbind_after set, so the UAV that the first
    // dispatch left bound is cleared this time.
    desc.unbind_after = true;
    (*program)->dispatch(desc);
    context_->CSGetUnorderedAccessViews(0, 1, &still);
    EXPECT_EQ(still, nullptr);
}

TEST_F(shader_device_test, system_variables_reach_the_shader_with_matrices_transposed) {
    auto program = build_program({{8, system_hlsl, "CsSystem"}}, system_toml);
    ASSERT_TRUE(program) << program.error();
    op_frame_ctx_t ctx;
    // The four times arrive in the shader scaled by 1e-9: 250000000 becomes 0.25, 16000000 becomes
    // 0.016, 4000000000 becomes 4 and 7500000000 becomes 7.5, as row 0 below expects.
    ctx.local_time = 250000000;
    ctx.delta_time = 16000000;
    ctx.engine_time = 4000000000;
    ctx.system_time = 7500000000;
    ctx.camera_index = 2;
    ctx.camera_fade = 0.5f;
    ctx.camera = std::make_shared<camera_context_t>();
    // Looking from (1, 2, -5) to (1, 2, 5) gives the direction (0, 0, 10), normalised to (0, 0,
    // 1), which is the row-6 expectation; camera_index 2 and camera_fade 0.5 fill row 4.
    ctx.camera->pos = {1, 2, -5};
    ctx.camera->target = {1, 2, 5};
    ctx.camera->up = {0, 1, 0};
    (*program)->update_system_vars(ctx);

    // 21 rows of 16 bytes: 8 vector rows, three 4-row matrices in rows 8 to 19, and the texture
    // sample in row 20.
    std::vector<float4> zeros(21);
    auto out = uav_buffer(21, 16, zeros.data());
    auto image = texture(32, 16);
    ASSERT_TRUE(out && image);
    ID3D11UnorderedAccessView* uavs[] = {out->uav.Get()};
    // The texture goes to slot 2 with slots 0 and 1 left null.
    ID3D11ShaderResourceView* srvs[] = {nullptr, nullptr, image->srv_.Get()};
    dispatch_desc_t desc;
    desc.x = 1;
    desc.uavs = uavs;
    desc.srvs = srvs;
    desc.unbind_after = true;
    (*program)->dispatch(desc);

    const std::vector<uint8_t> bytes = read_buffer(device_, context_, out->buffer.Get());
    ASSERT_EQ(bytes.size(), 21u * 16u);
    std::vector<float4> got(21);
    std::memcpy(got.data(), bytes.data(), bytes.size());

    const camera_context_t& camera = *ctx.camera;
    // For the UAV, x is its element count (21); for the view, x is the texture width (32), and row
    // 3 holds the reciprocals of the texture size, 1/32 and 1/16.
    const float4 uav_size = graphics_->get_resource_size(out->uav.Get());
    const float4 srv_size = graphics_->get_resource_size(image->srv_.Get());
    EXPECT_EQ(uav_size.x, 21.0f);
    EXPECT_EQ(srv_size.x, 32.0f);
    const float4 expected[] = {
        {0.25f, 0.016f, 4.0f, 7.5f},
        uav_size,
        srv_size,
        {1.0f / 32, 1.0f / 16, 0, 0},
        {2, 0.5f, 0, 0},
        {1, 2, -5, camera.fov},
        {0, 0, 1, camera.near_plane},
        {0, 1, 0, camera.far_plane},
    };
    // Only the first 8 rows are vectors; the matrix rows are compared with a tolerance below.
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(got[i], expected[i]) << "row " << i;
    }
    // Column-major in the shader: row r of the matrix the shader sees is row r of the matrix
    // the engine computed, so the upload was transposed.
    const float4x4 matrices[] = {float4x4_look_at(camera.pos, camera.target, camera.up),
                                 float4x4_inverse(camera.projection_matrix()), camera.view_projection_matrix()};
    for (int m = 0; m < 3; ++m) {
        for (int r = 0; r < 4; ++r) {
            // Matrix m occupies rows 8 + 4m to 11 + 4m; for example row 2 of the inverse
            // projection (m = 1) is element 14.
            const float4& row = got[static_cast<std::size_t>(8 + 4 * m + r)];
            EXPECT_NEAR(row.x, matrices[m](r, 0), 1e-5f) << m << " " << r;
            EXPECT_NEAR(row.y, matrices[m](r, 1), 1e-5f) << m << " " << r;
            EXPECT_NEAR(row.z, matrices[m](r, 2), 1e-5f) << m << " " << r;
            EXPECT_NEAR(row.w, matrices[m](r, 3), 1e-5f) << m << " " << r;
        }
    }
    // The view reached the shader at slot 2, and unbind_after released what the dispatch bound.
    EXPECT_EQ(got[20], float4(0, 1, 0, 1));
    // Views passed in a dispatch record are not remembered by the program: the start stays at -1,
    // as it is after clear_cs_resources.
    EXPECT_EQ((*program)->cs_srv_start, -1);
    ID3D11ShaderResourceView* view = nullptr;
    context_->CSGetShaderResources(2, 1, &view);
    EXPECT_EQ(view, nullptr);
    ID3D11UnorderedAccessView* uav = nullptr;
    context_->CSGetUnorderedAccessViews(0, 1, &uav);
    EXPECT_EQ(uav, nullptr);
}

TEST_F(shader_device_test, a_system_variable_set_by_id_reaches_the_shader) {
    auto program = build_program({{8, system_hlsl, "CsSystem"}}, system_toml);
    ASSERT_TRUE(program) << program.error();
    (*program)->set_system_var(sysvar_time, op_var_value_t(float4(1, 2, 3, 4)));
    (*program)->set_system_var(sysvar_cam_fov, op_var_value_t(0.5f));
    (*program)->set_system_var(sysvar_cam_near_plane, op_var_value_t(float4(9, 9, 9, 9)));  // not its type
    (*program)->set_system_var(99, op_var_value_t(float4(9, 9, 9, 9)));                     // no such id

    std::vector<float4> zeros(21);
    auto out = uav_buffer(21, 16, zeros.data());
    ASSERT_TRUE(out);
    ID3D11UnorderedAccessView* uavs[] = {out->uav.Get()};
    dispatch_desc_t desc;
    desc.x = 1;
    desc.uavs = uavs;
    desc.unbind_after = true;
    (*program)->dispatch(desc);
    // The 336 bytes read back make 21 float4 values.
    const std::vector<float4> got = float4s_of(read_buffer(device_, context_, out->buffer.Get()));
    ASSERT_EQ(got.size(), 21u);
    // Row 0 is the time row and row 5's w the field of view, both set by id; row 6's w, the near
    // plane, stays 0 because its float4 value was not applied.
    EXPECT_EQ(got[0], float4(1, 2, 3, 4));
    EXPECT_EQ(got[5].w, 0.5f);
    EXPECT_EQ(got[6].w, 0.0f);
}

TEST_F(shader_device_test, a_vertex_stage_with_input_elements_draws_indexed_through_its_layout) {
    auto program = build_program({{1, passes_hlsl, "VsMesh"}, {4, passes_hlsl, "PsColor"}}, passes_toml);
    ASSERT_TRUE(program) << program.error();
    // Unlike VsQuad, this stage has input elements, so building it made an input layout.
    ASSERT_NE((*program)->vertex->input_layout, nullptr);
    (*program)->vars.at("cbMain:g_color").var->set_value(op_var_value_t(color(0, 1, 0, 1)));

    // Made after the program because its draw record takes the program's input layout.
    const quad_mesh_t quad;
    auto target = float_target(4, 4);
    ASSERT_TRUE(target);
    render_target_t* targets[] = {target.get()};
    (*program)->set_render_targets(targets, nullptr);
    (*program)->draw_indexed(quad.draw(**program));
    expect_pixel(first_pixel(*target), {0, 1, 0, 1});
}

// What a mesh-drawing operator binds around its indexed draw: a texture from slot 1, the sampler
// it names (else the pixel stage's own), an unordered-access view beside the bound target; all of
// it is unbound again afterwards, the target kept.
TEST_F(shader_device_test, an_indexed_draw_binds_and_unbinds_its_views_samplers_and_uavs) {
    auto program = build_program({{1, paths_hlsl, "VsMeshUv"}, {4, paths_hlsl, "PsSampleCount"}});
    ASSERT_TRUE(program) << program.error();
    const float4 left(1, 0, 0, 1);
    const float4 right(0, 1, 0, 1);
    auto image = make_float_texture(2, 1, {left, right});
    const uint32_t none = 0;
    // A one-element counter starting at zero.
    auto drawn = uav_buffer(1, 4, &none);
    auto target = float_target(4, 4);
    const quad_mesh_t quad;
    ASSERT_TRUE(image && drawn && target);
    render_target_t* targets[] = {target.get()};
    (*program)->set_render_targets(targets, nullptr);

    ID3D11ShaderResourceView* views[] = {image->srv_.Get()};
    ID3D11UnorderedAccessView* uavs[] = {drawn->uav.Get()};
    draw_indexed_desc_t desc = quad.draw(**program);
    // The texture goes to pixel slot 1 and the UAV to output slot 1: in Direct3D 11 UAVs at the
    // output-merger share slots with render targets, so they must start after the one bound
    // target.
    desc.ps_resource_start = 1;
    desc.ps_resources = views;
    desc.uav_start = 1;
    desc.uavs = uavs;
    // The second pixel of the top row samples a quarter of the way across the two texels.
    const struct {
        const char* sampler;
        float4 second_pixel;
    } cases[] = {{"point_clamp", left}, {"linear_clamp", float4(0.75f, 0.25f, 0.0f, 1.0f)}};
    for (const auto& c : cases) {
        // The sampler is supplied through the record, one per case, so each draw must bind the
        // sampler it is given.
        ID3D11SamplerState* samplers[] = {parse_sampler_name(c.sampler)};
        desc.samplers = samplers;
        (*program)->draw_indexed(desc);
        const std::vector<float4> pixels =
            float4s_of(read_texture(device_, context_, target->color->texture_.Get(), 16));
        ASSERT_EQ(pixels.size(), 16u);
        EXPECT_EQ(pixels[0], left) << c.sampler;
        EXPECT_EQ(pixels[1], c.second_pixel) << c.sampler;
        EXPECT_EQ(pixels[3], right) << c.sampler;
    }
    uint32_t count = 0;
    // Read after both draws, so the count covers 16 pixels each time.
    std::memcpy(&count, read_buffer(device_, context_, drawn->buffer.Get()).data(), sizeof count);
    EXPECT_EQ(count, 32u);  // every pixel of both draws

    ID3D11ShaderResourceView* view = nullptr;
    context_->PSGetShaderResources(1, 1, &view);
    EXPECT_EQ(view, nullptr);
    ID3D11RenderTargetView* bound_target = nullptr;
    ID3D11UnorderedAccessView* uav = nullptr;
    // Asks for one render target, no depth view, and one UAV from slot 1 in a single call, so
    // target and UAV are checked in the same binding state.
    context_->OMGetRenderTargetsAndUnorderedAccessViews(1, &bound_target, nullptr, 1, 1, &uav);
    EXPECT_EQ(bound_target, target->color->rtv_.Get());
    EXPECT_EQ(uav, nullptr);
    // The Get calls added references to whatever they returned; only non-null pointers are
    // released.
    for (IUnknown* held : std::initializer_list<IUnknown*>{view, bound_target, uav}) {
        if (held) held->Release();
    }
}

// An operator's own dispatch: views bound to the compute stage from a slot and cleared again, the
// stage's own sampler in place of whatever was bound there.
TEST_F(shader_device_test, compute_views_and_own_samplers_bound_through_the_program) {
    auto program = build_program({{8, paths_hlsl, "CsSample"}});
    ASSERT_TRUE(program) << program.error();
    const float4 left(1, 0, 0, 1);
    const float4 right(0, 1, 0, 1);
    auto image = make_float_texture(2, 1, {left, right});
    std::vector<float4> zeros(2);
    auto sampled = uav_buffer(2, 16, zeros.data());
    ASSERT_TRUE(image && sampled);

    // A linear sampler is bound at slot 1 first, so that bind_cs_samplers replacing it with the
    // stage's own point sampler can be seen.
    ID3D11SamplerState* linear = parse_sampler_name("linear_clamp");
    context_->CSSetSamplers(1, 1, &linear);
    ID3D11ShaderResourceView* views[] = {image->srv_.Get()};
    (*program)->set_cs_resources(2, views);
    EXPECT_EQ((*program)->cs_srv_start, 2);
    EXPECT_EQ((*program)->cs_srv_count, 1);
    (*program)->bind_cs_samplers();
    ID3D11SamplerState* bound = nullptr;
    context_->CSGetSamplers(1, 1, &bound);
    EXPECT_EQ(bound, parse_sampler_name("point_clamp"));
    if (bound) bound->Release();

    (*program)->bind();
    ID3D11UnorderedAccessView* uav = sampled->uav.Get();
    context_->CSSetUnorderedAccessViews(0, 1, &uav, nullptr);
    context_->Dispatch(1, 1, 1);
    (*program)->unbind();
    const std::vector<float4> values = float4s_of(read_buffer(device_, context_, sampled->buffer.Get()));
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(values[0], left);  // the point sampler, not the linear one bound before
    EXPECT_EQ(values[1], right);

    (*program)->clear_cs_resources();
    ID3D11ShaderResourceView* view = nullptr;
    context_->CSGetShaderResources(2, 1, &view);
    EXPECT_EQ(view, nullptr);
    EXPECT_EQ((*program)->cs_srv_start, -1);
    EXPECT_EQ((*program)->cs_srv_count, -1);
    (*program)->clear_cs_resources();  // nothing remembered: nothing to do
}

TEST_F(shader_device_test, a_stage_that_cannot_be_built_fails_the_program_with_its_reason) {
    // Captures log lines for the rest of the test, so the compile error logged by the failed build
    // can be looked for.
    log_capture_t log;
    auto missing = build_program({{1, passes_hlsl, "VsQuad"}, {4, passes_hlsl, "PsMissing"}});
    ASSERT_FALSE(missing);
    // The program error wraps the stage's reason; the missing cache entry is keyed by file stem
    // and entry point, "passes:PsMissing".
    EXPECT_EQ(missing.error(), "Error compiling shader program: No shader cache entry for: passes:PsMissing");

    // A metafile that cannot be loaded fails the build even though the stage itself is in the
    // cache.
    auto no_metafile = build_program({{4, passes_hlsl, "PsColor"}}, "/assets/shaders/none.toml");
    ASSERT_FALSE(no_metafile);
    EXPECT_EQ(no_metafile.error(),
              "Error compiling shader program: Error applying metadata for: "
              "/assets/shaders/passes.hlsl, err: Unable to load metadata for shader: "
              "/assets/shaders/none.toml");
    bool reported = false;
    for (const auto& line : log.lines()) {
        // Besides the returned error, the failing stage is logged once with its full path and
        // entry point and the same reason.
        reported |= line.message ==
                    "Errors compiling shader: /assets/shaders/passes.hlsl:PsMissing\n"
                    "No shader cache entry for: passes:PsMissing";
    }
    EXPECT_TRUE(reported);

    // Bytecode the device refuses.
    shader_compile_task_t task;
    task.stage = make_shader_stage(4, path_utils::path_t(passes_hlsl), "PsColor");
    // A copy of the fixture's cache entry, so truncating its bytecode below cannot alter the entry
    // the other tests build from.
    task.cache_entry =
        std::make_shared<serial::ShaderCacheEntryT>(*shader_test::fixture_entry(4, passes_hlsl, "PsColor"));
    // Sixteen bytes is not valid bytecode, so creating the pixel shader fails and build returns
    // false with the device's reason appended.
    task.cache_entry->bytecode.resize(16);
    EXPECT_FALSE(task.build());
    EXPECT_TRUE(task.errors.starts_with("Error creating pixel shader: passes:PsColor - ")) << task.errors;
    // The key joins the stage tag, the full path and the entry point: "ps:" + path + "::" + entry.
    EXPECT_EQ(task.make_cache_key(), "ps:/assets/shaders/passes.hlsl::PsColor");
}

TEST_F(shader_device_test, a_dispatch_without_compute_stage_or_group_size_is_skipped) {
    auto program = build_program({{4, passes_hlsl, "PsColor"}});
    ASSERT_TRUE(program) << program.error();
    // Named "indices", a name the skip message uses in place of the file and entry point.
    auto compute = build_program({{8, passes_hlsl, "CsIndex"}}, "", "indices");
    ASSERT_TRUE(compute) << compute.error();
    (*compute)->compute->thread_group_size.y = 0;
    log_capture_t log;
    dispatch_desc_t desc;
    desc.x = 64;
    (*program)->dispatch(desc);
    (*compute)->dispatch(desc);
    // Exactly two lines: each skipped dispatch logs once and nothing else is logged.
    ASSERT_EQ(log.lines().size(), 2u);
    // An unnamed program is identified by its file name and entry point.
    EXPECT_EQ(log.lines()[0].message, "Dispatch of passes.hlsl:PsColor skipped: the program has no compute stage");
    EXPECT_EQ(log.lines()[1].message, "Dispatch of indices skipped: its thread-group size has a zero");
}

TEST_F(shader_device_test, bindings_stay_inside_the_stage_slots) {
    auto program = build_program({{1, passes_hlsl, "VsQuad"}, {4, passes_hlsl, "PsSizes"}}, passes_toml);
    ASSERT_TRUE(program) << program.error();
    auto image = texture(8, 8);
    ASSERT_TRUE(image);
    log_capture_t log;

    std::vector<ID3D11ShaderResourceView*> views(16, nullptr);
    views.back() = image->srv_.Get();
    (*program)->pixel->set_resources(120, views);
    ID3D11ShaderResourceView* last = nullptr;
    // The Get returns null here, so there is nothing to release.
    context_->PSGetShaderResources(127, 1, &last);
    EXPECT_EQ(last, nullptr);
    std::vector<ID3D11SamplerState*> samplers(4, parse_sampler_name("point_wrap"));
    (*program)->pixel->set_samplers(14, samplers);

    // 200 views cannot all be bound; clearing them reads no further than the stage's slots.
    std::vector<ID3D11ShaderResourceView*> many(200, image->srv_.Get());
    (*program)->set_ps_resources(many);
    // The program remembers all 200 asked for, although only the first 128 were bound.
    EXPECT_EQ((*program)->ps_srv_count, 200);
    context_->PSGetShaderResources(127, 1, &last);
    EXPECT_EQ(last, image->srv_.Get());
    if (last) last->Release();
    (*program)->clear_ps_resources();
    context_->PSGetShaderResources(127, 1, &last);
    EXPECT_EQ(last, nullptr);
    EXPECT_EQ((*program)->ps_srv_start, -1);

    const std::vector<std::string> expected = {
        "16 shader resources from slot 120: only 8 fit",
        "4 samplers from slot 14: only 2 fit",
        "200 shader resources from slot 0: only 128 fit",
        "200 shader resources from slot 0: only 128 fit",
    };
    std::vector<std::string> messages;
    for (const auto& line : log.lines()) messages.push_back(line.message);
    EXPECT_EQ(messages, expected);

    // Predefined samplers by index.
    const int predefined[] = {5};
    (*program)->set_ps_samplers(predefined);
    ID3D11SamplerState* bound = nullptr;
    context_->PSGetSamplers(0, 1, &bound);
    EXPECT_EQ(bound, graphics_->get_default_sampler_state(5)->state.Get());
    if (bound) bound->Release();
}

TEST_F(shader_device_test, system_resources_are_the_views_their_tags_name) {
    auto program = build_program({{1, passes_hlsl, "VsQuad"}, {4, passes_hlsl, "PsSizes"}}, passes_toml);
    ASSERT_TRUE(program) << program.error();
    auto fft = texture(4, 1);
    auto random = texture(2, 2);
    ASSERT_TRUE(fft && random);
    int asked_fft = -1;
    // The callbacks capture the textures by reference, and the global is reset below while they
    // still exist.
    g_shader_system_textures.fft_view = [&](int index) {
        asked_fft = index;
        return fft->srv_.Get();
    };
    g_shader_system_textures.random_view = [&] { return random->srv_.Get(); };

    // Slot 1 holds the resource shown as "Image"; its system tag is changed in place to test each
    // lookup.
    bound_resource_t& image = (*program)->pixel->resources.at(1);
    EXPECT_TRUE((*program)->get_system_resources().empty());
    image.system = "fft-512";
    auto found = (*program)->get_system_resources();
    ASSERT_EQ(found.size(), 1u);
    // Each match pairs the resource's slot with the view the callback returned; the fft callback
    // was called with 1.
    EXPECT_EQ(found[0], std::make_pair(1, fft->srv_.Get()));
    EXPECT_EQ(asked_fft, 1);
    image.system = "random";
    found = (*program)->get_system_resources();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].second, random->srv_.Get());
    // "fft-1024" has no callback, so nothing is found for it.
    image.system = "fft-1024";
    EXPECT_TRUE((*program)->get_system_resources().empty());
    // With the callbacks emptied, even a known tag finds nothing; the reset also keeps later tests
    // from calling lambdas whose captures are gone.
    g_shader_system_textures = {};
    image.system = "random";
    EXPECT_TRUE((*program)->get_system_resources().empty());
}

TEST_F(shader_device_test, persisted_var_values_start_the_next_build) {
    const char* text =
        "[program]\n"
        "metafile = \"/assets/shaders/passes.toml\"\n"
        "name = \"colour\"\n"
        "shader-vars = [{var-id = {id = -2147483647, type-name = \"color\", name = \"Colour\"}, "
        "key = \"cbMain:g_color\", name = \"Colour\", value = {r = 0.5, g = 0.25, b = 1, a = 1}}, "
        "{var-id = {id = 0}, key = \"cbMain:nothing\"}]\n"
        "[broken]\n"
        "metafile = \"/assets/shaders/passes.toml\"\n"
        "[bare]\n"
        "metafile = \"/assets/shaders/passes.toml\"\n"
        "name = \"colour\"\n"
        "[unknown]\n"
        "metafile = \"/assets/shaders/passes.toml\"\n"
        "name = \"colour\"\n"
        "shader-vars = [{var-id = {id = 12}}]\n";
    // Four tables: a full program, one without a name, one without stored vars, and one whose var
    // id matches no var.
    auto root = serial::toml_parse_string(text);
    ASSERT_TRUE(root && *root);
    deserialize_context_t ctx;
    program_var_map_t stored;
    int told = 0;
    // The sink is called each time a program loads successfully, with the var map it ended up
    // with; it captures locals by reference, which is why it is cleared again before they go.
    g_program_vars_sink = [&](const shader_program_t& program, const program_var_map_t& vars) {
        EXPECT_EQ(make_program_key(program), "/assets/shaders/passes.toml:colour");
        stored = vars;
        ++told;
    };
    auto loaded = serial::load_shader_program(ctx, *(*root)->get_object("program"), true);
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(told, 1);
    // The entry for "cbMain:nothing" is dropped, so only the colour var reaches the sink.
    ASSERT_EQ(stored.size(), 1u);

    auto broken = serial::load_shader_program(ctx, *(*root)->get_object("broken"), true);
    ASSERT_FALSE(broken);
    // The name field is required when a metafile is given.
    EXPECT_EQ(broken.error(), "Error reading name field");
    auto bare = serial::load_shader_program(ctx, *(*root)->get_object("bare"), true);
    ASSERT_TRUE(bare) << bare.error();
    EXPECT_EQ(told, 2);
    // A program without stored vars still calls the sink, with an empty map, which overwrote
    // stored.
    EXPECT_TRUE(stored.empty());
    // Restored from the first program, since the bare load emptied it.
    stored = (*loaded)->vars;
    auto unknown = serial::load_shader_program(ctx, *(*root)->get_object("unknown"), true);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), "Unable to find var for id: 12");
    // A failed load does not call the sink.
    EXPECT_EQ(told, 2);
    auto absent = serial::load_shader_program(ctx, *(*root)->get_object("absent"), false);
    ASSERT_TRUE(absent);
    // Not required and not present: success holding no program; required, it fails on the first
    // field read.
    EXPECT_FALSE(*absent);
    auto required = serial::load_shader_program(ctx, *(*root)->get_object("absent"), true);
    ASSERT_FALSE(required);
    EXPECT_EQ(required.error(), "Error reading metafile field");
    g_program_vars_sink = nullptr;

    auto program =
        build_program({{1, passes_hlsl, "VsQuad"}, {4, passes_hlsl, "PsColor"}}, passes_toml, "colour", stored);
    ASSERT_TRUE(program) << program.error();
    EXPECT_EQ((*program)->vars.at("cbMain:g_color").var, stored.at("cbMain:g_color").var);
    expect_pixel(first_pixel_drawn(**program), {0.5f, 0.25f, 1.0f, 1.0f});
}

}  // namespace
