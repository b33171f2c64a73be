/*
 * Draws light streaks along one axis through a chain of targets sized by plan_streaks. A copy of
 * the frame is pre-filtered into the first target, downsampled through every plan.down size and
 * upsampled through every plan.up size, each up step mixing in the down level of its own size;
 * combine then draws the result together with the copy into the frame target. All four programs
 * come from the same records in deserialize and from one group compiled in post_init.
 */
#include "ops/op_streaks/op_streaks.h"

#include "graphics/graphics.h"
#include "ops/op_effect_helpers.h"
#include "ops/op_effect_plans.h"
#include "ops/op_factory.h"
#include "shader/shader_program.h"

#include <vector>

op_streaks_t::op_streaks_t(const std::string& name_) : op_base_t(op_kind_streaks, name_) {}

op_streaks_t::~op_streaks_t() = default;

std::expected<void, std::string> op_streaks_t::deserialize(deserialize_context_t& ctx, const serial::value_t& record) {
    if (auto base = op_base_t::deserialize(ctx, record); !base) return base;
    return load_effect_programs(ctx, record, programs());
}

std::expected<void, std::string> op_streaks_t::post_init() {
    if (auto base = op_base_t::post_init(); !base) return base;
    // The group is compiled before "horizontal" is added, so a failed compile leaves the operator
    // with no setting.
    auto compiled = compile_effect_group(*this, "Streaks", get_asset_path("shaders.toml"), programs(), group_id);
    if (!compiled) return compiled;
    horizontal = add_var(var_desc_t<bool>("horizontal", true).with_input().stored().scripted());
    return {};
}

void op_streaks_t::execute(const op_frame_ctx_t& ctx) {
    op_base_t::execute(ctx);
    streak(ctx);
    // Also when a target could not be made: what follows in the chain still runs.
    fire_trigger_output(ctx);
}

bool op_streaks_t::streak(const op_frame_ctx_t& ctx) {
    const bool across = horizontal->value;
    // 1 for horizontal, 0 for vertical; only pre-filter and downsample take the axis.
    const op_var_value_t axis(across ? 1.0f : 0.0f);
    pre_filter->set_constant("cbMain", "g_horizontal", axis);
    downsample->set_constant("cbMain", "g_horizontal", axis);

    // A copy, because combine writes the frame target while it also reads the frame.
    auto snapshot = copy_frame_target(ctx, 1);
    if (!snapshot) {
        warn_skipped_frame(skip_reported_, name, snapshot.error());
        return false;
    }
    const D3D11_VIEWPORT& viewport = ctx.target->viewport;
    const streak_plan_t plan =
        plan_streaks(static_cast<int>(viewport.Width), static_cast<int>(viewport.Height), across);
    // Every target of the chain first: one that cannot be made leaves the frame untouched.
    std::vector<std::shared_ptr<render_target_t>> chain;
    // chain follows this order: with three down sizes, chain[0] is the first level, chain[1..3]
    // the down levels and chain[4] on the up levels.
    std::vector<int2_t<int>> sizes = {plan.first};
    sizes.insert(sizes.end(), plan.down.begin(), plan.down.end());
    sizes.insert(sizes.end(), plan.up.begin(), plan.up.end());
    for (const int2_t<int>& size : sizes) {
        auto level = create_level_target(size);
        if (!level) {
            warn_skipped_frame(skip_reported_, name, level.error());
            return false;
        }
        chain.push_back(*level);
    }

    for (shader_program_t* program : {pre_filter.get(), downsample.get(), upsample.get(), combine.get()}) {
        program->update_system_vars(ctx);
    }
    draw_effect_pass(*pre_filter, *chain[0], {color_view(snapshot->get())});
    const std::size_t down_count = plan.down.size();
    for (std::size_t i = 1; i <= down_count; ++i)
        draw_effect_pass(*downsample, *chain[i], {color_view(chain[i - 1].get())});
    // Up: each step reads the last result and the level of its own size from the way down.
    render_target_t* previous = chain[down_count].get();
    for (std::size_t i = 0; i < plan.up.size(); ++i) {
        render_target_t* up = chain[down_count + 1 + i].get();
        // With three down levels, the first up step reads chain[3] and chain[2] and the second
        // reads chain[4] and chain[1]; plan.up must not be longer than plan.down.
        render_target_t* same_size = chain[down_count - 1 - i].get();
        draw_effect_pass(*upsample, *up, {color_view(previous), color_view(same_size)});
        previous = up;
    }
    // With no up steps, previous is the last down level.
    draw_effect_pass(*combine, *ctx.target, {color_view(previous), color_view(snapshot->get())});
    return true;
}
