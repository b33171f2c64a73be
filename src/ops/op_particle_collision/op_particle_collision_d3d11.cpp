/*
 * Draws a lit fullscreen surface and then runs a GPU particle system over it on each frame that
 * has a target. The surface uses environment maps built from "hdr" when they are complete, and
 * otherwise the textures connected to its program group. The particle path runs in a fixed order:
 * an optional "init" pass once after the buffers are made, then "frame-start", "emit", "sim" and
 * "frame-end" as compute passes, then an instanced indirect draw. The passes share the counter
 * record and the argument buffer, and "frame-start" writes that argument buffer before the
 * indirect passes read it. The particle buffers are made in the program group's completion, and
 * only while buffers_pending is set.
 */
#include "ops/op_particle_collision/op_particle_collision.h"

#include "core/gpu_event.h"
#include "core/logger.h"
#include "core/random.h"
#include "core/serializer_toml.h"
#include "graphics/graphics.h"
#include "ops/deserialize_context.h"
#include "ops/op_effect_helpers.h"
#include "ops/op_factory.h"
#include "ops/op_particle_pipeline.h"
#include "shader/shader_program.h"
#include "shader/shader_program_loader.h"

#include <algorithm>
#include <numeric>
#include <span>
#include <utility>

namespace {

// Words in the counter record; create_particle_buffers starts the second word at the particle
// count and the others at zero.
inline constexpr int counter_words = 5;

// Compute slots of every particle pass, from u1: particles, list A, list B, index list, counters,
// arguments, random records.
inline constexpr int collision_first_slot = 1;
// Seven views, so the passes bind u1 to u7, matching the order of the views array in
// bind_particle_pass.
inline constexpr int collision_slot_count = 7;
// The surface's textures with the maps: environment, irradiance, BRDF table, background.
inline constexpr std::size_t surface_texture_slots = 4;

}  // namespace

// Each record gets a uniform value in [0, 1], three gaussian draws with arguments 1, 2 and 3, and
// the perm entry at its own index. Because the permutation is a single cycle, following perm from
// any record visits every record once before returning. The shuffle and the values come from two
// separate random_t instances.
std::vector<collision_random_t> make_collision_random_records() {
    std::vector<int32_t> permutation(collision_random_records);
    std::iota(permutation.begin(), permutation.end(), 0);
    // Sattolo's shuffle: j is drawn below n, never n itself, so the permutation is one cycle.
    random_t shuffle;
    // For three records, n = 2 swaps slot 2 with slot 0 or 1, then n = 1 swaps slot 1 with slot 0,
    // and the loop ends when n drops to 0.
    for (uint32_t n = collision_random_records - 1; n >= 1; --n) {
        std::swap(permutation[n], permutation[shuffle.below(n)]);
    }
    random_t values;
    std::vector<collision_random_t> records(collision_random_records);
    for (int i = 0; i < collision_random_records; ++i) {
        collision_random_t& record = records[static_cast<std::size_t>(i)];
        record.u = values.uniform_range(0.0f, 1.0f);
        record.g1 = values.gaussian(1.0f);
        record.g2 = values.gaussian(2.0f);
        record.g3 = values.gaussian(3.0f);
        record.perm = permutation[static_cast<std::size_t>(i)];
    }
    return records;
}

// The accumulator grows by delta_seconds * speed on every call. A batch is taken only once it
// strictly exceeds batch_size, and at most one batch per call, so any surplus is carried over to
// later frames. For example, speed 25000 and batch 50000 at 1/60 s add about 416.7 per frame, so a
// batch comes out roughly every 120 frames.
int take_particle_batch(double& accumulator, double delta_seconds, double speed, int batch_size, int capacity) {
    accumulator += delta_seconds * speed;
    // A batch of no particles would be owed for ever, and a negative one would reach the GPU.
    if (batch_size < 1) return 0;
    if (accumulator <= static_cast<double>(batch_size)) return 0;
    accumulator -= static_cast<double>(batch_size);
    // The whole batch is subtracted even when capacity cuts it down. With batch 50000 and capacity
    // 30000, 30000 particles are emitted and 50000 are taken off the accumulator. A negative
    // capacity yields 0.
    return std::clamp(batch_size, 0, std::max(capacity, 0));
}

