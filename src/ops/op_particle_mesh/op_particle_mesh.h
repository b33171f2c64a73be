#pragma once

// Particle mesh: one mesh of a scene drawn into a scratch target, its silhouette turned into a
// distance field by jump flooding, and the background, the mesh and the distance field composed
// into the frame target. Over that, GPU particles that live on the mesh's vertex positions (a
// tail of "Tail Count" particles per position) run one simulation step and are drawn additively,
// hidden where the mesh lies in front of them.
//
// Unlike the binned particle systems it has no capacity: the particle buffer holds exactly
// positions x "Tail Count" particles (as many as one simulation pass reaches, at the most) and is
// made again when the mesh or the tail count changes.

#include "core/math_types.h"
#include "core/op_vars.h"
#include "mesh/helpers/mesh_picker.h"
#include "mesh/helpers/texture_picker.h"
#include "mesh/meshlib2_gpu.h"
#include "ops/op_base.h"
#include "ops/op_effect_helpers.h"
#include "ops/op_particle_pipeline.h"

#include <expected>
#include <memory>
#include <string>
#include <vector>

class shader_program_t;

// What the particle programs read of a vertex position: the position and the normal of the
// first vertex record that uses it.
struct particle_mesh_vertex_t {
    float3 position;
    float3 normal;
};
static_assert(sizeof(particle_mesh_vertex_t) == 24);

// One record per position of `mesh`, in the order in which the mesh's vertex records first use
// the positions; positions that no vertex record uses come last as zeros, so that the list always
// holds as many records as the mesh has positions.
std::vector<particle_mesh_vertex_t> build_particle_mesh_vertices(const meshlib2::mesh_t& mesh);

inline constexpr int particle_mesh_flood_passes = 5;

// The particles of a mesh of `positions` positions with tails of `tails` particles: positions x
// tails, but no more than one simulation pass reaches (particle_dispatch_limit). Past that only
// the first positions have particles, each a whole tail.
int particle_mesh_count(int64_t positions, int tails);

class op_particle_mesh_t final : public op_base_t {
public:
    explicit op_particle_mesh_t(const std::string& name);
    ~op_particle_mesh_t() override;

    // The background picker (with its default image), the unit quad, the mesh picker and the
    // default particle system.
    std::expected<void, std::string> init() override;
    // "particle-system-id"; with a particle system the program records "prg-blarticle" and
    // "prg-sim"; then "mesh-id" and "bg-image-id".
    std::expected<void, std::string> deserialize(deserialize_context_t& ctx, const serial::value_t& record) override;
    // The settings, the "Blarticle" programs, the draw arguments and counters, the jump flood.
    std::expected<void, std::string> post_init() override;
    std::string get_type_name() const override { return "op_particle_mesh"; }
    void execute(const op_frame_ctx_t& ctx) override;

    std::expected<void, std::string> compile_particle_system(const path_utils::path_t& metafile);
    std::expected<void, std::string> on_programs_compiled(
        int group_id, const std::vector<std::shared_ptr<shader_program_t>>& programs);
    // The particle, vertex-record and mesh buffers of the picked mesh and the current tail count.
    // They replace the held ones together: a failure leaves all three as they were.
    std::expected<void, std::string> build_particle_buffers();
    // The mesh into `scratch`, its distance field, and the composition into the frame target.
    void compose(const op_frame_ctx_t& ctx, render_target_t& scratch);
    // The silhouette in `source`'s colour into the distance target.
    std::expected<void, std::string> run_jump_flood(render_target_t& source);
    // One simulation step, the draw arguments, and the particles drawn into the frame target
    // against `scratch`'s depth.
    void draw_particles(const op_frame_ctx_t& ctx, render_target_t& scratch);

    // Particles of the picked mesh at the current tail count (particle_mesh_count); 0 without a
    // mesh.
    int particle_total() const;

    path_utils::path_t particle_system_path;
    std::shared_ptr<shader_program_t> particle;
    std::shared_ptr<shader_program_t> copy_counters;
    std::shared_ptr<shader_program_t> sim;
    std::shared_ptr<shader_program_t> mesh;
    std::shared_ptr<shader_program_t> compose_program;
    std::shared_ptr<shader_program_t> jump_flood_init;
    std::shared_ptr<shader_program_t> jump_flood_run;
    int group_id = -1;
    int struct_size = -1;

    std::unique_ptr<texture_picker_t> background;
    std::unique_ptr<mesh_picker_t> mesh_picker;
    unit_quad_t quad;
    std::unique_ptr<meshlib2::mesh_buffers_t> mesh_buffers;
    std::unique_ptr<structured_buffer_t> particle_buffer;
    std::unique_ptr<structured_buffer_t> vertex_buffer;
    std::unique_ptr<raw_buffer_t> counters;
    std::unique_ptr<indirect_args_buffer_t> args;
    std::shared_ptr<render_target_t> distance_target;
    // What the buffers were last built for (also when that build failed).
    const meshlib2::mesh_t* built_mesh = nullptr;
    int built_tail_count = -1;

    std::shared_ptr<op_var_float_t> rotation_speed;
    std::shared_ptr<op_var_float_t> movement_speed;
    std::shared_ptr<op_var_float_t> distance_scale;
    std::shared_ptr<op_var_float_t> time_scale;
    std::shared_ptr<op_var_bool_t> draw_mesh;
    std::shared_ptr<op_var_bool_t> draw_particles_var;
    std::shared_ptr<op_var_int_t> tail_count;
    std::shared_ptr<op_var_float_t> tail_length;

private:
    const meshlib2::mesh_t* picked_mesh() const;
    // The buffers hold the particles of the picked mesh at the current tail count.
    bool buffers_ready() const;
    bool programs_ready() const;
    std::expected<void, std::string> make_distance_target(const render_target_t& frame);
    void set_particle_constants(shader_program_t& program) const;
    void draw_mesh_pass(const op_frame_ctx_t& ctx, render_target_t& scratch);
    // The four views of every particle pass, from slot 1.
    void particle_views(ID3D11UnorderedAccessView* (&views)[4]) const;

    bool skip_reported_ = false;
};
