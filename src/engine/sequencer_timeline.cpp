/*
 * Turns the project's container blocks and their cameras into a table sampled at fixed steps over
 * the song, which the sequencer indexes by time each frame. Reading builds blocks whose times come
 * from lo/hi halves. normalize_blocks then sorts, links and stretches them over the song, and
 * build_timeline walks them with timeline_walker_t, recording for each step the current and next
 * block and camera and how far each transition has gone. Container transitions are windows centred
 * on a block's end, and camera cuts windows centred on a camera's end. Each window is as wide as
 * the fade duration the block's main loop or the settings give. Times are in nanoseconds, and
 * camera times are relative to their block's start.
 */
#include "engine/sequencer_timeline.h"

#include "core/logger.h"
#include "core/serializer_aux.h"
#include "engine/sequencer.h"
#include "ops/deserialize_context.h"
#include "ops/op_container.h"
#include "ops/op_mainloop/op_mainloop.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace {

// Document times are clamped to about 146 years either way, so that sums and differences of
// block and camera times never overflow, whatever a damaged file holds.
constexpr int64_t document_time_limit = int64_t{1} << 62;

// Fade lengths are clamped likewise: none is negative, and none converts past the int64 range.
constexpr float fade_duration_limit = 1.0e6f;  // seconds

// NaN fails the comparison and becomes 0, as does any negative length. The cap keeps seconds × 1e9
// inside the int64 range.
float clamp_fade(float seconds) {
    return seconds > 0.0f ? std::min(seconds, fade_duration_limit) : 0.0f;
}

// Example: a 0.5 s fade gives 250000000 ns on each side of the window's centre.
int64_t half_fade(float duration) {
    const float half = clamp_fade(duration) * 0.5f;
    return static_cast<int64_t>(static_cast<double>(half) * 1e9);
}

struct window_t {
    int64_t start = 0;
    int64_t end = 0;

    // Progress of t through the window, 0..1; taken in seconds as the blends are specified.
    float progress(int64_t t) const {
        const double from = static_cast<double>(start) / 1e9;
        const double to = static_cast<double>(end) / 1e9;
        const double at = static_cast<double>(t) / 1e9;
        // A window of no length, or a reversed one, counts as already finished.
        if (!(to > from)) return 1.0f;
        // Example: for a window from 9.75 s to 10.25 s, t = 10 s gives 0.5. Times outside the
        // window clamp to 0 or 1.
        return static_cast<float>(std::clamp((at - from) / (to - from), 0.0, 1.0));
    }
};

// The sum and difference stay in range because document times are clamped to 2^62 ns and fades to
// 1e6 s.
window_t around(int64_t centre, int64_t half) {
    return {centre - half, centre + half};
}

// Compares through the shared pointers, so it serves blocks and cameras alike.
constexpr auto by_start = [](const auto& a, const auto& b) { return a->start < b->start; };

// Drops the cameras that start at or after the block's end (the first such camera ends the scan:
// those after it go too, whatever their times) and cuts the rest at the end.
void prune_cameras(container_block_t& block) {
    // Camera times are relative to the block's start, so they are compared against the block's
    // length. The scan runs in file order, before normalize_blocks sorts the cameras. Example: a
    // 10 s block with cameras starting at 0, 4, 12 and 6 s keeps only the first two.
    const int64_t length = block.end - block.start;
    std::size_t kept = 0;
    for (const auto& camera : block.cameras) {
        if (camera->start >= length) break;
        camera->end = std::min(camera->end, length);
        ++kept;
    }
    if (kept == block.cameras.size()) return;
    LOG_INF("Pruned {} invalid camera for container: {}", block.cameras.size() - kept,
            block.container ? block.container->get_name() : std::string());
    block.cameras.resize(kept);
}

// Must run again after every sort or prune. The first camera's prev is null.
void link_cameras(container_block_t& block) {
    camera_block_t* prev = nullptr;
    for (const auto& camera : block.cameras) {
        camera->prev = prev;
        camera->owner = &block;
        prev = camera.get();
    }
}

