// A request to stop the run, made from a signal handler (SIGINT, SIGTERM):
// the analyses and writers look at it at their safe points (between
// accepted points, rows and analyses), finish their files under names that
// say they are partial and stop. Setting and reading it is async-signal-safe.
#pragma once

#include <string>

namespace sim {

// Records the signal's number (the first one wins); for a signal handler.
void RequestStop(int signal) noexcept;
// The signal that asked the run to stop, or 0.
int StopSignal() noexcept;
// Forgets a request (tests, and a host that runs again).
void ClearStop() noexcept;
// "SIGINT", "SIGTERM", else "signal N".
std::string SignalName(int signal);

} // namespace sim
