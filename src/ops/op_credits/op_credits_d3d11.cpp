/*
 * Turns three credit images into target points and runs the particle system that moves between
 * them. credit_points_from_pixels and pick_credit_points are plain CPU steps. The first turns lit
 * pixels into normalised points; the second gives each particle one point per image, using a
 * generator built afresh on each call. init makes the quad and sets the default metadata file,
 * which deserialize may replace along with the program records. post_init adds the vars, compiles
 * the group, makes the draw resources, loads the images and starts the particles. Each frame,
 * execute grows the buffers if the count rose, reruns init when pending, simulates, then draws
 * into the bins and merges them into the frame target.
 */
#include "ops/op_credits/op_credits.h"

#include "core/logger.h"
#include "core/random.h"
#include "graphics/cpu_image.h"
#include "graphics/graphics.h"
#include "ops/op_factory.h"
#include "shader/shader_program.h"

#include <fmt/format.h>

#include <algorithm>
#include <cfloat>

// ---- the points of the images ----------------------------------------------------------------

std::vector<credit_point_t> credit_points_from_pixels(const uint8_t* rgba, int width, int height) {
    std::vector<credit_point_t> points;
    // A null pixel buffer or an empty image gives no points, and load_credit_points treats an
    // empty list as a failed image.
    if (!rgba || width <= 0 || height <= 0) return points;
    float min_x = FLT_MAX, min_y = FLT_MAX, max_x = -FLT_MAX, max_y = -FLT_MAX;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const uint8_t* pixel = rgba + 4 * (static_cast<std::size_t>(y) * width + x);
            // Brightness is the largest of red, green and blue over 255, so alpha plays no part: a
            // pixel of (0, 128, 255, 0) gives 1.0.
            const float brightness = static_cast<float>(std::max({pixel[0], pixel[1], pixel[2]})) / 255.0f;
            if (!(brightness > 0.0f)) continue;
            // u and v are fractions of the image size, with the top row at v = 0. The minima and
            // maxima gathered here form the shape's bounding box.
            const float u = static_cast<float>(x) / static_cast<float>(width);
            const float v = static_cast<float>(y) / static_cast<float>(height);
            points.push_back({u, v, brightness});
            min_x = std::min(min_x, u);
            max_x = std::max(max_x, u);
            min_y = std::min(min_y, v);
            max_y = std::max(max_y, v);
        }
    }
    // A shape of one column or one row has no extent to divide by: it keeps 1.
    const float extent_x = max_x > min_x ? max_x - min_x : 1.0f;
    const float extent_y = max_y > min_y ? max_y - min_y : 1.0f;
    // x is scaled by the box's width over its height so the shape keeps its proportions while its
    // height spans -1 to 1. For example, a box 0.5 wide and 0.25 high gives an aspect of 2, and x
    // runs from -2 to 2.
    const float aspect = (max_x - min_x) / extent_y;
    for (credit_point_t& point : points) {
        point.x = ((point.x - min_x) / extent_x - 0.5f) * 2.0f * aspect;
        // The subtraction from 0.5 flips the image so that its top row maps to 1 and its bottom
        // row to -1.
        point.y = (0.5f - (point.y - min_y) / extent_y) * 2.0f;
    }
    return points;
}

std::vector<credit_point_t> pick_credit_points(const std::array<std::vector<credit_point_t>, 3>& lists, int capacity) {
    std::vector<credit_point_t> picked;
    // A negative capacity reserves nothing, and the loop below then adds nothing.
    picked.reserve(static_cast<std::size_t>(std::max(capacity, 0)) * 3);
    random_t random;
    for (int c = 0; c < capacity; ++c) {
        for (const auto& list : lists) {
            // The loop order puts image i's point for particle c at element 3 c + i. The generator
            // starts the same way on every call, so a larger capacity repeats the picks of the
            // earlier particles.
            picked.push_back(list[random.below(static_cast<uint32_t>(list.size()))]);
        }
    }
    return picked;
}

// ---- the operator ----------------------------------------------------------------------------

op_credits_t::op_credits_t(const std::string& name_) : op_base_t(op_kind_credits, name_) {}

op_credits_t::~op_credits_t() = default;

