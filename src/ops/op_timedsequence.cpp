/*
 * Selects one of sixteen trigger outputs by "Current" and offers "Blend Factor" on a value output.
 * post_init adds the three settings and the triggers "Trigger 1" to "Trigger 16"; execute updates
 * any dip of the blend factor, publishes the factor, fires "Trigger Out" and then runs the owners
 * linked to the selected trigger.
 */
#include "ops/op_timedsequence.h"

#include "ops/op_factory.h"

#include <fmt/format.h>

op_timedsequence_t::op_timedsequence_t(const std::string& name_) : op_base_t(op_kind_timedsequence, name_) {}

std::expected<void, std::string> op_timedsequence_t::post_init() {
    if (auto base = op_base_t::post_init(); !base) return base;

    current = add_var(var_desc_t<int32_t>("Current", 0)
                          .with_range(0, 15)
                          .with_input(&current_input)
                          .with_output()
                          .stored()
                          .scripted());
    blend_factor = add_var(var_desc_t<float>("Blend Factor", 1.0f)
                               .with_range(0.0f, 1.0f)
                               .with_output(&blend_factor_output)
                               .stored()
                               .scripted());
    blend_time =
        add_var(var_desc_t<float>("Blend Time", 0.25f).with_range(0.0f, 5.0f).with_input().stored().scripted());

    for (int n = 1; n <= 16; ++n) {
        triggers.push_back(
            add_output_slot<op_slot_output_trigger_t>(slot_desc_t(fmt::format("Trigger {}", n), 0, true, false)));
    }
    return {};
}

void op_timedsequence_t::update_dip(const op_frame_ctx_t& ctx) {
    if (!dip_active) return;
    // engine_time is divided by 1e9, so it is in nanoseconds and t is in seconds.
    const float t = static_cast<float>(static_cast<double>(ctx.engine_time) / 1000000000.0);
    const float span = blend_time->value;
    const float half = span / 2.0f;
    float factor = 1.0f;
    if (t >= dip_start && t < dip_start + span) {
        // A V shape: with "Blend Time" 0.25 (half 0.125) the factor is 1 at dip_start, 0 at
        // dip_start + 0.125 and 1 again at dip_start + 0.25. With a span of 0 the window is empty,
        // so the else branch runs and nothing is divided by zero.
        factor = t < dip_start + half ? (dip_start + half - t) / half : 1.0f - (dip_start + span - t) / half;
    } else {
        // Outside the window the dip ends and the factor returns to 1.
        dip_active = false;
    }
    blend_factor->set(factor);
}

void op_timedsequence_t::execute(const op_frame_ctx_t& ctx) {
    op_base_t::execute(ctx);
    // Defined inside another record only (a container's "mainloop", say), the operator was never
    // post-initialised: it has no settings and no outputs to fire.
    if (!current) return;
    update_dip(ctx);
    if (blend_factor_output) blend_factor_output->set_value(blend_factor->get_value());
    const int32_t index = current->value;
    fire_trigger_output(ctx);
    // An index outside the trigger list fires nothing beyond "Trigger Out".
    if (index < 0 || index >= static_cast<int32_t>(triggers.size())) return;
    // Only the owners linked to the selected trigger are executed; the other fifteen triggers stay
    // idle.
    if (const auto output = triggers[static_cast<std::size_t>(index)]) execute_linked_owners(*output, ctx);
}
