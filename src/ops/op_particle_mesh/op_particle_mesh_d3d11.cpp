/*
 * Draws the picked mesh into a scratch target, floods its silhouette into a distance field and
 * composes background, mesh and field into the frame, then runs and draws mesh-bound GPU particles
 * over it. Each frame, execute rebuilds the particle, vertex-record and mesh buffers when the
 * picked mesh or the tail count changed since the last attempt. It then runs compose, which uses
 * draw_mesh_pass and run_jump_flood, and draw_particles, which runs a simulation dispatch, a
 * "copy-counters" dispatch and an indirect draw. The "Blarticle" group's completion sets
 * struct_size, which every buffer build needs first.
 */
#include "ops/op_particle_mesh/op_particle_mesh.h"

#include "core/gpu_event.h"
#include "core/logger.h"
#include "graphics/graphics.h"
#include "ops/op_factory.h"
#include "shader/shader_manager.h"
#include "shader/shader_program.h"
#include "shader/shader_system_vars.h"

#include <fmt/format.h>

#include <utility>

// ---- vertex records ----------------------------------------------------------------------------

std::vector<particle_mesh_vertex_t> build_particle_mesh_vertices(const meshlib2::mesh_t& mesh) {
    // `seen` marks positions that already have a record, so only the first vertex record using a
    // position supplies its position and normal.
    const std::size_t n = mesh.positions.size();
    std::vector<particle_mesh_vertex_t> records;
    records.reserve(n);
    std::vector<bool> seen(n, false);
    for (std::size_t i = 0; i < mesh.vertices.size(); ++i) {
        const int32_t p = mesh.vertices[i].position;
        // Negative and out-of-range position indexes are skipped. Records follow first use, not
        // position index: vertex positions 2, 0, 2 with three positions give the records of
        // position 2, then 0, then one zero record.
        if (p < 0 || static_cast<std::size_t>(p) >= n || seen[static_cast<std::size_t>(p)]) continue;
        seen[static_cast<std::size_t>(p)] = true;
        const auto vertex = static_cast<int32_t>(i);
        records.push_back({mesh.get_position(vertex), mesh.get_normal(vertex)});
    }
    // Every particle of a position reads its record: the buffer has one for each position.
    records.resize(n, particle_mesh_vertex_t{});
    return records;
}

// Tails are never split: past the dispatch limit (65,535 x 64 = 4,194,240) the count is rounded
// down to whole tails. 1,000,000 positions with tails of 7 give 4,194,240 / 7 = 599,177 positions,
// so 4,194,239 particles.
int particle_mesh_count(int64_t positions, int tails) {
    if (positions <= 0 || tails <= 0) return 0;
    // The product is taken in 64 bits, so large meshes cannot overflow before the comparison.
    if (positions * tails <= particle_dispatch_limit) return static_cast<int>(positions * tails);
    return particle_dispatch_limit / tails * tails;
}

namespace {

// The mesh buffers carry only positions and normals, the attributes the mesh pass draws with.
constexpr int mesh_buffer_attributes = meshlib2::mesh_attribute_position | meshlib2::mesh_attribute_normal;
// Eight zero words: the indirect draw reads its arguments from byte 0 of this buffer.
constexpr int particle_mesh_args_words = 8;
// Passed to the jump-flood seed pass as g_threshold.
constexpr float flood_threshold = 0.01f;

}  // namespace

// ---- the operator ------------------------------------------------------------------------------

op_particle_mesh_t::op_particle_mesh_t(const std::string& name_) : op_base_t(op_kind_particle_mesh, name_) {}

op_particle_mesh_t::~op_particle_mesh_t() = default;

// Each step returns the first failure, leaving later members unmade.
std::expected<void, std::string> op_particle_mesh_t::init() {
    background = std::make_unique<texture_picker_t>();
    if (auto made =
            background->init({.directory = path_utils::path_t("/assets/images/backgrounds/"),
                              .default_image = path_utils::path_t("/assets/images/backgrounds/qor.27a_final.jpg"),
                              .key = "bg-image-id"});
        !made) {
        return made;
    }
    auto made_quad = make_unit_quad();
    if (!made_quad) return std::unexpected(made_quad.error());
    quad = std::move(*made_quad);
    mesh_picker = std::make_unique<mesh_picker_t>();
    if (auto made = mesh_picker->init({path_utils::path_t("/assets/scenes/"), "mesh-id", true}); !made) return made;
    // A fresh operator has a particle system by default; deserialize replaces this path.
    particle_system_path = get_asset_path("ps2.toml");
    return {};
}

