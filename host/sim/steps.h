// .step: the netlist run once per step point, each point in a child process
// of its own (a fresh plug-in set-up, its own host quantities), up to `jobs`
// at a time; the results are the same whatever the number of jobs.
//
// Each point's results stay in OUTDIR/steps/K/ (K from 1, the last .step
// line varying fastest). OUTDIR/KIND.csv of each analysis holds all points,
// with leading columns "step" (K) and the stepped values; OUTDIR/KIND.raw
// holds one plot per point; OUTDIR/measures.csv one row per point; the SVG
// draws one curve per point. The console output of every point is shown in
// point order once all have run.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "host/sim/analyses/run_options.h"
#include "host/sim/input/netlist.h"

namespace sim {

struct StepPoint {
    std::vector<double> values; // one per .step line
    std::string label;          // "RL = 10, TEMP = 85"
};

// Every point of the netlist's .step lines, the first line outermost.
std::vector<StepPoint> StepPoints(const Netlist &netlist);
// The netlist at one point, without .step lines; an InputError at the
// .step line when it names no .param or independent source.
Netlist NetlistAtStep(const Netlist &netlist, const StepPoint &point);

// run_one runs a netlist into options.outdir and returns the exit status,
// as a run without .step does. Throws InputError naming the first point
// that failed (its console output was shown).
void RunSteps(const Netlist &netlist, const RunOptions &options, int jobs,
              const std::function<int(const Netlist &, const RunOptions &)> &run_one);

} // namespace sim
