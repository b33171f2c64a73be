/*
 * Runs a music-driven GPU particle system as a frame operator. It compiles five programs into one
 * group, builds spawn records from a picked mesh, and starts the particles with an init dispatch
 * followed by a fixed-step pre-tick. Each frame compares the grid and particle count with the last
 * values and restarts when they or a recompile set particles.dirty. It then simulates with the
 * spectrum texture, converts the counters into draw arguments and draws and merges the bins.
 * last_grid, last_count and particles.dirty are shared between reset_particles and execute.
 */
#include "ops/op_particle_swirl/op_particle_swirl.h"

#include "core/logger.h"
#include "core/random.h"
#include "core/serializer_aux.h"
#include "graphics/graphics.h"
#include "ops/op_factory.h"
#include "shader/shader_manager.h"
#include "shader/shader_program.h"
#include "shader/shader_system_vars.h"

#include <array>

// ---- spawn records and the pre-tick ------------------------------------------------------------

bool has_triangle(const meshlib2::mesh_t& mesh) {
    // Three indices make one triangle. Trailing indices beyond a multiple of three are dropped by
    // the division below.
    return mesh.indices.size() >= 3;
}

// A random_t is constructed afresh on each call. Each record draws, in order, a triangle, a
// starting corner and the three factors m, u and v.
std::vector<spawn_record_t> build_spawn_records(const meshlib2::mesh_t& mesh, int count) {
    std::vector<spawn_record_t> records;
    if (!has_triangle(mesh) || count <= 0) return records;
    records.reserve(static_cast<std::size_t>(count));
    random_t random;
    const auto triangles = static_cast<uint32_t>(mesh.indices.size() / 3);
    for (int i = 0; i < count; ++i) {
        const uint32_t t = random.below(triangles);
        const uint32_t c = random.below(3);
        const auto index = [&](uint32_t corner) {
            // Rotates the corners so any of the three can be P0. With t = 2 and c = 1 the corners
            // are indices[7], indices[8] and indices[6].
            return static_cast<int32_t>(mesh.indices[3 * t + (c + corner) % 3]);
        };
        const float3 p0 = mesh.get_position(index(0));
        const float3 p1 = mesh.get_position(index(1));
        const float3 p2 = mesh.get_position(index(2));
        const float3 n0 = mesh.get_normal(index(0));
        const float3 n1 = mesh.get_normal(index(1));
        const float3 n2 = mesh.get_normal(index(2));
        const float m = random.uniform();
        const float u = random.uniform();
        const float v = random.uniform();
        // u and v are drawn independently, so the surface point can land outside the triangle but
        // stays inside the parallelogram spanned by its two edges.
        records.push_back({p0, lerp(p0, p1, m), p0 + u * (p1 - p0) + v * (p2 - p0), n0, normalize(n0 + n1 + n2)});
    }
    return records;
}

namespace {

constexpr float pretick_step = 0.02f;

}  // namespace

// Uses the same float accumulation as pretick's loop, so its count matches the number of pre-tick
// dispatches. A duration of 0 or less gives 0.
int pretick_steps(float duration) {
    int steps = 0;
    for (float t = 0.0f; t < duration; t += pretick_step) ++steps;
    return steps;
}

// ---- the operator ------------------------------------------------------------------------------

op_particle_swirl_t::op_particle_swirl_t(const std::string& name_) : op_base_t(op_kind_particle_swirl, name_) {}

op_particle_swirl_t::~op_particle_swirl_t() = default;

// The quad is needed by every draw. The particle system defaults to the asset "shader.toml", and
// the mesh picker searches the scenes folder.
std::expected<void, std::string> op_particle_swirl_t::init() {
    if (auto made = particles.make_quad(); !made) return made;
    particle_system_path = get_asset_path("shader.toml");
    mesh_picker = std::make_unique<mesh_picker_t>();
    return mesh_picker->init({path_utils::path_t("/assets/scenes/"), "mesh-id", true});
}

std::expected<void, std::string> op_particle_swirl_t::deserialize(deserialize_context_t& ctx,
                                                                  const serial::value_t& record) {
    if (auto base = op_base_t::deserialize(ctx, record); !base) return base;
    // The programs are read only with a usable path. "prg-pre-sim" is optional, while the other
    // two entries must load.
    record.read_path("particle-system-id", particle_system_path);
    if (particle_system_path.valid()) {
        const effect_program_t records[] = {{"prg-blarticle", "particle", &particle}, {"prg-sim", "sim", &sim}};
        if (auto loaded = load_effect_programs(ctx, record, records); !loaded) return loaded;
        if (record.has_key("prg-pre-sim")) {
            const effect_program_t optional[] = {{"prg-pre-sim", "pre-sim", &pre_sim}};
            if (auto loaded = load_effect_programs(ctx, record, optional); !loaded) return loaded;
        }
    }
    return mesh_picker->deserialize(record);
}

