// How a run goes: where results go, what the console shows, limits.
#pragma once

#include <string>

namespace sim {

struct RunOptions {
    std::string outdir;      // created if missing
    std::string plugin_path; // loaded only when the netlist has instances
    bool progress = false;   // progress of long transients on stderr
    bool quiet = false;      // no operating-point table on the console
    bool plots = true;
    bool limiting = true;    // junction-current limiting in Newton
    // Plug-in instances eliminate their internal unknowns before the
    // circuit's matrix is factored; --no-elimination keeps them in it.
    bool eliminate = true;
    // Threads that evaluate plug-in instances, the main one included; used
    // only for circuits with enough instances (Circuit::kThreadedDevices,
    // and kDevicesPerThread per thread). 0: one per processor, at most
    // kDefaultThreads (on the double-pulse cells, 12 threads took 0.84 of
    // the time of 8 at 1000 cells and 0.89 at 100; alike at 10).
    int threads = 1;
    static constexpr int kDefaultThreads = 12;
    // Points an analysis may have at most (rows written; for a transient
    // also the time points computed before tstart): an analysis whose
    // estimate is larger is refused before it runs, one that gets there
    // stops. --max-points on the command line.
    long max_points = kDefaultMaxPoints;
    static constexpr long kDefaultMaxPoints = 10000000;
    static constexpr long kLargestMaxPoints = 1000000000000000; // 1e15
};

} // namespace sim
