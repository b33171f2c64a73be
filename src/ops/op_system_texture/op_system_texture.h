#pragma once

// Hands the sound system's four FFT textures (128, 512, 2048 and 8192 bins) to other operators
// through the outputs "FFT 128 Texture" to "FFT 8192 Texture". Pulled by the operators whose
// inputs it feeds, at most once a frame; it draws nothing and has no trigger slots. The sound
// system refreshes the textures before the engine runs the frame, so a consumer gets this
// frame's spectrum.

#include "ops/op_base.h"

#include <array>
#include <memory>
#include <string>

class op_system_texture_t final : public op_base_t {
public:
    // The outputs in the order of the sound system's analysers.
    static constexpr std::array<const char*, 4> output_names = {"FFT 128 Texture", "FFT 512 Texture",
                                                                "FFT 2048 Texture", "FFT 8192 Texture"};

    explicit op_system_texture_t(const std::string& name);
    ~op_system_texture_t() override;

    std::expected<void, std::string> post_init() override;
    std::string get_type_name() const override { return "op_system_texture"; }
    // Every connected output gets its analyser's texture, whichever others are connected.
    void execute(const op_frame_ctx_t& ctx) override;
    bool uses_triggers() const override { return false; }

    std::array<std::shared_ptr<op_slot_output_texture_t>, 4> fft_outputs;
};