op_particle_collision_t::op_particle_collision_t(const std::string& name_)
    : op_base_t(op_kind_particle_collision, name_) {}

op_particle_collision_t::~op_particle_collision_t() = default;

// Any failure returns at once, which leaves the members after it unset. The transparent texture
// made here is the fallback for every empty surface slot.
std::expected<void, std::string> op_particle_collision_t::init() {
    if (auto base = op_base_t::init(); !base) return base;
    auto picker = make_background_picker();
    if (!picker) return std::unexpected(picker.error());
    background = std::move(*picker);
    auto transparent = make_transparent_texture();
    if (!transparent) return std::unexpected(transparent.error());
    no_texture = *transparent;
    auto random = create_random_buffer();
    if (!random) return std::unexpected(random.error());
    random_buffer = std::move(*random);
    // The argument words start at zero; "frame-start" writes them before "emit" and "sim" dispatch
    // from them.
    auto made_args = g_graphics->create_indirect_args_buffer(
        {indirect_args_dispatch, std::vector<uint32_t>(collision_args_words, 0u)});
    if (!made_args) return std::unexpected(made_args.error());
    args = std::move(*made_args);
    return {};
}

std::expected<std::unique_ptr<structured_buffer_t>, std::string> op_particle_collision_t::create_random_buffer() {
    const std::vector<collision_random_t> records = make_collision_random_records();
    return make_particle_buffer(collision_random_records, sizeof(collision_random_t), true, records.data());
}

// The base record and the background picker are read first, then the programs in the order of
// keys.
std::expected<void, std::string> op_particle_collision_t::deserialize(deserialize_context_t& ctx,
                                                                      const serial::value_t& record) {
    if (auto base = op_base_t::deserialize(ctx, record); !base) return base;
    if (auto picked = background->deserialize(record); !picked) return picked;
    struct program_key_t {
        const char* key;
        std::shared_ptr<shader_program_t>* member;
        bool required;
    };
    // This order matters: "hdr" is read when the loop reaches the "init" entry.
    const program_key_t keys[] = {
        {"shader-program", &pbr2, false},
        {"init", &init_program, false},
        {"frame-start", &frame_start, true},
        {"frame-end", &frame_end, true},
        {"emit", &emit, true},
        {"sim", &sim, true},
        {"render", &render, true},
        {"render-texture", &render_texture, false},
    };
    for (const program_key_t& each : keys) {
        // "hdr" is read between the surface program and the particle programs.
        if (each.member == &init_program) record.read_path("hdr", hdr);
        auto loaded = serial::load_shader_program(ctx, *record.get_object(each.key), each.required);
        if (!loaded) return std::unexpected(loaded.error());
        // When a record yields no program, the member keeps whatever it held before.
        if (*loaded) *each.member = *loaded;
    }
    return {};
}

// Failing environment maps only log a warning. A failing particle system or surface compile fails
// the whole call.
std::expected<void, std::string> op_particle_collision_t::post_init() {
    if (auto base = op_base_t::post_init(); !base) return base;
    if (!hdr.empty()) {
        // The surface is drawn without the maps when they cannot be made; the show goes on.
        if (auto built = build_environment_maps(); !built) {
            LOG_WRN("Particle collision {} draws without lighting maps: {}", name, built.error());
        }
    }
    max_particles =
        add_var(var_desc_t<int32_t>("Max Particles", 100000).with_range(1, 2000000).with_input().stored().scripted());
    auto size_desc =
        var_desc_t<int32_t>("Batch Size", 50000).with_soft_range(1, 200000).with_input().stored().scripted();
    size_desc.description = "Amount of particles to spawn at once";
    batch_size = add_var(size_desc);
    auto speed_desc =
        var_desc_t<float>("Batch Speed", 25000.0f).with_soft_range(1.0f, 200000.0f).with_input().stored().scripted();
    speed_desc.description = "How many particles are added to the batch each second";
    batch_speed = add_var(speed_desc);

    // The particle count for the buffers is the Max Particles value at this point.
    if (auto compiled = compile_particle_system(get_asset_path("ps.toml"), max_particles->value); !compiled) {
        return compiled;
    }
    compile_shader_program_cfg_t request;
    request.metafile = get_asset_path("shader.toml");
    request.name = "pbr2";
    request.call_on_first_compile = true;
    // The recorded group id is what draw_surface uses to collect connected textures when the maps
    // are incomplete.
    request.on_compiled = [this](int id, const std::vector<std::shared_ptr<shader_program_t>>&) {
        pbr2_group_id = id;
        return std::expected<void, std::string>{};
    };
    auto surface = compile_shader_program(request);
    if (!surface) return std::unexpected(surface.error());
    pbr2 = *surface;
    return {};
}

