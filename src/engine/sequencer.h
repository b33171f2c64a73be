#pragma once

// The sequencer: the production's timeline (sequencer_timeline.h) and the drawing of one frame of
// it. Each frame it looks up the entry of the frame's time, points the main loops at their
// cameras, runs the container of the current block (and of the next one during a container
// transition) and composes their pictures into the frame's output target: blended through the
// block's transition program, dipped to black between blocks without one and at camera cuts, and
// faded in and out with the music's volume at the start and end of the show. The finished picture
// is copied into the frame target last.
//
// Created at start-up after the datamodel, whose root container plays the whole show until the
// project's "sequencer" table is loaded; deleted first at shutdown. While it lives it fills
// g_sequencer_hooks (core/seams.h), through which the engine renders its frames. Main thread only.

#include "engine/sequencer_timeline.h"

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct op_frame_ctx_t;
struct project_settings_t;

class sequencer_t {
public:
    virtual ~sequencer_t() = default;

    // The one default block: the root container over the whole song.
    virtual std::expected<void, std::string> reset() = 0;
    // The "container-blocks" of the project's "sequencer" table. An op reference that does not
    // resolve, names no container, or a transition program that does not build ends the load with
    // its error; the blocks read before it are kept. No block at all gives the default block.
    virtual std::expected<void, std::string> load(deserialize_context_t& ctx, const serial::value_t& table) = 0;
    // The start (nanoseconds) and container of every block, in timeline order.
    virtual std::vector<std::pair<int64_t, op_container_t*>> get_blocks() = 0;
    // Nanoseconds: where the show's own timeline ends, the end the project gave its last block
    // (which the timeline stretches to the song's end); the song's length when the timeline was
    // built for the default block alone or a last block that ends no later than it starts.
    virtual int64_t get_show_end() = 0;
    virtual void update() = 0;
    // Draws the frame at the context's engine time into its output target and copies it into its
    // frame target. Outside transitions and fades the container draws into them directly.
    virtual void render(op_frame_ctx_t& ctx) = 0;
};

extern sequencer_t* g_sequencer;

// What the sequencer reads of the other services, so that it runs without them in tests.
struct sequencer_env_t {
    std::function<int64_t()> song_length;                   // nanoseconds
    std::function<const project_settings_t*()> settings;    // null: the settings' defaults
    std::function<void(float)> apply_volume;                // the music stream's volume
    std::function<std::shared_ptr<op_container_t>()> root;  // the datamodel's root container
    transition_compiler_t compile_transition;
};

// The engine's song length and settings, the sound system's volume, the datamodel's root and
// transition programs built by the shader manager, each read when it is needed.
sequencer_env_t engine_sequencer_env();

// Builds one transition program in a program group "Transition" of its own.
std::expected<std::shared_ptr<shader_program_t>, std::string> compile_transition_program(const path_utils::path_t& path,
                                                                                         const std::string& name);

std::expected<sequencer_t*, std::string> create_sequencer(sequencer_env_t env = engine_sequencer_env());
