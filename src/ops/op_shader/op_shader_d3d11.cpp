/*
 * Builds and draws the shader operator. deserialize reads the metafile, the display name and an
 * optional saved program, and post_init requests the compile with a callback. The callback sets
 * group_id, the postprocess and static modes and the redraw flag. execute hands off to
 * draw_or_replay, which either draws every frame or draws once into static_cache and copies it
 * back on later frames.
 */
#include "ops/op_shader/op_shader.h"

#include "core/serializer_aux.h"
#include "graphics/graphics.h"
#include "ops/deserialize_context.h"
#include "ops/op_effect_helpers.h"
#include "ops/op_factory.h"
#include "shader/shader_manager.h"
#include "shader/shader_program.h"
#include "shader/shader_program_loader.h"
#include "shader/shader_program_rules.h"

#include <fmt/format.h>

op_shader_t::op_shader_t(const std::string& name_) : op_base_t(op_kind_shader, name_) {}

op_shader_t::~op_shader_t() = default;

std::expected<void, std::string> op_shader_t::deserialize(deserialize_context_t& ctx, const serial::value_t& record) {
    if (auto base = op_base_t::deserialize(ctx, record); !base) return base;
    record.read_path("metafile", metafile);
    display_name = record.get_string("displayname", "");
    // A null program from the record is no error and leaves program as it was.
    auto loaded = serial::load_shader_program(ctx, *record.get_object("shader-program"), false);
    if (!loaded) return std::unexpected(loaded.error());
    if (*loaded) program = *loaded;
    return {};
}

std::expected<void, std::string> op_shader_t::post_init() {
    if (auto base = op_base_t::post_init(); !base) return base;
    // Both values are needed to name the program; the error text shows what was read.
    if (!metafile.valid() || display_name.empty()) {
        return std::unexpected(fmt::format("post_init called without first setting metafile: {} or displayname: {}",
                                           metafile.full_path, display_name));
    }
    compile_shader_program_cfg_t request;
    request.metafile = metafile;
    request.name = display_name;
    request.call_on_first_compile = true;
    // on_programs_compiled stores group_id, which draw uses to fetch the group's texture bindings.
    request.on_compiled = [this](int id, const std::vector<std::shared_ptr<shader_program_t>>& programs) {
        return on_programs_compiled(id, programs);
    };
    auto compiled = compile_shader_program(request);
    if (!compiled) return std::unexpected(compiled.error());
    program = *compiled;
    return {};
}

std::expected<void, std::string> op_shader_t::on_programs_compiled(
    int id, const std::vector<std::shared_ptr<shader_program_t>>& programs) {
    group_id = id;
    const bool has_program = !programs.empty() && programs.front();
    // The modes come from the first program only; an empty list or a null first program turns both
    // off.
    postprocess = has_program && get_shader_prop_bool(programs.front()->props.bools, "postprocess");
    is_static = has_program && get_shader_prop_bool(programs.front()->props.bools, "static");
    // Makes the next static frame draw again with the new program instead of replaying the old
    // cache.
    redraw = true;
    return {};
}

void op_shader_t::execute(const op_frame_ctx_t& ctx) {
    op_base_t::execute(ctx);
    if (!program || !ctx.target) {
        warn_skipped_frame(skip_reported_, name, "it has no program or the frame has no target");
    } else {
        draw_or_replay(ctx);
    }
    fire_trigger_output(ctx);
}

void op_shader_t::draw_or_replay(const op_frame_ctx_t& ctx) {
    if (!is_static) {
        draw(ctx);
        return;
    }
    // The cache is made like the target at the first static frame. When it cannot be made, the
    // frame is skipped and the next frame tries again.
    if (!static_cache) {
        auto made = g_graphics->create_render_target_like(*ctx.target, false, false, 1);
        if (!made) {
            warn_skipped_frame(skip_reported_, name, made.error());
            return;
        }
        static_cache = *made;
        redraw = true;
    }
    // Replay: the cached picture is copied over the target, and the program is not run.
    if (!redraw) {
        g_shader_manager->copy(static_cache->color.get(), ctx.target, 1.0f);
        return;
    }
    // A failed draw leaves redraw set, so the cache is filled only from a target that was actually
    // drawn, and the next frame tries again.
    if (!draw(ctx)) return;
    g_shader_manager->copy(ctx.target->color.get(), static_cache.get(), 1.0f);
    redraw = false;
}

bool op_shader_t::draw(const op_frame_ctx_t& ctx) {
    // With postprocess on, slot 0 gets the copy of the target. The group's textures and the
    // program's system resources are packed in with it by slot.
    std::vector<std::pair<int, ID3D11ShaderResourceView*>> previous_frame;
    std::shared_ptr<render_target_t> copy;  // back to the pool when the pass is done
    if (postprocess) {
        auto made = copy_frame_target(ctx, 1);
        if (!made) {
            warn_skipped_frame(skip_reported_, name, made.error());
            return false;
        }
        copy = *made;
        previous_frame.emplace_back(0, color_view(copy.get()));
    }
    const std::vector<ID3D11ShaderResourceView*> views =
        pack_bindings_by_slot({previous_frame, get_group_texture_bindings(group_id), program->get_system_resources()});

    program->update_system_vars(ctx);
    render_target_t* targets[] = {ctx.target};
    draw_desc_t desc;
    desc.render_targets = targets;
    desc.depth_stencil_view = ctx.target->depth ? ctx.target->depth->dsv_.Get() : nullptr;
    desc.ps_resources = views;
    program->draw_fullscreen(desc);
    return true;
}
