#pragma once

// An image source, pulled by the operators its outputs feed. At load it reads its image (and, with
// "alpha-id", a second image that can become the image's alpha), a flipbook description beside
// the image ("<image file>.toml", table "flipbook") and, with "Use Jump Flood", makes a distance
// image of it. Every frame it hands the image, with its flipbook record, to "Image" and the
// distance image to "Distance Image". Changing the settings later does not remake either image.

#include "ops/op_base.h"

#include <memory>
#include <string>

struct render_target_t;
class shader_program_t;

class op_image_t final : public op_base_t {
public:
    explicit op_image_t(const std::string& name);
    ~op_image_t() override;

    // The base keys, then "image-id", "alpha-id" and "alignment" (kept, no further effect).
    std::expected<void, std::string> deserialize(deserialize_context_t& ctx, const serial::value_t& record) override;
    std::expected<void, std::string> post_init() override;
    std::string get_type_name() const override { return "op_image"; }
    void execute(const op_frame_ctx_t& ctx) override;
    bool uses_triggers() const override { return false; }

    // Loads both images (an alpha path may be empty), reads the flipbook description and makes
    // the image target and, with "Use Jump Flood", the distance image. A failing merge or distance
    // image is logged and leaves that target without its picture.
    std::expected<void, std::string> load_image(const path_utils::path_t& image, const path_utils::path_t& alpha);
    // The image, merged with the alpha image when "Separate Alpha" is set, into the image target.
    std::expected<void, std::string> combine_alpha();
    std::expected<void, std::string> build_distance_image();
    // All zero while "Use Flipbook" is off.
    texture_flipbook_t flipbook() const;

    std::shared_ptr<texture2d_t> image_texture;
    std::shared_ptr<texture2d_t> alpha_texture;
    path_utils::path_t image_path;
    path_utils::path_t alpha_path;
    int alignment = 0;
    std::shared_ptr<render_target_t> image_target;
    std::shared_ptr<render_target_t> scratch_target;
    std::shared_ptr<render_target_t> distance_target;
    std::shared_ptr<shader_program_t> combine_alpha_program;
    std::shared_ptr<shader_program_t> jump_flood_init;
    std::shared_ptr<shader_program_t> jump_flood_run;
    std::shared_ptr<op_slot_output_texture_t> image_output;
    std::shared_ptr<op_slot_output_texture_t> distance_output;

    std::shared_ptr<op_var_bool_t> use_jump_flood;
    std::shared_ptr<op_var_int_t> jump_flood_iterations;
    std::shared_ptr<op_var_float_t> jump_flood_threshold;
    std::shared_ptr<op_var_bool_t> jump_flood_invert;
    std::shared_ptr<op_var_bool_t> use_flipbook;
    std::shared_ptr<op_var_int_t> flipbook_columns;
    std::shared_ptr<op_var_int_t> flipbook_rows;
    std::shared_ptr<op_var_int_t> flipbook_count;
    std::shared_ptr<op_var_float_t> flipbook_duration;
    std::shared_ptr<op_var_bool_t> separate_alpha;
    std::shared_ptr<op_var_int_t> alpha_compose_mode;

private:
    std::expected<void, std::string> compile_programs();
    void declare_settings();
    // A description file that is missing, unreadable or no table changes nothing.
    void read_flipbook_description(const path_utils::path_t& image);
    void watch_alpha_image(const path_utils::path_t& image, const path_utils::path_t& alpha);
    std::expected<void, std::string> make_image_targets();
};
