#pragma once

// Colour grading through a three-dimensional lookup table: the table is read once at load from
// the lookup image the record names ("color-grade-path"); every frame with "Grading Enabled" the
// program "grader" redraws the frame's output target (the tonemapped picture) from a copy of it
// and the table. Without a table the operator only passes the frame on.

#include "ops/op_base.h"

#include <memory>
#include <string>

struct ID3D11Texture3D;
struct D3D11_TEXTURE3D_DESC;
using texture3d_t = texture_impl_t<ID3D11Texture3D, D3D11_TEXTURE3D_DESC>;
class shader_program_t;

class op_color_grade_t final : public op_base_t {
public:
    explicit op_color_grade_t(const std::string& name);
    ~op_color_grade_t() override;

    // The base keys, then "color-grade-path"; a named lookup image must load.
    std::expected<void, std::string> deserialize(deserialize_context_t& ctx, const serial::value_t& record) override;
    std::expected<void, std::string> post_init() override;
    std::string get_type_name() const override { return "op_color_grade"; }
    void execute(const op_frame_ctx_t& ctx) override;

    // Reads the lookup image into the table. A file that cannot be read gives the file system's
    // error; one that is no lookup image "Error loading color grading: {}, with error: {}".
    std::expected<void, std::string> load_lut(const path_utils::path_t& path);

    std::unique_ptr<texture3d_t> lut;
    path_utils::path_t lut_path;
    std::shared_ptr<shader_program_t> program;
    std::shared_ptr<op_var_bool_t> grading_enabled;

private:
    void grade(const op_frame_ctx_t& ctx);

    bool skip_reported_ = false;
};