// Cameras stay in file order here; sorting, pruning and the prev links come in normalize_blocks.
std::shared_ptr<camera_block_t> read_camera_block(const serial::value_t& record, container_block_t& owner) {
    auto camera = std::make_shared<camera_block_t>();
    camera->name = record.get_string("name", "");
    camera->start = read_document_time(record, "start-time");
    camera->end = read_document_time(record, "end-time");
    camera->is_selected = record.get_bool("is-selected", false);
    camera->is_hovered = record.get_bool("is-hovered", false);
    camera->owner = &owner;
    return camera;
}

// Walks the blocks and their cameras through time, one table entry after the other.
class timeline_walker_t {
public:
    // Holds references, so blocks and settings must outlive the walker. blocks must not be empty,
    // since enter_block(0) reads the first one.
    timeline_walker_t(const std::vector<std::shared_ptr<container_block_t>>& blocks,
                      const timeline_settings_t& settings)
        : blocks_(blocks), settings_(settings) {
        enter_block(0);
    }

    // t must not decrease from one call to the next. Each call moves on by at most one block and
    // one camera, so windows passed within a single step are taken over the following calls.
    timeline_entry_t step(int64_t t) {
        step_container(t);
        step_camera(t);
        timeline_entry_t entry;
        entry.block = block();
        // next_block is set only inside a container transition. camera_blend stays 0 while one
        // runs, so a camera cut does not dip during a container transition.
        entry.next_block = in_container_ ? next_block_ : nullptr;
        entry.container_blend = in_container_ ? container_window_.progress(t) : 0.0f;
        entry.camera = camera_;
        entry.next_camera = in_camera_ ? next_camera_ : nullptr;
        entry.camera_blend = in_camera_ && !in_container_ ? camera_window_.progress(t) : 0.0f;
        return entry;
    }

private:
    container_block_t* block() const { return blocks_[b_].get(); }

    void enter_block(std::size_t b) {
        b_ = b;
        // The window is centred on the block's absolute end, so the hand-over to the next block
        // happens halfway through the fade.
        container_window_ = around(block()->end, container_half_fade(*block(), settings_));
        // A camera cut still under way when its block hands over ends with the block: its next
        // camera belongs to the block that is left.
        in_camera_ = false;
        next_camera_ = nullptr;
        enter_camera(0);
    }

    void enter_camera(std::size_t i) {
        i_ = i;
        const auto& cameras = block()->cameras;
        camera_ = i < cameras.size() ? cameras[i].get() : nullptr;
        // The block's start is added because camera ends are block-relative. Past the last camera,
        // camera_ is null and the old window is left unused.
        if (camera_) camera_window_ = around(block()->start + camera_->end, camera_half_fade(*block(), settings_));
    }

    // Entering and leaving are tested one after the other, so a transition of no length is
    // entered and left at once: a plain cut.
    void step_container(int64_t t) {
        // The last block has no next block and never starts a transition, so it plays to the end
        // of the table.
        if (!in_container_ && t >= container_window_.start && b_ + 1 < blocks_.size()) {
            in_container_ = true;
            next_block_ = blocks_[b_ + 1].get();
        }
        if (in_container_ && t >= container_window_.end) {
            in_container_ = false;
            next_block_ = nullptr;
            enter_block(b_ + 1);
        }
    }

    void step_camera(int64_t t) {
        const auto& cameras = block()->cameras;
        // The same holds for cameras: the block's last camera has no next camera and never starts
        // a cut.
        if (!in_camera_ && camera_ && t >= camera_window_.start && i_ + 1 < cameras.size()) {
            in_camera_ = true;
            next_camera_ = cameras[i_ + 1].get();
        }
        if (in_camera_ && t >= camera_window_.end) {
            in_camera_ = false;
            next_camera_ = nullptr;
            enter_camera(i_ + 1);
        }
    }

    const std::vector<std::shared_ptr<container_block_t>>& blocks_;
    const timeline_settings_t& settings_;
    // b_ indexes blocks_, and i_ indexes the current block's cameras.
    std::size_t b_ = 0;
    std::size_t i_ = 0;
    bool in_container_ = false;
    bool in_camera_ = false;
    container_block_t* next_block_ = nullptr;
    camera_block_t* camera_ = nullptr;
    camera_block_t* next_camera_ = nullptr;
    window_t container_window_;
    window_t camera_window_;
};

}  // namespace

sequencer_t* g_sequencer = nullptr;

