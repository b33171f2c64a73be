#pragma once

// The production's intro: the logo revealed cell by cell over the frame. Its program "intro"
// reads a copy of the frame, the logo image and a texture of cells computed once at load: for
// every texel of a grid a quarter of the engine's resolution, the distance to the nearest of 500
// seed points and that seed's number. It is always the last operator of its chain: its "Trigger
// Out" is never fired.

#include "ops/op_base.h"

#include <memory>
#include <string>

class shader_program_t;

class op_intro_t final : public op_base_t {
public:
    explicit op_intro_t(const std::string& name);
    ~op_intro_t() override;

    // The logo.
    std::expected<void, std::string> init() override;
    // The program in a group of its own, then the cell texture.
    std::expected<void, std::string> post_init() override;
    std::string get_type_name() const override { return "op_intro"; }
    void execute(const op_frame_ctx_t& ctx) override;

    // The cells for the engine's resolution at this moment.
    std::expected<void, std::string> build_cell_texture();

    std::shared_ptr<texture2d_t> cells;
    std::shared_ptr<texture2d_t> logo;
    std::shared_ptr<shader_program_t> program;

private:
    bool skip_reported_ = false;
};
