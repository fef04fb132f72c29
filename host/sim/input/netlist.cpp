/*
 * Stateless helpers that turn an analysis kind into its name and bound a transient's step.
 */
#include "host/sim/input/netlist.h"

namespace sim {

const char *AnalysisKindName(AnalysisLine::Kind kind) {
    switch (kind) {
    case AnalysisLine::Op: return "op";
    case AnalysisLine::Dc: return "dc";
    case AnalysisLine::Tran: return "tran";
    case AnalysisLine::Ac: return "ac";
    case AnalysisLine::Tf: return "tf";
    }
    // Reached only by a value outside the enumerators.
    return "op";
}

double TransientMaxStep(const AnalysisLine &a) {
    if (a.tmax > 0) return a.tmax;
    const double fiftieth = (a.tstop - a.tstart) / 50.0;
    // With tstep 1u and tstart 0, tstop 10u gives 0.2u; tstop 1m makes the fiftieth 20u, so tstep
    // wins.
    return a.tstep < fiftieth ? a.tstep : fiftieth;
}

} // namespace sim
