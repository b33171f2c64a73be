/*
 * Tests how container blocks and their cameras become a timeline table with one entry per step.
 * normalize_blocks must run first. It sorts blocks and cameras by start and links them through
 * prev and next. It prunes cameras that begin at or past their block's end, gives a block with no
 * cameras one camera, pulls the first start to 0, stretches the last end to the song, and returns
 * the show's own end. build_timeline then samples the list into entries: the playing block and
 * camera, what each blends toward, and both blend amounts. timeline_index maps a nanosecond time
 * to a clamped entry; other tests cover transition start times, music fade conversion and reading
 * blocks from TOML.
 */
#include "engine/sequencer_timeline.h"

#include "core/serializer_toml.h"
#include "log_capture.h"
#include "ops/deserialize_context.h"
#include "ops/op_container.h"
#include "ops/op_mainloop/op_mainloop.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>

namespace {

// Times are int64 nanoseconds throughout: ms and sec are unit multipliers, and song is the 180 s
// length most tables here are built for.
constexpr int64_t ms = 1000000;
constexpr int64_t sec = 1000000000;
constexpr int64_t song = 180 * sec;

int64_t at(double seconds) {
    // Rounding instead of truncating matters: a double may hold 9.745 * 1e9 a hair below
    // 9745000000, and truncation would land on the entry before the intended one.
    return static_cast<int64_t>(std::llround(seconds * 1e9));
}

std::shared_ptr<op_container_t> make_container(const std::string& name) {
    auto container = std::make_shared<op_container_t>(name);
    // A failed main loop creation is reported without stopping the test; the timeline reads fade
    // settings and the default camera name from this main loop.
    EXPECT_TRUE(container->create_mainloop().has_value());
    return container;
}

op_mainloop_t& mainloop_of(const container_block_t& block) {
    // Dereferences without a check, so it is used only on blocks built by make_container, which
    // gave them a main loop.
    return *block.mainloop();
}

struct camera_span_t {
    const char* name;
    double start;
    double end;
};

std::shared_ptr<container_block_t> make_block(const std::string& name, double start, double end,
                                              const std::vector<camera_span_t>& cameras = {}) {
    // Camera times are relative to the block's start, as with B's c1 to c2 cut 4 s in, which is 14
    // s of the song. Each camera's owner points back at its block, and
    // camera_cut_across_a_block_end checks entries against it.
    auto block = std::make_shared<container_block_t>();
    block->container = make_container(name);
    block->start = at(start);
    block->end = at(end);
    for (const camera_span_t& span : cameras) {
        auto camera = std::make_shared<camera_block_t>();
        camera->name = span.name;
        camera->start = at(span.start);
        camera->end = at(span.end);
        camera->owner = block.get();
        block->cameras.push_back(camera);
    }
    return block;
}

// A transition program as far as the timeline cares: present. It is never drawn here.
std::shared_ptr<shader_program_t> program_marker() {
    static int marker = 0;
    // The aliasing constructor with an empty owner yields a non-null shader_program_t pointer that
    // owns nothing, so the static int is never deleted and no real program has to be built.
    return std::shared_ptr<shader_program_t>(std::shared_ptr<void>(), reinterpret_cast<shader_program_t*>(&marker));
}

std::string block_name(const container_block_t* block) {
    // "-" stands for null so that a missing block or camera compares as a plain string in
    // expect_entries.
    return block ? block->container->get_name() : "-";
}
std::string camera_name(const camera_block_t* camera) {
    return camera ? camera->name : "-";
}

using blocks_t = std::vector<std::shared_ptr<container_block_t>>;

// A: 0-10 s with the default camera; B: 10-20 s, cut from c1 to c2 at 4 s into it; C: 20 s to the end.
blocks_t three_blocks() {
    blocks_t blocks = {make_block("A", 0, 10), make_block("B", 10, 20, {{"c1", 0, 4}, {"c2", 4, 10}}),
                       make_block("C", 20, 180)};
    // Pulls A's start to 0 and stretches C to 180 s; the returned show end is not needed here.
    normalize_blocks(blocks, song);
    return blocks;
}

const timeline_entry_t& entry_at(const std::vector<timeline_entry_t>& table, double seconds) {
    // The seconds go through at() and timeline_index exactly as a nanosecond time would, so 9.745
    // s reads entry 1949 and 9.75 s reads entry 1950.
    return table[timeline_index(at(seconds), timeline_step, table.size())];
}

// What the table holds at a time; "-" for no block or camera.
struct entry_row_t {
    // Seconds from the song start, looked up through entry_at.
    double t;
    const char* block;
    const char* next_block;
    // Compared within 1e-5, as both blends are floats stepped once per entry.
    float container_blend;
    const char* camera;
    const char* next_camera;
    float camera_blend;
};

void expect_entries(const std::vector<timeline_entry_t>& table, const std::vector<entry_row_t>& rows) {
    for (const entry_row_t& row : rows) {
        // Tags any failure with the row's time, so the failing row can be found among the many
        // checked.
        SCOPED_TRACE(row.t);
        const timeline_entry_t& entry = entry_at(table, row.t);
        EXPECT_EQ(block_name(entry.block), row.block);
        EXPECT_EQ(block_name(entry.next_block), row.next_block);
        EXPECT_NEAR(entry.container_blend, row.container_blend, 1e-5f);
        EXPECT_EQ(camera_name(entry.camera), row.camera);
        EXPECT_EQ(camera_name(entry.next_camera), row.next_camera);
        EXPECT_NEAR(entry.camera_blend, row.camera_blend, 1e-5f);
    }
}

}  // namespace

