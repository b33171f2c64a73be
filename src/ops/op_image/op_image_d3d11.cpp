/*
 * Turns a stored image path into the textures the operator serves. Set-up compiles three programs
 * (alpha merge and the two jump-flood stages), declares the settings and the two output slots,
 * then loads the image. Loading fills image_texture and alpha_texture, reads the flipbook
 * description, makes two targets shaped like the image, and merges the alpha into image_target.
 * When jump flooding is on, it also ping-pongs the jump-flood passes into distance_target. A file
 * watch on the alpha image calls load_image again through a weak reference. Each frame only hands
 * the finished targets to the outputs that are connected.
 */
#include "ops/op_image/op_image.h"

#include "core/filesystem.h"
#include "core/logger.h"
#include "core/serializer_aux.h"
#include "core/serializer_toml.h"
#include "graphics/graphics.h"
#include "ops/op_effect_helpers.h"
#include "ops/op_factory.h"
#include "shader/shader_manager.h"
#include "shader/shader_program.h"

#include <utility>

op_image_t::op_image_t(const std::string& name_) : op_base_t(op_kind_image, name_) {}

op_image_t::~op_image_t() = default;

// Only the paths and alignment are read here; loading waits for post_init, because it needs the
// settings and slots made there.
std::expected<void, std::string> op_image_t::deserialize(deserialize_context_t& ctx, const serial::value_t& record) {
    if (auto base = op_base_t::deserialize(ctx, record); !base) return base;
    record.read_path("image-id", image_path);
    record.read_path("alpha-id", alpha_path);
    alignment = record.get_int("alignment", 0);
    return {};
}

std::expected<void, std::string> op_image_t::post_init() {
    if (auto base = op_base_t::post_init(); !base) return base;
    // A failing compile returns before any setting or slot exists.
    if (auto compiled = compile_programs(); !compiled) return compiled;
    // Settings come before loading: load_image reads "Use Jump Flood" and combine_alpha reads
    // "Separate Alpha" and "Alpha Compose Mode".
    declare_settings();
    image_output = add_texture_output_slot(slot_desc_t("Image", 0, true, true));
    distance_output = add_texture_output_slot(slot_desc_t("Distance Image", 0, true, true));
    // With no valid image path, set-up still succeeds; image_target and distance_target stay
    // empty, so execute hands nothing out.
    if (!image_path.valid()) return {};
    return load_image(image_path, alpha_path);
}

std::expected<void, std::string> op_image_t::compile_programs() {
    struct program_t {
        const char* metafile;
        const char* name;
        std::shared_ptr<shader_program_t>* member;
    };
    // Each entry pairs a metafile and a program name with the member it fills; the first failure
    // stops the loop and leaves the later members as they were.
    const program_t programs[] = {
        {"shaders.toml", "combine-alpha", &combine_alpha_program},
        {"jumpflood.toml", "jump-flood-init", &jump_flood_init},
        {"jumpflood.toml", "jump-flood-run", &jump_flood_run},
    };
    for (const program_t& program : programs) {
        compile_shader_program_cfg_t request;
        request.metafile = get_asset_path(program.metafile);
        request.name = program.name;
        auto compiled = compile_shader_program(request);
        if (!compiled) return std::unexpected(compiled.error());
        *program.member = *compiled;
    }
    return {};
}

void op_image_t::declare_settings() {
    use_jump_flood = add_var(var_desc_t<bool>("Use Jump Flood", false).stored().scripted());
    jump_flood_iterations =
        add_var(var_desc_t<int32_t>("Jump Flood Iterations", 5).with_range(1, 10).stored().scripted());
    jump_flood_threshold =
        add_var(var_desc_t<float>("Jump Flood Threshold", 0.5f).with_range(0.0f, 1.0f).stored().scripted());
    jump_flood_invert = add_var(var_desc_t<bool>("Jump Flood Invert Image", false).stored().scripted());
    use_flipbook = add_var(var_desc_t<bool>("Use Flipbook", false).stored().scripted());
    flipbook_columns = add_var(var_desc_t<int32_t>("Flipbook Columns", 5).with_range(1, 10).stored().scripted());
    flipbook_rows = add_var(var_desc_t<int32_t>("Flipbook Rows", 5).with_range(1, 10).stored().scripted());
    flipbook_count = add_var(var_desc_t<int32_t>("Flipbook Count", 25).with_range(1, 100).stored().scripted());
    flipbook_duration =
        add_var(var_desc_t<float>("Flipbook Duration (s)", 0.1f).with_range(0.01f, 1.0f).stored().scripted());
    separate_alpha = add_var(var_desc_t<bool>("Separate Alpha", false).stored().scripted());
    alpha_compose_mode = add_var(var_desc_t<int32_t>("Alpha Compose Mode", 0).with_range(0, 4).stored().scripted());
}

