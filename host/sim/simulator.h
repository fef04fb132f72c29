// Runs every analysis of a netlist and writes the results: CSV, raw file and
// SVG plot per analysis.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/plugin_library.h"
#include "host/sim/input/netlist.h"
#include "host/sim/output/fault_watch.h"
#include "host/sim/output/writers.h"
#include "host/sim/solve/circuit.h"
#include "host/sim/solve/newton.h"

namespace sim {

struct RunOptions {
    std::string outdir;      // created if missing
    std::string plugin_path; // loaded only when the netlist has instances
    bool progress = false;   // progress of long transients on stderr
    bool quiet = false;      // no operating-point table on the console
    bool plots = true;
    bool limiting = true;    // junction-current limiting in Newton
    // Threads that evaluate plug-in instances, the main one included; used
    // only for circuits with enough instances (Circuit::kDevicesPerThread
    // per thread). 0: one per processor, at most kDefaultThreads.
    int threads = 1;
    static constexpr int kDefaultThreads = 8;
    // Points an analysis may have at most (rows written; for a transient
    // also the time points computed before tstart): an analysis whose
    // estimate is larger is refused before it runs, one that gets there
    // stops. --max-points on the command line.
    long max_points = kDefaultMaxPoints;
    static constexpr long kDefaultMaxPoints = 10000000;
    static constexpr long kLargestMaxPoints = 1000000000000000; // 1e15
};

struct TransientStats {
    long accepted = 0, rejected_lte = 0, rejected_newton = 0, newton_iterations = 0;
    long damped = 0; // accepted steps of the damped trapezoidal rule taken with the backward formula
};

struct AnalysisOutput {
    std::string kind; // "op", "dc", "tran", "ac"
    // The result files. Of a partial analysis (complete false): the files
    // that keep its points, named KIND.partial.csv and KIND.partial.raw,
    // empty when none was kept.
    std::string csv, raw, svg;
    std::vector<Column> columns;
    long rows = 0;
    long newton_iterations = 0; // all iterations of the analysis
    TransientStats tran;
    bool complete = true;
    long raw_rows = 0; // of a partial analysis: the points its raw file keeps
    // Of a transient: faults that latched and junctions that passed
    // TEMPBREAK, in the order they were seen (not watched under --quiet).
    std::vector<FaultEvent> faults;
};

class Simulator {
  public:
    Simulator(Netlist netlist, RunOptions options);
    ~Simulator();

    // Runs every analysis in netlist order. Throws InputError naming the
    // file and line of what failed. Result files appear under their names
    // only when complete; an analysis that stops (an error, no convergence,
    // a stop request, a failed write) keeps the points it has under partial
    // names (partial()), and no file of an earlier run is left under the
    // names of an analysis that did not complete.
    void Run();
    const std::vector<AnalysisOutput> &outputs() const { return outputs_; }
    // The analysis that stopped, when one did and had opened its files.
    const std::vector<AnalysisOutput> &partial() const { return partial_; }
    const std::vector<std::string> &warnings() const { return netlist_.warnings; }

  private:
    struct Sink;
    std::unique_ptr<Circuit> Build(host::Family family, const std::map<std::string, std::string> &setup_texts);
    void LoadPlugin();
    std::string ParameterList(const Element &e) const;
    // Each parameter's name and text in catalogue order, as the list passes it.
    std::vector<std::pair<std::string, std::string>> ParameterTexts(const Element &e) const;
    // The columns an analysis of this kind writes (.save and .plot lines);
    // chooses the unknowns and the plug-in outputs that Row reads.
    std::vector<Column> ResultColumns(Circuit &c, const std::vector<Column> &leading, AnalysisLine::Kind kind);
    void Row(Circuit &c, const std::vector<double> &x, std::vector<double> *row) const;
    std::vector<double> SolveOperatingPoint(Circuit &c, const AnalysisLine &a, const std::string &what,
                                            long *iterations);
    std::vector<Newton::Nodeset> Nodesets(const Circuit &c) const;
    void RunOp(const AnalysisLine &a);
    void RunDc(const AnalysisLine &a);
    void RunTran(const AnalysisLine &a);
    void RunAc(const AnalysisLine &a);
    void Plot(const AnalysisLine &a, AnalysisOutput &out, const std::vector<bool> &finite,
              const std::vector<bool> &positive, const std::vector<std::vector<double>> &outer_values);
    std::string OutputPath(const std::string &kind, const char *extension);
    std::string OutputPath(const std::string &kind, int count, const char *extension) const;
    // Every file an analysis writes under its names, complete and partial.
    std::vector<std::string> ResultFiles(const std::string &kind, int count) const;
    [[noreturn]] void Fail(const AnalysisLine &a, const std::string &message) const;
    // Where the analysis is, for messages: " at t = 1e-06 s", or "".
    std::string Where() const;
    // Stops the analysis when a stop was requested.
    void CheckStop(const AnalysisLine &a) const;
    // Refuses an analysis of more points than the cap.
    void CheckPoints(const AnalysisLine &a, double points, const std::string &what) const;
    void CheckTranSteps(const AnalysisLine &a, double tmax, double hmin) const;
    void CheckAcSweep(const AnalysisLine &a) const;
    void CheckDcSweeps(const AnalysisLine &a) const;
    // .save and .plot names that no result column of any analysis answers.
    void CheckResultNames();
    void RunAnalysis(const AnalysisLine &a);
    void ReleaseInstances(Circuit &c);
    void SetTemperature(double celsius);

    Netlist netlist_;
    RunOptions options_;
    std::unique_ptr<host::PluginLibrary> plugin_;
    std::map<std::string, int> kind_counts_;
    bool connectivity_checked_ = false;
    std::vector<AnalysisOutput> outputs_, partial_;
    // Where the analysis is, for the message of a failed plug-in request:
    // the swept quantity or time, its value and unit (name empty: nowhere).
    std::string at_name_, at_unit_;
    std::vector<int> saved_unknowns_; // node and branch unknowns written, in column order
    double at_value_ = 0.0;
};

} // namespace sim