std::expected<void, std::string> op_particle_mesh_t::deserialize(deserialize_context_t& ctx,
                                                                 const serial::value_t& record) {
    if (auto base = op_base_t::deserialize(ctx, record); !base) return base;
    // Cleared first, so a record without "particle-system-id" leaves the operator without a
    // particle system; its programs are read only when a path was read.
    particle_system_path = path_utils::path_t();
    record.read_path("particle-system-id", particle_system_path);
    if (particle_system_path.valid()) {
        const effect_program_t records[] = {{"prg-blarticle", "particle", &particle}, {"prg-sim", "sim", &sim}};
        if (auto loaded = load_effect_programs(ctx, record, records); !loaded) return loaded;
    }
    // The mesh picker and the background read their own keys ("mesh-id", "bg-image-id").
    if (auto picked = mesh_picker->deserialize(record); !picked) return picked;
    return background->deserialize(record);
}

// The four float variables must exist before compile_particle_system, which binds them to cbMain
// constants of the group.
std::expected<void, std::string> op_particle_mesh_t::post_init() {
    if (auto base = op_base_t::post_init(); !base) return base;
    rotation_speed =
        add_var(var_desc_t<float>("Rotation Speed", 4.2f).with_range(0.01f, 5.0f).with_input().stored().scripted());
    movement_speed =
        add_var(var_desc_t<float>("Movement Speed", 4.2f).with_range(0.01f, 5.0f).with_input().stored().scripted());
    distance_scale =
        add_var(var_desc_t<float>("Distance Scale", 2.8f).with_range(0.5f, 5.0f).with_input().stored().scripted());
    time_scale = add_var(var_desc_t<float>("Time Scale", 2.0f).with_range(1.0f, 5.0f).with_input().stored().scripted());
    draw_mesh = add_var(var_desc_t<bool>("Draw Mesh", true).with_input().stored().scripted());
    draw_particles_var = add_var(var_desc_t<bool>("Draw Particles", false).with_input().stored().scripted());

    // Without a particle system path nothing is compiled and execute draws nothing.
    if (particle_system_path.valid()) {
        if (auto compiled = compile_particle_system(particle_system_path); !compiled) return compiled;
        // The group swallows its completion's error; without a particle size no buffer can be made.
        if (struct_size <= 0) return std::unexpected(std::string(particle_struct_size_error));
    }
    // Ranges 1 to 20; a change makes execute rebuild the buffers.
    tail_count = add_var(var_desc_t<int32_t>("Tail Count", 1).with_range(1, 20).with_input().stored().scripted());
    tail_length =
        add_var(var_desc_t<float>("Tail Length", 10.0f).with_range(1.0f, 50.0f).with_input().stored().scripted());
    // Made even without a particle system; failures end post_init.
    if (auto made = make_args_and_counters(particle_mesh_args_words, args, counters); !made) return made;

    // Each in a group of its own: no group is open here.
    for (auto [name_, member] :
         {std::pair{"jump-flood-init", &jump_flood_init}, std::pair{"jump-flood-run", &jump_flood_run}}) {
        compile_shader_program_cfg_t request;
        // Both programs come from the same metafile, picked by name.
        request.metafile = get_asset_path("jumpflood.toml");
        request.name = name_;
        auto compiled = compile_shader_program(request);
        if (!compiled) return std::unexpected(compiled.error());
        *member = *compiled;
    }
    return {};
}

// Compiles the five "Blarticle" programs into their members; the group's completion calls
// on_programs_compiled, which takes the particle size from the compiled sim.
std::expected<void, std::string> op_particle_mesh_t::compile_particle_system(const path_utils::path_t& metafile) {
    const effect_program_t programs[] = {{"", "particle", &particle},
                                         {"", "copy-counters", &copy_counters},
                                         {"", "sim", &sim},
                                         {"", "mesh", &mesh},
                                         {"", "compose", &compose_program}};
    effect_group_options_t options;
    options.vars = {{"cbMain:g_rot_speed", rotation_speed},
                    {"cbMain:g_move_speed", movement_speed},
                    {"cbMain:g_dist_scale", distance_scale},
                    {"cbMain:g_time_scale", time_scale}};
    options.on_compiled = [this](int id, const std::vector<std::shared_ptr<shader_program_t>>& compiled) {
        return on_programs_compiled(id, compiled);
    };
    return compile_effect_group(*this, "Blarticle", metafile, programs, group_id, options);
}

