/*
 * Draws a spectrum plane on each frame that has a target, then, when a particle system path is
 * set, simulates and draws the particles. The particles are re-initialised with "init" whenever
 * particles.dirty is set. It is set at construction, after a recompile, when "sim" reports a
 * change, when the buffers are rebuilt, and when the grid size, grid bins or count change. Only
 * reset_particles clears it. Each particle frame runs the "sim" dispatch with the spectrum at t9,
 * then copies the counters into the draw arguments. The particles are then drawn into the bins and
 * merged with a copy of the frame that already holds the plane.
 */
#include "ops/op_particle_fft/op_particle_fft.h"

#include "graphics/graphics.h"
#include "ops/op_factory.h"
#include "shader/shader_manager.h"
#include "shader/shader_program.h"

#include <array>

op_particle_fft_t::op_particle_fft_t(const std::string& name_) : op_base_t(op_kind_particle_fft, name_) {
    // The particles start at the first frame.
    particles.dirty = true;
}

op_particle_fft_t::~op_particle_fft_t() = default;

// The asset "shader.toml" is the default particle system until deserialize reads another path.
std::expected<void, std::string> op_particle_fft_t::init() {
    if (auto made = particles.make_quad(); !made) return made;
    particle_system_path = get_asset_path("shader.toml");
    return {};
}

std::expected<void, std::string> op_particle_fft_t::deserialize(deserialize_context_t& ctx,
                                                                const serial::value_t& record) {
    if (auto base = op_base_t::deserialize(ctx, record); !base) return base;
    record.read_path("particle-system-id", particle_system_path);
    // With no particle system, no program records are read.
    if (particle_system_path.empty()) return {};
    const effect_program_t records[] = {{"prg-blarticle", "particle", &particle}, {"prg-sim", "sim", &sim}};
    return load_effect_programs(ctx, record, records);
}

// The settings must exist before the groups compile, because group_options binds them to the
// programs' constants.
std::expected<void, std::string> op_particle_fft_t::post_init() {
    if (auto base = op_base_t::post_init(); !base) return base;
    particle_counter = add_var(var_desc_t<int32_t>("Particle Counter", 500000)
                                   .with_range(1, 4000000)
                                   .with_soft_range(1, 2500000)
                                   .stored()
                                   .scripted());
    num_dof_bins = add_var(var_desc_t<int32_t>("Num DOF Bins", 3).with_range(1, 4).stored().scripted());
    fft_range = add_var(var_desc_t<float2>("FFT Range", float2(0.0f, 1.0f)).with_range(0.0f, 1.0f).stored().scripted());
    grid_size = add_var(
        var_desc_t<float2>("Grid Size", float2(50.0f, 50.0f)).with_soft_range(1.0f, 100.0f).stored().scripted());
    grid_bins =
        add_var(var_desc_t<int2_t<int>>("Grid Bins", int2_t<int>(25, 25)).with_soft_range(1, 50).stored().scripted());

    // An invalid path skips the particles entirely, and only the plane is compiled.
    if (particle_system_path.valid()) {
        if (auto compiled = compile_particle_system(particle_system_path); !compiled) return compiled;
        // The group swallows its completion's error; without a particle size no buffer can be made.
        if (particles.struct_size <= 0) return std::unexpected(std::string(particle_struct_size_error));
    }
    if (auto made = particles.make_draw_resources(); !made) return made;
    const effect_program_t plane[] = {{"", "fft-plane", &fft_plane}};
    return compile_effect_group(*this, "FFT-Plane", get_asset_path("fft-plane.toml"), plane, plane_group_id,
                                group_options());
}

// Binds the grid size, FFT range and grid bins settings to the "cbMain" constants of the same
// names in both groups.
effect_group_options_t op_particle_fft_t::group_options() const {
    effect_group_options_t options;
    options.vars = {
        {"cbMain:g_grid_size", grid_size}, {"cbMain:g_fft_range", fft_range}, {"cbMain:g_grid_bins", grid_bins}};
    return options;
}

// The completion runs on_programs_compiled each time this group compiles.
std::expected<void, std::string> op_particle_fft_t::compile_particle_system(const path_utils::path_t& metafile) {
    const effect_program_t programs[] = {{"", "init", &init_program},
                                         {"", "particle", &particle},
                                         {"", "copy-counters", &copy_counters},
                                         {"", "sim", &sim}};
    effect_group_options_t options = group_options();
    options.on_compiled = [this](int id, const std::vector<std::shared_ptr<shader_program_t>>& compiled) {
        return on_programs_compiled(id, compiled);
    };
    return compile_effect_group(*this, "Swirlie", metafile, programs, group_id, options);
}

// The particle stride is taken from "sim". Marking the particles dirty makes the next frame
// re-initialise them with the new programs.
std::expected<void, std::string> op_particle_fft_t::on_programs_compiled(
    int, const std::vector<std::shared_ptr<shader_program_t>>&) {
    if (auto taken = particles.take_struct_size(sim.get()); !taken) return taken;
    particles.dirty = true;
    return {};
}

// Returns false without touching anything when nothing is dirty, the capacity already covers the
// request, and the stride is unchanged. For example, capacity 500000 with 400000 requested keeps
// the buffers. Otherwise the buffers are rebuilt at grow_particle_capacity's size, and the call
// returns true.
std::expected<bool, std::string> op_particle_fft_t::resize_particle_buffers(int requested) {
    if (!particles.dirty && particles.capacity >= requested &&
        particles.struct_size == particles.previous_struct_size) {
        return false;
    }
    const int grown = grow_particle_capacity(particles.capacity, requested, particle_capacity_limit);
    if (auto rebuilt = particles.rebuild(grown); !rebuilt) return std::unexpected(rebuilt.error());
    return true;
}

