#pragma once

// Particle swirl: up to four million GPU particles that spawn on the surface of a mesh picked from
// a scene (or in the grid box without one), swirl to the music's 128-bin spectrum, and are drawn
// into up to four bins of decreasing resolution that are merged into the frame target. Before its
// first frame, and whenever the particles start over, the system runs ahead for "Pretick
// Duration" seconds so that the first frame shows a developed state.

#include "core/math_types.h"
#include "core/op_vars.h"
#include "mesh/helpers/mesh_picker.h"
#include "ops/op_base.h"
#include "ops/op_effect_helpers.h"
#include "ops/op_particle_pipeline.h"

#include <array>
#include <expected>
#include <memory>
#include <string>
#include <vector>

class shader_program_t;

// Where a particle may appear, made from one triangle of the mesh: 60 bytes, five float3.
struct spawn_record_t {
    float3 corner;         // the triangle's first chosen corner P0
    float3 edge_point;     // on the edge from P0 to P1
    float3 surface_point;  // P0 + u (P1 - P0) + v (P2 - P0): anywhere in the parallelogram of the two edges
    float3 corner_normal;  // normal of P0
    float3 face_normal;    // the three corner normals' sum, normalised
};
static_assert(sizeof(spawn_record_t) == 60);

// `count` spawn records from a generator that starts afresh, so that every build gives the same
// records and a longer build begins with the records of a shorter one. Empty for a mesh without
// a whole triangle.
std::vector<spawn_record_t> build_spawn_records(const meshlib2::mesh_t& mesh, int count);

// True for a mesh that particles can spawn on: at least one whole triangle.
bool has_triangle(const meshlib2::mesh_t& mesh);

// The number of pre-tick steps of 0.02 s for a duration: the time is summed in single precision,
// as the steps run, while it stays below the duration (5 s give 251 steps).
int pretick_steps(float duration);

class op_particle_swirl_t final : public op_base_t {
public:
    explicit op_particle_swirl_t(const std::string& name);
    ~op_particle_swirl_t() override;

    // The unit quad, the default particle system and the mesh picker.
    std::expected<void, std::string> init() override;
    // "particle-system-id"; with a particle system the program records "prg-blarticle" and "prg-sim"
    // (and "prg-pre-sim" when present); the mesh picker's "mesh-id".
    std::expected<void, std::string> deserialize(deserialize_context_t& ctx, const serial::value_t& record) override;
    // The settings, the programs, the bin targets, the counters and arguments, then the first
    // start of the particles (which runs the pre-tick).
    std::expected<void, std::string> post_init() override;
    std::string get_type_name() const override { return "op_particle_swirl"; }
    void execute(const op_frame_ctx_t& ctx) override;

    std::expected<void, std::string> compile_particle_system(const path_utils::path_t& metafile);
    // The group's completion (also after a rebuild): the particle size, and the buffers made anew
    // at the next start.
    std::expected<void, std::string> on_programs_compiled(
        int group_id, const std::vector<std::shared_ptr<shader_program_t>>& programs);
    // Makes the buffers anew when the request does not fit, the particle size changed or the
    // system is dirty; true when it did. A failure leaves the buffers and the capacity as they were.
    std::expected<bool, std::string> resize_particle_buffers(int requested);
    // Buffers, "init" over every particle, then the pre-tick.
    std::expected<void, std::string> reset_particles();

    // The picked mesh when particles can spawn on it, else null.
    const meshlib2::mesh_t* spawn_mesh() const;
    int num_vertices() const;

    path_utils::path_t particle_system_path;
    std::shared_ptr<shader_program_t> init_program;
    std::shared_ptr<shader_program_t> particle;
    std::shared_ptr<shader_program_t> copy_counters;
    std::shared_ptr<shader_program_t> sim;
    std::shared_ptr<shader_program_t> pre_sim;
    int group_id = -1;
    binned_particles_t particles;

    std::shared_ptr<op_var_float_t> pretick_duration;
    std::shared_ptr<op_var_int_t> particle_counter;
    std::shared_ptr<op_var_int_t> num_bins;
    std::shared_ptr<op_var_float_t> grid_size_x;
    std::shared_ptr<op_var_float_t> grid_size_z;

    std::unique_ptr<mesh_picker_t> mesh_picker;
    std::unique_ptr<structured_buffer_t> spawn_points;
    float3 last_grid;
    int last_count = 0;

private:
    void set_constants(shader_program_t& program, bool with_vertices) const;
    // The compute slots 0 to 7: spawn points, particles, counters, the random buffer, bins 0 to 3.
    // `simulation` false leaves the counters and the bins out.
    void bind_simulation_views(bool simulation) const;
    void unbind_simulation_views() const;
    void pretick();
    void simulate(const op_frame_ctx_t& ctx);
    bool ready() const;

    bool mesh_warned_ = false;
    bool skip_reported_ = false;
};
