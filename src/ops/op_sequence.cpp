/*
 * Executes the operators on its trigger outputs in order. post_init puts the base trigger output
 * first and adds fifteen numbered ones. execute walks each output's links by index and passes
 * every live input's owner its own copy of the frame context.
 */
#include "ops/op_sequence.h"

#include "ops/op_factory.h"

#include <fmt/format.h>

op_sequence_t::op_sequence_t(const std::string& name_) : op_base_t(op_kind_sequence, name_) {}

std::expected<void, std::string> op_sequence_t::post_init() {
    if (auto base = op_base_t::post_init(); !base) return base;
    outputs.push_back(trigger_output);
    for (int n = 1; n <= 15; ++n) {
        outputs.push_back(
            add_output_slot<op_slot_output_trigger_t>(slot_desc_t(fmt::format("trigger {}", n), 0, true, false)));
    }
    return {};
}

void op_sequence_t::execute(const op_frame_ctx_t& ctx) {
    op_base_t::execute(ctx);
    for (const auto& output : outputs) {
        if (!output) continue;
        for (std::size_t i = 0; i < output->links.size(); ++i) {
            auto input = output->links[i].lock();
            if (!input || !input->owner) continue;
            const op_frame_ctx_t copy = ctx;
            input->owner->execute_triggered(copy);
        }
    }
}