// Null when the block has no container, or when the container's main loop is not an op_mainloop_t.
op_mainloop_t* container_block_t::mainloop() const {
    return container ? dynamic_cast<op_mainloop_t*>(container->mainloop.get()) : nullptr;
}

// A time is stored as a table of two halves. Each half is cut to 32 bits, hi is shifted up, and
// the 64-bit pattern is read as signed. Example: hi 1 and lo 0 give 4294967296 ns, about 4.29 s.
// Absent halves read as 0.
int64_t read_document_time(const serial::value_t& record, const std::string& key) {
    const serial::value_t* time = record.get_object(key);
    const auto lo = static_cast<uint32_t>(time->get_int("lo", 0));
    const auto hi = static_cast<uint32_t>(time->get_int("hi", 0));
    const auto value = static_cast<int64_t>((static_cast<uint64_t>(hi) << 32) | lo);
    return std::clamp(value, -document_time_limit, document_time_limit);
}

std::shared_ptr<container_block_t> make_container_block(std::shared_ptr<op_container_t> container, int64_t start,
                                                        int64_t end, int64_t song_length) {
    auto block = std::make_shared<container_block_t>();
    block->container = std::move(container);
    block->start = start;
    block->end = end;
    // The block's one camera runs to the song's length, whatever the block's own end.
    add_default_camera(*block, song_length);
    return block;
}

void add_default_camera(container_block_t& block, int64_t song_length) {
    // A container without a main loop draws nothing; its one camera is the name a main loop
    // without cameras offers.
    const op_mainloop_t* mainloop = block.mainloop();
    // An op_mainloop_t that offers no camera names leaves the block with no camera at all.
    const std::vector<std::string> names = mainloop ? mainloop->get_camera_names() : std::vector<std::string>{"Dummy"};
    if (names.empty()) return;
    auto camera = std::make_shared<camera_block_t>();
    camera->name = names.front();
    camera->end = song_length;
    camera->owner = &block;
    block.cameras.push_back(std::move(camera));
}

std::expected<std::shared_ptr<container_block_t>, std::string> read_container_block(
    deserialize_context_t& ctx, const serial::value_t& record, const transition_compiler_t& compile_transition) {
    auto block = std::make_shared<container_block_t>();
    block->start = read_document_time(record, "start-time");
    block->end = read_document_time(record, "end-time");

    // An op reference that does not resolve, or that names a non-container, ends the read with an
    // error and drops the partly built block.
    auto op = ctx.read_op(*record.get_object("op-container"));
    if (!op) return std::unexpected(op.error());
    block->container = std::dynamic_pointer_cast<op_container_t>(*op);
    if (!block->container) return std::unexpected(fmt::format("Op is not a container: {}", (*op)->get_name()));

    // The transition program is compiled while reading, so a program that does not build fails the
    // load rather than a frame.
    if (record.has_key("curr-transition-path")) {
        block->transition_path = path_utils::path_t(record.get_string("curr-transition-path", ""));
        block->transition_name = record.get_string("curr-transition-name", "");
        auto program = compile_transition(block->transition_path, block->transition_name);
        if (!program) return std::unexpected(program.error());
        block->transition_program = *program;
    }

    // Each camera's owner is set to this block here; prev links come later.
    for (const serial::value_t* camera : record.get_list("cameras")) {
        block->cameras.push_back(read_camera_block(*camera, *block));
    }
    return block;
}

int64_t normalize_blocks(std::vector<std::shared_ptr<container_block_t>>& blocks, int64_t song_length) {
    // Stable, and by start alone: blocks that overlap keep their file order.
    std::stable_sort(blocks.begin(), blocks.end(), by_start);
    container_block_t* prev = nullptr;
    for (const auto& block : blocks) {
        block->prev = prev;
        block->next = nullptr;
        if (prev) prev->next = block.get();
        prev = block.get();

        // Pruning uses the block's times as read, before the first and last blocks are stretched
        // below.
        prune_cameras(*block);
        // A block that had no cameras, or lost all of them to pruning, gets the default camera
        // over the whole song.
        if (block->cameras.empty()) {
            add_default_camera(*block, song_length);
        } else {
            std::stable_sort(block->cameras.begin(), block->cameras.end(), by_start);
        }
        link_cameras(*block);
    }
    if (blocks.empty()) return song_length;
    const container_block_t& last = *blocks.back();
    // The show's own end is taken before stretching. Example: blocks at 0–60 s and 60–150 s in a
    // 180 s song give 150 s, and then the last block is stretched to end at 180 s.
    const int64_t own_end = last.end > last.start ? last.end : song_length;
    blocks.front()->start = 0;
    blocks.back()->end = song_length;
    // Each block's first camera is stretched back to the block's start and its last camera out to
    // the block's end. In the example above, the last block's last camera ends at 120 s, relative
    // to its 60 s start.
    for (const auto& block : blocks) {
        if (block->cameras.empty()) continue;
        block->cameras.front()->start = 0;
        block->cameras.back()->end = block->end - block->start;
    }
    return own_end;
}

