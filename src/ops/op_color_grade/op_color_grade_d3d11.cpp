/*
 * Loads the colour-grade table from its image while deserializing and applies it each frame.
 * deserialize reads the base keys and the path, and load_lut turns the file's bytes into a 3D
 * RGBA8 texture. post_init adds the "Grading Enabled" var and compiles "grader". Each frame,
 * execute calls grade only when the var is on and both the program and the table exist, and it
 * fires the trigger output either way. grade copies the output target and draws the graded picture
 * back into it, reading from the copy and the table.
 */
#include "ops/op_color_grade/op_color_grade.h"

#include "core/filesystem.h"
#include "core/logger.h"
#include "core/serializer_aux.h"
#include "graphics/graphics.h"
#include "ops/op_color_grade/color_grade_lut.h"
#include "ops/op_effect_helpers.h"
#include "ops/op_factory.h"
#include "shader/shader_program.h"

#include <fmt/format.h>

op_color_grade_t::op_color_grade_t(const std::string& name_) : op_base_t(op_kind_color_grade, name_) {}

op_color_grade_t::~op_color_grade_t() = default;

std::expected<void, std::string> op_color_grade_t::deserialize(deserialize_context_t& ctx,
                                                               const serial::value_t& record) {
    if (auto base = op_base_t::deserialize(ctx, record); !base) return base;
    record.read_path("color-grade-path", lut_path);
    // A record without a path leaves the operator without a table, and that is no error: execute
    // then passes frames on ungraded.
    if (!lut_path.valid()) return {};
    return load_lut(lut_path);
}

std::expected<void, std::string> op_color_grade_t::load_lut(const path_utils::path_t& path) {
    auto bytes = g_filesystem->read_file(path);
    if (!bytes) return std::unexpected(bytes.error());
    // An image that is no lookup table fails the load: a table made from what a failed decode
    // left would read past the pixels.
    auto decoded = decode_color_grade_lut(*bytes);
    if (!decoded) {
        std::string error = fmt::format("Error loading color grading: {}, with error: {}", path, decoded.error());
        LOG_INF("{}", error);
        return std::unexpected(std::move(error));
    }
    // The decoded size N gives a cube of N x N x N texels, laid out as rows of N in slices of N x
    // N. If creation fails, lut keeps whatever table it held before.
    auto table = g_graphics->create_texture3d({.width = decoded->size,
                                               .height = decoded->size,
                                               .depth = decoded->size,
                                               .format = DXGI_FORMAT_R8G8B8A8_UNORM,
                                               .data = decoded->texels.data()});
    if (!table) return std::unexpected(table.error());
    lut = std::move(*table);
    return {};
}

std::expected<void, std::string> op_color_grade_t::post_init() {
    if (auto base = op_base_t::post_init(); !base) return base;
    grading_enabled = add_var(var_desc_t<bool>("Grading Enabled", true).stored().scripted());
    compile_shader_program_cfg_t request;
    request.metafile = get_asset_path("shader.toml");
    request.name = "grader";
    auto compiled = compile_shader_program(request);
    if (!compiled) return std::unexpected(compiled.error());
    program = *compiled;
    return {};
}

void op_color_grade_t::execute(const op_frame_ctx_t& ctx) {
    op_base_t::execute(ctx);
    // All three must hold. A script may switch the var off, post_init may not have compiled the
    // program, and a record without a path has no table.
    if (grading_enabled->value && program && lut) grade(ctx);
    fire_trigger_output(ctx);
}

void op_color_grade_t::grade(const op_frame_ctx_t& ctx) {
    // The picture so far is the output target's: grading follows the tonemapping.
    if (!ctx.output) {
        warn_skipped_frame(skip_reported_, name, "the frame has no output target");
        return;
    }
    // The pass reads the picture and writes the same output target, so it reads from this copy
    // instead.
    auto copy = g_graphics->create_render_target_like(*ctx.output, true, true, 1);
    if (!copy) {
        warn_skipped_frame(skip_reported_, name, copy.error());
        return;
    }
    program->update_system_vars(ctx);
    // Slot 0 takes the copied picture and slot 1 the table's view, and the result is written over
    // the output target.
    draw_effect_pass(*program, *ctx.output, {color_view(copy->get()), lut->srv_.Get()});
}
