#pragma once

// Credits: GPU particles that take the shapes of three credit images. At start-up every lit pixel
// of "credits_1.png", "credits_2.png" and "credits_3.png" becomes a target point; every particle
// gets one target point of each image; each frame the particles run one simulation step (which
// moves them between the shapes) and are drawn into up to four bins of decreasing resolution,
// merged into the frame target.

#include "core/op_vars.h"
#include "ops/op_base.h"
#include "ops/op_effect_helpers.h"
#include "ops/op_particle_pipeline.h"

#include <array>
#include <expected>
#include <memory>
#include <string>
#include <vector>

class shader_program_t;

// A lit pixel of a credit image: its place, with the shape's height spanning -1 (bottom) to 1
// (top) and its width centred on 0 in the same units, and its brightness.
struct credit_point_t {
    float x = 0.0f;
    float y = 0.0f;
    float brightness = 0.0f;
};
static_assert(sizeof(credit_point_t) == 12);

// The points of an image's pixels (four 8-bit channels, rows top to bottom) in pixel order: those
// whose brightest channel is above 0. A shape one pixel wide or high keeps that extent at 1.
std::vector<credit_point_t> credit_points_from_pixels(const uint8_t* rgba, int width, int height);

// For particles 0 .. `capacity` - 1 and images 0, 1, 2: one point of each image, picked by a
// generator that starts afresh (the same picks on every run); element 3 c + i is particle c's
// point of image i. Every list holds at least one point.
std::vector<credit_point_t> pick_credit_points(const std::array<std::vector<credit_point_t>, 3>& lists, int capacity);

class op_credits_t final : public op_base_t {
public:
    explicit op_credits_t(const std::string& name);
    ~op_credits_t() override;

    // The unit quad and the default particle system.
    std::expected<void, std::string> init() override;
    // "particle-system-id"; with a particle system the program records "prg-blarticle" and "prg-sim".
    std::expected<void, std::string> deserialize(deserialize_context_t& ctx, const serial::value_t& record) override;
    // The settings, the programs, the bin targets, the arguments and counters, the credit images,
    // then the first start of the particles.
    std::expected<void, std::string> post_init() override;
    std::string get_type_name() const override { return "op_credits"; }
    void execute(const op_frame_ctx_t& ctx) override;

    std::expected<void, std::string> compile_particle_system(const path_utils::path_t& metafile);
    std::expected<void, std::string> on_programs_compiled(
        int group_id, const std::vector<std::shared_ptr<shader_program_t>>& programs);
    // The three point lists; the first image that cannot be read, or has no lit pixel, fails with
    // "Error loading {}".
    std::expected<void, std::string> load_credit_images();
    std::expected<std::vector<credit_point_t>, std::string> load_credit_points(const path_utils::path_t& image) const;
    // Grows the buffers to hold `requested` particles (called when they hold fewer) and picks
    // every particle's points anew; true when it did. A failure leaves the buffers as they were.
    std::expected<bool, std::string> resize_particle_buffers(int requested);
    // "init" over every particle (buffers grown first when they hold too few).
    void init_particles();

    path_utils::path_t particle_system_path;
    std::shared_ptr<shader_program_t> init_program;
    std::shared_ptr<shader_program_t> particle;
    std::shared_ptr<shader_program_t> copy_counters;
    std::shared_ptr<shader_program_t> sim;
    int group_id = -1;
    binned_particles_t particles;
    bool init_pending = true;
    std::array<std::vector<credit_point_t>, 3> point_lists;
    std::unique_ptr<structured_buffer_t> point_buffer;

    std::shared_ptr<op_var_int_t> particle_counter;
    std::shared_ptr<op_var_int_t> num_bins;

private:
    void set_constants(shader_program_t& program) const;
    // Grows the buffers when they hold fewer than the particle count; false when they cannot.
    bool fit_particle_count();
    void simulate(const op_frame_ctx_t& ctx);
    bool programs_ready() const;

    bool skip_reported_ = false;
};
