#pragma once

// Static particle system: a GPU particle system whose programs come from the particle metadata
// file its record names. Each frame it initialises the particles when needed, runs one
// simulation step, optionally sorts them on the GPU (then draws them alpha-blended, else
// additively), writes the draw arguments and draws them into the frame target, depth-tested
// against the frame's depth.

#include "core/op_vars.h"
#include "ops/op_base.h"
#include "ops/op_effect_helpers.h"
#include "ops/op_particle_pipeline.h"

#include <wrl/client.h>

#include <expected>
#include <memory>
#include <string>
#include <vector>

class shader_program_t;

inline constexpr int static_particle_limit = 1'048'576;
inline constexpr int static_particle_sorted_limit = 262'144;

class op_static_particle_system_t final : public op_base_t {
public:
    explicit op_static_particle_system_t(const std::string& name);
    ~op_static_particle_system_t() override;

    // The unit quad.
    std::expected<void, std::string> init() override;
    // "particle-system-id"; with a particle system the program records "prg-sim" and "prg-render".
    std::expected<void, std::string> deserialize(deserialize_context_t& ctx, const serial::value_t& record) override;
    // The settings (the capacity limit follows "Sort Particles" as stored), the programs, the
    // draw arguments and the counters.
    std::expected<void, std::string> post_init() override;
    std::string get_type_name() const override { return "op_static_particle_system"; }
    void execute(const op_frame_ctx_t& ctx) override;

    std::expected<void, std::string> compile_particle_system(const path_utils::path_t& metafile);
    std::expected<void, std::string> on_programs_compiled(
        int group_id, const std::vector<std::shared_ptr<shader_program_t>>& programs);
    // Grows the particle and sort buffers to hold `requested` (called when they hold fewer); a
    // failure leaves the buffers and the capacity as they were.
    std::expected<bool, std::string> resize_particle_buffers(int requested);
    void run_particles(const op_frame_ctx_t& ctx);

    path_utils::path_t particle_system_path;
    std::shared_ptr<shader_program_t> init_program;
    std::shared_ptr<shader_program_t> render;
    std::shared_ptr<shader_program_t> copy_counters;
    std::shared_ptr<shader_program_t> sim;
    int group_id = -1;
    int capacity_limit = static_particle_limit;
    int capacity = 0;
    int struct_size = -1;
    bool needs_init = true;
    unit_quad_t quad;
    std::unique_ptr<structured_buffer_t> particle_buffer;
    std::unique_ptr<structured_buffer_t> sort_buffer;
    std::unique_ptr<raw_buffer_t> counters;
    std::unique_ptr<indirect_args_buffer_t> args;

    std::shared_ptr<op_var_bool_t> sort_particles;
    std::shared_ptr<op_var_int_t> particle_count;

private:
    // The compute views of every pass from slot 1: particles, sort buffer, counters, arguments
    // (and the random buffer for "init").
    void run_pass(shader_program_t& program, const op_frame_ctx_t& ctx, int count, bool with_random);
    void draw(const op_frame_ctx_t& ctx);
    // A view of the frame's depth that only reads, so that the draw can test against the depth
    // and read it at t0 at once. Null when the frame has no depth.
    ID3D11DepthStencilView* read_only_depth(const render_target_t& target);
    bool programs_ready() const;

    Microsoft::WRL::ComPtr<ID3D11Texture2D> read_only_depth_texture_;
    Microsoft::WRL::ComPtr<ID3D11DepthStencilView> read_only_depth_view_;
    bool skip_reported_ = false;
};
