#pragma once

// Draws a lit cloud over a background image: its program "smokey" ray-marches a volume in front
// of the camera and lets the background show through what the cloud does not absorb. It draws
// over the whole frame target; what the target held is not read.

#include "mesh/helpers/texture_picker.h"
#include "ops/op_base.h"
#include "ops/op_effect_helpers.h"

#include <array>
#include <memory>
#include <string>

class shader_program_t;

class op_volumetric_t final : public op_base_t {
public:
    explicit op_volumetric_t(const std::string& name);
    ~op_volumetric_t() override;

    // The default background image.
    std::expected<void, std::string> init() override;
    // The base keys, the program record "prg-smokey", then the background named by "bg-image-id".
    std::expected<void, std::string> deserialize(deserialize_context_t& ctx, const serial::value_t& record) override;
    std::expected<void, std::string> post_init() override;
    std::string get_type_name() const override { return "op_volumetric"; }
    void execute(const op_frame_ctx_t& ctx) override;

    std::unique_ptr<texture_picker_t> background;
    std::shared_ptr<shader_program_t> program;
    int group_id = -1;

private:
    std::array<effect_program_t, 1> programs() { return {{{"prg-smokey", "smokey", &program}}}; }

    bool skip_reported_ = false;
};
