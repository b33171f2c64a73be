#pragma once

// A two-dimensional grid fluid with one cell per pixel of the frame target: each frame it takes
// the forces and dye of "update", carries its velocity along itself, removes the divergence
// with a pressure solve of 20 Jacobi steps, carries the dye, and draws the dye into the frame.
// Then it draws every mesh of a scene over it, shadowed from a fixed directional light
// (op_fluid_mesh.cpp). The fields live in GPU buffers only; pairs of buffers trade places
// after each pass that reads one and writes the other.

#include "core/math_types.h"
#include "core/op_vars.h"
#include "mesh/helpers/mesh_picker.h"
#include "mesh/helpers/texture_picker.h"
#include "mesh/meshlib2_gpu.h"
#include "ops/op_base.h"

#include <d3d11_1.h>
#include <wrl/client.h>

#include <expected>
#include <memory>
#include <string>
#include <vector>

class shader_program_t;
struct structured_buffer_t;

// The pressure solve's steps each frame.
inline constexpr int fluid_jacobi_iterations = 20;
inline constexpr int fluid_shadow_map_size = 2048;

// The fixed light of the meshes: its view and projection, and the matrix that takes a point to
// its place in the shadow map (texture coordinates and depth).
struct fluid_light_t {
    float4x4 view_proj;
    float4x4 shadow;
};
// A sphere of radius 5 round the origin seen from 10 units against the light's direction
// (-0.5, -0.2, 0.6), through an orthographic box that just holds it.
fluid_light_t fluid_light_matrices();

class op_fluid_t final : public op_base_t {
public:
    // The passes of the simulation, all from "fluid_shader.toml", each built with its own define.
    struct programs_t {
        std::shared_ptr<shader_program_t> advect;
        std::shared_ptr<shader_program_t> divergence;
        std::shared_ptr<shader_program_t> subtract_gradient;
        std::shared_ptr<shader_program_t> jacobi;
        std::shared_ptr<shader_program_t> clear;
        std::shared_ptr<shader_program_t> update;
        std::shared_ptr<shader_program_t> init;
        std::shared_ptr<shader_program_t> render;
    };

    explicit op_fluid_t(const std::string& name);
    ~op_fluid_t() override;

    // The pickers and the shadow map with its sampler.
    std::expected<void, std::string> init() override;
    // The base keys, "bg-image-id" and "mesh-id" ("scene-path").
    std::expected<void, std::string> deserialize(deserialize_context_t& ctx, const serial::value_t& record) override;
    // The "fluid" and "Mesh" program groups, the settings and the shadow rasterizer state.
    std::expected<void, std::string> post_init() override;
    std::string get_type_name() const override { return "op_fluid"; }
    void execute(const op_frame_ctx_t& ctx) override;

    // One step of the fluid over the frame target's size, drawn into the frame target.
    void simulate(const op_frame_ctx_t& ctx);
    // Every grid buffer made anew for a grid of `size` cells. The first error is returned; the
    // buffers made before it stay.
    std::expected<void, std::string> resize_grid(int2_t<int> size);
    // "clear" over one grid buffer.
    void clear_buffer(int2_t<int> size, ID3D11UnorderedAccessView* view);

    // The meshes of the picked scene with their shadows (op_fluid_mesh.cpp).
    void render_mesh(const op_frame_ctx_t& ctx);
    std::expected<void, std::string> create_shadow_resources();
    void create_shadow_rasterizer();
    void update_light_matrices();
    void render_shadow_map(const op_frame_ctx_t& ctx);
    void render_meshes(const op_frame_ctx_t& ctx);

    programs_t programs;
    int group_id = -1;

    // The fields: each named buffer holds the latest values, its partner what a pass writes.
    std::unique_ptr<structured_buffer_t> velocity;
    std::unique_ptr<structured_buffer_t> velocity_partner;
    std::unique_ptr<structured_buffer_t> dye;
    std::unique_ptr<structured_buffer_t> dye_partner;
    std::unique_ptr<structured_buffer_t> pressure;
    std::unique_ptr<structured_buffer_t> pressure_partner;
    std::unique_ptr<structured_buffer_t> divergence;
    int2_t<int> grid_size;
    bool initialise_next = false;

    std::unique_ptr<texture_picker_t> background;
    std::unique_ptr<mesh_picker_t> mesh_picker;

    // The meshes.
    std::shared_ptr<shader_program_t> mesh;
    std::shared_ptr<shader_program_t> shadow;
    int mesh_group_id = -1;
    std::shared_ptr<render_target_t> shadow_target;
    Microsoft::WRL::ComPtr<ID3D11SamplerState> shadow_sampler;
    std::shared_ptr<texture2d_t> no_matcap;  // bound for a MatCap input without an image
    Microsoft::WRL::ComPtr<ID3D11RasterizerState> shadow_rasterizer;
    float4x4 light_view_proj;
    float4x4 shadow_matrix;
    // One entry a mesh of the scene, in the scene's order; empty for a mesh that cannot be drawn.
    std::vector<std::unique_ptr<meshlib2::mesh_buffers_t>> mesh_buffers;
    bool meshes_dirty = true;

    std::shared_ptr<op_var_int_t> depth_bias;
    std::shared_ptr<op_var_float_t> depth_bias_clamp;
    std::shared_ptr<op_var_float_t> slope_scaled_depth_bias;
    std::shared_ptr<op_var_float_t> mesh_speed;

private:
    std::expected<void, std::string> compile_fluid_programs();
    std::expected<void, std::string> compile_mesh_programs();
    bool grid_ready(const op_frame_ctx_t& ctx);
    void reinitialise(const op_frame_ctx_t& ctx);
    void solve_pressure(const op_frame_ctx_t& ctx);
    void build_mesh_buffers();

    // A grid that could not be made is not simulated until the frame's size changes.
    bool grid_failed_ = false;
    bool skip_reported_ = false;
    bool mesh_reported_ = false;
};
