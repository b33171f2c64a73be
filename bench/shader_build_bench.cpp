// Building program stages from the shader cache: 200 stage builds (device shader, reflection
// pass with its constant buffers, metadata) on the task scheduler's workers against the same
// builds one after another on the calling thread. Prints both times and the speed-up.
//
// Run by hand under Wine with a display, from the Windows build tree:
//   scripts/wine-run.sh build/win/bench/shader_build_bench.exe [rounds] [no-metadata]
// "no-metadata" leaves the metafile out, so the stage builds read no file.

#include "core/filesystem.h"
#include "core/logger.h"
#include "graphics/graphics.h"
#include "process_exit.h"
#include "shader/shader_compile_task.h"
#include "shader/shader_test_support.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

// The six requests are used in turn, and 200 = 6 x 33 + 2, so the first two are built 34 times and
// the other four 33 times.
constexpr int stage_count = 200;
// Read by make_tasks. It is set once in run_bench, before any build.
bool with_metadata = true;

// kind is passed unchanged to make_shader_stage and fixture_entry.
struct request_t {
    int kind;
    const char* file;
    const char* entry;
    const char* metafile;
};

// Every stage of the shader tests' fixture cache, with the metadata its programs use.
const request_t requests[] = {
    {1, shader_test::passes_hlsl, "VsQuad", "/assets/shaders/passes.toml"},
    {1, shader_test::passes_hlsl, "VsMesh", "/assets/shaders/passes.toml"},
    {4, shader_test::passes_hlsl, "PsColor", "/assets/shaders/passes.toml"},
    {4, shader_test::passes_hlsl, "PsSizes", "/assets/shaders/passes.toml"},
    {8, shader_test::passes_hlsl, "CsIndex", "/assets/shaders/passes.toml"},
    {8, shader_test::system_hlsl, "CsSystem", "/assets/shaders/system.toml"},
};

// Empty task set. It only serves as the one predecessor of every compile task, so adding it to the
// pipe releases all of them together.
struct launcher_task_t : enki::ITaskSet {
    void ExecuteRange(enki::TaskSetPartition, uint32_t) override {}
};

// Builds new tasks on every call, so no round can reuse an earlier round's results. They are made
// before the clock starts, so making them is not timed.
std::vector<std::unique_ptr<shader_compile_task_t>> make_tasks() {
    std::vector<std::unique_ptr<shader_compile_task_t>> tasks;
    for (int i = 0; i < stage_count; ++i) {
        const request_t& request = requests[i % std::size(requests)];
        auto task = std::make_unique<shader_compile_task_t>();
        task->stage = make_shader_stage(request.kind, path_utils::path_t(request.file), request.entry);
        if (with_metadata) task->stage->metafile = path_utils::path_t(request.metafile);
        task->cache_entry = shader_test::fixture_entry(request.kind, request.file, request.entry);
        tasks.push_back(std::move(task));
    }
    return tasks;
}

bool all_succeeded(const std::vector<std::unique_ptr<shader_compile_task_t>>& tasks) {
    return std::all_of(tasks.begin(), tasks.end(), [](const auto& task) { return task->succeeded; });
}

// Each task depends on launcher, and completion depends on each task, so WaitforTask returns once
// the last build has finished. The Dependency objects have to stay alive until then, which is why
// the vector holds them. Returns -1 if any build failed.
double build_on_workers() {
    auto tasks = make_tasks();
    const auto start = std::chrono::steady_clock::now();
    launcher_task_t launcher;
    enki::ICompletable completion;
    std::vector<std::unique_ptr<enki::Dependency>> dependencies;
    for (auto& task : tasks) {
        dependencies.push_back(std::make_unique<enki::Dependency>(&launcher, task.get()));
        dependencies.push_back(std::make_unique<enki::Dependency>(task.get(), &completion));
    }
    g_task_scheduler->AddTaskSetToPipe(&launcher);
    g_task_scheduler->WaitforTask(&completion);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    return all_succeeded(tasks) ? ms : -1.0;
}

// The same builds run in order on the calling thread. Returns -1 if any build failed.
double build_on_one_thread() {
    auto tasks = make_tasks();
    const auto start = std::chrono::steady_clock::now();
    for (auto& task : tasks) task->execute();
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    return all_succeeded(tasks) ? ms : -1.0;
}

// Takes the vector by value so that sorting leaves the caller's copy as it was. With an even count
// it returns the upper of the two middle values.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Passes every message to the default handler. The device's window needs a procedure for init.
LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    return DefWindowProcA(window, message, wparam, lparam);
}

int run_bench(int argc, char** argv) {
    // Defaults to 7 rounds. atoi's 0 for text that is not a number is raised to 1.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    with_metadata = !(argc > 2 && std::string(argv[2]) == "no-metadata");
    auto graphics = create_graphics(false);
    if (!graphics || !(*graphics)->init(64, 64, 0, 0, 11, GetModuleHandleA(nullptr), window_proc)) {
        std::fprintf(stderr, "no device\n");
        return 1;
    }
    g_graphics = *graphics;
    auto files = std::make_unique<filesystem_impl_t>();
    files->set_root_dir(ZEMO_TEST_DATA_DIR);
    g_filesystem = files.get();
    enki::TaskScheduler scheduler;
    scheduler.Initialize();
    g_task_scheduler = &scheduler;
    // Without the fixture cache every stage build would fail, so the bench stops here.
    if (shader_test::fixture_cache().entries.empty()) {
        std::fprintf(stderr, "no fixture cache at %s\n", SHADER_TEST_CACHE);
        return 1;
    }

    // The result is thrown away, so one-time costs stay out of the measured rounds.
    build_on_workers();  // warm-up: first device calls, file reads
    std::vector<double> workers, single;
    for (int round = 0; round < rounds; ++round) {
        workers.push_back(build_on_workers());
        single.push_back(build_on_one_thread());
    }
    // -1 marks a round in which at least one build failed.
    if (std::find(workers.begin(), workers.end(), -1.0) != workers.end() ||
        std::find(single.begin(), single.end(), -1.0) != single.end()) {
        std::fprintf(stderr, "a stage build failed\n");
        return 1;
    }
    const double on_workers = median(workers);
    const double on_one = median(single);
    std::printf("%d stage builds%s, median of %d rounds, %u task threads\n", stage_count,
                with_metadata ? "" : " without metadata", rounds, scheduler.GetNumTaskThreads());
    std::printf("  workers:    %8.2f ms\n", on_workers);
    std::printf("  one thread: %8.2f ms\n", on_one);
    std::printf("  speed-up:   %8.2fx\n", on_one / on_workers);

    // The worker threads are stopped before the globals are cleared and the device is deleted, so
    // no task can still reach them. The window handle is read before the delete because get_hwnd
    // needs the object.
    scheduler.StopThreads(true);
    g_task_scheduler = nullptr;
    g_filesystem = nullptr;
    g_graphics = nullptr;
    HWND window = (*graphics)->get_hwnd();
    delete *graphics;
    if (window) DestroyWindow(window);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return end_process(run_bench(argc, argv));
}