std::expected<void, std::string> op_image_t::load_image(const path_utils::path_t& image,
                                                        const path_utils::path_t& alpha) {
    auto loaded = g_graphics->load_texture({.path = image, .flags = 0, .srgb = true});
    if (!loaded) return std::unexpected(loaded.error());
    image_texture = *loaded;
    // The description is read right after the image loads, so a failing alpha load below still
    // leaves the flipbook settings updated.
    read_flipbook_description(image);

    // An invalid alpha path skips both the alpha load and the watch; alpha_texture keeps whatever
    // an earlier load put there.
    if (alpha.valid()) {
        auto alpha_loaded = g_graphics->load_texture({.path = alpha, .flags = 0, .srgb = true});
        if (!alpha_loaded) return std::unexpected(alpha_loaded.error());
        alpha_texture = *alpha_loaded;
        watch_alpha_image(image, alpha);
    }

    // A failure to make the targets returns before image_path and alpha_path are updated.
    if (auto made = make_image_targets(); !made) return made;
    // A failing merge is only logged; the load as a whole still succeeds.
    if (auto combined = combine_alpha(); !combined) {
        LOG_WRN("Operator {} could not merge the alpha image {}: {}", name, alpha, combined.error());
    }
    // The distance image is made only if the setting is on at load time; otherwise distance_target
    // keeps what it held.
    if (use_jump_flood->value) {
        if (auto built = build_distance_image(); !built) {
            LOG_WRN("Operator {} could not make the distance image of {}: {}", name, image, built.error());
        }
    }
    image_path = image;
    alpha_path = alpha;
    return {};
}

void op_image_t::read_flipbook_description(const path_utils::path_t& image) {
    // The description sits beside the image with ".toml" appended to the full name, e.g.
    // "logo.png" gives "logo.png.toml".
    const path_utils::path_t description(image.full_path + ".toml");
    if (!g_filesystem->exists(description)) return;
    auto root = serial::toml_parse_file(description.full_path);
    // A parse error, an empty result or a root that is not a table returns without touching any
    // setting.
    if (!root || !*root || (*root)->kind != serial::value_kind_t::object) return;
    const serial::value_t* table = (*root)->get_object("flipbook");
    // A root without a table under "flipbook" turns the flipbook off.
    if (table->kind != serial::value_kind_t::object) {
        use_flipbook->set_value(op_var_value_t(false));
        return;
    }
    use_flipbook->set_value(op_var_value_t(true));
    // Each value is clamped to its setting's range; a missing key keeps the setting.
    flipbook_columns->set_value(op_var_value_t(table->get_int("columns", flipbook_columns->value)));
    flipbook_rows->set_value(op_var_value_t(table->get_int("rows", flipbook_rows->value)));
    flipbook_count->set_value(op_var_value_t(table->get_int("count", flipbook_count->value)));
    flipbook_duration->set_value(op_var_value_t(table->get_float("duration", flipbook_duration->value)));
}

void op_image_t::watch_alpha_image(const path_utils::path_t& image, const path_utils::path_t& alpha) {
    // The file system may call back at any later time: the operator may be gone by then.
    std::weak_ptr<op_base_t> weak_self = weak_from_this();
    // The lambda holds its own copies of both paths, so each call reloads the same pair; the
    // changed file name is used only in the log line.
    auto reload = [weak_self, image, alpha](const std::string& changed) {
        // The cast to op_image_t holds because weak_self was taken from this very object.
        auto self = std::static_pointer_cast<op_image_t>(weak_self.lock());
        if (!self) return;
        if (auto reloaded = self->load_image(image, alpha); !reloaded) {
            LOG_INF("Error loading image: {}, {}", changed, reloaded.error());
        }
    };
    (void)g_filesystem->trigger_file_watch(alpha.full_path, reload, false);
}

