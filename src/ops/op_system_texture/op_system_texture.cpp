/*
 * Publishes the sound system's FFT textures on four texture outputs, one per analyser.
 */
#include "ops/op_system_texture/op_system_texture.h"

#include "ops/op_factory.h"
#include "sound/soundsystem.h"

op_system_texture_t::op_system_texture_t(const std::string& name_) : op_base_t(op_kind_system_texture, name_) {}

op_system_texture_t::~op_system_texture_t() = default;

std::expected<void, std::string> op_system_texture_t::post_init() {
    if (auto base = op_base_t::post_init(); !base) return base;
    for (std::size_t i = 0; i < fft_outputs.size(); ++i) {
        fft_outputs[i] = add_texture_output_slot(slot_desc_t(output_names[i], 0, true, true));
    }
    return {};
}

void op_system_texture_t::execute(const op_frame_ctx_t& ctx) {
    op_base_t::execute(ctx);
    // With no sound system the outputs keep whatever they last held.
    if (!g_soundsystem) return;
    for (std::size_t i = 0; i < fft_outputs.size(); ++i) {
        const auto& output = fft_outputs[i];
        if (!output || !output->is_connected()) continue;
        // Output i gets analyser i's texture, in the order of output_names.
        output->set_texture(g_soundsystem->get_fft_texture(static_cast<int>(i)), {});
    }
}
