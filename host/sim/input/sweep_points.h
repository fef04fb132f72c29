// The values a .dc sweep steps through. dec, oct and lin give the points of
// ngspice's .ac for the same numbers; start stop step, those of its .dc.
#pragma once

#include <vector>

#include "host/sim/input/netlist.h"

namespace sim {

// In order. reltol is the tolerance ngspice's end test allows beyond stop
// for dec, oct and lin (a share of one step), its default as given.
std::vector<double> SweepPoints(const AnalysisLine::Sweep &sweep, double reltol = 1e-3);

// How many points SweepPoints gives, without making them: for a check
// against a cap before anything is allocated. For counts beyond 2^53 only
// near.
double SweepPointCount(const AnalysisLine::Sweep &sweep, double reltol = 1e-3);

} // namespace sim
