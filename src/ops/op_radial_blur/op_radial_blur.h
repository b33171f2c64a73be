#pragma once

// A post-processing pass over the frame target: its program "volumetric" reads full- and
// half-size copies of the frame and blurs the picture along rays from the centre. Its settings
// (decay, density, weight, sample count) are the program's variables.

#include "ops/op_base.h"
#include "ops/op_effect_helpers.h"

#include <array>
#include <memory>
#include <string>

class shader_program_t;

class op_radial_blur_t final : public op_base_t {
public:
    explicit op_radial_blur_t(const std::string& name);
    ~op_radial_blur_t() override;

    // The base keys, then the program record "prg".
    std::expected<void, std::string> deserialize(deserialize_context_t& ctx, const serial::value_t& record) override;
    std::expected<void, std::string> post_init() override;
    std::string get_type_name() const override { return "op_radial_blur"; }
    void execute(const op_frame_ctx_t& ctx) override;

    std::shared_ptr<shader_program_t> program;
    int group_id = -1;

private:
    std::array<effect_program_t, 1> programs() { return {{{"prg", "volumetric", &program}}}; }

    bool skip_reported_ = false;
};