std::expected<void, std::string> op_particle_collision_t::build_environment_maps() {
    return maps.build(hdr);
}

// Returns the "displayname" of each entry in the "shaders" list. An unreadable or empty file gives
// an empty list, so the optional "init" and "render-texture" programs are then not compiled.
std::vector<std::string> op_particle_collision_t::parse_shader_meta(const path_utils::path_t& metafile) {
    LOG_DBG("Parsing shader meta: {}", metafile);
    std::vector<std::string> names;
    auto document = serial::load_file(metafile.full_path);
    if (!document || !*document) return names;
    for (const serial::value_t* table : (*document)->get_list("shaders")) {
        if (auto display_name = table->get_optional_string("displayname")) names.push_back(*display_name);
    }
    return names;
}

std::expected<void, std::string> op_particle_collision_t::compile_particle_system(const path_utils::path_t& metafile,
                                                                                  int count) {
    // Cleared first so that particles_ready stays false while the programs are being replaced.
    ready = false;
    init_compiled = false;
    group_id = begin_shader_program_group({.name = "Particle System", .vars = {}});
    const std::vector<std::string> names = parse_shader_meta(metafile);
    const auto listed = [&](const char* program) { return std::ranges::find(names, program) != names.end(); };
    std::vector<std::pair<const char*, std::shared_ptr<shader_program_t>*>> programs;
    // "init" and "render-texture" are compiled only when the metafile lists them. The five
    // per-frame programs are always requested, and any one failing returns the error with ready
    // still false.
    if (listed("init")) programs.emplace_back("init", &init_program);
    for (auto each : {std::pair{"frame-start", &frame_start}, std::pair{"frame-end", &frame_end},
                      std::pair{"emit", &emit}, std::pair{"sim", &sim}, std::pair{"render", &render}}) {
        programs.push_back(each);
    }
    if (listed("render-texture")) programs.emplace_back("render-texture", &render_texture);
    for (const auto& [program, member] : programs) {
        compile_shader_program_cfg_t request;
        request.metafile = metafile;
        request.name = program;
        auto compiled = compile_shader_program(request);
        if (!compiled) return std::unexpected(compiled.error());
        *member = *compiled;
        // run_particles runs "init" only when this flag is set, so a stale init_program from
        // deserialize alone is not dispatched.
        if (member == &init_program) init_compiled = true;
    }
    // The completion's own failure stays with the group machinery: without buffers the
    // particles are simply not run (particles_ready).
    (void)end_shader_program_group(
        true, [this, count](int id, const std::vector<std::shared_ptr<shader_program_t>>& compiled) {
            return on_programs_compiled(id, compiled, count);
        });
    ready = true;
    return {};
}

// The particle stride comes from the "emit" program, and a stride of zero fails the completion.
// buffers_pending is cleared before the attempt, so a failed creation is not repeated by a later
// completion.
std::expected<void, std::string> op_particle_collision_t::on_programs_compiled(
    int, const std::vector<std::shared_ptr<shader_program_t>>&, int count) {
    struct_size = particle_struct_size(emit.get());
    if (struct_size == 0) return std::unexpected(std::string(particle_struct_size_error));
    if (buffers_pending) {
        buffers_pending = false;
        return create_particle_buffers(count);
    }
    return {};
}

