#pragma once

// The greetings scene: sixteen boxes in a row along z, each showing one row of the greetings
// page. Its program "greetz" draws them in one full-screen pass; the operator hands it the boxes
// in order of their distance from the camera, nearest first, with the page image and the shader
// manager's random, hemisphere and direction textures.

#include "ops/op_base.h"

#include <memory>
#include <string>

class shader_program_t;

class op_greets_t final : public op_base_t {
public:
    explicit op_greets_t(const std::string& name);
    ~op_greets_t() override;

    // The page image, then the program in a group of its own.
    std::expected<void, std::string> post_init() override;
    std::string get_type_name() const override { return "op_greets"; }
    void execute(const op_frame_ctx_t& ctx) override;

    std::shared_ptr<texture2d_t> page;
    std::shared_ptr<shader_program_t> program;

private:
    bool skip_reported_ = false;
};