std::expected<void, std::string> op_credits_t::init() {
    // The default metadata file is set before deserialize, so a record's "particle-system-id" can
    // replace it.
    if (auto made = particles.make_quad(); !made) return made;
    particle_system_path = get_asset_path("shader.toml");
    return {};
}

std::expected<void, std::string> op_credits_t::deserialize(deserialize_context_t& ctx, const serial::value_t& record) {
    if (auto base = op_base_t::deserialize(ctx, record); !base) return base;
    record.read_path("particle-system-id", particle_system_path);
    // An empty path means no particle system: no program records are read, and post_init compiles
    // nothing.
    if (particle_system_path.empty()) return {};
    const effect_program_t records[] = {{"prg-blarticle", "particle", &particle}, {"prg-sim", "sim", &sim}};
    return load_effect_programs(ctx, record, records);
}

std::expected<void, std::string> op_credits_t::post_init() {
    if (auto base = op_base_t::post_init(); !base) return base;
    // The counter may go as high as 4000000 particles.
    particle_counter = add_var(var_desc_t<int32_t>("Particle Counter", 500000)
                                   .with_range(1, 4000000)
                                   .with_soft_range(1, 2500000)
                                   .stored()
                                   .scripted());
    num_bins = add_var(var_desc_t<int32_t>("Num Bins", 2).with_range(1, 4).stored().scripted());
    if (particle_system_path.valid()) {
        if (auto compiled = compile_particle_system(particle_system_path); !compiled) return compiled;
        // The group swallows its completion's error; without a particle size no buffer can be made.
        if (particles.struct_size <= 0) return std::unexpected(std::string(particle_struct_size_error));
    }
    // The draw resources are made even without a particle system. The images load before
    // init_particles, because the buffer growth it triggers picks from the point lists.
    if (auto made = particles.make_draw_resources(); !made) return made;
    if (auto loaded = load_credit_images(); !loaded) return loaded;
    init_particles();
    return {};
}

std::expected<void, std::string> op_credits_t::compile_particle_system(const path_utils::path_t& metafile) {
    const effect_program_t programs[] = {{"", "init", &init_program},
                                         {"", "particle", &particle},
                                         {"", "copy-counters", &copy_counters},
                                         {"", "sim", &sim}};
    effect_group_options_t options;
    // The completion runs when the group ends and after each rebuild, so the particle size is
    // taken again whenever the programs change.
    options.on_compiled = [this](int id, const std::vector<std::shared_ptr<shader_program_t>>& compiled) {
        return on_programs_compiled(id, compiled);
    };
    return compile_effect_group(*this, "Credits", metafile, programs, group_id, options);
}

std::expected<void, std::string> op_credits_t::on_programs_compiled(
    int, const std::vector<std::shared_ptr<shader_program_t>>&) {
    if (auto taken = particles.take_struct_size(sim.get()); !taken) return taken;
    // A rebuild may change the particle layout, so init runs again on the next frame.
    init_pending = true;
    return {};
}

std::expected<void, std::string> op_credits_t::load_credit_images() {
    for (std::size_t i = 0; i < point_lists.size(); ++i) {
        // Images are numbered from 1: index 0 loads credits_1.png. The first failure stops the
        // loop, and the later lists keep what they held.
        auto points = load_credit_points(get_asset_path(fmt::format("credits_{}.png", i + 1)));
        if (!points) return std::unexpected(points.error());
        point_lists[i] = std::move(*points);
    }
    return {};
}

std::expected<std::vector<credit_point_t>, std::string> op_credits_t::load_credit_points(
    const path_utils::path_t& image) const {
    cpu_image_t pixels;
    std::vector<credit_point_t> points;
    if (pixels.load(image.full_path)) points = credit_points_from_pixels(pixels.pixels, pixels.width, pixels.height);
    // An image without a lit pixel gives the particles nowhere to go.
    if (points.empty()) return std::unexpected(fmt::format("Error loading {}", image));
    return points;
}

std::expected<bool, std::string> op_credits_t::resize_particle_buffers(int requested) {
    // The new capacity comes from the shared growth rule, capped by the limit. Points are picked
    // for all of it, three per particle.
    const int grown = grow_particle_capacity(particles.capacity, requested, particle_capacity_limit);
    const std::vector<credit_point_t> picked = pick_credit_points(point_lists, grown);
    auto points = make_particle_buffer(grown * 3, sizeof(credit_point_t), true, picked.data());
    if (!points) return std::unexpected(points.error());
    if (auto rebuilt = particles.rebuild(grown); !rebuilt) return std::unexpected(rebuilt.error());
    // The point buffer is replaced only after the rebuild succeeds, so a failure keeps the old
    // points and the old particles together.
    point_buffer = std::move(*points);
    return true;
}

