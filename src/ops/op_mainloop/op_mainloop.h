#pragma once

// The root render operator of a container: executing the container executes it, and it fires its
// "Trigger Out", which runs the container's effect chain.
//
// This build has its place in the graph (slots, triggering); camera, render targets, tonemapping
// and post-processing come with the playback engine.

#include "ops/op_base.h"

#include <string>

class op_mainloop_t final : public op_base_t {
public:
    explicit op_mainloop_t(const std::string& name);

    std::string get_type_name() const override { return "op_mainloop"; }
    void execute(const op_frame_ctx_t& ctx) override;
    bool has_trigger_input() const override { return false; }
    bool flag_slot_12() const override { return false; }
    bool flag_slot_13() const override { return false; }
};
