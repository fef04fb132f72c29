// A fixed set of threads that runs one batch of independent tasks at a time:
// the device evaluations of one Newton iteration.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace sim {

class WorkerPool {
  public:
    // threads counts the calling thread too: 1 runs every task on the caller.
    explicit WorkerPool(int threads);
    ~WorkerPool();
    WorkerPool(const WorkerPool &) = delete;
    WorkerPool &operator=(const WorkerPool &) = delete;

    int threads() const { return static_cast<int>(workers_.size()) + 1; }
    // Runs task(0) .. task(count - 1), each once, and returns when all are
    // done. Thread k takes the k-th contiguous share, the caller the first.
    // A task must not throw.
    void Run(int count, const std::function<void(int)> &task);
    // Runs task(k) on thread k, for every thread (0 is the caller): work
    // that belongs to the k-th share of an earlier Run stays on the thread
    // whose caches hold it.
    void RunEach(const std::function<void(int)> &task);
    // The same, and then, while the other threads may still work on
    // theirs, the caller runs also() (work that shares nothing with theirs).
    void RunEach(const std::function<void(int)> &task, const std::function<void()> &also);

  private:
    void Work(int index);
    void Share(int index) const;
    void Start(int count, const std::function<void(int)> &task, bool each);
    void Finish();
    bool AllFinished(long generation) const;

    std::vector<std::thread> workers_;
    // Batches follow each other within microseconds to a millisecond
    // during a Newton iteration: the threads look for the next one, then
    // look between yields for up to 2 ms, before they sleep (the caller
    // looks for the end of a batch a short while).
    std::mutex mutex_;
    std::condition_variable start_, done_;
    const std::function<void(int)> *task_ = nullptr;
    int count_ = 0;
    bool each_ = false;
    std::atomic<long> generation_{0};
    std::atomic<int> sleeping_{0}; // threads waiting on start_, counted under mutex_
    // The generation each thread last finished, a cache line each: the
    // threads finish a batch without taking a line from each other, as
    // they would by counting down one number.
    struct alignas(64) Finished {
        std::atomic<long> generation{0};
    };
    std::unique_ptr<Finished[]> finished_;
    std::atomic<bool> caller_sleeping_{false}; // set under mutex_
    std::atomic<bool> stop_{false};
};

} // namespace sim
