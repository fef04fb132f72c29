/*
 * Picks the factory that matches the kind of a netlist line and returns its analysis; a kind with
 * no case yields a null pointer.
 */
#include "host/sim/analyses/analysis.h"

namespace sim {

std::unique_ptr<Analysis> MakeAnalysis(const AnalysisLine &line) {
    switch (line.kind) {
    case AnalysisLine::Op: return MakeOperatingPoint(line);
    case AnalysisLine::Dc: return MakeDcSweep(line);
    case AnalysisLine::Tran: return MakeTransient(line);
    case AnalysisLine::Ac: return MakeAc(line);
    case AnalysisLine::Tf: return MakeTransferFunction(line);
    }
    return nullptr;
}

} // namespace sim