TEST(sequencer_timeline, entries_around_block_ends_and_camera_cuts) {
    const blocks_t blocks = three_blocks();
    // Container and camera fades are both 0.5 s, so each transition straddles its boundary by 0.25
    // s. A to B runs from 9.75 to 10.25 s, and B's cut from c1 to c2 at 14 s runs from 13.75 to
    // 14.25 s.
    const auto table = build_timeline(blocks, {song, 0.5f, 0.5f}, timeline_step);
    // 180 s at one entry per 5 ms is 36000 steps, plus one entry for the song's final instant.
    ASSERT_EQ(table.size(), 36001u);

    expect_entries(table, {
                              {0.0, "A", "-", 0.0f, "Freefly", "-", 0.0f},
                              {9.745, "A", "-", 0.0f, "Freefly", "-", 0.0f},
                              {9.75, "A", "B", 0.0f, "Freefly", "-", 0.0f},
                              {10.0, "A", "B", 0.5f, "Freefly", "-", 0.0f},
                              {10.245, "A", "B", 0.99f, "Freefly", "-", 0.0f},
                              {10.25, "B", "-", 0.0f, "c1", "-", 0.0f},
                              {13.745, "B", "-", 0.0f, "c1", "-", 0.0f},
                              {13.75, "B", "-", 0.0f, "c1", "c2", 0.0f},
                              {14.0, "B", "-", 0.0f, "c1", "c2", 0.5f},
                              {14.245, "B", "-", 0.0f, "c1", "c2", 0.99f},
                              {14.25, "B", "-", 0.0f, "c2", "-", 0.0f},
                              // The last camera of a block cuts to nothing; the block's end still blends.
                              {19.75, "B", "C", 0.0f, "c2", "-", 0.0f},
                              {20.25, "C", "-", 0.0f, "Freefly", "-", 0.0f},
                              {180.0, "C", "-", 0.0f, "Freefly", "-", 0.0f},
                          });

    // Through the container transition the blend rises by 0.01 per entry.
    for (int k = 0; k < 100; ++k) {
        // Entry 1950 is 9.75 s, where the 0.5 s, 100-entry container transition begins; k = 50
        // falls on 10 s with blend 0.5.
        const timeline_entry_t& entry = table[static_cast<std::size_t>(1950 + k)];
        EXPECT_NEAR(entry.container_blend, 0.01f * static_cast<float>(k), 1e-5f) << k;
    }
}

