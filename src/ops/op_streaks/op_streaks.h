#pragma once

// Light streaks along one axis: the bright parts of the frame, shrunk again and again along the
// streak axis only (horizontal by default) and grown back level by level, each step mixing in the
// level of its size from the way down; a combine program then draws the streaks and the frame.

#include "core/op_vars.h"
#include "ops/op_base.h"
#include "ops/op_effect_helpers.h"

#include <array>
#include <memory>
#include <string>

class shader_program_t;

class op_streaks_t final : public op_base_t {
public:
    explicit op_streaks_t(const std::string& name);
    ~op_streaks_t() override;

    // The base keys, then the program records "prg-prefilter", "prg-downsample", "prg-upsample"
    // and "prg-combine".
    std::expected<void, std::string> deserialize(deserialize_context_t& ctx, const serial::value_t& record) override;
    // The programs, then the setting "horizontal".
    std::expected<void, std::string> post_init() override;
    std::string get_type_name() const override { return "op_streaks"; }
    void execute(const op_frame_ctx_t& ctx) override;

    std::shared_ptr<shader_program_t> pre_filter;
    std::shared_ptr<shader_program_t> downsample;
    std::shared_ptr<shader_program_t> upsample;
    std::shared_ptr<shader_program_t> combine;
    std::shared_ptr<op_var_bool_t> horizontal;
    int group_id = -1;

private:
    std::array<effect_program_t, 4> programs() {
        return {{{"prg-prefilter", "pre-filter", &pre_filter},
                 {"prg-downsample", "downsample", &downsample},
                 {"prg-upsample", "upsample", &upsample},
                 {"prg-combine", "combine", &combine}}};
    }
    // False when a target could not be made: the frame is left as it was.
    bool streak(const op_frame_ctx_t& ctx);

    bool skip_reported_ = false;
};
