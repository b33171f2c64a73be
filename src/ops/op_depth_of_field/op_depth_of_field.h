#pragma once

// A post-processing pass over the frame target: its program "dof-main" reads full- and half-size
// copies of the frame and blurs each pixel by how far it lies outside the focus that the frame
// context carries (focus distance, focus range, fade range).

#include "ops/op_base.h"
#include "ops/op_effect_helpers.h"

#include <array>
#include <memory>
#include <string>

class shader_program_t;

class op_depth_of_field_t final : public op_base_t {
public:
    explicit op_depth_of_field_t(const std::string& name);
    ~op_depth_of_field_t() override;

    // The base keys, then the program record "prg-dof-main".
    std::expected<void, std::string> deserialize(deserialize_context_t& ctx, const serial::value_t& record) override;
    std::expected<void, std::string> post_init() override;
    std::string get_type_name() const override { return "op_depth_of_field"; }
    void execute(const op_frame_ctx_t& ctx) override;

    std::shared_ptr<shader_program_t> program;
    int group_id = -1;

private:
    std::array<effect_program_t, 1> programs() { return {{{"prg-dof-main", "dof-main", &program}}}; }

    bool skip_reported_ = false;
};