TEST(sequencer_timeline, table_length_follows_the_song) {
    const blocks_t blocks = three_blocks();
    EXPECT_EQ(build_timeline(blocks, {song, 0.5f, 0.5f}, timeline_step).size(), 36001u);
    EXPECT_EQ(build_timeline(blocks, {200 * sec, 0.5f, 0.5f}, timeline_step).size(), 40001u);
    // 200 s gives 40000 steps plus one, and a zero-length song still gives one entry, so a lookup
    // always has a row to clamp to.
    EXPECT_EQ(build_timeline(blocks, {0, 0.5f, 0.5f}, timeline_step).size(), 1u);
}

TEST(sequencer_timeline, lookup_clamps_to_the_table) {
    struct row_t {
        int64_t t;
        std::size_t index;
    };
    const row_t rows[] = {
        {0, 0},
        {5 * ms - 1, 0},
        {5 * ms, 1},
        {-sec, 0},
        {song, 36000},
        {250 * sec, 36000},
        // Past 2147 s the time in microseconds no longer fits 32 bits.
        {3000 * sec, 36000},
        {std::numeric_limits<int64_t>::max(), 36000},
    };
    // The index is the time floored over the step: 5 ms minus one nanosecond is still entry 0.
    // Negatives clamp to 0, and any time from the song's end up to INT64_MAX clamps to the last
    // entry, 36000.
    for (const row_t& row : rows) EXPECT_EQ(timeline_index(row.t, timeline_step, 36001), row.index) << row.t;
}

TEST(sequencer_timeline, blocks_are_sorted_by_start_and_stretched_to_the_song) {
    // B is listed first, and C and D share a 20 s start, so the order by start and the rule for
    // ties are both exercised.
    blocks_t blocks = {make_block("B", 10, 20), make_block("A", 3, 10), make_block("C", 20, 25),
                       make_block("D", 20, 30)};
    // Returns 30 s: D, last by start, ended there before its end was stretched to the song.
    EXPECT_EQ(normalize_blocks(blocks, song), 30 * sec);

    std::vector<std::string> order;
    for (const auto& block : blocks) order.push_back(block->container->get_name());
    EXPECT_EQ(order, (std::vector<std::string>{"A", "B", "C", "D"}));  // same start: file order
    // A began at 3 s and is pulled back to 0, so the table has a block from the song's first
    // instant.
    EXPECT_EQ(blocks.front()->start, 0);
    EXPECT_EQ(blocks.back()->end, song);
    EXPECT_EQ(blocks[0]->prev, nullptr);
    EXPECT_EQ(blocks[0]->next, blocks[1].get());
    EXPECT_EQ(blocks[3]->prev, blocks[2].get());
    EXPECT_EQ(blocks[3]->next, nullptr);

    // C overlaps D: C plays up to its own end, then D takes over.
    const auto table = build_timeline(blocks, {song, 0.5f, 0.5f}, timeline_step);
    // At 22 s both C and D have started; the entry keeps C until C's own end at 25 s.
    EXPECT_EQ(block_name(entry_at(table, 22.0).block), "C");
    EXPECT_EQ(block_name(entry_at(table, 26.0).block), "D");
}

