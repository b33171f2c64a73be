/*
 * Tests the shader cache reader: unpack_shader_cache must refuse anything that is not a valid
 * cache, and must leave out, with one warning each, entries that incomplete_cache_entry_reason
 * finds incomplete. take_cache_entry must match keys exactly, and must drop an entry older than
 * its source. Caches are built in memory with the fixtures. log_capture_t collects the log lines,
 * so the tests can check each warning's level and text.
 */
#include "shader/shader_cache_reader.h"

#include "log_capture.h"
#include "shader_cache_fixtures.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// Keys are collected in list order, so comparisons check order as well as membership.
std::vector<std::string> keys_of(const shader_cache_list_t& cache) {
    std::vector<std::string> keys;
    for (const auto& entry : cache) keys.push_back(entry->key);
    return keys;
}

// One constant buffer of `size` bytes holding one variable at `offset`.
void add_cbuffer(serial::ShaderCacheEntryT& entry, uint32_t size, uint32_t offset, uint32_t variable_size) {
    auto cb = std::make_unique<serial::ConstantBufferT>();
    cb->desc = std::make_unique<serial::ShaderBufferDescT>();
    cb->desc->size = size;
    cb->desc->variables = 1;
    auto variable = std::make_unique<serial::ShaderVariableT>();
    variable->desc = std::make_unique<serial::ShaderVariableDescT>();
    variable->desc->start_offset = offset;
    variable->desc->size = variable_size;
    variable->type = std::make_unique<serial::ShaderTypeDescT>();
    cb->variables.push_back(std::move(variable));
    entry.reflection->constant_buffers.push_back(std::move(cb));
    // The description count is kept equal to the list, so only the variable's bounds can make the
    // entry fail.
    entry.reflection->desc->constant_buffers = static_cast<uint32_t>(entry.reflection->constant_buffers.size());
}

TEST(shader_cache_reader, unpacks_every_entry_in_file_order) {
    // The second key starts with "cs:", so it carries the 64-wide group size checked below.
    auto bytes = pack_entries({make_cache_entry("ps:/a.hlsl::Main", 5), make_cache_entry("cs:/b.hlsl::Run&N:1", 6)});
    auto cache = unpack_shader_cache(bytes);
    ASSERT_TRUE(cache.has_value()) << cache.error();
    EXPECT_EQ(keys_of(*cache), (std::vector<std::string>{"ps:/a.hlsl::Main", "cs:/b.hlsl::Run&N:1"}));
    EXPECT_EQ((*cache)[1]->timestamp, 6);
    EXPECT_EQ((*cache)[1]->reflection->thread_group_size->x(), 64u);
}

TEST(shader_cache_reader, a_cache_without_entries_is_empty_not_an_error) {
    auto cache = unpack_shader_cache(pack_entries({}));
    ASSERT_TRUE(cache.has_value()) << cache.error();
    EXPECT_TRUE(cache->empty());
}

// Bytes that are not a cache: nothing of them may be read before they are verified.
TEST(shader_cache_reader, refuses_what_is_not_a_shader_cache) {
    std::vector<uint8_t> valid = pack_entries({make_cache_entry("ps:/a.hlsl::Main", 5)});
    std::vector<uint8_t> root_out_of_range = valid;
    // In the flatbuffers format the first bytes hold the root table's offset, so 0xffff here
    // points far past the end.
    root_out_of_range[0] = 0xff;
    root_out_of_range[1] = 0xff;
    // Half of a valid file: the root offset may still be in range, but the tables it reaches are
    // cut off.
    std::vector<uint8_t> truncated(valid.begin(), valid.begin() + static_cast<long>(valid.size() / 2));
    std::vector<uint8_t> text = {'h', 'e', 'l', 'l', 'o', ' ', 'c', 'a', 'c', 'h', 'e', '\n'};
    struct case_t {
        const char* name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"empty", {}},
        {"three bytes", {1, 2, 3}},
        {"text", text},
        {"root offset past the end", root_out_of_range},
        {"truncated", truncated},
    };
    for (const case_t& c : cases) {
        auto cache = unpack_shader_cache(c.bytes);
        EXPECT_FALSE(cache.has_value()) << c.name;
    }
}