// Replaces the buffers in order: particles, list A, list B, index list, counters. A failure part
// way leaves the earlier ones replaced, with particle_count and init_pending unchanged.
std::expected<void, std::string> op_particle_collision_t::create_particle_buffers(int count) {
    if (struct_size == 0) return {};
    auto particles = make_particle_buffer(count, struct_size);
    if (!particles) return std::unexpected(particles.error());
    particle_buffer = std::move(*particles);
    for (auto* list : {&list_a, &list_b}) {
        auto made = make_particle_buffer(count, sizeof(uint32_t));
        if (!made) return std::unexpected(made.error());
        *list = std::move(*made);
    }
    // The index list starts as 0 to count - 1; for count 4 that is {0, 1, 2, 3}.
    std::vector<uint32_t> indexes(static_cast<std::size_t>(count));
    std::iota(indexes.begin(), indexes.end(), 0u);
    auto made_indexes = make_particle_buffer(count, sizeof(uint32_t), true, indexes.data());
    if (!made_indexes) return std::unexpected(made_indexes.error());
    index_list = std::move(*made_indexes);
    const uint32_t initial[counter_words] = {0, static_cast<uint32_t>(count), 0, 0, 0};
    // One raw record of counter_words * 4 = 20 bytes.
    auto made_counters = g_graphics->create_raw_buffer({.count = 1, .stride = sizeof(initial), .data = initial});
    if (!made_counters) return std::unexpected(made_counters.error());
    counters = std::move(*made_counters);
    particle_count = count;
    // The next run_particles dispatches "init" once over these fresh buffers.
    init_pending = true;
    return {};
}

// "init" and "render-texture" are optional here; every buffer and the five per-frame programs are
// required.
bool op_particle_collision_t::particles_ready() const {
    return ready && particle_buffer && list_a && list_b && index_list && counters && args && random_buffer &&
           frame_start && frame_end && emit && sim && render;
}

// Nothing is drawn or simulated without a target, but the trigger output fires on every frame.
void op_particle_collision_t::execute(const op_frame_ctx_t& ctx) {
    op_base_t::execute(ctx);
    if (ctx.target) {
        draw_surface(ctx);
        run_particles(ctx);
    }
    fire_trigger_output(ctx);
}

// Samplers are set only for the map path. Without maps, the connected textures are used in the
// order collect_group_textures returns them.
void op_particle_collision_t::draw_surface(const op_frame_ctx_t& ctx) {
    if (!pbr2) return;
    pbr2->update_system_vars(ctx);
    render_target_t* targets[] = {ctx.target};
    draw_desc_t desc;
    desc.render_targets = targets;
    desc.depth_stencil_view = ctx.target->depth ? ctx.target->depth->dsv_.Get() : nullptr;
    std::vector<ID3D11ShaderResourceView*> views;
    ID3D11SamplerState* samplers[] = {default_sampler_aniso_wrap(), default_sampler_linear_wrap(),
                                      default_sampler_linear_clamp()};
    if (maps.complete()) {
        views = {maps.rt_env_map_->color->srv_.Get(), maps.irradiance->color->srv_.Get(),
                 maps.brdf_lut->color->srv_.Get(), background->get_srv()};
        desc.samplers = samplers;
    } else {
        // Each connected texture in the slot its shader declares for it.
        unsigned int start = 0;
        views = collect_group_textures(pbr2_group_id, &start);
    }
    // Every slot up to the maps' and the background's holds a view, so that a missing one reads as
    // nothing rather than as what an earlier pass left bound there.
    views.resize(std::max<std::size_t>(views.size(), surface_texture_slots), nullptr);
    for (ID3D11ShaderResourceView*& view : views) view = view_or(view, no_texture);
    desc.ps_resources = views;
    pbr2->draw_fullscreen(desc);
}

// The argument buffer's slot is left empty for passes that dispatch from it, since a buffer cannot
// be read for indirect arguments while it is bound for writing.
void op_particle_collision_t::bind_particle_pass(shader_program_t& program, const op_frame_ctx_t& ctx,
                                                 const float4& time, int emit_count, bool writes_arguments) {
    program.update_system_vars(ctx);
    program.set_constant("cbMain", "g_time", op_var_value_t(time));
    program.set_constant("cbMain", "g_particles_to_emit", op_var_value_t(emit_count));
    // The programs cannot read the counter record's particle count with the compiler we build
    // them with, so they get it as a constant too.
    program.set_constant("cbMain", "g_particle_count", op_var_value_t(particle_count));
    ID3D11UnorderedAccessView* views[collision_slot_count] = {
        uav_of(particle_buffer.get()), uav_of(list_a.get()),   uav_of(list_b.get()),
        uav_of(index_list.get()),      uav_of(counters.get()), writes_arguments ? uav_of(args.get()) : nullptr,
        uav_of(random_buffer.get()),
    };
    bind_compute_views(collision_first_slot, views);
}