// The show's own end is the end its last block had before the stretch: a music whose end is lost
// plays to it.
TEST(sequencer_timeline, the_show_ends_where_its_last_block_ended) {
    struct case_t {
        const char* name;
        std::function<blocks_t()> blocks;
        int64_t end;
    };
    // Each case builds its blocks in a lambda, so every run gets fresh blocks for normalize_blocks
    // to reorder and change.
    const case_t cases[] = {
        {"the last by start, not in the file",
         [] {
             // B is listed first but starts later, so its 73.5 s end is the show's end rather than
             // A's.
             return blocks_t{make_block("B", 10, 73.5), make_block("A", 0, 10)};
         },
         at(73.5)},
        {"past the song", [] { return blocks_t{make_block("A", 0, 200)}; }, 200 * sec},
        {"no block", [] { return blocks_t{}; }, song},
        {"a last block without an end",
         [] {
             // B's end of 0 counts as no end, so the song length is returned instead.
             return blocks_t{make_block("A", 0, 10), make_block("B", 10, 0)};
         },
         song},
        {"the default block", [] { return blocks_t{make_container_block(make_container("main"), 0, song, song)}; },
         song},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        blocks_t blocks = c.blocks();
        EXPECT_EQ(normalize_blocks(blocks, song), c.end);
        if (!blocks.empty()) {
            // Whatever end is returned, the last block is stretched to exactly the song in each
            // case.
            EXPECT_EQ(blocks.back()->end, song);
        }
    }
}

// A camera is kept only when it starts before its block's end; the first one that does not ends
// the scan, and the cameras after it go too, whatever their times.
TEST(sequencer_timeline, cameras_beyond_the_block_are_pruned) {
    struct case_t {
        const char* what;
        std::vector<camera_span_t> cameras;
        const char* message;
    };
    const case_t cases[] = {
        {"after the end",
         {{"first", 0, 2}, {"late", 5, 9}, {"early", 1, 3}},
         "Pruned 2 invalid camera for container: stage"},
        {"exactly at the end", {{"first", 0, 2}, {"edge", 4, 6}}, "Pruned 1 invalid camera for container: stage"},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.what);
        // The capture is opened before normalize_blocks runs, so the INF line about the pruning is
        // collected.
        log_capture_t log;
        // The following block keeps stage's end at 4 s instead of stretching it to the song, so
        // "late" and "edge" start at or past that end.
        blocks_t blocks = {make_block("stage", 0, 4, c.cameras), make_block("next", 4, 10)};
        normalize_blocks(blocks, song);

        const auto& cameras = blocks[0]->cameras;
        ASSERT_EQ(cameras.size(), 1u);
        EXPECT_EQ(cameras[0]->name, "first");
        // The one surviving camera is stretched from its 2 s end to the block's full 4 s.
        EXPECT_EQ(cameras[0]->end, 4 * sec);
        EXPECT_EQ(cameras[0]->owner, blocks[0].get());

        bool logged = false;
        // The pruning must be logged at INF level with the count of dropped cameras and the
        // container's name.
        for (const auto& line : log.lines()) logged = logged || (line.level_name == "INF" && line.message == c.message);
        EXPECT_TRUE(logged);
    }
}

TEST(sequencer_timeline, cameras_are_sorted_linked_and_cover_their_block) {
    blocks_t blocks = {make_block("A", 0, 10, {{"two", 4, 8}, {"one", 1, 4}, {"three", 8, 9}}),
                       make_block("B", 10, 20)};
    normalize_blocks(blocks, song);

    const auto& cameras = blocks[0]->cameras;
    ASSERT_EQ(cameras.size(), 3u);
    EXPECT_EQ(cameras[0]->name, "one");
    // "one" began at 1 s and is pulled back to the block's start; "three" ended at 9 s and is
    // stretched to the block's 10 s length.
    EXPECT_EQ(cameras[0]->start, 0);
    EXPECT_EQ(cameras[1]->prev, cameras[0].get());
    EXPECT_EQ(cameras[2]->name, "three");
    EXPECT_EQ(cameras[2]->end, 10 * sec);
    // B had none: the main loop's first camera name over the whole block.
    ASSERT_EQ(blocks[1]->cameras.size(), 1u);
    EXPECT_EQ(blocks[1]->cameras[0]->name, "Freefly");
    // B starts at 10 s and is stretched to 180 s, so its one camera spans the 170 s that remain,
    // measured from B's start.
    EXPECT_EQ(blocks[1]->cameras[0]->end, song - 10 * sec);
}

