#pragma once

// The playback engine's device tests: one world (window, device, the test archive, task
// scheduler, shader manager, the main loop's Direct3D side) for the whole program, test operators
// that fill the frame with a constant colour or a picture, frame targets shaped like the
// engine's, and read-back of a target's pixels.

#include "core/op_frame_ctx.h"
#include "graphics/graphics_test_support.h"
#include "ops/op_base.h"
#include "ops/op_factory.h"
#include "ops/op_mainloop/op_mainloop.h"
#include "shader/shader_manager.h"
#include "test_paths.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace engine_gpu {

inline constexpr int frame_width = 64;
inline constexpr int frame_height = 36;

// Fills the frame target with its colour, then fires its "Trigger Out". Remembers the target of
// every frame it drew and the context it was given.
class op_fill_t : public op_base_t {
public:
    explicit op_fill_t(const std::string& name_, const float4& colour_ = {})
        : op_base_t(op_kind_shader, name_), colour(colour_) {}
    std::string get_type_name() const override { return "op_fill"; }
    void execute(const op_frame_ctx_t& ctx) override;

    float4 colour;
    // Drawn instead of the colour when set (same size as the target).
    std::shared_ptr<texture2d_t> picture;
    std::vector<op_frame_ctx_t> frames;
    std::vector<DXGI_FORMAT> target_formats;
};

// While it lives, project files make op_fill_t for the type name "shader"; its colour comes from
// the operator's name: "red", "green", "blue", "white", "grey" or "black".
class fill_kind_t {
public:
    fill_kind_t();
    ~fill_kind_t();
    fill_kind_t(const fill_kind_t&) = delete;
    fill_kind_t& operator=(const fill_kind_t&) = delete;
};
float4 named_colour(const std::string& name);

// The engine's frame target (R16G16B16A16_FLOAT with depth) and output target (R8G8B8A8_UNORM
// with depth), and a context that carries them, a fresh camera and the time.
struct frame_targets_t {
    explicit frame_targets_t(int width = frame_width, int height = frame_height);
    op_frame_ctx_t context(int64_t engine_time = 0) const;

    std::shared_ptr<render_target_t> target;
    std::shared_ptr<render_target_t> output;
};

// The pixels of a target's colour texture, row by row (any format the copy pass reads).
std::vector<float4> read_pixels(const render_target_t& target);
float4 read_centre(const render_target_t& target);

// A main loop made and set up as the project loader does, with its programs built.
std::shared_ptr<op_mainloop_t> make_mainloop(const std::string& record = "name = \"mainloop\"");
// Links "Trigger Out" of `from` to a new "Trigger In" of `to`.
void chain(op_base_t& from, op_base_t& to);

::testing::AssertionResult close_to(const float4& actual, const float4& expected, float tolerance);

}  // namespace engine_gpu