// delta_time is scaled by 1e-9 into the seconds that take_particle_batch expects. The batch is
// taken once per frame, before any pass, so every pass sees the same emit count.
void op_particle_collision_t::run_particles(const op_frame_ctx_t& ctx) {
    if (!particles_ready()) return;
    const int emit_count =
        take_particle_batch(batch_accumulator, static_cast<double>(ctx.delta_time) * 1e-9,
                            static_cast<double>(batch_speed->value), batch_size->value, particle_count);
    const float4 time = ctx.get_time_vector();
    ID3D11DeviceContext1* context = g_graphics->get_context();
    auto pass = [&](shader_program_t& program, bool writes_arguments, auto&& dispatch) {
        bind_particle_pass(program, ctx, time, emit_count, writes_arguments);
        gpu_event_scope_t event(program.name);
        program.bind();
        dispatch();
    };
    // "frame-start" and "frame-end" write the argument buffer; the passes dispatched from it read
    // their group counts there, so for them it is not bound for writing.
    ID3D11Buffer* arguments = args->buffer.Get();
    // "init" runs once per new set of buffers, before the first "frame-start" that uses them.
    if (init_pending && init_program && init_compiled) {
        pass(*init_program, true, [&] { context->Dispatch(1, 1, 1); });
        init_pending = false;
    }
    pass(*frame_start, true, [&] { context->Dispatch(1, 1, 1); });
    pass(*emit, false, [&] { context->DispatchIndirect(arguments, collision_emit_args_offset); });
    pass(*sim, false, [&] { context->DispatchIndirect(arguments, collision_sim_args_offset); });
    pass(*frame_end, true, [&] { context->Dispatch(1, 1, 1); });
    // Clears u0 to u7, which covers all seven compute views, so the particle buffer and list B can
    // be bound for the draw.
    unbind_compute_views(0, 8);
    draw_particles(ctx);
    // The lists trade places after drawing, so next frame's passes see at u2 what this frame had
    // at u3, and the reverse.
    std::swap(list_a, list_b);
}

// Binds the particle buffer and list B next to the frame's color and depth. It then draws a
// triangle strip with no input layout or vertex buffer, reading the instance counts from the
// argument buffer at the draw offset. Depth is only read, culling is off and blending is additive.
void op_particle_collision_t::draw_particles(const op_frame_ctx_t& ctx) {
    render_target_t& frame = *ctx.target;
    ID3D11DeviceContext1* context = g_graphics->get_context();
    ID3D11UnorderedAccessView* views[] = {uav_of(particle_buffer.get()), nullptr, uav_of(list_b.get())};
    bind_particle_output(frame.color->rtv_.Get(), frame.depth ? frame.depth->dsv_.Get() : nullptr, views,
                         frame.viewport);
    render->update_system_vars(ctx);
    render->set_constant("cbMain", "g_particle_count", op_var_value_t(particle_count));
    unsigned int start = 0;
    const std::vector<ID3D11ShaderResourceView*> textures = collect_group_textures(group_id, &start);
    if (!textures.empty()) {
        context->PSSetShaderResources(start, static_cast<UINT>(textures.size()), textures.data());
    }
    render->bind();
    context->OMSetDepthStencilState(default_depth_read(), 0);
    context->RSSetState(default_rasterizer_cull_none());
    context->OMSetBlendState(default_blend_additive(), nullptr, 0xffffffff);
    context->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP);
    context->IASetInputLayout(nullptr);
    ID3D11Buffer* no_buffer = nullptr;
    const UINT zero = 0;
    context->IASetVertexBuffers(0, 1, &no_buffer, &zero, &zero);
    {
        gpu_event_scope_t event(render->name);
        context->DrawInstancedIndirect(args->buffer.Get(), collision_draw_args_offset);
    }
    // The group's textures are unbound from the same slots so that they do not stay bound into
    // later passes.
    if (!textures.empty()) {
        const std::vector<ID3D11ShaderResourceView*> none(textures.size(), nullptr);
        context->PSSetShaderResources(start, static_cast<UINT>(none.size()), none.data());
    }
    render->unbind();
    // The particle views go; the frame target stays bound with its depth.
    rebind_frame_target(frame, true);
}