TEST(sequencer_timeline, transitions_start_at_the_block_or_half_a_fade_before_it) {
    blocks_t blocks = three_blocks();
    EXPECT_EQ(transition_start_time(blocks[1].get(), 0.5f), 10 * sec);  // entered through a dip
    blocks[0]->transition_program = program_marker();
    // Once A carries a program, B's transition begins half of the 0.5 s fade early: 10 s minus 250
    // ms.
    EXPECT_EQ(transition_start_time(blocks[1].get(), 0.5f), 10 * sec - 250 * ms);
    // A has no block before it and begins at 0.
    EXPECT_EQ(transition_start_time(blocks[0].get(), 0.5f), 0);

    op_mainloop_t& mainloop = mainloop_of(*blocks[0]);
    // The fade length comes from the outgoing block A's main loop once its custom flag is set;
    // half of 1 s puts the start 500 ms early.
    mainloop.custom_container_fade_duration_var->set(true);
    mainloop.container_fade_duration_var->set(1.0f);
    EXPECT_EQ(transition_start_time(blocks[1].get(), 0.5f), 10 * sec - 500 * ms);
    // A null block gives 0 rather than failing.
    EXPECT_EQ(transition_start_time(nullptr, 0.5f), 0);
}

TEST(sequencer_timeline, custom_fade_durations_of_the_main_loop) {
    blocks_t blocks = three_blocks();
    op_mainloop_t& a = mainloop_of(*blocks[0]);
    a.custom_container_fade_duration_var->set(true);
    a.container_fade_duration_var->set(2.0f);
    op_mainloop_t& b = mainloop_of(*blocks[1]);
    b.camera_fade_duration_var->set(3.0f);  // not used: its custom flag is off
    // The project sets a 0.5 s container fade and a 1 s camera fade, but A's custom 2 s container
    // fade makes A to B run from 9 s to 11 s.
    const auto table = build_timeline(blocks, {song, 0.5f, 1.0f}, timeline_step);

    // 8.995 s is the last entry before that 9 s start.
    EXPECT_EQ(entry_at(table, 8.995).next_block, nullptr);
    EXPECT_NEAR(entry_at(table, 9.0).container_blend, 0.0f, 1e-5f);
    EXPECT_EQ(block_name(entry_at(table, 9.0).next_block), "B");
    EXPECT_EQ(block_name(entry_at(table, 10.995).block), "A");
    // A's 2 s fade ends at 11 s, so A stays the playing block through 10.995 s.
    EXPECT_EQ(block_name(entry_at(table, 11.0).block), "B");
    // B's cut at 14 s takes the project's camera fade of 1 s.
    EXPECT_EQ(entry_at(table, 13.495).next_camera, nullptr);
    // With the 1 s camera fade, the cut runs from 13.5 to 14.5 s, so 14 s is halfway.
    EXPECT_NEAR(entry_at(table, 14.0).camera_blend, 0.5f, 1e-5f);
    EXPECT_EQ(camera_name(entry_at(table, 14.5).camera), "c2");
}

