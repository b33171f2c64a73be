// Cache keys and the define order they carry. Runs on the host and under Wine: the player and
// the cache builder share this code, so both builds must agree on every byte.

#include "shader/shader_cache_key.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using defines_t = std::vector<shader_define_t>;

// Drops the values so order-only expectations read as plain key lists.
std::vector<std::string> keys_of(const defines_t& defines) {
    std::vector<std::string> keys;
    for (const auto& define : defines) {
        keys.push_back(define.key);
    }
    return keys;
}

// Gives each key the value "1", for tests that care only about key order.
defines_t ones(const std::vector<std::string>& keys) {
    defines_t defines;
    for (const auto& key : keys) {
        defines.push_back({key, "1"});
    }
    return defines;
}

TEST(shader_cache_key, define_hash_is_64_bit_fnv1a) {
    // The empty string mixes in no bytes, so its hash is the 64-bit FNV-1a offset basis.
    EXPECT_EQ(shader_define_hash(""), 14695981039346656037ull);
    EXPECT_EQ(shader_define_hash("a"), 0xaf63dc4c8601ec8cull);
    // The low three bits pick one of eight buckets; these two keys must land in different buckets
    // (3 and 0), which is what the merge cases rely on.
    EXPECT_EQ(shader_define_hash("SORT_SIZE") & 7, 3u);
    EXPECT_EQ(shader_define_hash("SORT_STEP_SHADER") & 7, 0u);
}

struct merge_case_t {
    const char* name;
    defines_t request;
    defines_t merged;
};

TEST(shader_cache_key, merge_follows_the_define_map_order) {
    // Each case states the exact order expected back, including that a duplicate key is kept once
    // with its last value and that an empty value is kept.
    const merge_case_t cases[] = {
        {"none", {}, {}},
        {"different buckets keep their order",
         {{"SORT_SIZE", "512"}, {"SORT_STEP_SHADER", "1"}},
         {{"SORT_SIZE", "512"}, {"SORT_STEP_SHADER", "1"}}},
        {"a later key of the same bucket goes first",
         {{"SORT_SIZE", "512"}, {"SORT_SHADER", "1"}},
         {{"SORT_SHADER", "1"}, {"SORT_SIZE", "512"}}},
        {"inner sort",
         {{"SORT_SIZE", "512"}, {"SORT_INNER_SHADER", "1"}},
         {{"SORT_SIZE", "512"}, {"SORT_INNER_SHADER", "1"}}},
        {"a repeated key keeps its place and takes the last value",
         {{"A", "1"}, {"B", "2"}, {"A", "3"}},
         {{"A", "3"}, {"B", "2"}}},
        {"same bucket of eight", {{"A", "1"}, {"Y", "2"}}, {{"Y", "2"}, {"A", "1"}}},
        {"empty value", {{"K", ""}}, {{"K", ""}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(merge_shader_defines(c.request), c.merged) << c.name;
    }
}

// V29 and V36 share a bucket of 64 (and so of 8). With eight keys the later one leads; the ninth
// key grows the map to 64 buckets and re-threading puts them back in request order.
TEST(shader_cache_key, merge_reorders_when_the_map_grows) {
    // All eight keys are expected to fit the map without growing, so V36 is expected ahead of V29.
    const std::vector<std::string> eight = {"V29", "V36", "V28", "V30", "V31", "V32", "V33", "V34"};
    EXPECT_EQ(keys_of(merge_shader_defines(ones(eight))),
              (std::vector<std::string>{"V36", "V29", "V28", "V30", "V31", "V32", "V33", "V34"}));

    auto nine = eight;
    nine.push_back("V35");
    EXPECT_EQ(keys_of(merge_shader_defines(ones(nine))),
              (std::vector<std::string>{"V29", "V36", "V28", "V30", "V31", "V32", "V33", "V34", "V35"}));
}

// 700 keys force the map to grow many times; the trailing duplicate of KEY_5 must overwrite in
// place instead of adding a 701st entry.
TEST(shader_cache_key, merge_keeps_every_key_once_past_many_growths) {
    std::vector<std::string> keys;
    for (int i = 0; i < 700; ++i) {
        keys.push_back("KEY_" + std::to_string(i));
    }
    auto request = ones(keys);
    request.push_back({"KEY_5", "last"});
    const auto merged = merge_shader_defines(request);
    ASSERT_EQ(merged.size(), keys.size());
    int last = 0;
    for (const auto& define : merged) {
        // Adds the bool as 0 or 1, counting the KEY_5 entries that carry the last value.
        last += define.key == "KEY_5" && define.value == "last";
    }
    EXPECT_EQ(last, 1);
}

struct key_case_t {
    int kind;
    const char* path;
    const char* entry;
    defines_t defines;
    const char* key;
};

TEST(shader_cache_key, key_is_stage_path_entry_and_defines) {
    // The expected keys show the rules: stage prefix, path lowercased with backslashes turned into
    // slashes and a leading slash added, entry name case kept, then "&" and key:value pairs joined
    // by ";" when defines exist, with an empty value keeping its colon. A kind of 3 is expected to
    // give an empty key.
    const key_case_t cases[] = {
        {shader_stage_pixel,
         "/assets/shaders/shader_manager.hlsl",
         "PsCopy",
         {},
         "ps:/assets/shaders/shader_manager.hlsl::PsCopy"},
        {shader_stage_vertex, "a/b.hlsl", "main", {{"A", "1"}, {"B", "2"}}, "vs:/a/b.hlsl::main&A:1;B:2"},
        {shader_stage_geometry, "Assets\\Shaders\\Sprite.HLSL", "GsMain", {}, "gs:/assets/shaders/sprite.hlsl::GsMain"},
        {shader_stage_compute, "/x.hlsl", "CsMain", {{"K", ""}}, "cs:/x.hlsl::CsMain&K:"},
        {shader_stage_compute, "\\x.hlsl", "CsMain", {}, "cs:/x.hlsl::CsMain"},
        {3, "/x.hlsl", "main", {}, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(make_shader_cache_key(c.kind, c.path, c.entry, c.defines), c.key) << c.key;
    }
}

TEST(shader_cache_key, system_sort_programs_key_their_merged_defines) {
    // The key is built from the merged list, so SORT_SHADER comes before SORT_SIZE as the merge
    // test expects; keying the raw request order would give a different string.
    const defines_t sort = merge_shader_defines(defines_t{{"SORT_SIZE", "512"}, {"SORT_SHADER", "1"}});
    EXPECT_EQ(make_shader_cache_key(shader_stage_compute, "/assets/shaders/sortlib.hlsl", "CsSort", sort),
              "cs:/assets/shaders/sortlib.hlsl::CsSort&SORT_SHADER:1;SORT_SIZE:512");
}

}  // namespace
