#include "host/sim/solve/worker_pool.h"

#include <algorithm>
#include <chrono>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace sim {

namespace {
// About 20 to 50 microseconds of looking before a thread yields.
constexpr int kSpins = 4000;
// Then up to this long of looking between yields of the processor before
// it sleeps. A thread that sleeps lets its processor halt, and waking it
// for the next batch went through the hypervisor here: on 1000
// double-pulse cells, where the calling thread's work between two batches
// takes most of a millisecond, sleeping workers cost an eighth of the wall
// time. A yield gives the processor to any other thread that wants it.
constexpr std::chrono::microseconds kYieldingWait{2000};

void Pause() {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#else
    std::this_thread::yield();
#endif
}
} // namespace

WorkerPool::WorkerPool(int threads) : finished_(new Finished[static_cast<std::size_t>(std::max(threads - 1, 1))]) {
    for (int k = 1; k < threads; ++k) workers_.emplace_back(&WorkerPool::Work, this, k);
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_.store(true);
    }
    start_.notify_all();
    for (std::thread &t : workers_) t.join();
}

void WorkerPool::Share(int index) const {
    if (each_) {
        (*task_)(index);
        return;
    }
    const long n = threads();
    const int begin = static_cast<int>(count_ * index / n), end = static_cast<int>(count_ * (index + 1) / n);
    for (int i = begin; i < end; ++i) (*task_)(i);
}

void WorkerPool::Run(int count, const std::function<void(int)> &task) {
    if (workers_.empty()) {
        for (int i = 0; i < count; ++i) task(i);
        return;
    }
    Start(count, task, false);
    Share(0);
    Finish();
}

void WorkerPool::RunEach(const std::function<void(int)> &task) {
    RunEach(task, [] {});
}

void WorkerPool::RunEach(const std::function<void(int)> &task, const std::function<void()> &also) {
    if (workers_.empty()) {
        task(0);
        also();
        return;
    }
    Start(threads(), task, true);
    Share(0);
    also();
    Finish();
}

void WorkerPool::Start(int count, const std::function<void(int)> &task, bool each) {
    task_ = &task;
    count_ = count;
    each_ = each;
    // A thread counts itself sleeping before it looks at the generation a
    // last time, and the generation is raised before the count is read
    // (both sequentially consistent): either the thread sees this batch or
    // the count shows it, and only then is the lock taken. Threads that are
    // still looking cost the caller no lock and no system call.
    generation_.fetch_add(1);
    if (sleeping_.load() == 0) return;
    { std::lock_guard<std::mutex> lock(mutex_); }
    start_.notify_all();
}

bool WorkerPool::AllFinished(long generation) const {
    for (std::size_t k = 0; k < workers_.size(); ++k)
        if (finished_[k].generation.load() != generation) return false;
    return true;
}

// The caller marks itself sleeping before its last look and a thread
// looks at the mark after it has finished (both sequentially consistent):
// either the caller sees the thread finished or the thread wakes it.
void WorkerPool::Finish() {
    const long generation = generation_.load(std::memory_order_relaxed);
    int spin = 0;
    std::size_t k = 0;
    for (; k < workers_.size() && spin < kSpins; ++spin) {
        while (k < workers_.size() && finished_[k].generation.load(std::memory_order_acquire) == generation) ++k;
        if (k < workers_.size()) Pause();
    }
    if (k == workers_.size()) return;
    std::unique_lock<std::mutex> lock(mutex_);
    caller_sleeping_.store(true);
    done_.wait(lock, [&] { return AllFinished(generation); });
    caller_sleeping_.store(false);
}

void WorkerPool::Work(int index) {
    long seen = 0;
    for (;;) {
        const auto started_now = [&] { return generation_.load(std::memory_order_acquire) != seen || stop_.load(); };
        bool started = false;
        for (int spin = 0; spin < kSpins && !started; ++spin) {
            started = started_now();
            if (!started) Pause();
        }
        if (!started) {
            const auto until = std::chrono::steady_clock::now() + kYieldingWait;
            while (!(started = started_now()) && std::chrono::steady_clock::now() < until) std::this_thread::yield();
        }
        if (!started) {
            std::unique_lock<std::mutex> lock(mutex_);
            sleeping_.fetch_add(1);
            start_.wait(lock, [&] { return stop_.load() || generation_.load() != seen; });
            sleeping_.fetch_sub(1);
        }
        if (stop_.load()) return;
        seen = generation_.load(std::memory_order_acquire);
        Share(index);
        finished_[static_cast<std::size_t>(index) - 1].generation.store(seen);
        if (caller_sleeping_.load()) {
            // Under the lock, so that a caller about to sleep hears it.
            std::lock_guard<std::mutex> lock(mutex_);
            done_.notify_one();
        }
    }
}

} // namespace sim