// A camera cut still under way when its block ends must not follow into the next block: the
// next block starts on its first camera, with no cut in progress.
TEST(sequencer_timeline, camera_cut_across_a_block_end) {
    blocks_t blocks = {make_block("A", 0, 10, {{"a1", 0, 9.9}, {"a2", 9.9, 10}}),
                       make_block("B", 10, 12, {{"b1", 0, 2}}),
                       make_block("C", 12, 180, {{"c1", 0, 100}, {"c2", 100, 168}})};
    normalize_blocks(blocks, song);
    op_mainloop_t& a = mainloop_of(*blocks[0]);
    a.custom_camera_fade_duration_var->set(true);
    a.camera_fade_duration_var->set(2.0f);  // the cut at 9.9 s runs from 8.9 to 10.9 s
    // A's 2 s camera fade starts the cut at 8.9 s. At 9.5 s the blend is (9.5 − 8.9) / 2 = 0.3,
    // and at 9.745 s it is (9.745 − 8.9) / 2 = 0.4225.
    const auto table = build_timeline(blocks, {song, 0.5f, 0.5f}, timeline_step);

    // Every entry must hold a camera, keep it and any camera it blends toward inside the entry's
    // own block, and keep the blend within [0, 1]. ASSERT stops at the first bad index and prints
    // it.
    for (std::size_t k = 0; k < table.size(); ++k) {
        const timeline_entry_t& entry = table[k];
        ASSERT_NE(entry.camera, nullptr) << k;
        ASSERT_EQ(entry.camera->owner, entry.block) << k;
        if (entry.next_camera) {
            ASSERT_EQ(entry.next_camera->owner, entry.block) << k;
        }
        ASSERT_GE(entry.camera_blend, 0.0f) << k;
        ASSERT_LE(entry.camera_blend, 1.0f) << k;
    }
    // The cut blends until the container transition starts; inside it the camera blend is 0
    // (no camera dip on top of the container's), and B starts on its first camera.
    expect_entries(table, {
                              {9.5, "A", "-", 0.0f, "a1", "a2", 0.3f},
                              {9.745, "A", "-", 0.0f, "a1", "a2", 0.4225f},
                              {9.75, "A", "B", 0.0f, "a1", "a2", 0.0f},
                              {10.0, "A", "B", 0.5f, "a1", "a2", 0.0f},
                              {10.245, "A", "B", 0.99f, "a1", "a2", 0.0f},
                              {10.25, "B", "-", 0.0f, "b1", "-", 0.0f},
                          });
    // C's own cut at 100 s still happens.
    EXPECT_NEAR(entry_at(table, 112.0).camera_blend, 0.5f, 1e-5f);
    // C starts at 12 s, so its cut 100 s in falls at 112 s. The 0.5 s project fade has it halfway
    // at 112 s and on c2 from 112.25 s.
    EXPECT_EQ(camera_name(entry_at(table, 112.25).camera), "c2");
}

// Fades of no length (or a negative one) cut at once: no entry is in a transition and no blend
// is a division by zero.
TEST(sequencer_timeline, zero_fade_durations_cut) {
    struct case_t {
        const char* name;
        float project_fade;
        std::optional<float> custom_fade;
    };
    // "project zero" sets no custom fades; the custom cases override a 0.5 s project fade on every
    // block's main loop, one of them with a negative length.
    const case_t cases[] = {{"project zero", 0.0f, {}}, {"custom zero", 0.5f, 0.0f}, {"custom negative", 0.5f, -1.0f}};
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        blocks_t blocks = three_blocks();
        if (c.custom_fade) {
            for (const auto& block : blocks) {
                op_mainloop_t& mainloop = mainloop_of(*block);
                // Container and camera fades both get the custom value, so neither falls back to
                // the project's 0.5 s.
                mainloop.custom_container_fade_duration_var->set(true);
                mainloop.container_fade_duration_var->set(*c.custom_fade);
                mainloop.custom_camera_fade_duration_var->set(true);
                mainloop.camera_fade_duration_var->set(*c.custom_fade);
            }
        }
        const auto table = build_timeline(blocks, {song, c.project_fade, c.project_fade}, timeline_step);
        for (std::size_t k = 0; k < table.size(); ++k) {
            ASSERT_EQ(table[k].next_block, nullptr) << k;
            ASSERT_EQ(table[k].next_camera, nullptr) << k;
            // Blends are compared exactly with 0, not within a tolerance.
            ASSERT_EQ(table[k].container_blend, 0.0f) << k;
            ASSERT_EQ(table[k].camera_blend, 0.0f) << k;
        }
        EXPECT_EQ(block_name(entry_at(table, 9.995).block), "A");
        // The switch lands on the boundary itself: 9.995 s is A's last entry and 10 s is B's
        // first.
        EXPECT_EQ(block_name(entry_at(table, 10.0).block), "B");
        EXPECT_EQ(camera_name(entry_at(table, 13.995).camera), "c1");
        EXPECT_EQ(camera_name(entry_at(table, 14.0).camera), "c2");
        EXPECT_EQ(transition_start_time(blocks[1].get(), c.project_fade), 10 * sec);
    }
}

