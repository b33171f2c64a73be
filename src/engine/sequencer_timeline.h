#pragma once

// The timeline of the production: container blocks (a span of the show played by one container
// operator), the camera spans inside each block, and the lookup table that bakes them, one entry
// per step of time, so that a frame finds its block, camera and blends with one division.
//
// A container transition is centred on the end of a block (it blends through the block's
// transition program or dips to black); a camera transition is centred on the end of a camera
// span. The last block and the last camera of a block start none.
//
// Platform-free: the sequencer service (sequencer.h) feeds it the engine's song length and
// settings.

#include "core/path_utils.h"

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace serial {
struct value_t;
}
struct deserialize_context_t;
class op_container_t;
class op_mainloop_t;
class shader_program_t;

struct container_block_t;

struct camera_block_t {
    std::string name;   // a camera name of the block's main loop
    int64_t start = 0;  // nanoseconds from the block's start
    int64_t end = 0;
    camera_block_t* prev = nullptr;      // the camera before it in the block, not owning
    container_block_t* owner = nullptr;  // not owning
    bool is_selected = false;            // editor state, kept
    bool is_hovered = false;
};

struct container_block_t {
    std::shared_ptr<op_container_t> container;
    int64_t start = 0;  // absolute engine time, nanoseconds
    int64_t end = 0;
    // Links in timeline order. Not owning: the sequencer owns every block, and a replaced
    // timeline is dropped whole.
    container_block_t* prev = nullptr;
    container_block_t* next = nullptr;
    std::vector<std::shared_ptr<camera_block_t>> cameras;  // in time order after normalisation
    path_utils::path_t transition_path;                    // empty without a transition program
    std::string transition_name;
    std::shared_ptr<shader_program_t> transition_program;

    // The container's main loop; null when the container has none.
    op_mainloop_t* mainloop() const;
};

struct timeline_entry_t {
    container_block_t* block = nullptr;
    container_block_t* next_block = nullptr;  // null outside a container transition
    float container_blend = 0.0f;             // 0..1 through a container transition
    camera_block_t* camera = nullptr;
    camera_block_t* next_camera = nullptr;  // null outside a camera transition
    float camera_blend = 0.0f;              // 0..1 through a camera transition; 0 in a container one
};

// What the timeline takes from the engine.
struct timeline_settings_t {
    int64_t song_length = 0;               // nanoseconds
    float container_fade_duration = 0.5f;  // seconds; a main loop may have its own
    float camera_fade_duration = 0.5f;
};

inline constexpr int64_t timeline_step = 5000000;  // 5 ms

// A document time: a table {lo, hi} of two 32-bit ints, hi x 2^32 + (unsigned) lo nanoseconds; a
// missing half counts as 0.
int64_t read_document_time(const serial::value_t& record, const std::string& key);

// A block of `container` over [start, end] with one camera span, named by the main loop's first
// camera name, over the whole song.
std::shared_ptr<container_block_t> make_container_block(std::shared_ptr<op_container_t> container, int64_t start,
                                                        int64_t end, int64_t song_length);
void add_default_camera(container_block_t& block, int64_t song_length);

// Builds the transition program of a block from its metadata path and program name.
using transition_compiler_t = std::function<std::expected<std::shared_ptr<shader_program_t>, std::string>(
    const path_utils::path_t& path, const std::string& name)>;

// One element of "container-blocks": times, the container (which must be a container operator),
// the transition program when "curr-transition-path" is there, and the camera spans.
std::expected<std::shared_ptr<container_block_t>, std::string> read_container_block(
    deserialize_context_t& ctx, const serial::value_t& record, const transition_compiler_t& compile_transition);

// Sorts the blocks by start and links them; drops camera spans that start beyond their block
// (the first of them ends the scan), gives a block without cameras the default camera, sorts and
// links the cameras; the first block starts at 0, the last ends at the song's end, and each
// block's cameras cover it from 0 to its length.
// Returns the show's own end: where the last block ended before it was stretched to the song's
// end, or the song's end when there is no block or the last one ended no later than it started.
int64_t normalize_blocks(std::vector<std::shared_ptr<container_block_t>>& blocks, int64_t song_length);

// Half of the block's container and camera fade, in nanoseconds; never negative.
int64_t container_half_fade(const container_block_t& block, const timeline_settings_t& settings);
int64_t camera_half_fade(const container_block_t& block, const timeline_settings_t& settings);

// The engine time at which the block's local time is 0: its start, or, entered through the
// previous block's transition program, the start of that transition.
int64_t transition_start_time(const container_block_t* block, float container_fade_duration);

// A music fade of `seconds` in nanoseconds, within [0, song length]: a negative or NaN fade is
// none, one longer than the song lasts the song. `fits` tells whether the value was taken as it is.
struct music_fade_t {
    int64_t ns = 0;
    bool fits = true;
};
music_fade_t music_fade(float seconds, int64_t song_length);

// The table over [0, song length], one entry per `step`.
std::vector<timeline_entry_t> build_timeline(const std::vector<std::shared_ptr<container_block_t>>& blocks,
                                             const timeline_settings_t& settings, int64_t step);

// The entry of engine time `t` in a table of `count` entries (count > 0): times before the table
// use the first entry, times beyond it the last.
std::size_t timeline_index(int64_t t, int64_t step, std::size_t count);
