#include "ops/op_mainloop/op_mainloop.h"

#include "ops/op_factory.h"

op_mainloop_t::op_mainloop_t(const std::string& name_) : op_base_t(op_kind_mainloop, name_) {}

void op_mainloop_t::execute(const op_frame_ctx_t& ctx) {
    op_base_t::execute(ctx);
    // The chain runs on the main loop's own copy of the frame: the camera and depth-of-field
    // values it hands on belong to this container alone.
    const op_frame_ctx_t frame = ctx;
    fire_trigger_output(frame);
}
