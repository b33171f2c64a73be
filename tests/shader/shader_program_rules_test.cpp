// Build requests and the device-free rules of programs: slot packing, group counts, event names.

#include "shader/shader_program_rules.h"

#include "shader/shader_program_cfg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

// Stand-in views: only their addresses are compared.
ID3D11ShaderResourceView* view(int n) {
    return reinterpret_cast<ID3D11ShaderResourceView*>(static_cast<uintptr_t>(n * 16));
}

// Each case's lists merge into one vector indexed by slot, as long as the highest slot plus one.
// In the first case B sits at 0 and A at 2, giving {B, nullptr, A}. With no lists, only empty
// lists, a negative slot or slot 128, the whole result is empty, not just that one entry.
TEST(shader_program_rules, bindings_pack_into_an_array_indexed_by_slot_from_slot_0) {
    auto* A = view(1);
    auto* B = view(2);
    auto* C = view(3);
    using views_t = std::vector<ID3D11ShaderResourceView*>;
    const struct {
        std::vector<std::vector<slot_view_t>> lists;
        views_t packed;
    } cases[] = {
        {{{{2, A}}, {{0, B}}}, {B, nullptr, A}},
        // Bound from slot 0, as a full-screen draw binds it: A at t1 and B at t3.
        {{{{1, A}, {3, B}}}, {nullptr, A, nullptr, B}},
        {{{{3, C}}}, {nullptr, nullptr, nullptr, C}},
        // Two views for one slot: the later one, unless it is null; the next slot keeps its own.
        {{{{0, A}}, {{0, B}, {1, C}}}, {B, C}},
        {{{{0, A}}, {{0, nullptr}}}, {A}},
        {{}, {}},
        {{{}, {}}, {}},
        {{{{0, A}}, {{-1, B}}}, {}},
        // A slot past the stage's slots would make a huge array: refused like a negative one.
        {{{{0, A}, {128, B}}}, {}},
    };
    // Streaming the list count helps a reader tell apart the cases that fail.
    for (const auto& c : cases) EXPECT_EQ(pack_bindings_by_slot(c.lists), c.packed) << c.lists.size();

    // Slot 127 is the highest slot accepted. It yields 128 entries, with A last and the other 127
    // null.
    const views_t last = pack_bindings_by_slot({{{127, A}}});
    ASSERT_EQ(last.size(), 128u);
    EXPECT_EQ(last[127], A);
    EXPECT_EQ(std::count(last.begin(), last.end(), nullptr), 127);
}

// items_in_slots clamps a run of items to a table of 128 slots. For example, 16 views from slot
// 120 fit only 128 - 120 = 8. A start of 128 or -1 fits none, and 200 items from slot 0 fit 128.
TEST(shader_program_rules, bindings_keep_to_the_slots_of_their_table) {
    const struct {
        int start;
        std::size_t count;
        std::size_t fit;
    } cases[] = {{0, 8, 8}, {120, 16, 8}, {127, 1, 1}, {128, 1, 0}, {-1, 1, 0}, {0, 200, 128}, {200, 0, 0}};
    for (const auto& c : cases) EXPECT_EQ(items_in_slots(c.start, c.count, 128, "views"), c.fit) << c.start;
}

// Each axis gives the number of groups needed to cover its elements, rounded up. For example, 1000
// / 64 is 15.6, which becomes 16; 65 / 64 becomes 2; 7 / 8 becomes 1. Zero elements give zero
// groups, and any zero group dimension gives nullopt instead of a division by zero.
TEST(shader_program_rules, element_counts_become_group_counts) {
    const struct {
        thread_group_size_t elements, group;
        std::optional<thread_group_size_t> groups;
    } cases[] = {
        {{1000, 1, 1}, {64, 1, 1}, thread_group_size_t{16, 1, 1}},
        {{0, 1, 1}, {64, 1, 1}, thread_group_size_t{0, 1, 1}},
        {{64, 65, 1}, {64, 64, 1}, thread_group_size_t{1, 2, 1}},
        {{7, 7, 7}, {8, 8, 8}, thread_group_size_t{1, 1, 1}},
        {{1000, 1, 1}, {0, 1, 1}, std::nullopt},
        {{1, 1, 1}, {0, 0, 0}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(dispatch_group_counts(c.elements, c.group), c.groups);
}

// The first non-empty name wins: the program, then the pixel stage, then the compute stage. When
// all three are empty, the fixed text "shader program" is used.
TEST(shader_program_rules, gpu_events_are_named_by_program_then_pixel_then_compute_stage) {
    EXPECT_EQ(shader_program_event_name("blur", "a.hlsl:Ps", "b.hlsl:Cs"), "blur");
    EXPECT_EQ(shader_program_event_name("", "shader_manager.hlsl:PsCopy", "b.hlsl:Cs"), "shader_manager.hlsl:PsCopy");
    EXPECT_EQ(shader_program_event_name("", "", "b.hlsl:Cs"), "b.hlsl:Cs");
    EXPECT_EQ(shader_program_event_name("", "", ""), "shader program");
}

// A copied request must keep a callback that still reaches the same captured counter. A moved-from
// request is left with an empty name and an empty metafile path.
TEST(shader_program_cfg, requests_copy_their_callback_and_keys_start_with_the_metafile) {
    compile_shader_program_cfg_t request;
    request.metafile = path_utils::path_t("/Assets/Ops/Blur.toml");
    request.name = "blur";
    request.compute.file = path_utils::path_t("a/b.hlsl");
    int calls = 0;
    request.on_compiled =
        [&calls](int, const std::vector<std::shared_ptr<shader_program_t>>&) -> std::expected<void, std::string> {
        ++calls;
        return {};
    };
    compile_shader_program_cfg_t copy = request;
    ASSERT_TRUE(copy.on_compiled);
    (void)copy.on_compiled(1, {});
    EXPECT_EQ(calls, 1);

    compile_shader_program_cfg_t moved = std::move(request);
    EXPECT_TRUE(request.name.empty());
    EXPECT_TRUE(request.metafile.full_path.empty());
    EXPECT_EQ(moved.name, "blur");

    // The program key is the metafile path in lower case, then a colon, then the name. With no
    // metafile, the key still begins with the colon.
    EXPECT_EQ(make_program_key(moved.metafile, moved.name), "/assets/ops/blur.toml:blur");
    EXPECT_EQ(make_program_key(path_utils::path_t(), "copy"), ":copy");
    // With or without a leading '/', one cache key.
    EXPECT_EQ(make_shader_cache_key(8, moved.compute.file.full_path, "Main", {}),
              make_shader_cache_key(8, path_utils::path_t("/a/b.hlsl").full_path, "Main", {}));

    // A default-constructed request has no vertex file, no defines and no callback, and
    // call_on_first_compile is false.
    const compile_shader_program_cfg_t fresh;
    EXPECT_TRUE(fresh.vertex.file.empty() && fresh.defines.empty() && !fresh.call_on_first_compile &&
                !fresh.on_compiled);
    // Kinds 1 and 8 have a fixed profile each. Kind 3 has none, so it gets an empty string.
    EXPECT_EQ(default_shader_profile(1), "vs_5_0");
    EXPECT_EQ(default_shader_profile(8), "cs_5_0");
    EXPECT_EQ(default_shader_profile(3), "");
}

}  // namespace