// Every byte of a valid file flipped in turn: each result is either a cache or an error.
TEST(shader_cache_reader, survives_every_single_byte_corruption) {
    std::vector<uint8_t> valid =
        pack_entries({make_cache_entry("ps:/a.hlsl::Main", 5), make_cache_entry("cs:/c.hlsl::C", 1)});
    log_capture_t capture;
    // XOR with 0xA5 flips four bits of each byte in turn; the test asks only that reading never
    // crashes and that any cache it returns holds no incomplete entry.
    for (size_t i = 0; i < valid.size(); ++i) {
        std::vector<uint8_t> bytes = valid;
        bytes[i] ^= 0xA5;
        auto cache = unpack_shader_cache(bytes);
        if (cache) {
            for (const auto& entry : *cache) EXPECT_TRUE(incomplete_cache_entry_reason(*entry).empty());
        }
    }
}

TEST(shader_cache_reader, leaves_out_entries_a_stage_build_cannot_read) {
    using mutate_t = std::function<void(serial::ShaderCacheEntryT&)>;
    struct case_t {
        const char* name;
        const char* key;
        mutate_t mutate;
        const char* reason;
    } cases[] = {
        {"no bytecode", "ps:/a.hlsl::P", [](auto& e) { e.bytecode.clear(); }, "no bytecode"},
        {"no reflection", "ps:/a.hlsl::P", [](auto& e) { e.reflection.reset(); }, "no reflection"},
        {"no description", "ps:/a.hlsl::P", [](auto& e) { e.reflection->desc.reset(); }, "no shader description"},
        {"cbuffer count", "ps:/a.hlsl::P", [](auto& e) { e.reflection->desc->constant_buffers = 2; },
         "constant buffer count differs from its list"},
        {"binding count", "ps:/a.hlsl::P", [](auto& e) { e.reflection->desc->bound_resources = 1; },
         "bound resource count differs from its list"},
        {"variable count", "ps:/a.hlsl::P",
         [](auto& e) {
             // The buffer says it has one variable but lists none.
             auto cb = std::make_unique<serial::ConstantBufferT>();
             cb->desc = std::make_unique<serial::ShaderBufferDescT>();
             cb->desc->variables = 1;
             e.reflection->constant_buffers.push_back(std::move(cb));
             e.reflection->desc->constant_buffers = 1;
         },
         "a constant buffer's variable count differs from its list"},
        {"variable without type", "ps:/a.hlsl::P",
         [](auto& e) {
             // The variable has a description but no type.
             auto cb = std::make_unique<serial::ConstantBufferT>();
             cb->desc = std::make_unique<serial::ShaderBufferDescT>();
             cb->desc->variables = 1;
             auto variable = std::make_unique<serial::ShaderVariableT>();
             variable->desc = std::make_unique<serial::ShaderVariableDescT>();
             cb->variables.push_back(std::move(variable));
             e.reflection->constant_buffers.push_back(std::move(cb));
             e.reflection->desc->constant_buffers = 1;
         },
         "a variable has no description or type"},
        // A stage build allocates what a variable says it holds.
        {"variable past its buffer", "ps:/a.hlsl::P", [](auto& e) { add_cbuffer(e, 64, 48, 32); },
         "a variable lies outside its constant buffer"},
        {"variable offset wrapping around", "ps:/a.hlsl::P", [](auto& e) { add_cbuffer(e, 64, 0xfffffff0u, 0x20); },
         "a variable lies outside its constant buffer"},
        {"variable of 4 GiB", "ps:/a.hlsl::P", [](auto& e) { add_cbuffer(e, 65536, 0, 0xffffffedu); },
         "a variable lies outside its constant buffer"},
        {"buffer over 64 KiB", "ps:/a.hlsl::P", [](auto& e) { add_cbuffer(e, 65552, 0, 16); },
         "a constant buffer is larger than 64 KiB"},
        {"compute without group size", "cs:/a.hlsl::C", [](auto& e) { e.reflection->thread_group_size.reset(); },
         "no thread-group size"},
        {"compute with a zero group size", "cs:/a.hlsl::C",
         [](auto& e) { e.reflection->thread_group_size = std::make_unique<serial::ThreadGroupSize>(64, 0, 1); },
         "no thread-group size"},
    };
    // Bounds cases: 48+32 = 80 exceeds 64. 0xfffffff0+0x20 wraps to 0x10 in 32 bits, so an
    // unchecked sum would look inside the buffer. 0xffffffed bytes exceed 65536. 65552 is 64 KiB
    // plus 16.
    for (const case_t& c : cases) {
        auto broken = make_cache_entry(c.key, 1);
        c.mutate(*broken);
        log_capture_t capture;
        // The broken entry follows a good one, so exactly the good one must survive, with one
        // warning naming the broken key and its reason.
        auto cache = unpack_shader_cache(pack_entries({make_cache_entry("vs:/ok.hlsl::V", 1), broken}));
        ASSERT_TRUE(cache.has_value()) << c.name;
        EXPECT_EQ(keys_of(*cache), std::vector<std::string>{"vs:/ok.hlsl::V"}) << c.name;
        ASSERT_EQ(capture.lines().size(), 1u) << c.name;
        EXPECT_EQ(capture.lines()[0].level, logger::WRN);
        EXPECT_EQ(capture.lines()[0].message, fmt::format("Leaving out shader cache entry {}: {}", c.key, c.reason));
    }
}

