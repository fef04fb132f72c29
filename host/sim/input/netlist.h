// The netlist as written: elements, models, parameters, options and analyses,
// with the line each came from. These are the data; netlist_reader.h reads
// them from a file, checking syntax and values; the circuit builder checks
// connectivity and plug-in names.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "host/sim/input/measure.h"
#include "host/sim/input/options.h"

namespace sim {

// A value that is a number or an expression of .params: "{2*rg}", "'rg/2'"
// or a bare name.
struct Value {
    double number = 0.0;    // the number; for an expression, its value with the .params as parsed
    std::string expression; // without the braces; empty for a number
    // Transitional, for the circuit builder until it evaluates `expression`:
    // the upper-case name when the expression is one name, else empty.
    std::string param;
};

// B, and E, G, F, H in their VALUE, TABLE and POLY forms: what the output
// follows.
struct Behaviour {
    // Of v(...), i(...), time, temper, hertz and .params; empty: the
    // element is no behavioural one.
    std::string expression;
    bool voltage = false; // a voltage with a branch current, else a current
    // TABLE: the (x, y) points the expression's value is looked up in.
    std::vector<std::pair<Value, Value>> table;
};

struct Waveform {
    enum Kind { None, Pulse, Sin, Exp, Sffm, Am, Pwl } kind = None;
    std::vector<Value> args; // as written; defaults are filled in by the source
    // PWL: r= (repeat from that time point on) and td= (a delay).
    bool has_repeat = false;
    Value repeat, delay;
};

// An element line as read. Which members an element uses is up to its kind
// (elements/registry.cpp); the rest keep their defaults.
struct Element {
    char type = 0;    // the letter, upper case
    std::string name; // as written, e.g. "R1"; "R.x1.R1" inside subcircuit instance x1
    std::vector<std::string> nodes;
    // Nodes whose voltages the element reads without connecting to them (in
    // a behavioural expression): connections for the check of nodes that
    // only one element touches.
    std::vector<std::string> sensed_nodes;
    std::string file; // where the line is written: an included file's path
    int line = 0;
    // The element's value (R, C, L, controlled sources' gain; V, I: the DC
    // value).
    Value value;
    bool has_value = false;
    // C, L: IC=
    double initial = 0.0;
    bool has_initial = false;
    // m=: parallel copies.
    Value multiplicity{1.0, "", ""};
    // Names of the controlling sources (F, H, W).
    std::vector<std::string> sources;
    // V, I (I also m=, in `multiplicity`)
    Value ac_magnitude, ac_phase_deg;
    Waveform waveform;
    // N, D, S, W: model name and PARAM=value pairs as written (names upper
    // case; an expression keeps its braces, "{rb*2}", a quoted one is given
    // so too).
    std::string model;
    std::vector<std::pair<std::string, std::string>> params;
    // B, and E, G, F, H in their other forms (the params hold B's tc1=
    // and the like).
    Behaviour behaviour;
};

struct Model {
    std::string name; // as written; "x1:name" when defined inside subcircuit instance x1
    std::string type; // lower case, e.g. "bjtplugin"
    std::vector<std::pair<std::string, std::string>> params;
    std::string file;
    int line = 0;
};

struct AnalysisLine {
    enum Kind { Op, Dc, Tran, Ac, Tf } kind = Op;
    std::string file;
    int line = 0;
    // .dc: one or two sweeps, the first the inner one. SweepPoints
    // (sweep_points.h) gives the values.
    struct Sweep {
        std::string source; // element name, "TEMP" or a .param name
        // Increments: start stop increment; List: the values; Dec, Oct:
        // `points` per decade or octave from start to stop; Lin: `points`
        // in all.
        enum Form { Increments, List, Dec, Oct, Lin } form = Increments;
        double start = 0, stop = 0, increment = 0;
        int points = 0;
        std::vector<double> values;
    };
    std::vector<Sweep> sweeps;
    // .tran
    double tstep = 0, tstop = 0, tstart = 0, tmax = 0;
    bool uic = false;
    // .ac
    enum Spacing { Dec, Oct, Lin } spacing = Dec;
    int points = 0;
    double fstart = 0, fstop = 0;
    // .tf: the output, v(positive[,negative]) or the current of
    // output_source, and the input source (a V or I source), as written.
    std::string output_positive, output_negative, output_source, input_source;
    std::string output; // "v(out)", "i(vout)", as ngspice names it: lower case
};

// A .four line: the Fourier analysis of result columns (v(node), v(a,b),
// i(V1), ...) of each transient, at a fundamental frequency.
struct FourierLine {
    double frequency = 0;
    std::vector<std::string> vectors; // lower case, "v(a,b)" joined
    std::string file;
    int line = 0;
};

// A ".plot ANALYSIS col col ..." line: one panel of the analysis' plot.
struct PlotRequest {
    AnalysisLine::Kind kind = AnalysisLine::Op;
    std::vector<std::string> columns;
    // The y axes: logarithmic where the curves are positive and span more
    // than three decades (AutoScale), or as a last word "log" / "lin" says.
    enum Scale { AutoScale, LinearScale, LogScale } scale = AutoScale;
    std::string file;
    int line = 0;
};

// A .step line: what it turns and the values it takes, in order.
struct StepLine {
    enum Target { Param, Temperature, Source } target = Param;
    std::string name; // the .param (upper case) or the source as written; "TEMP"
    std::vector<double> values;
    std::string file;
    int line = 0;
};

// A .param. Its pair (first: the upper-case name, second: the value as
// parsed, the .params before it evaluated) is what the circuit builder reads
// today; name() and value() say the same.
struct Param : std::pair<std::string, double> {
    std::string expression; // as written, without braces
    std::string file;
    int line = 0;
    const std::string &name() const { return first; }
    double value() const { return second; }
};

// A command of a .control block that reads results: done after the
// analyses, in the block's order, on the results of the analysis the block
// ran last before it.
struct ControlOutput {
    enum Kind { Echo, Print, Write, Wrdata, Let } kind = Echo;
    std::string text;                 // Echo: the text; Write, Wrdata: the file; Let: the vector's name
    std::vector<std::string> vectors; // Print, Wrdata: the vectors; Let: its expression
    int analysis = -1;                // into Netlist::analyses; -1: none before it
    // Wrdata: one scale column only, a line of names first (set
    // wr_singlescale, set wr_vecnames).
    bool single_scale = false, vector_names = false;
    std::string file;
    int line = 0;
};

struct Netlist {
    std::string file;
    std::string title;
    std::vector<Element> elements;
    std::vector<Model> models;
    std::vector<Param> params; // in order; each names only those before it
    double temperature = 27.0;
    Options options;
    std::vector<AnalysisLine> analyses;
    std::vector<PlotRequest> plots;
    // Names and patterns of .save lines; save_lines once there is one.
    std::vector<std::string> saves;
    std::vector<int> save_name_lines;         // the line of each name in saves
    std::vector<std::string> save_name_files; // and its file
    bool save_lines = false;
    // .nodeset v(node)=value: where the operating point's search starts.
    // .ic v(node)=value: the node's voltage at the start of a transient.
    struct Nodeset {
        std::string node;
        Value value; // a number or an expression of .params
        std::string file;
        int line = 0;
    };
    std::vector<Nodeset> nodesets;
    // .step lines, the first the outermost loop.
    std::vector<StepLine> step_lines;
    std::vector<Nodeset> initial_conditions;
    std::vector<MeasureLine> measures; // .meas lines, in netlist order
    std::vector<FourierLine> fourier;  // .four lines, in netlist order
    std::vector<std::string> warnings;
    // A .control block: its analyses replace the netlist's (which its
    // "run" brings in), its outputs follow the run.
    bool has_control = false;
    std::vector<ControlOutput> control_outputs;
};

// "op", "dc", "tran", "ac", "tf": an analysis' name in its result files.
const char *AnalysisKindName(AnalysisLine::Kind kind);

// A transient's largest step before its sources narrow it: tmax as written,
// else tstep, else (tstop - tstart)/50 where that is smaller (ngspice's
// default).
double TransientMaxStep(const AnalysisLine &a);

} // namespace sim
