// A .meas (.measure) line as read: what it measures, in which analysis, and
// where it is written (measure_line.h reads it).
#pragma once

#include <string>

namespace sim {

// A number as written: its value, or an expression over .params that
// ResolveMeasureNumbers evaluates into it.
struct MeasureNumber {
    double value = 0.0;
    std::string expression; // empty: the value was written as a number
};

// What a measure reads of each row.
struct MeasureSignal {
    // Of an AC column's complex value. Real is what ngspice reads for v(x)
    // and i(x) in AC; phases are in radians, as ngspice has them.
    enum Part { Real, Imaginary, Magnitude, Phase, Decibel };
    std::string text;   // as written, for messages: "vdb(out)", "N1.IC", "par('v(c)*i(Vc)')"
    std::string column; // result column, lower case: "v(out)", "i(v1)", "n1.ic"; empty for par()
    Part part = Real;
    std::string expression; // par('...'): the expression
};

// The part of the rows a measure looks at. FROM and TO bound the swept
// quantity (time, frequency, the inner DC source); TD delays the search for
// a crossing in a transient.
struct MeasureWindow {
    MeasureNumber td, from, to;
    bool has_td = false, has_from = false, has_to = false;
};

// Where a signal crosses a value or another signal (TRIG, TARG, WHEN), or
// the point AT= gives (TRIG, TARG).
struct MeasureCondition {
    MeasureSignal signal;
    bool against_signal = false; // WHEN sig=sig2
    MeasureSignal other;
    MeasureNumber value; // VAL=, or the right-hand side of WHEN
    // Which crossing: the n-th rise, fall or crossing of either kind
    // (count kLast: the last one); Any: the first crossing of either kind.
    enum Edge { Any, Rise, Fall, Cross } edge = Any;
    static constexpr int kLast = -1;
    int count = 0;
    bool has_at = false; // TRIG AT=x: the point itself
    MeasureNumber at;
    MeasureWindow window;
};

struct MeasureLine {
    enum Analysis { Tran, Dc, Ac } analysis = Tran;
    enum Kind { TrigTarg, When, Find, Deriv, Max, Min, MaxAt, MinAt, Pp, Avg, Rms, Integ, Param } kind = When;
    std::string name;    // as written
    std::string keyword; // the measure as written, upper case ("TRIG", "INTEG")
    std::string file;
    int line = 0;
    MeasureSignal signal; // FIND, DERIV, MAX ... INTEG
    bool has_at = false;  // FIND, DERIV: AT=x (else WHEN ...)
    MeasureNumber at;
    MeasureCondition trig, targ; // TRIG ... TARG ...
    MeasureCondition when;       // WHEN, FIND ... WHEN, DERIV ... WHEN
    MeasureWindow window;        // MAX ... INTEG
    std::string expression;      // PARAM
};

} // namespace sim