TEST(shader_cache_reader, a_graphics_stage_needs_no_group_size) {
    auto entry = make_cache_entry("ps:/a.hlsl::P", 1);
    // A pixel-shader key needs no thread-group size, so its reason is empty.
    EXPECT_EQ(incomplete_cache_entry_reason(*entry), "");
}

TEST(shader_cache_reader, a_variable_may_end_at_the_end_of_the_largest_buffer) {
    auto entry = make_cache_entry("ps:/a.hlsl::P", 1);
    // 65520 + 16 = 65536 ends exactly at the 64 KiB limit, which is still allowed.
    add_cbuffer(*entry, 65536, 65520, 16);
    EXPECT_EQ(incomplete_cache_entry_reason(*entry), "");
}

TEST(shader_cache_reader, takes_the_first_entry_of_a_key_unless_it_is_older_than_its_source) {
    struct case_t {
        const char* name;
        int64_t source_time;
        uint8_t expected_marker;  // 0: nothing
        size_t entries_left;
    } cases[] = {
        {"older source", 99, 1, 3},
        {"same second", 100, 1, 3},
        {"newer source: the stale entry goes", 101, 0, 2},
        {"archive-only source (time 0)", 0, 1, 3},
    };
    for (const case_t& c : cases) {
        // Entries with the same key carry timestamps 100 (marker 1) and 200 (marker 2). A source
        // at 99 or 100 returns the first entry and leaves all three in the list. A source at 101
        // makes the first entry stale: it is removed and nothing is returned, not even the later
        // entry. A source time of 0 skips the age check.
        shader_cache_list_t cache{make_cache_entry("ps:/a.hlsl::P", 100, 1), make_cache_entry("ps:/b.hlsl::P", 0, 7),
                                  make_cache_entry("ps:/a.hlsl::P", 200, 2)};
        auto found = take_cache_entry(cache, "ps:/a.hlsl::P", c.source_time);
        EXPECT_EQ(found ? found->bytecode[0] : 0, c.expected_marker) << c.name;
        EXPECT_EQ(cache.size(), c.entries_left) << c.name;
    }
}

TEST(shader_cache_reader, a_stale_entry_stays_out_so_the_next_lookup_finds_the_later_one) {
    shader_cache_list_t cache{make_cache_entry("ps:/a.hlsl::P", 100, 1), make_cache_entry("ps:/b.hlsl::P", 0, 7),
                              make_cache_entry("ps:/a.hlsl::P", 200, 2)};
    // 150 exceeds 100, so the first entry is removed and nothing returned; the next lookup reaches
    // the 200 entry.
    EXPECT_EQ(take_cache_entry(cache, "ps:/a.hlsl::P", 150), nullptr);
    EXPECT_EQ(keys_of(cache), (std::vector<std::string>{"ps:/b.hlsl::P", "ps:/a.hlsl::P"}));
    auto second = take_cache_entry(cache, "ps:/a.hlsl::P", 150);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->bytecode[0], 2);
    // 250 exceeds 200, so this entry is dropped too, and the lookup at 0 then finds no entry with
    // this key.
    EXPECT_EQ(take_cache_entry(cache, "ps:/a.hlsl::P", 250), nullptr);
    EXPECT_EQ(take_cache_entry(cache, "ps:/a.hlsl::P", 0), nullptr);
}

TEST(shader_cache_reader, keys_match_byte_for_byte) {
    shader_cache_list_t cache{make_cache_entry("ps:/a.hlsl::Main", 1)};
    // A difference in case or a trailing space is enough for a key not to match.
    EXPECT_EQ(take_cache_entry(cache, "ps:/a.hlsl::main", 0), nullptr);
    EXPECT_EQ(take_cache_entry(cache, "ps:/a.hlsl::Main ", 0), nullptr);
    EXPECT_NE(take_cache_entry(cache, "ps:/a.hlsl::Main", 0), nullptr);
}

}  // namespace
