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
    return "op";
}

} // namespace sim
