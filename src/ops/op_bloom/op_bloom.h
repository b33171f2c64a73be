#pragma once

// Bloom: the bright parts of the frame, carried down a chain of ever smaller targets and back up
// again, so that they spread wide and soft, then added to the frame. The programs: a pre-filter
// that picks the bright parts, a downsample and an upsample step, and an emissive program that is
// built with them (its settings show) but takes no part in the passes.

#include "ops/op_base.h"
#include "ops/op_effect_helpers.h"

#include <array>
#include <memory>
#include <string>

class shader_program_t;

class op_bloom_t final : public op_base_t {
public:
    explicit op_bloom_t(const std::string& name);
    ~op_bloom_t() override;

    // The base keys, then the program records "prg-prefilter", "prg-emissive-texture",
    // "prg-downsample" and "prg-upsample".
    std::expected<void, std::string> deserialize(deserialize_context_t& ctx, const serial::value_t& record) override;
    std::expected<void, std::string> post_init() override;
    std::string get_type_name() const override { return "op_bloom"; }
    void execute(const op_frame_ctx_t& ctx) override;

    std::shared_ptr<shader_program_t> pre_filter;
    std::shared_ptr<shader_program_t> emissive_texture;
    std::shared_ptr<shader_program_t> downsample;
    std::shared_ptr<shader_program_t> upsample;
    int group_id = -1;

private:
    std::array<effect_program_t, 4> programs() {
        return {{{"prg-prefilter", "pre-filter", &pre_filter},
                 {"prg-emissive-texture", "emissive-texture", &emissive_texture},
                 {"prg-downsample", "downsample", &downsample},
                 {"prg-upsample", "upsample", &upsample}}};
    }
    // False when a target could not be made: the frame is left as it was.
    bool bloom(const op_frame_ctx_t& ctx);

    bool skip_reported_ = false;
};