// The music's fades in nanoseconds stay within the song: any float a project holds converts,
// and only a fade outside [0, song] is said not to fit.
TEST(sequencer_timeline, music_fades_are_kept_within_the_song) {
    constexpr float inf = std::numeric_limits<float>::infinity();
    struct case_t {
        float seconds;
        int64_t song_length;
        int64_t ns;
        bool fits;
    };
    // Worked cases: 30.5 s on a 30 s song clamps to 30 s and does not fit, while -0.0 fits as 0. A
    // zero-length song fits nothing, not even 1 s, and with an INT64_MAX song, 1e30 s clamps to
    // that maximum.
    const case_t cases[] = {
        {3.0f, 30 * sec, 3 * sec, true},
        {0.0f, 30 * sec, 0, true},
        {-0.0f, 30 * sec, 0, true},
        {30.0f, 30 * sec, 30 * sec, true},
        {30.5f, 30 * sec, 30 * sec, false},
        {1e30f, 30 * sec, 30 * sec, false},
        {inf, 30 * sec, 30 * sec, false},
        {std::numeric_limits<float>::quiet_NaN(), 30 * sec, 0, false},
        {-1.0f, 30 * sec, 0, false},
        {-1e30f, 30 * sec, 0, false},
        {-inf, 30 * sec, 0, false},
        {1.0f, 0, 0, false},
        {1e30f, std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::max(), false},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(testing::Message() << c.seconds << " s of a song of " << c.song_length << " ns");
        const music_fade_t fade = music_fade(c.seconds, c.song_length);
        EXPECT_EQ(fade.ns, c.ns);
        EXPECT_EQ(fade.fits, c.fits);
    }
}

TEST(sequencer_timeline, default_block_covers_the_song) {
    blocks_t blocks = {make_container_block(make_container("main"), 0, song, song)};
    // normalize_blocks leaves a single Freefly camera spanning the whole 180 s.
    normalize_blocks(blocks, song);
    ASSERT_EQ(blocks[0]->cameras.size(), 1u);
    EXPECT_EQ(blocks[0]->cameras[0]->name, "Freefly");
    EXPECT_EQ(blocks[0]->cameras[0]->end, song);
    const auto table = build_timeline(blocks, {song, 0.5f, 0.5f}, timeline_step);
    // The last entry, at 180 s, is still this block with nothing to blend into, since no block
    // follows.
    EXPECT_EQ(table.back().block, blocks[0].get());
    EXPECT_EQ(table.back().next_block, nullptr);

    // A container without a main loop plays nothing but still has its one camera.
    auto bare = make_container_block(std::make_shared<op_container_t>("bare"), 0, song, song);
    // No normalize_blocks call here: make_container_block alone already gives the bare block its
    // "Dummy" camera.
    ASSERT_EQ(bare->cameras.size(), 1u);
    EXPECT_EQ(bare->cameras[0]->name, "Dummy");
}

namespace {

// Parses a TOML document and reads its [block] table with read_container_block. In the context, op
// 1 is a container named stage, and op 2 is that container's main loop, an op that is not a
// container.
struct block_read_t {
    std::unique_ptr<serial::value_t> root;
    deserialize_context_t ctx;
    // Every path and name the compile callback was asked for, in call order.
    std::vector<std::pair<std::string, std::string>> compiled;

    explicit block_read_t(const std::string& text) {
        auto parsed = serial::toml_parse_string(text);
        EXPECT_TRUE(parsed.has_value());
        if (parsed) root = std::move(*parsed);
        ctx.ops[1] = make_container("stage");
        ctx.ops[2] = std::dynamic_pointer_cast<op_container_t>(ctx.ops[1])->mainloop;
    }

