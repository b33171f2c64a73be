#pragma once

// Draws the texture on its input "Texture" as one quad into the frame target, in pixels of the
// engine's resolution: at scale 1 the picture covers as many pixels as it has texels, centred on
// "Image Position" (pixels from the frame's centre, y upwards), scaled, then turned about its
// centre by "Image Rotation"; or, with "Resize To Engine", fitted to the whole frame with or
// without its aspect ratio. Without a texture it fills the frame target with grey.

#include "ops/op_base.h"
#include "ops/op_image_render/image_placement.h"

#include <memory>
#include <string>

class shader_program_t;
struct vertex_buffer_t;
struct index_buffer_t;

class op_image_render_t final : public op_base_t {
public:
    explicit op_image_render_t(const std::string& name);
    ~op_image_render_t() override;

    std::expected<void, std::string> post_init() override;
    std::string get_type_name() const override { return "op_image_render"; }
    void execute(const op_frame_ctx_t& ctx) override;

    // The quad's transform for `texture` in a frame of `engine` pixels. The quad is rewritten to
    // the texture's pixel size when that differs from the last one.
    float4x4 compute_transform(const texture2d_t& texture, const float2& engine);

    std::shared_ptr<op_slot_input_texture_t> texture_input;
    std::shared_ptr<op_var_bool_t> use_uniform_scale;
    std::shared_ptr<op_var_float2_t> image_position;
    std::shared_ptr<op_var_float_t> image_uniform_scale;
    std::shared_ptr<op_var_float2_t> image_scale_var;
    std::shared_ptr<op_var_float2_t> image_pivot;  // an input the drawing does not use
    std::shared_ptr<op_var_float_t> image_rotation;
    std::shared_ptr<op_var_bool_t> resize_to_engine;
    std::shared_ptr<op_var_bool_t> preserve_aspect;
    std::shared_ptr<op_var_color_t> border_color;  // likewise
    std::shared_ptr<shader_program_t> program;
    std::unique_ptr<vertex_buffer_t> quad_vertices;
    std::unique_ptr<index_buffer_t> quad_indices;
    float2 last_texture_size{-1.0f, -1.0f};
    float2 applied_scale{1.0f, 1.0f};
    int quad_writes = 0;  // how often the quad was rewritten for a new texture size

private:
    std::expected<void, std::string> make_quad();
    void write_quad(const float2& size);
    void draw(const op_frame_ctx_t& ctx, const texture2d_t& texture, const float2& engine);

    bool skip_reported_ = false;
};
