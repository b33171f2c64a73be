#pragma once

// Particle FFT: a plane drawn from the music's 128-bin spectrum, and a grid of GPU particles whose
// simulation reads the same spectrum, drawn into up to four bins of decreasing resolution and
// merged with the plane into the frame target.

#include "core/math_types.h"
#include "core/op_vars.h"
#include "ops/op_base.h"
#include "ops/op_effect_helpers.h"
#include "ops/op_particle_pipeline.h"

#include <expected>
#include <memory>
#include <string>
#include <vector>

class shader_program_t;

class op_particle_fft_t final : public op_base_t {
public:
    explicit op_particle_fft_t(const std::string& name);
    ~op_particle_fft_t() override;

    // The unit quad and the default particle system.
    std::expected<void, std::string> init() override;
    // "particle-system-id"; with a particle system the program records "prg-blarticle" and "prg-sim".
    std::expected<void, std::string> deserialize(deserialize_context_t& ctx, const serial::value_t& record) override;
    // The settings, the particle programs, the bin targets, the counters and arguments, and the
    // plane's program. The particles start at the first frame.
    std::expected<void, std::string> post_init() override;
    std::string get_type_name() const override { return "op_particle_fft"; }
    void execute(const op_frame_ctx_t& ctx) override;

    std::expected<void, std::string> compile_particle_system(const path_utils::path_t& metafile);
    std::expected<void, std::string> on_programs_compiled(
        int group_id, const std::vector<std::shared_ptr<shader_program_t>>& programs);
    // As the swirl's, without spawn points; a failure leaves the buffers and the capacity alone.
    std::expected<bool, std::string> resize_particle_buffers(int requested);
    // "init" over every particle.
    void reset_particles();

    path_utils::path_t particle_system_path;
    std::shared_ptr<shader_program_t> init_program;
    std::shared_ptr<shader_program_t> particle;
    std::shared_ptr<shader_program_t> copy_counters;
    std::shared_ptr<shader_program_t> sim;
    std::shared_ptr<shader_program_t> fft_plane;
    int group_id = -1;
    int plane_group_id = -1;
    binned_particles_t particles;

    std::shared_ptr<op_var_int_t> particle_counter;
    std::shared_ptr<op_var_int_t> num_dof_bins;
    std::shared_ptr<op_var_float2_t> fft_range;
    std::shared_ptr<op_var_float2_t> grid_size;
    std::shared_ptr<op_var_int2_t> grid_bins;
    float2 last_grid_size;
    int2_t<int> last_grid_bins;
    int last_count = 0;

private:
    // The settings' variables that every program of both groups follows.
    effect_group_options_t group_options() const;
    void set_constants(shader_program_t& program) const;
    // Slots 1 to 7: particles, counters, the random buffer, bins 0 to 3 (only particles and the
    // random buffer for "init").
    void bind_simulation_views(bool simulation) const;
    void draw_plane(const op_frame_ctx_t& ctx, ID3D11ShaderResourceView* spectrum);
    // False when the particles cannot run this frame.
    bool prepare_particles();
    void simulate(const op_frame_ctx_t& ctx, ID3D11ShaderResourceView* spectrum);
    void draw_particles(const op_frame_ctx_t& ctx);
    bool programs_ready() const;

    bool skip_reported_ = false;
};