// The vars are created before compiling, so the completion and reset_particles can read them.
std::expected<void, std::string> op_particle_swirl_t::post_init() {
    if (auto base = op_base_t::post_init(); !base) return base;
    pretick_duration = add_var(var_desc_t<float>("Pretick Duration", 5.0f).with_range(0.0f, 10.0f).stored().scripted());
    particle_counter = add_var(var_desc_t<int32_t>("Particle Counter", 500000)
                                   .with_range(1, 4000000)
                                   .with_soft_range(1, 2500000)
                                   .stored()
                                   .scripted());
    num_bins = add_var(var_desc_t<int32_t>("Num Bins", 2).with_range(1, 4).stored().scripted());
    grid_size_x = add_var(var_desc_t<float>("Grid Size X", 100.0f).with_soft_range(1.0f, 500.0f).stored().scripted());
    grid_size_z = add_var(var_desc_t<float>("Grid Size Z", 100.0f).with_soft_range(1.0f, 500.0f).stored().scripted());

    if (particle_system_path.valid()) {
        if (auto compiled = compile_particle_system(particle_system_path); !compiled) return compiled;
        // The group swallows its completion's error; without a particle size no buffer can be made.
        if (particles.struct_size <= 0) return std::unexpected(std::string(particle_struct_size_error));
    }
    // The bin targets, arguments and counters are made before the first reset, since the pre-tick
    // binds the counters.
    if (auto made = particles.make_draw_resources(); !made) return made;
    return reset_particles();
}

std::expected<void, std::string> op_particle_swirl_t::compile_particle_system(const path_utils::path_t& metafile) {
    // All five programs share one group and complete together through on_programs_compiled.
    const effect_program_t programs[] = {{"", "init", &init_program},
                                         {"", "particle", &particle},
                                         {"", "copy-counters", &copy_counters},
                                         {"", "sim", &sim},
                                         {"", "pre-sim", &pre_sim}};
    effect_group_options_t options;
    options.on_compiled = [this](int id, const std::vector<std::shared_ptr<shader_program_t>>& compiled) {
        return on_programs_compiled(id, compiled);
    };
    return compile_effect_group(*this, "Swirlie", metafile, programs, group_id, options);
}

// Marks the system dirty so the next reset rebuilds the buffers with the new particle size.
std::expected<void, std::string> op_particle_swirl_t::on_programs_compiled(
    int, const std::vector<std::shared_ptr<shader_program_t>>&) {
    if (auto taken = particles.take_struct_size(sim.get()); !taken) return taken;
    particles.dirty = true;
    return {};
}

const meshlib2::mesh_t* op_particle_swirl_t::spawn_mesh() const {
    const meshlib2::mesh_t* mesh = mesh_picker ? mesh_picker->mesh.get() : nullptr;
    return mesh && has_triangle(*mesh) ? mesh : nullptr;
}

// Counts indices, not distinct vertices: a mesh of 12 triangles gives 36.
int op_particle_swirl_t::num_vertices() const {
    const meshlib2::mesh_t* mesh = spawn_mesh();
    return mesh ? static_cast<int>(mesh->indices.size()) : 0;
}

// Keeps the buffers when nothing forces a rebuild. Otherwise capacity grows past the request, e.g.
// 0 and 500000 give 750000 particles and as many spawn records.
std::expected<bool, std::string> op_particle_swirl_t::resize_particle_buffers(int requested) {
    if (!particles.dirty && particles.capacity >= requested &&
        particles.struct_size == particles.previous_struct_size) {
        return false;
    }
    const int grown = grow_particle_capacity(particles.capacity, requested, particle_capacity_limit);

    // The new spawn buffer is held locally and replaces spawn_points only after the particle lists
    // are rebuilt. Without a spawn mesh the previous spawn_points stay bound.
    std::unique_ptr<structured_buffer_t> spawn;
    if (const meshlib2::mesh_t* mesh = spawn_mesh()) {
        const std::vector<spawn_record_t> records = build_spawn_records(*mesh, grown);
        auto made = make_particle_buffer(grown, sizeof(spawn_record_t), true, records.data());
        if (!made) return std::unexpected(made.error());
        spawn = std::move(*made);
    } else if (mesh_picker && mesh_picker->mesh && !mesh_warned_) {
        mesh_warned_ = true;
        LOG_WRN("Mesh {} of {} has no whole triangle: its particles spawn without it", mesh_picker->mesh->name, name);
    }
    if (auto rebuilt = particles.rebuild(grown); !rebuilt) return std::unexpected(rebuilt.error());
    if (spawn) spawn_points = std::move(spawn);
    return true;
}

// The particle draw passes with_vertices false, since only the compute programs read the spawn
// vertex count.
void op_particle_swirl_t::set_constants(shader_program_t& program, bool with_vertices) const {
    program.set_constant("cbMain", "g_particle_count", op_var_value_t(particle_counter->value));
    program.set_constant("cbMain", "g_num_bins", op_var_value_t(num_bins->value));
    program.set_constant("cbMain", "g_grid_size", op_var_value_t(float3(grid_size_x->value, 1.0f, grid_size_z->value)));
    if (with_vertices) program.set_constant("cbMain", "g_num_vertices", op_var_value_t(num_vertices()));
}