// The main loop's container_fade_duration is called with the project's value as its argument, and
// its answer is clamped and halved.
int64_t container_half_fade(const container_block_t& block, const timeline_settings_t& settings) {
    const op_mainloop_t* mainloop = block.mainloop();
    return half_fade(mainloop ? mainloop->container_fade_duration(settings.container_fade_duration)
                              : settings.container_fade_duration);
}

int64_t camera_half_fade(const container_block_t& block, const timeline_settings_t& settings) {
    const op_mainloop_t* mainloop = block.mainloop();
    return half_fade(mainloop ? mainloop->camera_fade_duration(settings.camera_fade_duration)
                              : settings.camera_fade_duration);
}

// Only a block entered through a transition program starts its local time early: by half the fade
// of the block it follows, taken from that block's main loop or from the given value. Example: a
// 0.5 s fade and a start of 60 s give 59.75 s.
int64_t transition_start_time(const container_block_t* block, float container_fade_duration) {
    if (!block) return 0;
    const container_block_t* prev = block->prev;
    if (!prev || !prev->transition_program) return block->start;
    const op_mainloop_t* mainloop = prev->mainloop();
    const float fade =
        clamp_fade(mainloop ? mainloop->container_fade_duration(container_fade_duration) : container_fade_duration);
    return block->start - static_cast<int64_t>(static_cast<double>(fade) * 1e9) / 2;
}

// Compared in double before any conversion: a float of 1e30 or NaN has no int64 value.
music_fade_t music_fade(float seconds, int64_t song_length) {
    const int64_t song = std::max<int64_t>(song_length, 0);
    // A negative or NaN length gives no fade and counts as not fitting.
    if (!(seconds >= 0.0f)) return {0, false};
    const double ns = static_cast<double>(seconds) * 1e9;
    // Example: 200 s in a 180 s song gives 180 s and does not fit; exactly 180 s fits.
    if (ns >= static_cast<double>(song)) return {song, ns == static_cast<double>(song)};
    return {static_cast<int64_t>(ns), true};
}

std::vector<timeline_entry_t> build_timeline(const std::vector<std::shared_ptr<container_block_t>>& blocks,
                                             const timeline_settings_t& settings, int64_t step) {
    // Entries cover the times 0, step, 2·step and so on, up to the song length inclusive. Example:
    // a 180 s song with a 10 ms step gives 18001 entries. A zero or negative song length still
    // gives one entry.
    const double count =
        std::trunc((static_cast<double>(settings.song_length) / 1e9) / (static_cast<double>(step) / 1e9)) + 1.0;
    std::vector<timeline_entry_t> table(count >= 1.0 ? static_cast<std::size_t>(count) : 1);
    // Without blocks, every entry keeps its default, with no block set.
    if (blocks.empty()) return table;
    timeline_walker_t walker(blocks, settings);
    for (std::size_t k = 0; k < table.size(); ++k) table[k] = walker.step(static_cast<int64_t>(k) * step);
    return table;
}

std::size_t timeline_index(int64_t t, int64_t step, std::size_t count) {
    // Both times are cut to microseconds before the division, and a step under 1 µs counts as 1
    // µs. Example: t = 2.5 s with a 10 ms step gives entry 250. Negative times give entry 0, and
    // times past the song give the last entry. count must be at least 1.
    const int64_t index = (t / 1000) / std::max<int64_t>(step / 1000, 1);
    if (index <= 0) return 0;
    return std::min(static_cast<std::size_t>(index), count - 1);
}
