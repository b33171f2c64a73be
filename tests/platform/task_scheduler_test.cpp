/*
 * Checks the enki task scheduler as the shader system uses it: one launcher feeding eight stage
 * tasks that all feed a completion, run for 20 rounds with 0, 1 and 3 workers. Further cases cover
 * the calling thread doing the work when there are no workers, a completable that never ran,
 * WaitforAll followed by a repeated StopThreads, and the default thread count. counting_task_t
 * counts its runs and records the thread number and whether the launcher had already finished.
 */
#include "task_scheduler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

namespace {

struct counting_task_t : enki::ITaskSet {
    std::atomic<int>* runs;
    std::atomic<int>* launcher_done;
    bool saw_launcher = false;
    // ~0u stays until the task runs, so a task that never ran cannot pass for thread 0.
    uint32_t thread = ~0u;

    counting_task_t(std::atomic<int>* r, std::atomic<int>* l) : runs(r), launcher_done(l) {}
    void ExecuteRange(enki::TaskSetPartition, uint32_t thread_num) override {
        // Holds when there is no launcher to wait for, or the launcher had already stored 1 before
        // this stage began.
        saw_launcher = launcher_done == nullptr || launcher_done->load() == 1;
        thread = thread_num;
        runs->fetch_add(1);
    }
};

struct launcher_t : enki::ITaskSet {
    std::atomic<int>* done;
    explicit launcher_t(std::atomic<int>* d) : done(d) {}
    void ExecuteRange(enki::TaskSetPartition, uint32_t) override { done->store(1); }
};

class task_scheduler_test : public ::testing::TestWithParam<uint32_t> {};

// The shape the shader system relies on: a launcher, stage tasks that depend on it, and a
// completion that depends on all of them; queueing the launcher alone runs the graph.
TEST_P(task_scheduler_test, launcher_graph_runs_every_task_once_before_completion) {
    enki::TaskScheduler scheduler;
    scheduler.Initialize(GetParam());

    // Each round builds new tasks on the same scheduler, repeating the graph to bring out ordering
    // faults.
    for (int round = 0; round < 20; ++round) {
        std::atomic<int> runs{0}, launched{0};
        launcher_t launcher(&launched);
        enki::ICompletable completion;
        std::vector<std::unique_ptr<counting_task_t>> stages;
        std::vector<std::unique_ptr<enki::Dependency>> deps;
        for (int i = 0; i < 8; ++i) {
            stages.push_back(std::make_unique<counting_task_t>(&runs, &launched));
            deps.push_back(std::make_unique<enki::Dependency>(&launcher, stages.back().get()));
        }
        for (auto& stage : stages) deps.push_back(std::make_unique<enki::Dependency>(stage.get(), &completion));
        // The completion also depends on the launcher directly.
        deps.push_back(std::make_unique<enki::Dependency>(&launcher, &completion));

        scheduler.AddTaskSetToPipe(&launcher);
        // Waiting on the completion rather than the launcher covers every stage, since it finishes
        // only after all of them.
        scheduler.WaitforTask(&completion);

        EXPECT_EQ(runs.load(), 8);
        for (auto& stage : stages) {
            EXPECT_TRUE(stage->saw_launcher);
            EXPECT_TRUE(stage->GetIsComplete());
        }
        EXPECT_TRUE(completion.GetIsComplete());
    }
    scheduler.StopThreads();
    EXPECT_FALSE(scheduler.GetIsRunning());
}

INSTANTIATE_TEST_SUITE_P(workers, task_scheduler_test, ::testing::Values(0u, 1u, 3u));

TEST(task_scheduler, without_workers_the_waiting_thread_runs_the_work) {
    enki::TaskScheduler scheduler;
    scheduler.Initialize(0);
    std::atomic<int> runs{0};
    counting_task_t task(&runs, nullptr);
    scheduler.AddTaskSetToPipe(&task);
    scheduler.WaitforTask(&task);
    EXPECT_EQ(runs.load(), 1);
    // With no workers the task runs on thread number 0, the caller's.
    EXPECT_EQ(task.thread, 0u);
}

TEST(task_scheduler, a_completable_never_started_counts_as_complete) {
    enki::TaskScheduler scheduler;
    scheduler.Initialize(1);
    enki::ICompletable idle;
    scheduler.WaitforTask(&idle);
    EXPECT_TRUE(idle.GetIsComplete());
}

TEST(task_scheduler, wait_all_finishes_queued_work_and_stop_joins_the_workers) {
    std::atomic<int> runs{0};
    std::vector<std::unique_ptr<counting_task_t>> tasks;
    {
        enki::TaskScheduler scheduler;
        scheduler.Initialize(2);
        for (int i = 0; i < 100; ++i) {
            tasks.push_back(std::make_unique<counting_task_t>(&runs, nullptr));
            scheduler.AddTaskSetToPipe(tasks.back().get());
        }
        scheduler.WaitforAll();
        EXPECT_EQ(runs.load(), 100);
        scheduler.StopThreads();
        // The first call has already joined the workers; the second must find nothing left to do.
        scheduler.StopThreads();  // shutdown stops twice; the second call must be harmless
    }
    EXPECT_EQ(runs.load(), 100);
}

TEST(task_scheduler, default_worker_count_leaves_one_thread_to_the_caller) {
    enki::TaskScheduler scheduler;
    scheduler.Initialize();
    const unsigned hardware = std::max(1u, std::thread::hardware_concurrency());
    // The count includes the caller's thread, so it equals the hardware thread count, which is
    // taken as at least 1.
    EXPECT_EQ(scheduler.GetNumTaskThreads(), hardware);
}

}  // namespace
