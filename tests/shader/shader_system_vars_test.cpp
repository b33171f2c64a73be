// System variables: the name table, the type each id takes, the per-frame values (time, camera,
// transposed matrices) and the slot table's bounds.

#include "shader/shader_system_vars.h"

#include "core/op_frame_ctx.h"
#include "core/op_vars.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>

namespace {

// Each case pairs a name with the id it must select, 0 meaning none. The rt, srv and srv_rcp
// families take an index from 0 to 7: rtN gives 2 + N (rt3 gives 5), srvN gives 10 + N and
// srvN_rcp gives 18 + N (srv2_rcp gives 20). The index parse accepts a leading space or plus sign
// and ignores trailing characters, while a missing, negative, too large or overflowing index gives
// 0. Fixed names match exactly and by case, so "Time", a trailing space or "views" give 0.
TEST(shader_system_vars, names_select_ids_and_no_name_leaves_its_block) {
    const struct {
        const char* name;
        int id;
    } cases[] = {
        {"time", 1},
        {"rt0", 2},
        {"rt3", 5},
        {"rt7", 9},
        {"rt 3", 5},
        {"rt+4", 6},
        {"rt3abc", 5},
        {"rt", 0},
        {"rt8", 0},
        {"rt-1", 0},
        {"rt40", 0},
        {"rt99999999999", 0},
        {"srv0", 10},
        {"srv7", 17},
        {"srv2_rcp", 20},
        {"srv7_rcp", 25},
        {"srv8", 0},
        {"srv8_rcp", 0},
        {"srv-1_rcp", 0},
        {"srv", 0},
        {"cam-index", 26},
        {"cam-pos", 27},
        {"cam-dir", 28},
        {"cam-target", 29},
        {"cam-up", 30},
        {"cam-fov", 31},
        {"cam-focus", 32},
        {"cam-near-plane", 33},
        {"cam-far-plane", 34},
        {"view", 35},
        {"view-inv", 36},
        {"view-proj", 37},
        {"view-proj-inv", 38},
        {"proj", 39},
        {"proj-inv", 40},
        {"Time", 0},
        {"cam-pos ", 0},
        {"views", 0},
        {"", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(shader_system_var_id(c.name), c.id) << '"' << c.name << '"';
}

// The loop runs one id past each end of the table: ids 1 to 26 need float4, 27 to 30 float3, 31 to
// 34 float, 35 to 40 float4x4, and -1, 0, 41 and 42 have no type.
TEST(shader_system_vars, each_id_requires_its_type) {
    for (int id = -1; id <= 42; ++id) {
        op_var_type_t expected = op_var_type_none;
        if (id >= 1 && id <= 26) expected = op_var_type_float4;
        if (id >= 27 && id <= 30) expected = op_var_type_float3;
        if (id >= 31 && id <= 34) expected = op_var_type_float;
        if (id >= 35 && id <= 40) expected = op_var_type_float4x4;
        EXPECT_EQ(shader_system_var_type(id), expected) << id;
    }
}

// Only x and y become reciprocals, a zero giving 1, and the result's z and w are 0 whatever the
// input holds: {256, 0, 1, 0} gives (1/256, 1, 0, 0).
TEST(shader_system_vars, reciprocal_sizes_stand_in_one_for_zero) {
    EXPECT_EQ(shader_reciprocal_size({256, 0, 1, 0}), float4(1.0f / 256, 1, 0, 0));
    EXPECT_EQ(shader_reciprocal_size({1920, 1080, 0, 0}), float4(1.0f / 1920, 1.0f / 1080, 0, 0));
}

// Collects the pairs into a map so values can be looked up by id; its size counts distinct ids.
std::map<int, op_var_value_t> values_by_id(const op_frame_ctx_t& ctx) {
    std::map<int, op_var_value_t> out;
    for (const auto& [id, value] : frame_system_var_values(ctx)) out[id] = value;
    return out;
}

// Times are scaled by 1e-9 into the time float4 as (local, delta, engine, system), so 1500000000
// becomes 1.5; the camera index float4 holds (index, fade, 0, 0). With a camera, 16 values come
// out.
TEST(shader_system_vars, frame_values_carry_time_camera_and_transposed_matrices) {
    op_frame_ctx_t ctx;
    ctx.local_time = 1500000000;
    ctx.delta_time = 16000000;
    ctx.engine_time = 2000000000;
    ctx.system_time = 3250000000;
    ctx.camera_index = 3;
    ctx.camera_fade = 0.5f;
    ctx.camera = std::make_shared<camera_context_t>();  // at (0, 0, -10) looking at the origin

    const auto values = values_by_id(ctx);
    ASSERT_EQ(values.size(), 16u);
    EXPECT_EQ(values.at(sysvar_time).get<float4>(), float4(1.5f, 0.016f, 2.0f, 3.25f));
    EXPECT_EQ(values.at(sysvar_cam_index).get<float4>(), float4(3, 0.5f, 0, 0));
    EXPECT_EQ(values.at(sysvar_cam_dir).get<float3>(), float3(0, 0, 1));
    EXPECT_EQ(values.at(sysvar_cam_pos).get<float3>(), float3(0, 0, -10));
    EXPECT_EQ(values.at(sysvar_cam_fov).get<float>(), ctx.camera->fov);
    EXPECT_EQ(values.at(sysvar_cam_far_plane).get<float>(), ctx.camera->far_plane);

    const camera_context_t& camera = *ctx.camera;
    const float4x4 view = float4x4_look_at(camera.pos, camera.target, camera.up);
    const std::pair<int, float4x4> matrices[] = {
        {sysvar_view, view},
        {sysvar_view_inv, float4x4_inverse(view)},
        {sysvar_proj, camera.projection_matrix()},
        {sysvar_proj_inv, float4x4_inverse(camera.projection_matrix())},
        {sysvar_view_proj, camera.view_projection_matrix()},
        {sysvar_view_proj_inv, float4x4_inverse(camera.view_projection_matrix())},
    };
    // Every matrix is written transposed: written(r, c) must equal computed(c, r) over all 16
    // elements of all six matrices.
    for (const auto& [id, computed] : matrices) {
        const float4x4& written = values.at(id).get<float4x4>();
        for (int r = 0; r < 4; ++r) {
            for (int c = 0; c < 4; ++c) EXPECT_EQ(written(r, c), computed(c, r)) << id << " " << r << "," << c;
        }
    }
    // The view matrix moves the camera to the origin: row 3 of the computed matrix holds (0, 0, 10).
    EXPECT_FLOAT_EQ(values.at(sysvar_view).get<float4x4>()(2, 3), 10.0f);
}

// With the position equal to the target the direction has zero length and comes out non-finite,
// while the target is still written as given.
TEST(shader_system_vars, a_camera_looking_at_itself_gives_a_non_finite_direction_only) {
    op_frame_ctx_t ctx;
    ctx.camera = std::make_shared<camera_context_t>();
    ctx.camera->target = ctx.camera->pos;
    const auto values = values_by_id(ctx);
    EXPECT_FALSE(std::isfinite(values.at(sysvar_cam_dir).get<float3>().x));
    EXPECT_EQ(values.at(sysvar_cam_target).get<float3>(), ctx.camera->pos);
}

// Without a camera no camera, view or projection value is produced.
TEST(shader_system_vars, a_frame_without_camera_gives_time_and_camera_index) {
    op_frame_ctx_t ctx;
    const auto values = values_by_id(ctx);
    EXPECT_EQ(values.size(), 2u);
    EXPECT_TRUE(values.contains(sysvar_time));
    EXPECT_TRUE(values.contains(sysvar_cam_index));
}

// A write succeeds only for an id from 1 to 40 whose slot holds a var: ids 2 and 40 have empty
// slots, and -1, 0, 41 and 1000 lie outside that range, so each write returns false and the time
// var keeps its value.
TEST(shader_system_vars, slot_writes_stay_inside_the_table) {
    system_var_slots_t slots{};
    auto time = std::make_shared<op_var_float4_t>("time", float4());
    slots[sysvar_time] = time;
    EXPECT_TRUE(set_system_var_slot(slots, sysvar_time, op_var_value_t(float4(1, 2, 3, 4))));
    EXPECT_EQ(time->value, float4(1, 2, 3, 4));
    for (int id : {-1, 0, 2, 40, 41, 1000}) {
        EXPECT_FALSE(set_system_var_slot(slots, id, op_var_value_t(float4(9, 9, 9, 9)))) << id;
        EXPECT_FALSE(has_system_var_slot(slots, id)) << id;
    }
    EXPECT_EQ(time->value, float4(1, 2, 3, 4));
    // Size ids exist for indexes 0 to 7 only.
    EXPECT_EQ(shader_rt_var_id(7), 9);
    // Index 7 maps to 9, that is 2 + 7, and index 8 to 0; the srv builders give 0 for -1 and 23
    // alike.
    EXPECT_EQ(shader_rt_var_id(8), 0);
    EXPECT_EQ(shader_srv_var_id(-1), 0);
    EXPECT_EQ(shader_srv_rcp_var_id(23), 0);
}

}  // namespace
