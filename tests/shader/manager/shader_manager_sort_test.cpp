/*
 * Checks the shader manager's GPU sort of (key, value) pairs in a structured buffer against
 * std::sort, checks its refusals, and holds two disabled benchmarks. Each test uploads elements
 * with make_sort_buffer, calls sort with a count and the buffer's UAV, and reads the whole buffer
 * back with read_elements, so elements past the count can be checked too. A refusal is shown by an
 * unchanged buffer and exactly one captured warning. The benchmarks call wait_for_gpu so their
 * timings cover finished GPU work.
 */
#include "log_capture.h"
#include "shader/shader_manager_common.h"
#include "shader_manager_test_support.h"
#include "test_paths.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>

namespace {

using element_t = std::array<uint32_t, 2>;  // (key, value), as the sort programs read uint2

// The buffer gets both unordered-access and shader-resource views and starts with the given
// elements. On failure it records a test failure and returns nullptr for the caller's ASSERT.
std::unique_ptr<structured_buffer_t> make_sort_buffer(const std::vector<element_t>& elements) {
    structured_buffer_cfg_t cfg;
    cfg.count = static_cast<int>(elements.size());
    cfg.stride = sizeof(element_t);
    cfg.view_flags = buffer_view_uav | buffer_view_srv;
    cfg.data = elements.data();
    auto buffer = g_graphics->create_structured_buffer(cfg);
    EXPECT_TRUE(buffer.has_value()) << buffer.error();
    return buffer ? std::move(*buffer) : nullptr;
}

std::vector<element_t> read_elements(const structured_buffer_t& buffer) {
    std::vector<uint8_t> bytes = read_buffer(g_graphics->get_device(), g_graphics->get_context(), buffer.buffer.Get());
    // Integer division drops any trailing partial element.
    std::vector<element_t> elements(bytes.size() / sizeof(element_t));
    std::memcpy(elements.data(), bytes.data(), elements.size() * sizeof(element_t));
    return elements;
}

// Keys with many repeats; values tell equal keys apart, so the order is total.
std::vector<element_t> random_elements(uint32_t count, random_t& rng) {
    std::vector<element_t> elements(count);
    // Keys below count / 2 make most keys repeat; the max keeps the range at least 1 for counts 0
    // and 1.
    const uint32_t key_range = std::max(1u, count / 2);
    for (uint32_t i = 0; i < count; ++i) elements[i] = {rng.below(key_range), rng.below(0xffffffffu)};
    return elements;
}

// Its key is far above any key random_elements makes, so a sentinel pulled into the sorted range,
// or an element pushed past the count, shows up.
constexpr element_t sentinel{0xdeadbeefu, 0xfeedfaceu};
constexpr uint32_t sentinel_count = 5;

TEST(shader_manager_sort, orders_like_std_sort) {
    shader_manager_impl_t& manager = shared_manager();
    random_t rng;
    // 100003 is odd and not near a power of two: the padded width is 131072.
    for (uint32_t count : {0u, 1u, 2u, 511u, 512u, 513u, 1000u, 3000u, 65536u, 100003u}) {
        std::vector<element_t> elements = random_elements(count, rng);
        std::vector<element_t> expected = elements;
        // std::array compares lexicographically, so expected is ordered by key and then by value
        // among equal keys; the GPU result must match that order exactly.
        std::sort(expected.begin(), expected.end());
        // Elements past the count are not the sort's business and must stay as they are.
        elements.insert(elements.end(), sentinel_count, sentinel);
        auto buffer = make_sort_buffer(elements);
        ASSERT_NE(buffer, nullptr);
        // sort is told only count, while the buffer holds count + 5 elements.
        manager.sort(count, buffer->uav.Get());
        std::vector<element_t> sorted = read_elements(*buffer);
        ASSERT_EQ(sorted.size(), count + sentinel_count);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), sorted.begin())) << count << " elements";
        for (uint32_t i = count; i < count + sentinel_count; ++i) EXPECT_EQ(sorted[i], sentinel) << count;
    }
}

TEST(shader_manager_sort, keeps_a_sorted_buffer_and_reverses_a_reversed_one) {
    shader_manager_impl_t& manager = shared_manager();
    const uint32_t count = 5000;
    std::vector<element_t> ascending(count);
    // Every value is 7 and the keys are distinct, so the ascending order is the one correct result
    // for both inputs.
    for (uint32_t i = 0; i < count; ++i) ascending[i] = {i, 7};
    std::vector<element_t> descending(ascending.rbegin(), ascending.rend());
    for (const auto& input : {ascending, descending}) {
        auto buffer = make_sort_buffer(input);
        manager.sort(count, buffer->uav.Get());
        EXPECT_EQ(read_elements(*buffer), ascending);
    }
}

// A count no single dispatch can cover is refused as a whole, not sorted in part.
TEST(shader_manager_sort, refuses_a_count_beyond_one_dispatch) {
    shader_manager_impl_t& manager = shared_manager();
    std::vector<element_t> elements = {{3, 0}, {1, 0}, {2, 0}};
    auto buffer = make_sort_buffer(elements);
    log_capture_t capture;
    // 0xffffffff against a 3-element buffer: the sort must refuse before writing, so the buffer
    // stays as it was and one warning is logged.
    manager.sort(0xffffffffu, buffer->uav.Get());
    EXPECT_EQ(read_elements(*buffer), elements);
    ASSERT_EQ(capture.lines().size(), 1u);
    EXPECT_EQ(capture.lines()[0].level, logger::WRN);
    EXPECT_EQ(capture.lines()[0].message,
              "Unable to sort 4294967295 elements: more thread groups than one dispatch takes");
}

