/*
 * Runs task sets on worker threads and on whichever thread waits, and starts dependents when their
 * dependencies finish. AddTaskSetToPipe marks the reachable graph pending and queues the root.
 * Each completion decrements its dependents' counters, and the dependent that reaches zero is
 * queued, or completed at once if it is a plain completable, on the finishing thread. One mutex
 * guards the queue, active_ and the stop flags.
 */
#include "task_scheduler.h"

#include <algorithm>

namespace enki {

// A completable with no work completes as soon as its last dependency does, passing the cascade on
// to its own dependents.
void ICompletable::OnDependenciesComplete(TaskScheduler* scheduler, uint32_t thread_num) {
    scheduler->complete(this, thread_num);
}

void ITaskSet::OnDependenciesComplete(TaskScheduler* scheduler, uint32_t) {
    scheduler->enqueue(this);
}

void Dependency::SetDependency(const ICompletable* dependency, ICompletable* target) {
    dependency_ = dependency;
    // The dependents list is part of the dependency's wiring, not of its observable state.
    const_cast<ICompletable*>(dependency)->dependents_.push_back(target);
    // Only the count is kept here; mark_pending copies it into pending_dependencies_ at launch, so
    // wiring added after a launch does not count for that run.
    ++target->dependency_count_;
}

TaskScheduler::~TaskScheduler() {
    StopThreads(true);
}

void TaskScheduler::Initialize() {
    const unsigned hardware = std::max(1u, std::thread::hardware_concurrency());
    Initialize(hardware - 1);
}

void TaskScheduler::Initialize(uint32_t worker_threads) {
    StopThreads(true);
    {
        std::lock_guard lock(mutex_);
        stopping_ = false;
        running_ = true;
    }
    // Workers are numbered from 1; waiting threads run tasks as thread 0.
    for (uint32_t i = 0; i < worker_threads; ++i) workers_.emplace_back(&TaskScheduler::worker_main, this, i + 1);
}

// A launched graph is incomplete from the moment it is queued, so a wait on its final
// completable cannot return before the work has even started.
void TaskScheduler::mark_pending(ICompletable* completable) {
    // The exchange stops a completable reached by two paths from being reset and recursed twice.
    if (completable->running_.exchange(1, std::memory_order_acq_rel) == 1) return;
    completable->pending_dependencies_.store(completable->dependency_count_, std::memory_order_relaxed);
    for (ICompletable* dependent : completable->dependents_) mark_pending(dependent);
}

void TaskScheduler::AddTaskSetToPipe(ITaskSet* task) {
    mark_pending(task);
    enqueue(task);
}

void TaskScheduler::enqueue(ITaskSet* task) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(task);
    }
    work_available_.notify_one();
    progress_.notify_all();
}

bool TaskScheduler::run_one(uint32_t thread_num) {
    ITaskSet* task = nullptr;
    {
        std::lock_guard lock(mutex_);
        if (queue_.empty()) return false;
        task = queue_.front();
        queue_.pop_front();
        // active_ rises before the lock drops and falls only after run_task, whose complete()
        // queues any dependents first, so WaitforAll never sees an empty queue with no active task
        // while a graph is still running.
        ++active_;
    }
    run_task(task, thread_num);
    {
        std::lock_guard lock(mutex_);
        --active_;
    }
    progress_.notify_all();
    return true;
}

void TaskScheduler::run_task(ITaskSet* task, uint32_t thread_num) {
    // Example: size 10 and min range 4 give [0,4), [4,8), [8,10); size 0 still runs once as [0,1).
    const uint32_t size = std::max<uint32_t>(1, task->m_SetSize);
    const uint32_t step = std::max<uint32_t>(1, task->m_MinRange);
    for (uint32_t start = 0; start < size; start += step)
        task->ExecuteRange({start, std::min(size, start + step)}, thread_num);
    complete(task, thread_num);
}

void TaskScheduler::complete(ICompletable* completable, uint32_t thread_num) {
    // Copy the dependents first: once running_ drops to 0 a waiter may destroy the completable.
    const std::vector<ICompletable*> dependents = completable->dependents_;
    {
        std::lock_guard lock(mutex_);
        // Storing under the mutex keeps a waiter from testing GetIsComplete and then sleeping past
        // the notification below.
        completable->running_.store(0, std::memory_order_release);
    }
    progress_.notify_all();
    for (ICompletable* dependent : dependents) {
        // fetch_sub returns the old count, so 1 means this was the last dependency.
        if (dependent->pending_dependencies_.fetch_sub(1, std::memory_order_acq_rel) == 1)
            dependent->OnDependenciesComplete(this, thread_num);
    }
}

void TaskScheduler::WaitforTask(const ICompletable* completable) {
    while (!completable->GetIsComplete()) {
        if (run_one(0)) continue;
        std::unique_lock lock(mutex_);
        progress_.wait(lock, [&] { return completable->GetIsComplete() || !queue_.empty(); });
    }
}

void TaskScheduler::WaitforAll() {
    for (;;) {
        if (run_one(0)) continue;
        std::unique_lock lock(mutex_);
        if (queue_.empty() && active_ == 0) return;
        progress_.wait(lock, [&] { return !queue_.empty() || active_ == 0; });
    }
}

void TaskScheduler::StopThreads(bool wait_for_remaining_tasks) {
    if (wait_for_remaining_tasks) WaitforAll();
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        running_ = false;
    }
    work_available_.notify_all();
    for (std::thread& worker : workers_) worker.join();
    workers_.clear();
}

void TaskScheduler::worker_main(uint32_t thread_num) {
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            work_available_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            // stopping_ wins even with tasks still queued.
            if (stopping_) return;
        }
        run_one(thread_num);
    }
}

}  // namespace enki

enki::TaskScheduler* g_task_scheduler = nullptr;