    std::expected<std::shared_ptr<container_block_t>, std::string> read(const char* failure = nullptr) {
        // The callback records each request, then either fails with the given text or returns the
        // marker program.
        auto compile = [this, failure](
                           const path_utils::path_t& path,
                           const std::string& name) -> std::expected<std::shared_ptr<shader_program_t>, std::string> {
            compiled.emplace_back(path.str(), name);
            if (failure) return std::unexpected(std::string(failure));
            return program_marker();
        };
        return read_container_block(ctx, *root->get_object("block"), compile);
    }
};

}  // namespace

TEST(sequencer_timeline, reads_container_blocks) {
    block_read_t read(R"(
[block]
start-time = {lo = -1, hi = 0}
end-time = {hi = 1}
op-container = {op-id = {id = 1}}
curr-transition-path = "/Assets/Shaders/Transitions/Fade.toml"
curr-transition-name = "Cross Fade"
cameras = [{name = "Camera_2", start-time = {lo = 5}, end-time = {lo = 7}, is-selected = true}, {}]
)");
    auto block = read.read();
    ASSERT_TRUE(block.has_value()) << block.error();
    const container_block_t& b = **block;
    // lo and hi are the low and high 32-bit halves: lo = -1 read as unsigned is 4294967295, and hi
    // = 1 alone is 2^32 = 4294967296.
    EXPECT_EQ(b.start, 4294967295LL);
    EXPECT_EQ(b.end, 4294967296LL);
    EXPECT_EQ(b.container->get_name(), "stage");
    EXPECT_EQ(b.transition_name, "Cross Fade");
    EXPECT_NE(b.transition_program, nullptr);
    ASSERT_EQ(read.compiled.size(), 1u);
    // The transition path reaches the callback lowercased, while the name is passed unchanged.
    EXPECT_EQ(read.compiled[0].first, "/assets/shaders/transitions/fade.toml");
    EXPECT_EQ(read.compiled[0].second, "Cross Fade");
    ASSERT_EQ(b.cameras.size(), 2u);
    EXPECT_EQ(b.cameras[0]->name, "Camera_2");
    // Camera times are taken as read, with no conversion and no clamping to the block.
    EXPECT_EQ(b.cameras[0]->start, 5);
    EXPECT_EQ(b.cameras[0]->end, 7);
    EXPECT_TRUE(b.cameras[0]->is_selected);
    EXPECT_FALSE(b.cameras[0]->is_hovered);
    // An empty camera table still becomes a camera, with an empty name and its owner set to the
    // block.
    EXPECT_EQ(b.cameras[1]->name, "");
    EXPECT_EQ(b.cameras[1]->owner, &b);
}

TEST(sequencer_timeline, bad_blocks_give_their_errors) {
    struct case_t {
        const char* text;
        const char* compile_failure;
        const char* error;
    };
    // Op 7 is not in the context, a block without op-container fails on reading its id, and op 2
    // is the main loop, not a container. A compile failure's text is passed out unchanged.
    const case_t cases[] = {
        {"[block]\nop-container = {op-id = {id = 7}}", nullptr, "Unable to find op for id: 7"},
        {"[block]\nstart-time = {lo = 1}", nullptr, "Error reading id field"},
        {"[block]\nop-container = {op-id = {id = 2}}", nullptr, "Op is not a container: mainloop"},
        {"[block]\nop-container = {op-id = {id = 1}}\ncurr-transition-path = \"/x.toml\"",
         "Error compiling shader program: broken", "Error compiling shader program: broken"},
    };
    for (const case_t& c : cases) {
        block_read_t read(c.text);
        // When compile_failure is set, every compile call fails with that text.
        auto block = read.read(c.compile_failure);
        ASSERT_FALSE(block.has_value()) << c.text;
        EXPECT_EQ(block.error(), c.error);
    }

    // Without "curr-transition-path" nothing is compiled.
    block_read_t plain("[block]\nop-container = {op-id = {id = 1}}\ncurr-transition-name = \"x\"");
    // The name is given, so only the missing path keeps the callback from being called.
    ASSERT_TRUE(plain.read().has_value());
    EXPECT_TRUE(plain.compiled.empty());
}
