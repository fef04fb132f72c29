// Reading .meas (.measure) lines (the data: measure.h). ReadMeasureLine
// checks the syntax; the result columns
// a measure names are checked against those of the analyses before the run
// (Simulator), and its numbers written as expressions over .params are
// evaluated then (ResolveMeasureNumbers), when every .param is known.
//
//   .meas tran|dc|ac NAME TRIG sig VAL=v [TD= FROM= TO=] RISE=n|FALL=n|CROSS=n|LAST
//                         TARG sig VAL=v ...         (TRIG AT=x, TARG AT=x)
//   .meas ... NAME WHEN sig=v|sig=sig2 [RISE=n|FALL=n|CROSS=n|LAST] [TD= FROM= TO=]
//   .meas ... NAME FIND sig AT=x | FIND sig WHEN ...
//   .meas ... NAME DERIV sig AT=x | DERIV sig WHEN ...
//   .meas ... NAME MAX|MIN|MAX_AT|MIN_AT|PP|AVG|RMS|INTEG sig [FROM= TO=]
//   .meas ... NAME PARAM='expression over measures and .params'
//
// sig: v(node), i(source), an instance output (N1.IC), in AC also vm vp vdb
// vr vi (im ip idb ir ii) of a node (source), or par('expression') over the
// columns (tran and dc). Numbers are SPICE numbers or 'expr' / {expr} over
// .params; n is a whole number from 1 on, or LAST.
#pragma once

#include <string>
#include <vector>

#include "host/sim/input/measure.h"
#include "host/sim/input/netlist.h"

namespace sim {

class ElementLine;

// Reads a .meas line into netlist.measures; a warning (TD= where ngspice
// ignores it) goes to netlist.warnings. Throws InputError through line.Fail
// naming the cause: an unknown analysis, measure or keyword, a missing
// VAL=, a name given twice, a syntax error in an expression.
void ReadMeasureLine(const ElementLine &line, Netlist &netlist);

// Evaluates the numbers of a measure written as expressions over the
// netlist's .params. Throws InputError at the measure's line.
void ResolveMeasureNumbers(MeasureLine &measure, const Netlist &netlist);

// The signals a measure reads, in the order it names them.
std::vector<const MeasureSignal *> MeasureSignals(const MeasureLine &measure);

// The result columns a measure reads, lower case as MeasureSignal::column
// has them: "v(out)", "i(v1)", "n1.ic"; of a par() every v(), i() and other
// name that is not a .param (v(a,b): v(a) and v(b); ground is no column).
std::vector<std::string> MeasureColumns(const MeasureLine &measure, const Netlist &netlist);

// What a name of a par() expression stands for: a constant (a .param, pi),
// or the difference of two result columns (lower case; empty: zero, as
// ground is), one of them for v(a), i(V1) and names such as N1.IC.
struct ParInput {
    bool constant = false;
    double value = 0.0;
    std::string plus, minus;
};
ParInput ParExpressionInput(const std::string &name, const Netlist &netlist);

// The ngspice name of a measure's analysis: "tran", "dc", "ac".
const char *MeasureAnalysisName(MeasureLine::Analysis analysis);

} // namespace sim