void op_particle_fft_t::set_constants(shader_program_t& program) const {
    program.set_constant("cbMain", "g_particle_count", op_var_value_t(particle_counter->value));
    program.set_constant("cbMain", "g_num_dof_bins", op_var_value_t(num_dof_bins->value));
    program.set_constant("cbMain", "g_grid_size", op_var_value_t(grid_size->value));
    program.set_constant("cbMain", "g_grid_bins", op_var_value_t(grid_bins->value));
    program.set_constant("cbMain", "g_fft_range", op_var_value_t(fft_range->value));
}

// The array covers the slots from particle_slot_particles upward, and at() turns a slot into an
// index. For "init" the counters and bins stay null, so leftover bindings in those slots are
// cleared.
void op_particle_fft_t::bind_simulation_views(bool simulation) const {
    const auto random = g_shader_manager->get_random_buffer();
    std::array<ID3D11UnorderedAccessView*, particle_compute_slots - 1> views = {};
    const auto at = [](int slot) { return static_cast<std::size_t>(slot - particle_slot_particles); };
    views[at(particle_slot_particles)] = uav_of(particles.lists.particles.get());
    views[at(particle_slot_random)] = uav_of(random.get());
    if (simulation) {
        views[at(particle_slot_counters)] = uav_of(particles.counters.get());
        for (int i = 0; i < particle_bin_count; ++i) {
            views[at(particle_slot_bins + i)] = uav_of(particles.lists.bins[static_cast<std::size_t>(i)].get());
        }
    }
    bind_compute_views(particle_slot_particles, views);
}

// The "init" dispatch covers the current Particle Counter value, and this is the only place dirty
// is cleared.
void op_particle_fft_t::reset_particles() {
    if (particle_system_path.empty() || !init_program) return;
    bind_simulation_views(false);
    set_constants(*init_program);
    dispatch_particles(*init_program, particle_counter->value);
    unbind_compute_views(particle_slot_particles, particle_compute_slots - particle_slot_particles);
    particles.dirty = false;
}

bool op_particle_fft_t::programs_ready() const {
    return init_program && particle && copy_counters && sim;
}

// The spectrum view is taken from FFT texture 0 and shared by the plane and the simulation.
void op_particle_fft_t::execute(const op_frame_ctx_t& ctx) {
    op_base_t::execute(ctx);
    ID3D11ShaderResourceView* spectrum = fft_texture_view(0);
    if (ctx.target) {
        draw_plane(ctx, spectrum);
        if (particle_system_path.valid() && prepare_particles()) {
            simulate(ctx, spectrum);
            draw_particles(ctx);
        }
    }
    fire_trigger_output(ctx);
}

void op_particle_fft_t::draw_plane(const op_frame_ctx_t& ctx, ID3D11ShaderResourceView* spectrum) {
    if (!fft_plane) return;
    fft_plane->update_system_vars(ctx);
    draw_effect_pass(*fft_plane, *ctx.target, {spectrum});
}

// Warnings go through skip_reported_ via warn_skipped_frame, and a skipped frame still shows the
// plane.
bool op_particle_fft_t::prepare_particles() {
    if (!programs_ready() || particles.struct_size <= 0) {
        warn_skipped_frame(skip_reported_, name, "its particle programs have no particle size");
        return false;
    }
    const int count = particle_counter->value;
    particles.dirty = particles.dirty || sim->changed;
    auto resized = resize_particle_buffers(count);
    if (!resized) {
        warn_skipped_frame(skip_reported_, name, resized.error());
        return false;
    }
    // Rebuilt buffers hold no initialised particles, so a rebuild forces "init".
    particles.dirty = particles.dirty || *resized;
    // On the first frame last_count is 0 while the count is at least 1, so this always marks the
    // particles dirty once.
    if (!(grid_size->value == last_grid_size) || !(grid_bins->value == last_grid_bins) || count != last_count) {
        particles.dirty = true;
    }
    last_grid_size = grid_size->value;
    last_grid_bins = grid_bins->value;
    last_count = count;
    if (particles.dirty) reset_particles();
    return particles.ready(count);
}

// The counters copy runs after the simulation views are unbound and writes the draw arguments that
// the bin draw reads.
void op_particle_fft_t::simulate(const op_frame_ctx_t& ctx, ID3D11ShaderResourceView* spectrum) {
    bind_simulation_views(true);
    // The spectrum is t9 of the simulation.
    ID3D11ShaderResourceView* views[] = {spectrum};
    sim->set_cs_resources(9, views);
    sim->bind_cs_samplers();
    sim->update_system_vars(ctx);
    set_constants(*sim);
    dispatch_particles(*sim, particle_counter->value);
    unbind_compute_views(particle_slot_particles, particle_compute_slots - particle_slot_particles);
    copy_particle_counters(*copy_counters, ctx, uav_of(particles.lists.particles.get()),
                           uav_of(particles.counters.get()), uav_of(particles.args.get()));
}

void op_particle_fft_t::draw_particles(const op_frame_ctx_t& ctx) {
    // The frame with the plane goes into the merge first: the merge replaces the frame target.
    auto plane = copy_frame_target(ctx, 1);
    // Without the copy the particles are skipped for this frame, while the plane already drawn
    // stays in the target.
    if (!plane) {
        warn_skipped_frame(skip_reported_, name, plane.error());
        return;
    }
    set_constants(*particle);
    particles.draw_and_merge(*particle, ctx, num_dof_bins->value, {color_view(plane->get())});
}