std::expected<void, std::string> op_particle_mesh_t::on_programs_compiled(
    int, const std::vector<std::shared_ptr<shader_program_t>>&) {
    // The size comes from sim's reflected "particle_buffer"; 0 means no usable particle layout.
    const int stride = particle_struct_size(sim.get());
    if (stride == 0) return std::unexpected(std::string(particle_struct_size_error));
    // A new layout needs new particle buffers: the next frame builds them.
    if (stride != struct_size) built_tail_count = -1;
    struct_size = stride;
    return {};
}

const meshlib2::mesh_t* op_particle_mesh_t::picked_mesh() const {
    return mesh_picker ? mesh_picker->mesh.get() : nullptr;
}

// Zero until post_init has made the tail count variable, or while no mesh is picked.
int op_particle_mesh_t::particle_total() const {
    const meshlib2::mesh_t* picked = picked_mesh();
    if (!picked || !tail_count) return 0;
    return particle_mesh_count(static_cast<int64_t>(picked->positions.size()), tail_count->value);
}

// Without a picked mesh nothing is built and no error is returned; execute only calls this with a
// mesh.
std::expected<void, std::string> op_particle_mesh_t::build_particle_buffers() {
    const meshlib2::mesh_t* picked = picked_mesh();
    if (!picked) return {};
    if (struct_size <= 0) return std::unexpected(std::string(particle_struct_size_error));
    const int n = static_cast<int>(picked->positions.size());
    if (n == 0) return std::unexpected(fmt::format("Mesh {} has no positions", picked->name));
    const int total = particle_total();
    // Only when particle_mesh_count clamped: 1,000,000 positions with tails of 7 warn that only
    // 599,177 positions get particles.
    if (static_cast<int64_t>(n) * tail_count->value > total) {
        LOG_WRN(
            "{}: mesh {} has {} positions, {} particles with tails of {}; one simulation pass reaches {}, so "
            "only its first {} positions get particles",
            name, picked->name, n, static_cast<int64_t>(n) * tail_count->value, tail_count->value,
            particle_dispatch_limit, total / tail_count->value);
    }

    // The particles start from zeros, the state our programs expect of a fresh buffer.
    const std::vector<uint8_t> zeros(static_cast<std::size_t>(total) * static_cast<std::size_t>(struct_size), 0);
    // No hidden counter: the counts live in the programs' own records, not in the buffer's
    // counter.
    auto particles = make_particle_buffer(total, struct_size, false, zeros.data());
    if (!particles) return std::unexpected(particles.error());
    // Always n records, so the vertex buffer has one element per position even when some positions
    // are unused.
    const std::vector<particle_mesh_vertex_t> records = build_particle_mesh_vertices(*picked);
    auto vertices = make_particle_buffer(n, sizeof(particle_mesh_vertex_t), false, records.data());
    if (!vertices) return std::unexpected(vertices.error());
    auto buffers = meshlib2::create_mesh_buffers(*picked, mesh_buffer_attributes, true);
    if (!buffers) return std::unexpected(buffers.error());

    // Reached only when all three buffers were made, so a failure keeps the older set.
    particle_buffer = std::move(*particles);
    vertex_buffer = std::move(*vertices);
    mesh_buffers = std::move(*buffers);
    return {};
}

// The particle count must match the current total, so buffers built for another tail count, or a
// failed build, read as not ready.
bool op_particle_mesh_t::buffers_ready() const {
    return struct_size > 0 && particle_buffer && particle_buffer->count == particle_total() && particle_total() > 0 &&
           vertex_buffer && mesh_buffers && counters && args;
}

bool op_particle_mesh_t::programs_ready() const {
    return particle && copy_counters && sim && mesh && compose_program && jump_flood_init && jump_flood_run;
}

// Frame-sized RGBA16F with a shader-resource view only; execute makes it once, when none exists.
std::expected<void, std::string> op_particle_mesh_t::make_distance_target(const render_target_t& frame) {
    const int2_t<int> size = frame.size();
    render_target_cfg_t cfg;
    cfg.width = size.x;
    cfg.height = size.y;
    cfg.color_format = DXGI_FORMAT_R16G16B16A16_FLOAT;
    cfg.color_flags = texture_flag_srv;
    auto made = g_graphics->create_render_target(cfg);
    if (!made) return std::unexpected(made.error());
    distance_target = *made;
    return {};
}

