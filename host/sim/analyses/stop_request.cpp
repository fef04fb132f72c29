#include "host/sim/analyses/stop_request.h"

#include <atomic>
#include <csignal>

namespace sim {

namespace {
// A lock-free atomic is safe to touch from a signal handler, and from every
// thread (the handler may run on a writer's or a worker's thread).
std::atomic<int> stop_signal{0};
static_assert(std::atomic<int>::is_always_lock_free, "the stop request must be lock-free");
} // namespace

void RequestStop(int signal) noexcept {
    int none = 0;
    stop_signal.compare_exchange_strong(none, signal);
}

int StopSignal() noexcept { return stop_signal.load(); }

void ClearStop() noexcept { stop_signal.store(0); }

std::string SignalName(int signal) {
    if (signal == SIGINT) return "SIGINT";
    if (signal == SIGTERM) return "SIGTERM";
    return "signal " + std::to_string(signal);
}

} // namespace sim
