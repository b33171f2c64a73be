/*
 * Draws bloom over the frame target. The frame is copied, its bright parts are pre-filtered into
 * the largest of a chain of level targets, carried down level by level, carried back up to the
 * largest, and added over the frame. The programs are read from the record after the base keys and
 * compiled as one group after the base post_init.
 */
#include "ops/op_bloom/op_bloom.h"

#include "graphics/graphics.h"
#include "ops/op_effect_helpers.h"
#include "ops/op_effect_plans.h"
#include "ops/op_factory.h"
#include "shader/shader_manager.h"
#include "shader/shader_program.h"

#include <vector>

op_bloom_t::op_bloom_t(const std::string& name_) : op_base_t(op_kind_bloom, name_) {}

op_bloom_t::~op_bloom_t() = default;

std::expected<void, std::string> op_bloom_t::deserialize(deserialize_context_t& ctx, const serial::value_t& record) {
    if (auto base = op_base_t::deserialize(ctx, record); !base) return base;
    return load_effect_programs(ctx, record, programs());
}

std::expected<void, std::string> op_bloom_t::post_init() {
    if (auto base = op_base_t::post_init(); !base) return base;
    return compile_effect_group(*this, "Bloom", get_asset_path("shaders.toml"), programs(), group_id);
}

void op_bloom_t::execute(const op_frame_ctx_t& ctx) {
    op_base_t::execute(ctx);
    bloom(ctx);
    // Also when the frame is too small for a level: what follows in the chain still runs.
    fire_trigger_output(ctx);
}

bool op_bloom_t::bloom(const op_frame_ctx_t& ctx) {
    // The passes read this copy of the frame, not the frame target itself.
    auto snapshot = copy_frame_target(ctx, 1);
    if (!snapshot) {
        warn_skipped_frame(skip_reported_, name, snapshot.error());
        return false;
    }
    const D3D11_VIEWPORT& viewport = ctx.target->viewport;
    const std::vector<int2_t<int>> sizes =
        plan_bloom_levels(static_cast<int>(viewport.Width), static_cast<int>(viewport.Height));
    if (sizes.empty()) return false;

    // The smallest level takes no part in the passes: it is not made.
    const std::size_t k = sizes.size() - 1;
    // With five planned sizes, k is 4 and levels 0 to 3 are made; one or two planned sizes still
    // make level 0 alone.
    const std::size_t used = k > 1 ? k : 1;
    std::vector<std::shared_ptr<render_target_t>> levels;
    for (std::size_t i = 0; i < used; ++i) {
        auto level = create_level_target(sizes[i]);
        if (!level) {
            warn_skipped_frame(skip_reported_, name, level.error());
            return false;
        }
        levels.push_back(*level);
    }

    draw_effect_pass(*pre_filter, *levels[0], {color_view(snapshot->get())});
    for (std::size_t i = 1; i < used; ++i) draw_effect_pass(*downsample, *levels[i], {color_view(levels[i - 1].get())});
    // From the smallest level made back up: with four levels, level 3 goes into 2, 2 into 1 and 1
    // into 0; the test i >= 1 ends the loop before the unsigned index would wrap.
    for (std::size_t i = used - 1; i >= 1; --i)
        draw_effect_pass(*upsample, *levels[i - 1], {color_view(levels[i].get())});
    // The frame target gets the snapshot's colour, then level 0 is upsampled onto it with additive
    // blending.
    g_shader_manager->copy((*snapshot)->color.get(), ctx.target, 1.0f);
    draw_effect_pass(*upsample, *ctx.target, {color_view(levels[0].get())}, default_blend_additive());
    return true;
}