void op_particle_mesh_t::execute(const op_frame_ctx_t& ctx) {
    op_base_t::execute(ctx);
    const meshlib2::mesh_t* picked = picked_mesh();
    if (ctx.target && !distance_target) {
        if (auto made = make_distance_target(*ctx.target); !made)
            warn_skipped_frame(skip_reported_, name, made.error());
    }
    if (particle_system_path.valid() && picked && ctx.target) {
        // built_mesh and built_tail_count are set even after a failed build, so a failing build is
        // tried once per change instead of every frame.
        if (picked != built_mesh || tail_count->value != built_tail_count) {
            if (auto built = build_particle_buffers(); !built) warn_skipped_frame(skip_reported_, name, built.error());
            built_mesh = picked;
            built_tail_count = tail_count->value;
        }
        auto scratch = cleared_frame_target(ctx, 1);
        // Any missing program, buffer or distance target skips both passes; warn_skipped_frame
        // takes skip_reported_.
        if (!programs_ready() || !buffers_ready() || !distance_target) {
            warn_skipped_frame(skip_reported_, name, "its mesh, particle buffers or programs are missing");
        } else if (!scratch) {
            warn_skipped_frame(skip_reported_, name, scratch.error());
        } else {
            // The particle draw tests against scratch's depth; with "Draw Mesh" off that is
            // whatever cleared_frame_target left, not the mesh.
            if (draw_mesh->value) compose(ctx, **scratch);
            if (draw_particles_var->value) draw_particles(ctx, **scratch);
            // Nothing of the particle passes stays bound: not the views, not the scratch depth
            // that goes back to the pool.
            rebind_frame_target(*ctx.target, true);
        }
    }
    // Fired every frame, also when the particle work was skipped.
    fire_trigger_output(ctx);
}

// ---- the mesh and its distance field -------------------------------------------------------------

void op_particle_mesh_t::draw_mesh_pass(const op_frame_ctx_t& ctx, render_target_t& scratch) {
    // The scope clears scratch to transparent black, so the silhouette seeds only where the mesh
    // lands.
    render_target_scope_t scope({&scratch, float4(0.0f, 0.0f, 0.0f, 0.0f)});
    mesh->update_system_vars(ctx);
    const std::vector<ID3D11ShaderResourceView*> textures = collect_group_textures(group_id, nullptr);
    draw_indexed_desc_t desc;
    desc.rasterizer_state = default_rasterizer_cull_back();
    desc.ps_resources = textures;
    // Null when the mesh program has no vertex stage.
    desc.input_layout = mesh->vertex ? mesh->vertex->input_layout.Get() : nullptr;
    gpu_event_scope_t event(mesh->name);
    draw_mesh_buffers(*mesh, *mesh_buffers, desc);
}

void op_particle_mesh_t::compose(const op_frame_ctx_t& ctx, render_target_t& scratch) {
    // Guards direct calls: execute already checks the path and the mesh.
    if (particle_system_path.empty() || !picked_mesh()) return;
    draw_mesh_pass(ctx, scratch);
    // A distance field that cannot be made this frame leaves the last one in place.
    if (auto flooded = run_jump_flood(scratch); !flooded) warn_skipped_frame(skip_reported_, name, flooded.error());
    // The compose pass reads the background, the mesh in scratch's colour and the distance field,
    // in that order, and writes the frame target.
    compose_program->update_system_vars(ctx);
    draw_effect_pass(*compose_program, *ctx.target,
                     {background->get_srv(), color_view(&scratch), color_view(distance_target.get())});
}