// Fills every slot, with nulls where a view is left out, so a slot bound earlier is overwritten
// rather than left stale.
void op_particle_swirl_t::bind_simulation_views(bool simulation) const {
    const auto random = g_shader_manager->get_random_buffer();
    std::array<ID3D11UnorderedAccessView*, particle_compute_slots> views = {};
    views[particle_slot_inputs] = uav_of(spawn_points.get());
    views[particle_slot_particles] = uav_of(particles.lists.particles.get());
    views[particle_slot_random] = uav_of(random.get());
    if (simulation) {
        views[particle_slot_counters] = uav_of(particles.counters.get());
        for (int i = 0; i < particle_bin_count; ++i) {
            views[static_cast<std::size_t>(particle_slot_bins + i)] =
                uav_of(particles.lists.bins[static_cast<std::size_t>(i)].get());
        }
    }
    bind_compute_views(0, views);
}

// After a pass the spawn points stay bound; the views it wrote are unbound for the draws.
void op_particle_swirl_t::unbind_simulation_views() const {
    unbind_compute_views(particle_slot_particles, particle_compute_slots - particle_slot_particles);
}

// All five programs must exist, and the buffers must hold the current Particle Counter.
bool op_particle_swirl_t::ready() const {
    return particles.ready(particle_counter->value) && sim && init_program && pre_sim && copy_counters && particle;
}

std::expected<void, std::string> op_particle_swirl_t::reset_particles() {
    // Nothing to start without a particle system, or without a size to make its buffers with.
    if (particle_system_path.empty() || particles.struct_size <= 0 || !sim) return {};
    // What the particles start from: a frame resets again only when these change.
    last_grid = float3(grid_size_x->value, 1.0f, grid_size_z->value);
    last_count = particle_counter->value;
    particles.dirty = particles.dirty || sim->changed;
    if (auto resized = resize_particle_buffers(particle_counter->value); !resized) {
        return std::unexpected(resized.error());
    }
    // The init pass runs without the counters and bins, writing only the particles from the spawn
    // points and the random buffer.
    bind_simulation_views(false);
    set_constants(*init_program, true);
    dispatch_particles(*init_program, particle_counter->value);
    unbind_simulation_views();
    pretick();
    particles.dirty = false;
    return {};
}

// Constants are set once, and only the time var changes per step: (t, 0.02, 0, 0) for steps at t =
// 0, 0.02, 0.04 and so on.
void op_particle_swirl_t::pretick() {
    if (particle_system_path.empty() || !pre_sim) return;
    bind_simulation_views(true);
    set_constants(*pre_sim, true);
    const int count = particle_counter->value;
    const float duration = pretick_duration->value;
    for (float t = 0.0f; t < duration; t += pretick_step) {
        pre_sim->set_system_var(sysvar_time, op_var_value_t(float4(t, pretick_step, 0.0f, 0.0f)));
        dispatch_particles(*pre_sim, count);
    }
    unbind_simulation_views();
}

void op_particle_swirl_t::execute(const op_frame_ctx_t& ctx) {
    op_base_t::execute(ctx);
    if (particle_system_path.valid()) {
        const float3 grid(grid_size_x->value, 1.0f, grid_size_z->value);
        const int count = particle_counter->value;
        // Any change in the grid or the count restarts the particles, so editing either var reruns
        // the init pass and the pre-tick.
        const bool changed = !(grid == last_grid) || count != last_count;
        particles.dirty = particles.dirty || changed;
        last_grid = grid;
        last_count = count;
        if (particles.dirty) {
            if (auto reset = reset_particles(); !reset) warn_skipped_frame(skip_reported_, name, reset.error());
            // Cleared even when the reset failed, so a failing reset is tried again only after
            // another change or recompile.
            particles.dirty = false;
        }
        if (!ready() || !ctx.target) {
            warn_skipped_frame(skip_reported_, name, "its particle buffers or the frame target are missing");
        } else {
            simulate(ctx);
            set_constants(*particle, false);
            particles.draw_and_merge(*particle, ctx, num_bins->value);
        }
    }
    // Fires on every frame, including skipped ones and those with no particle system.
    fire_trigger_output(ctx);
}

// The spectrum goes into compute SRV slot 0. The simulation writes the counters and bin lists,
// then copy_particle_counters turns the counters into the argument records that draw_particle_bins
// reads.
void op_particle_swirl_t::simulate(const op_frame_ctx_t& ctx) {
    ID3D11ShaderResourceView* spectrum = fft_texture_view(0);
    g_graphics->get_context()->CSSetShaderResources(0, 1, &spectrum);
    bind_simulation_views(true);
    sim->update_system_vars(ctx);
    set_constants(*sim, true);
    dispatch_particles(*sim, particle_counter->value);
    unbind_simulation_views();
    copy_particle_counters(*copy_counters, ctx, uav_of(particles.lists.particles.get()),
                           uav_of(particles.counters.get()), uav_of(particles.args.get()));
}