// Both targets take the loaded image's size and format; scratch receives the merge pass, and
// image_target is then filled by a copy.
std::expected<void, std::string> op_image_t::make_image_targets() {
    render_target_cfg_t cfg;
    cfg.width = static_cast<int>(image_texture->texture_desc_.Width);
    cfg.height = static_cast<int>(image_texture->texture_desc_.Height);
    cfg.color_format = image_texture->texture_desc_.Format;
    cfg.color_flags = texture_flag_srv;
    auto image = g_graphics->create_render_target(cfg);
    if (!image) return std::unexpected(image.error());
    auto scratch = g_graphics->create_render_target(cfg);
    if (!scratch) return std::unexpected(scratch.error());
    // The members are replaced only once both targets exist, so a failure on the second keeps the
    // earlier pair.
    image_target = *image;
    scratch_target = *scratch;
    return {};
}

std::expected<void, std::string> op_image_t::combine_alpha() {
    if (!image_texture || !image_target) return std::unexpected(std::string("No texture loaded"));
    // Without a merge, the loaded image itself is the copy source.
    texture2d_t* source = image_texture.get();
    // The merge needs the setting on, a valid alpha path and a loaded alpha texture; lacking any
    // one, the plain image is copied.
    if (separate_alpha->value && alpha_path.valid() && alpha_texture) {
        combine_alpha_program->set_constant("cbMain", "g_alpha_mode", op_var_value_t(alpha_compose_mode->value));
        draw_effect_pass(*combine_alpha_program, *scratch_target,
                         {image_texture->srv_.Get(), alpha_texture->srv_.Get()});
        source = scratch_target->color.get();
    }
    g_shader_manager->copy(source, image_target.get(), 1.0f);
    return {};
}

std::expected<void, std::string> op_image_t::build_distance_image() {
    if (!image_texture) return std::unexpected(std::string("No texture loaded"));
    // The distance image is half-float RGBA at the image's size; a and b are same-shaped
    // temporaries that the passes alternate between.
    render_target_cfg_t cfg;
    cfg.width = static_cast<int>(image_texture->texture_desc_.Width);
    cfg.height = static_cast<int>(image_texture->texture_desc_.Height);
    cfg.color_format = DXGI_FORMAT_R16G16B16A16_FLOAT;
    cfg.color_flags = texture_flag_srv;
    auto distance = g_graphics->create_render_target(cfg);
    if (!distance) return std::unexpected(distance.error());
    distance_target = *distance;
    auto a = g_graphics->create_render_target_like(*distance_target, true, false, 1);
    if (!a) return std::unexpected(a.error());
    auto b = g_graphics->create_render_target_like(*distance_target, true, false, 1);
    if (!b) return std::unexpected(b.error());

    jump_flood_init->set_constant("cbMain", "g_threshold", op_var_value_t(jump_flood_threshold->value));
    jump_flood_init->set_constant("cbMain", "g_invert_image", op_var_value_t(jump_flood_invert->value));
    // The init pass turns the image into a seed in a, using the threshold and the invert flag.
    draw_effect_pass(*jump_flood_init, **a, {image_texture->srv_.Get()});
    const int passes = jump_flood_iterations->value;
    // Each pass reads a, writes b, then swaps, so a always holds the newest result; with 2 passes,
    // i=0 writes b (now a) and i=1 writes b (now a). With zero passes, a still holds the init
    // output.
    for (int i = 0; i < passes; ++i) {
        jump_flood_run->set_constant("cbMain", "g_iteration", op_var_value_t(i));
        jump_flood_run->set_constant("cbMain", "g_maxIteration", op_var_value_t(passes));
        draw_effect_pass(*jump_flood_run, **b, {color_view(a->get())});
        std::swap(*a, *b);
    }
    // Copied as it is: the texels are coordinates, which a filtered copy would blur.
    g_graphics->get_context()->CopyResource(distance_target->color->texture_.Get(), (*a)->color->texture_.Get());
    return {};
}

// Reads the settings at every call, so a changed flipbook setting shows up on the next frame
// without reloading.
texture_flipbook_t op_image_t::flipbook() const {
    if (!use_flipbook->value) return {};
    return {.enabled = 1,
            .columns = flipbook_columns->value,
            .rows = flipbook_rows->value,
            .count = flipbook_count->value,
            .duration = flipbook_duration->value};
}

void op_image_t::execute(const op_frame_ctx_t& ctx) {
    op_base_t::execute(ctx);
    // An output is set only when something is connected and its target has been made; the distance
    // output gets an empty flipbook record.
    if (image_output->is_connected() && image_target) image_output->set_texture(image_target->color, flipbook());
    if (distance_output->is_connected() && distance_target) distance_output->set_texture(distance_target->color, {});
}
