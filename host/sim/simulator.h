// Runs every analysis of a netlist and writes the results: CSV, raw file and
// SVG plot per analysis.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/plugin_library.h"
#include "host/sim/analyses/analysis.h"
#include "host/sim/analyses/run_options.h"
#include "host/sim/input/netlist.h"
#include "host/sim/output/analysis_output.h"
#include "host/sim/output/device_outputs.h"
#include "host/sim/output/measures.h"
#include "host/sim/output/writers.h"
#include "host/sim/plugin/plugin_session.h"
#include "host/sim/solve/circuit.h"
#include "host/sim/solve/newton.h"

namespace sim {




class Simulator : private RunContext {
  public:
    Simulator(Netlist netlist, RunOptions options);
    ~Simulator() override;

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
    // The netlist's warnings, the build's and the plug-in's range warnings.
    std::vector<std::string> warnings() const;
    // OUTDIR/measures.csv once written (a complete run of a netlist with
    // .meas lines), else empty.
    const std::string &measures_csv() const { return measures_csv_; }

  private:
    // What the analyses get of the run.
    const Netlist &netlist() const override { return netlist_; }
    const RunOptions &options() const override { return options_; }
    void BeginAnalysis(const std::string &kind) override { ++kind_counts_[kind]; }
    std::unique_ptr<Circuit> Build(host::Family family, const std::map<std::string, std::string> &handed_over,
                                   bool hold_initial_conditions) override;
    void Release(Circuit &circuit) override;
    std::vector<double> SolveOperatingPoint(Circuit &c, const AnalysisLine &a, const std::string &what,
                                            long *iterations) override;
    std::vector<Newton::Nodeset> Nodesets(const Circuit &c) const override;
    std::vector<Newton::Nodeset> InitialConditions(const Circuit &c) const override;
    // The nodes of .nodeset or .ic lines as unknowns of this circuit.
    std::vector<Newton::Nodeset> NodeValues(const Circuit &c, const std::vector<Netlist::Nodeset> &lines,
                                            const char *what) const;
    std::vector<Column> ResultColumns(Circuit &c, const std::vector<Column> &leading,
                                      AnalysisLine::Kind kind) override;
    const std::vector<int> &SavedUnknowns() const override { return saved_unknowns_; }
    void Row(Circuit &c, const std::vector<double> &x, std::vector<double> *row) const override;
    void ReadOutputs(Circuit &c, std::vector<double> *values) const override;
    std::unique_ptr<ResultTee> OpenResults(const AnalysisLine &a, AnalysisOutput &out) override;
    std::string OutputPath(const std::string &kind, const char *extension) override;
    void Plot(const AnalysisLine &a, AnalysisOutput &out, const ResultTee &results,
              const std::vector<std::vector<double>> &outer_values) override;
    void Finish(AnalysisOutput out) override { outputs_.push_back(std::move(out)); }
    [[noreturn]] void Fail(const AnalysisLine &a, const std::string &message) const override;
    void CheckStop(const AnalysisLine &a) const override;
    void Where(const std::string &name, const std::string &unit) override { at_name_ = name, at_unit_ = unit; }
    void At(double value) override { at_value_ = value; }
    void CheckTranSteps(const AnalysisLine &a, double tmax, double hmin) const override;

    std::string OutputPath(const std::string &kind, int count, const char *extension) const;
    // Every file an analysis writes under its names, complete and partial.
    std::vector<std::string> ResultFileNames(const std::string &kind, int count) const;
    // Where the analysis is, for messages: " at t = 1e-06 s", or "".
    std::string Where() const;
    // Refuses an analysis of more points than the cap.
    void CheckPoints(const AnalysisLine &a, double points, const std::string &what) const;
    void CheckAcSweep(const AnalysisLine &a) const;
    void CheckDcSweeps(const AnalysisLine &a) const;
    // .save and .plot names that no result column of any analysis answers,
    // and .meas columns that the analyses of the measure's kind do not write.
    void CheckResultNames();
    std::vector<std::string> CandidateColumns(const AnalysisLine &a, std::size_t *leading);
    void NoteLargeResults(const AnalysisLine &a);
    // The measures of the row-th analysis of a kind: on the console, into
    // measures.csv's row and for later PARAMs.
    void TakeMeasures(std::size_t row, MeasureLine::Analysis analysis, std::vector<MeasureResult> results);
    // A value for a PARAM: the latest of a measure that came out, else a .param.
    bool MeasureValue(const std::string &name, double *value) const;
    void RunAnalysis(const AnalysisLine &a);

    Netlist netlist_;
    RunOptions options_;
    PluginSession plugin_;
    std::map<std::string, int> kind_counts_;
    bool connectivity_checked_ = false;
    std::size_t range_warnings_at_ = 0;
    std::vector<AnalysisOutput> outputs_, partial_;
    // Where the analysis is, for the message of a failed plug-in request:
    // the swept quantity or time, its value and unit (name empty: nowhere).
    std::string at_name_, at_unit_;
    std::vector<int> saved_unknowns_; // node and branch unknowns written, in column order
    std::vector<DeviceOutputs *> output_devices_; // whose columns are written, in circuit order
    bool candidates_ready_ = false;
    std::vector<std::string> candidate_nodes_, candidate_branches_, candidate_outputs_;
    // measures.csv's rows (NaN: not measured), per measure the latest value.
    std::vector<std::vector<double>> measure_rows_;
    std::map<std::string, double> measure_values_; // by upper-case name
    std::string measures_csv_;
    double at_value_ = 0.0;
};

} // namespace sim
