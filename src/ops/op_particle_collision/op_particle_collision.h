#pragma once

// Particle collision: a full-screen surface pass ("pbr2"), lit by image-based lighting maps made
// once from an environment image, then an emitter particle system drawn additively over it and
// depth-tested against it. Particles are owed at "Batch Speed" a second and spawned in batches of
// "Batch Size"; the programs write the group counts of their emit and simulation passes and the
// arguments of the draw on the GPU, so no particle count travels back to the CPU.

#include "core/math_types.h"
#include "core/op_vars.h"
#include "mesh/helpers/texture_picker.h"
#include "ops/ibl_maps.h"
#include "ops/op_base.h"

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

class shader_program_t;
struct structured_buffer_t;
struct raw_buffer_t;
struct indirect_args_buffer_t;

inline constexpr int collision_random_records = 32768;
inline constexpr int collision_args_words = 10;
// Byte offsets in the arguments buffer: the emit dispatch, the simulation dispatch, the draw.
inline constexpr uint32_t collision_emit_args_offset = 0;
inline constexpr uint32_t collision_sim_args_offset = 12;
inline constexpr uint32_t collision_draw_args_offset = 24;

// One record of the random buffer, as the programs read it.
struct collision_random_t {
    float u;       // uniform in [0, 1]
    float g1;      // gaussian, deviation 1
    float g2;      // deviation 2
    float g3;      // deviation 3
    int32_t perm;  // a random cyclic permutation of the record indexes
};
static_assert(sizeof(collision_random_t) == 20);

// The random records: the same on every run (both generators start from their fixed state).
std::vector<collision_random_t> make_collision_random_records();

// What one frame emits: `accumulator` (particles owed) grows by `delta_seconds` times `speed`;
// when it exceeds `batch_size`, one batch is paid from it. A batch size below one pays nothing.
// The result is the batch clamped to the `capacity` of the particle buffers.
int take_particle_batch(double& accumulator, double delta_seconds, double speed, int batch_size, int capacity);

class op_particle_collision_t final : public op_base_t {
public:
    explicit op_particle_collision_t(const std::string& name);
    ~op_particle_collision_t() override;

    // The background picker, the random buffer and the arguments buffer.
    std::expected<void, std::string> init() override;
    // "bg-image-id", "shader-program", "hdr" and the particle program records.
    std::expected<void, std::string> deserialize(deserialize_context_t& ctx, const serial::value_t& record) override;
    // The lighting maps, the settings, the particle programs (and with them the buffers) and "pbr2".
    std::expected<void, std::string> post_init() override;
    std::string get_type_name() const override { return "op_particle_collision"; }
    void execute(const op_frame_ctx_t& ctx) override;

    std::expected<void, std::string> compile_particle_system(const path_utils::path_t& metafile, int count);
    std::expected<void, std::string> on_programs_compiled(
        int group_id, const std::vector<std::shared_ptr<shader_program_t>>& programs, int count);
    std::expected<void, std::string> create_particle_buffers(int count);
    static std::expected<std::unique_ptr<structured_buffer_t>, std::string> create_random_buffer();
    // The display names of the "shaders" entries of a metadata file; empty when it cannot be read.
    static std::vector<std::string> parse_shader_meta(const path_utils::path_t& metafile);
    void bind_particle_pass(shader_program_t& program, const op_frame_ctx_t& ctx, const float4& time, int emit,
                            bool writes_arguments);
    void run_particles(const op_frame_ctx_t& ctx);
    // Builds the lighting maps from the "hdr" image; a failure leaves the unfinished maps empty.
    std::expected<void, std::string> build_environment_maps();
    // The particle buffers exist and the programs that run every frame were compiled.
    bool particles_ready() const;

    std::shared_ptr<op_var_int_t> max_particles;
    std::shared_ptr<op_var_int_t> batch_size;
    std::shared_ptr<op_var_float_t> batch_speed;

    std::shared_ptr<shader_program_t> pbr2;
    ibl_maps_t maps;
    path_utils::path_t hdr;

    std::shared_ptr<shader_program_t> init_program;
    std::shared_ptr<shader_program_t> frame_start;
    std::shared_ptr<shader_program_t> frame_end;
    std::shared_ptr<shader_program_t> emit;
    std::shared_ptr<shader_program_t> sim;
    std::shared_ptr<shader_program_t> render;
    std::shared_ptr<shader_program_t> render_texture;
    // "init" was compiled with the group: a record alone (read from the project) has no shaders.
    bool init_compiled = false;
    int group_id = -1;
    int pbr2_group_id = -1;

    bool ready = false;
    bool init_pending = true;
    bool buffers_pending = true;
    int struct_size = 0;
    int particle_count = 0;  // what the buffers hold
    double batch_accumulator = 0.0;

    std::unique_ptr<structured_buffer_t> particle_buffer;
    std::unique_ptr<structured_buffer_t> list_a;
    std::unique_ptr<structured_buffer_t> list_b;
    std::unique_ptr<structured_buffer_t> index_list;
    std::unique_ptr<raw_buffer_t> counters;
    std::unique_ptr<indirect_args_buffer_t> args;
    std::unique_ptr<structured_buffer_t> random_buffer;
    std::unique_ptr<texture_picker_t> background;
    std::shared_ptr<texture2d_t> no_texture;  // bound for a surface texture that is missing

private:
    void draw_surface(const op_frame_ctx_t& ctx);
    void draw_particles(const op_frame_ctx_t& ctx);
};