// A program metadata file whose sort programs name no compute stage builds programs without one:
// sorting with them is refused instead of reaching for the missing stage.
TEST(shader_manager_sort, sort_programs_without_a_compute_stage_sort_nothing) {
    // This file system, with the test archive mounted, replaces g_filesystem. It is declared
    // first, so the manager and buffer below are destroyed before it restores the previous one.
    scoped_test_filesystem_t files(true);
    files.write("/no_compute_sortlib.toml",
                "[[shaders]]\nname = \"sort\"\n[[shaders]]\nname = \"sort-step\"\n"
                "[[shaders]]\nname = \"sort-inner\"\n");
    // Requests for the sort program list go to the file just written, whose three programs name no
    // stages.
    g_filesystem->set_file_map({{"/assets/shaders/sortlib.toml", "/no_compute_sortlib.toml"}});
    // A separate manager built from the redirected list, so the shared manager keeps its own sort
    // programs; manager_ptr deletes it at the end of the test.
    auto created = shader_manager_impl_t::create();
    ASSERT_TRUE(created.has_value()) << created.error();
    manager_ptr manager(*created);

    std::vector<element_t> elements = {{3, 0}, {1, 0}, {2, 0}};
    auto buffer = make_sort_buffer(elements);
    log_capture_t capture;
    manager->sort(3, buffer->uav.Get());
    EXPECT_EQ(read_elements(*buffer), elements);
    ASSERT_EQ(capture.lines().size(), 1u);
    EXPECT_EQ(capture.lines()[0].level, logger::WRN);
    EXPECT_EQ(capture.lines()[0].message, "Unable to sort 3 elements: the sort programs have no compute stage");
}

// ---- by hand: --gtest_also_run_disabled_tests --gtest_filter=*benchmark* ----

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void wait_for_gpu() {
    // An event query is signalled once the GPU has finished every command issued before End.
    D3D11_QUERY_DESC desc{D3D11_QUERY_EVENT, 0};
    Microsoft::WRL::ComPtr<ID3D11Query> query;
    g_graphics->get_device()->CreateQuery(&desc, query.GetAddressOf());
    g_graphics->get_context()->End(query.Get());
    BOOL done = FALSE;
    // GetData returns S_FALSE until the event has passed; the loop spins until it returns S_OK
    // with done set.
    while (g_graphics->get_context()->GetData(query.Get(), &done, sizeof(done), 0) != S_OK || !done) {}
}

TEST(shader_manager_sort, DISABLED_benchmark_gpu_sort_against_std_sort) {
    shader_manager_impl_t& manager = shared_manager();
    const uint32_t count = 1u << 20;
    random_t rng;
    std::vector<element_t> elements = random_elements(count, rng);
    auto buffer = make_sort_buffer(elements);
    manager.sort(count, buffer->uav.Get());  // warm-up: first use of the programs
    wait_for_gpu();
    constexpr int runs = 5;
    double gpu = 0.0;
    double cpu = 0.0;
    for (int run = 0; run < runs; ++run) {
        // Each run uploads the unsorted elements over the whole buffer again and waits, so every
        // timed sort starts from the same input and the upload is not timed.
        g_graphics->get_context()->UpdateSubresource(buffer->buffer.Get(), 0, nullptr, elements.data(), 0, 0);
        wait_for_gpu();
        auto start = std::chrono::steady_clock::now();
        manager.sort(count, buffer->uav.Get());
        wait_for_gpu();
        gpu += seconds_since(start);
        // The copy is made before the clock starts, so cpu times std::sort alone.
        std::vector<element_t> copy = elements;
        start = std::chrono::steady_clock::now();
        std::sort(copy.begin(), copy.end());
        cpu += seconds_since(start);
    }
    std::printf("sort of 2^20 (key, value) pairs, mean of %d: GPU %.1f ms, std::sort %.1f ms\n", runs,
                1000.0 * gpu / runs, 1000.0 * cpu / runs);
}

TEST(shader_manager_sort, DISABLED_benchmark_cache_load_against_reading_the_file) {
    std::ifstream in(SHADER_MANAGER_TEST_CACHE, std::ios::binary);
    std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    auto production = unpack_shader_cache(bytes);
    ASSERT_TRUE(production.has_value());
    // The production's entries repeated into a cache of about 32 MB.
    serial::ShaderCacheT big;
    // bytes.size() / production->size() is the mean number of bytes per entry; whole productions
    // are appended until that estimate reaches 32 MiB.
    while (big.entries.size() * bytes.size() / production->size() < (32u << 20)) {
        for (const auto& entry : *production) big.entries.push_back(entry);
    }
    flatbuffers::FlatBufferBuilder builder;
    builder.Finish(serial::ShaderCache::Pack(builder, &big));
    const std::string path = (std::filesystem::temp_directory_path() / "shader_manager_bench.bin").string();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(builder.GetBufferPointer()), builder.GetSize());
    const double megabytes = builder.GetSize() / double(1 << 20);
    constexpr int runs = 5;
    double read = 0.0;
    double load = 0.0;
    for (int run = 0; run < runs; ++run) {
        auto start = std::chrono::steady_clock::now();
        std::vector<uint8_t> file;
        // Reading and unpacking are timed separately in each run, then reported per megabyte of
        // the packed cache.
        ASSERT_TRUE(load_file_bytes(path.c_str(), file));
        read += seconds_since(start);
        start = std::chrono::steady_clock::now();
        auto cache = unpack_shader_cache(file);
        load += seconds_since(start);
        ASSERT_TRUE(cache.has_value());
    }
    std::remove(path.c_str());
    std::printf("shader cache of %.1f MB, mean of %d: reading %.2f ms/MB, verifying and unpacking %.2f ms/MB\n",
                megabytes, runs, 1000.0 * read / runs / megabytes, 1000.0 * load / runs / megabytes);
}

}  // namespace
