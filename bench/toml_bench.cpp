// Throughput of the TOML reader on a generated project-shaped document (run by hand, not a test).
//     cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release && ninja -C build/bench toml_bench
//     build/bench/bench/toml_bench [megabytes, default 5] [runs, default 10]
// Under Wine: ninja -C build/win toml_bench && scripts/wine-run.sh build/win/bench/toml_bench.exe

#include "core/serializer_toml.h"
#include "process_exit.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// One operator record the way the editor writes it: reference tables, vars, {lo, hi} times,
// typed value records, lists and comments.
void append_operator(std::string& text, int i) {
    // Doubled braces are literal TOML braces. For i = 3: group-id 3, op-id 0x80000003, start lo
    // 4000000000 - 3 * 977 = 3999997069, hi 0, var ids 7 and 8, slot ids 9 and 10; the ids follow
    // from i, so each operator's differ.
    fmt::format_to(
        std::back_inserter(text),
        "\n# operator {0}\n"
        "[[datamodel.ops]]\n"
        "name = \"effect {0}\"\n"
        "selected = false\n"
        "is-preview = FALSE\n"
        "group-id = {1}\n"
        "pos = {{x = {2}.5, y = -{3}.25}}\n"
        "size = {{x = 200, y = 120}}\n"
        "op-id = {{id = 0x{4:X}, type-name = \"bloom\", class-name = \"op_bloom_t\", name = \"bloom {0}\"}}\n"
        "start = {{lo = {5}, hi = {6}}}\n"
        "blend = linear\n"
        "tags = [\"post\", \"glow\", \"layer-{7}\", ]\n"
        "vars = [\n"
        "  {{var-id = {{id = {8}, type-name = \"float\", name = \"speed\"}}, value = 0.{9}}},\n"
        "  {{var-id = {{id = {10}, type-name = \"float3\", name = \"offset\"}}, value = {{x = 1.0, y = -2.5, z = "
        "0.125}}}},\n"
        "]\n"
        "[[datamodel.ops.auto-serializer]]\n"
        "name = \"threshold\"\n"
        "type = 6\n"
        "value = 0.75\n"
        "[[datamodel.ops.auto-serializer]]\n"
        "name = \"tint\"\n"
        "type = 10\n"
        "value = {{r = 1.0, g = 0.5, b = 0.25, a = 1}}\n"
        "[[datamodel.cons]]\n"
        "from = {{slot-id = {{id = {11}}}}}\n"
        "to = {{slot-id = {{id = {12}}}}}\n",
        i, i % 7, i * 3, i % 100, 0x80000000u + static_cast<unsigned>(i), 4000000000u - static_cast<unsigned>(i) * 977u,
        i % 3, i % 5, 2 * i + 1, i % 1000, 2 * i + 2, 3 * i, 3 * i + 1);
}

// Whole operator records are appended until the text reaches at least `bytes`, so it overshoots by
// less than one record; a request of 0 bytes gives just the two header tables.
std::string make_document(std::size_t bytes) {
    std::string text =
        "[settings.settings]\nproject-name = \"bench\"\nfade-mode = 1\nvolume = 0.3\n"
        "[datamodel.root-container.op-id]\nid = 0x80000001\ntype-name = \"container\"\nname = \"main\"\n";
    for (int i = 0; text.size() < bytes; ++i) append_operator(text, i);
    return text;
}

// best starts far above any real time, so the first add always replaces it; total feeds the mean.
struct timing_t {
    double best = 1e30;
    double total = 0.0;
    void add(double seconds) {
        best = std::min(best, seconds);
        total += seconds;
    }
};

int run_bench(int argc, char** argv) {
    // A non-numeric size reads as 0 and yields only the header; runs is clamped to at least 1.
    const double megabytes = argc > 1 ? std::atof(argv[1]) : 5.0;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;
    const std::string text = make_document(static_cast<std::size_t>(megabytes * 1024 * 1024));
    const double size_mb = static_cast<double>(text.size()) / (1024.0 * 1024.0);

    using clock = std::chrono::steady_clock;
    timing_t parse, whole;
    std::size_t ops = 0;
    for (int run = 0; run < runs; ++run) {
        // Parse and parse-plus-free share one start time, so the second figure includes the first.
        const auto start = clock::now();
        auto root = serial::toml_parse_string(text);
        const auto parsed = clock::now();
        // Only the last run's operator count survives the loop; it is checked once after all runs.
        ops = (*root)->get_object("datamodel")->get_list("ops").size();
        root->reset();  // freeing the tree is part of every real load
        const auto freed = clock::now();
        parse.add(std::chrono::duration<double>(parsed - start).count());
        whole.add(std::chrono::duration<double>(freed - start).count());
    }
    if (ops == 0) {
        std::fprintf(stderr, "the generated document did not parse\n");
        return 1;
    }
    std::printf("%.2f MB, %zu operators, %d runs\n", size_mb, ops, runs);
    // Best rate is size over the fastest run; mean is total megabytes over total seconds, so 5 MB
    // over 10 runs taking 2.5 s in all reads 20 MB/s.
    std::printf("parse:        best %6.1f MB/s, mean %6.1f MB/s\n", size_mb / parse.best, size_mb * runs / parse.total);
    std::printf("parse + free: best %6.1f MB/s, mean %6.1f MB/s\n", size_mb / whole.best, size_mb * runs / whole.total);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return end_process(run_bench(argc, argv));
}
