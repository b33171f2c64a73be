#pragma once

// A small task scheduler with the shape the engine uses: task sets run once on a worker (or on a
// waiting thread), completables that depend on other completables, a wait that runs queued work
// while it waits, wait-all and stop. Dependents are started by the completion of their last
// dependency, so queueing one launcher task starts a whole graph.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace enki {

class TaskScheduler;
class Dependency;

struct TaskSetPartition {
    uint32_t start = 0;
    uint32_t end = 0;
};

// Something that can be waited on. A completable that has never been started counts as complete.
class ICompletable {
public:
    ICompletable() = default;
    ICompletable(const ICompletable&) = delete;
    ICompletable& operator=(const ICompletable&) = delete;
    virtual ~ICompletable() = default;

    bool GetIsComplete() const { return running_.load(std::memory_order_acquire) == 0; }

protected:
    // Runs on the thread that completed the last dependency; a plain completable has no work.
    virtual void OnDependenciesComplete(TaskScheduler* scheduler, uint32_t thread_num);

private:
    friend class TaskScheduler;
    friend class Dependency;

    std::atomic<int> running_{0};
    std::atomic<int> pending_dependencies_{0};
    int dependency_count_ = 0;
    std::vector<ICompletable*> dependents_;
};

// A unit of work. The engine only uses sets of size 1, so the range function runs exactly once.
class ITaskSet : public ICompletable {
public:
    ITaskSet() = default;
    explicit ITaskSet(uint32_t set_size) : m_SetSize(set_size) {}

    virtual void ExecuteRange(TaskSetPartition range, uint32_t thread_num) = 0;

    uint32_t m_SetSize = 1;
    uint32_t m_MinRange = 1;

protected:
    void OnDependenciesComplete(TaskScheduler* scheduler, uint32_t thread_num) override;
};

// Makes `target` start only after `dependency` has completed. Set up before either is queued;
// both must outlive the run.
class Dependency {
public:
    Dependency() = default;
    Dependency(const ICompletable* dependency, ICompletable* target) { SetDependency(dependency, target); }
    Dependency(const Dependency&) = delete;
    Dependency& operator=(const Dependency&) = delete;

    void SetDependency(const ICompletable* dependency, ICompletable* target);

private:
    const ICompletable* dependency_ = nullptr;
};

class TaskScheduler {
public:
    TaskScheduler() = default;
    TaskScheduler(const TaskScheduler&) = delete;
    TaskScheduler& operator=(const TaskScheduler&) = delete;
    ~TaskScheduler();

    // Worker count: max(1, hardware threads) - 1, so a single-core machine has no workers and
    // every task runs on a waiting thread.
    void Initialize();
    void Initialize(uint32_t worker_threads);

    // Queues the task; its dependents follow as their dependencies complete. Tasks queued
    // without running worker threads still run when someone waits.
    void AddTaskSetToPipe(ITaskSet* task);

    // Returns once the completable is complete, running queued tasks meanwhile.
    void WaitforTask(const ICompletable* completable);
    // Returns once nothing is queued or running.
    void WaitforAll();
    void StopThreads(bool wait_for_remaining_tasks = true);

    bool GetIsRunning() const { return running_; }
    uint32_t GetNumTaskThreads() const { return static_cast<uint32_t>(workers_.size()) + 1; }

private:
    friend class ITaskSet;
    friend class ICompletable;

    static void mark_pending(ICompletable* completable);
    void enqueue(ITaskSet* task);
    bool run_one(uint32_t thread_num);
    void run_task(ITaskSet* task, uint32_t thread_num);
    void complete(ICompletable* completable, uint32_t thread_num);
    void worker_main(uint32_t thread_num);

    std::mutex mutex_;
    std::condition_variable work_available_;
    std::condition_variable progress_;
    std::deque<ITaskSet*> queue_;
    int active_ = 0;  // tasks taken from the queue and still running
    bool stopping_ = false;
    bool running_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace enki

// The process's scheduler: created at start-up, stopped and deleted at shutdown.
extern enki::TaskScheduler* g_task_scheduler;