void op_credits_t::set_constants(shader_program_t& program) const {
    program.set_constant("cbMain", "g_particle_count", op_var_value_t(particle_counter->value));
    program.set_constant("cbMain", "g_num_bins", op_var_value_t(num_bins->value));
}

bool op_credits_t::programs_ready() const {
    return init_program && particle && copy_counters && sim;
}

bool op_credits_t::fit_particle_count() {
    // The capacity may exceed the count, so lowering the counter never shrinks the buffers.
    if (particles.capacity >= particle_counter->value) return true;
    auto resized = resize_particle_buffers(particle_counter->value);
    if (!resized) {
        warn_skipped_frame(skip_reported_, name, resized.error());
        return false;
    }
    // Grown buffers hold particles that have not been started, so init must run before the next
    // simulation.
    init_pending = *resized;
    return true;
}

void op_credits_t::init_particles() {
    // Nothing to start without programs, or without a size to make their buffers with.
    if (particle_system_path.empty() || !programs_ready() || particles.struct_size <= 0) return;
    if (!fit_particle_count()) return;
    // Only the particle list is bound for init. It is unbound after the dispatch so that later
    // passes can bind it.
    ID3D11UnorderedAccessView* views[] = {uav_of(particles.lists.particles.get())};
    bind_compute_views(particle_slot_particles, views);
    set_constants(*init_program);
    // The dispatch covers the counter's value, not the capacity, which may be larger.
    dispatch_particles(*init_program, particle_counter->value);
    unbind_compute_views(particle_slot_particles, 1);
    init_pending = false;
}

void op_credits_t::execute(const op_frame_ctx_t& ctx) {
    op_base_t::execute(ctx);
    // Without a target there is nowhere to draw, so nothing runs; the trigger still fires in every
    // case.
    if (particle_system_path.valid() && ctx.target) {
        if (!programs_ready() || particles.struct_size <= 0) {
            warn_skipped_frame(skip_reported_, name, "its particle programs have no particle size");
        } else if (fit_particle_count()) {
            // Set after a program rebuild or after the buffers have grown.
            if (init_pending) init_particles();
            simulate(ctx);
            set_constants(*particle);
            particles.draw_and_merge(*particle, ctx, num_bins->value);
        }
    }
    fire_trigger_output(ctx);
}

void op_credits_t::simulate(const op_frame_ctx_t& ctx) {
    // Every compute slot is set, with unused ones left null, so binding from slot 0 replaces
    // anything an earlier pass left there.
    std::array<ID3D11UnorderedAccessView*, particle_compute_slots> views = {};
    views[particle_slot_inputs] = uav_of(point_buffer.get());
    views[particle_slot_particles] = uav_of(particles.lists.particles.get());
    views[particle_slot_counters] = uav_of(particles.counters.get());
    for (int i = 0; i < particle_bin_count; ++i) {
        views[static_cast<std::size_t>(particle_slot_bins + i)] =
            uav_of(particles.lists.bins[static_cast<std::size_t>(i)].get());
    }
    bind_compute_views(0, views);
    unsigned start = 0;
    // The group's textures are bound from the slot the group reports. A group without textures
    // binds none.
    const std::vector<ID3D11ShaderResourceView*> textures = collect_group_textures(group_id, &start);
    if (!textures.empty()) {
        sim->set_cs_resources(static_cast<int>(start), textures);
        sim->bind_cs_samplers();
    }
    sim->update_system_vars(ctx);
    set_constants(*sim);
    dispatch_particles(*sim, particle_counter->value);
    // Every slot bound above is unbound before the copy-counters pass, which takes the particle
    // list and the counters as its own views.
    unbind_compute_views(0, particle_compute_slots);
    sim->clear_cs_resources();
    copy_particle_counters(*copy_counters, ctx, uav_of(particles.lists.particles.get()),
                           uav_of(particles.counters.get()), uav_of(particles.args.get()));
}