// Two temporary targets shaped like the distance target are ping-ponged: the seed pass writes `a`,
// then each pass reads `a` and writes `b` before the swap.
std::expected<void, std::string> op_particle_mesh_t::run_jump_flood(render_target_t& source) {
    if (!distance_target) return std::unexpected(std::string("there is no distance target"));
    auto a = g_graphics->create_render_target_like(*distance_target, true, false, 1);
    if (!a) return std::unexpected(a.error());
    auto b = g_graphics->create_render_target_like(*distance_target, true, false, 1);
    if (!b) return std::unexpected(b.error());

    jump_flood_init->set_constant("cbMain", "g_threshold", op_var_value_t(flood_threshold));
    jump_flood_init->set_constant("cbMain", "g_invert_image", op_var_value_t(false));
    draw_effect_pass(*jump_flood_init, **a, {color_view(&source)});
    // Five passes with g_iteration 0 to 4 and g_maxIteration 5.
    for (int i = 0; i < particle_mesh_flood_passes; ++i) {
        jump_flood_run->set_constant("cbMain", "g_iteration", op_var_value_t(i));
        jump_flood_run->set_constant("cbMain", "g_maxIteration", op_var_value_t(particle_mesh_flood_passes));
        draw_effect_pass(*jump_flood_run, **b, {color_view(a->get())});
        // Swaps the held target pointers, not the textures.
        std::swap(*a, *b);
    }
    // After the swap the last pass's target is `a`.
    g_shader_manager->copy((*a)->color.get(), distance_target.get(), 1.0f);
    return {};
}

// ---- the particles -------------------------------------------------------------------------------

void op_particle_mesh_t::particle_views(ID3D11UnorderedAccessView* (&views)[4]) const {
    // Slots 1 to 4 in this order: particles, vertex records, counters, draw arguments; every
    // particle pass binds this same set.
    views[0] = uav_of(particle_buffer.get());
    views[1] = uav_of(vertex_buffer.get());
    views[2] = uav_of(counters.get());
    views[3] = uav_of(args.get());
}

void op_particle_mesh_t::set_particle_constants(shader_program_t& program) const {
    // Set on both sim and particle, so both programs agree on count and tail shape.
    program.set_constant("cbMain", "g_particle_count", op_var_value_t(particle_total()));
    program.set_constant("cbMain", "g_tail_count", op_var_value_t(tail_count->value));
    program.set_constant("cbMain", "g_tail_length", op_var_value_t(tail_length->value));
}

// Order matters: the simulation writes particles and counts, copy-counters turns the counts into
// the draw arguments, and only then does the indirect draw read them.
void op_particle_mesh_t::draw_particles(const op_frame_ctx_t& ctx, render_target_t& scratch) {
    const int count = particle_total();
    ID3D11UnorderedAccessView* views[4];
    particle_views(views);
    ID3D11DeviceContext1* context = g_graphics->get_context();

    // Bound from slot 1, matching particle_views; slot 0 stays unbound.
    bind_compute_views(1, views);
    sim->update_system_vars(ctx);
    set_particle_constants(*sim);
    unsigned start = 0;
    // `start` receives the first shader-resource slot of the group's textures.
    const std::vector<ID3D11ShaderResourceView*> textures = collect_group_textures(group_id, &start);
    if (!textures.empty()) {
        sim->set_cs_resources(static_cast<int>(start), textures);
        sim->bind_cs_samplers();
    }
    // One thread per particle in groups of 64; sim bound-checks against g_particle_count.
    dispatch_particles(*sim, count);
    // Unbound before copy-counters rebinds them, and so the argument buffer is free for the draw
    // later.
    unbind_compute_views(1, 4);
    sim->clear_cs_resources();

    bind_compute_views(1, views);
    copy_counters->update_system_vars(ctx);
    // One thread group, with the same four views as the simulation.
    dispatch_particles(*copy_counters, 1);
    unbind_compute_views(1, 4);

    render_target_t& frame = *ctx.target;
    set_particle_constants(*particle);
    // Tells the particle program the frame's colour size.
    particle->set_system_var(sysvar_rt0, op_var_value_t(g_graphics->get_resource_size(frame.color->rtv_.Get())));
    particle->update_system_vars(ctx);
    particle->bind();
    // Depth is read, not written; no culling; additive blending.
    bind_particle_quad(quad, *particle,
                       {default_depth_read(), default_rasterizer_cull_none(), default_blend_additive()});
    // Without a depth buffer in scratch no depth view is bound and the mesh does not hide
    // particles.
    ID3D11DepthStencilView* depth = scratch.depth ? scratch.depth->dsv_.Get() : nullptr;
    // The draw takes its arguments from the argument buffer: it must not be bound for writing then.
    views[3] = nullptr;
    bind_particle_output(frame.color->rtv_.Get(), depth, views, frame.viewport);
    {
        gpu_event_scope_t event(particle->name);
        // Arguments from byte 0, as written by copy-counters this frame.
        context->DrawIndexedInstancedIndirect(args->buffer.Get(), 0);
    }
    // The frame target's binding is restored by execute afterwards.
    particle->unbind();
}
