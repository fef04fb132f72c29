// The lines of .tf and .four:
//   .tf v(n+[,n-])|i(Vname) SOURCE     the small-signal transfer function from
//                                     the V or I source SOURCE to the output,
//                                     and the input and output resistances
//   .four freq vector ...             the Fourier analysis of transient
//                                     result columns at the fundamental freq
#pragma once

#include "host/sim/input/element_line.h"
#include "host/sim/input/netlist.h"

namespace sim {

AnalysisLine ReadTransferLine(const ElementLine &line);
FourierLine ReadFourierLine(const ElementLine &line);

} // namespace sim
