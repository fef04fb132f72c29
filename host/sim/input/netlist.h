// The netlist as written: elements, models, parameters, options and analyses,
// with the line each came from. Parsing checks syntax and values; the
// circuit builder checks connectivity and plug-in names.
#pragma once

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/sim/input/measure_line.h"
#include "host/sim/input/options.h"

namespace sim {

// An input error: "file:line: message" (line 0 when no line is concerned).
class InputError : public std::runtime_error {
  public:
    InputError(const std::string &file, int line, const std::string &message);
    const std::string file;
    const int line;
    const std::string message;
};

// A value that is a number or names a .param ("{name}" or the bare name).
struct Value {
    double number = 0.0;
    std::string param; // upper case; empty for a plain number
};

struct Waveform {
    enum Kind { None, Pulse, Sin, Pwl } kind = None;
    std::vector<double> args; // as written; defaults are filled in by the source
};

// An element line as read. Which members an element uses is up to its kind
// (elements/registry.cpp); the rest keep their defaults.
struct Element {
    char type = 0;    // the letter, upper case
    std::string name; // as written, e.g. "R1"
    std::vector<std::string> nodes;
    std::string file; // where the line is written
    int line = 0;
    // The element's value (R, C, L, controlled sources' gain; V, I: the DC
    // value).
    Value value;
    bool has_value = false;
    // C, L: IC=
    double initial = 0.0;
    bool has_initial = false;
    // m=: parallel copies.
    Value multiplicity{1.0, ""};
    // Names of the controlling sources (F, H, W).
    std::vector<std::string> sources;
    // V, I
    double ac_magnitude = 0.0, ac_phase_deg = 0.0;
    Waveform waveform;
    // N, D, S, W: model name and PARAM=value pairs as written (names upper case).
    std::string model;
    std::vector<std::pair<std::string, std::string>> params;
};

struct Model {
    std::string name; // as written
    std::string type; // lower case, e.g. "bjtplugin"
    std::vector<std::pair<std::string, std::string>> params;
    int line = 0;
};

struct AnalysisLine {
    enum Kind { Op, Dc, Tran, Ac } kind = Op;
    int line = 0;
    // .dc: one or two sweeps, the first the inner one.
    struct Sweep {
        std::string source; // element name, "TEMP" or a .param name
        double start = 0, stop = 0, step = 0;
    };
    std::vector<Sweep> sweeps;
    // .tran
    double tstep = 0, tstop = 0, tstart = 0, tmax = 0;
    bool uic = false;
    // .ac
    enum Spacing { Dec, Oct, Lin } spacing = Dec;
    int points = 0;
    double fstart = 0, fstop = 0;
};

// A ".plot ANALYSIS col col ..." line: one panel of the analysis' plot.
struct PlotRequest {
    AnalysisLine::Kind kind = AnalysisLine::Op;
    std::vector<std::string> columns;
    int line = 0;
};

struct Netlist {
    std::string file;
    std::string title;
    std::vector<Element> elements;
    std::vector<Model> models;
    std::vector<std::pair<std::string, double>> params; // upper-case names, in order
    double temperature = 27.0;
    Options options;
    std::vector<AnalysisLine> analyses;
    std::vector<PlotRequest> plots;
    // Names and patterns of .save lines; save_lines once there is one.
    std::vector<std::string> saves;
    std::vector<int> save_name_lines; // the line of each name in saves
    bool save_lines = false;
    // .nodeset v(node)=value: where the operating point's search starts.
    struct Nodeset {
        std::string node;
        double value = 0;
        int line = 0;
    };
    std::vector<Nodeset> nodesets;
    std::vector<MeasureLine> measures; // .meas lines, in netlist order
    std::vector<std::string> warnings;
};

Netlist ParseNetlist(const std::string &text, const std::string &file);
Netlist ParseNetlistFile(const std::string &path);

} // namespace sim
