// The analyses (.op, .dc, .tran, .ac) run through one interface. What they
// need of the run (circuits built from the netlist, result columns and
// files, messages that name the analysis' line) they get through
// RunContext; they see no device's concrete class.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/plugin_instance.h"
#include "host/sim/analyses/run_options.h"
#include "host/sim/input/netlist.h"
#include "host/sim/output/analysis_output.h"
#include "host/sim/output/result_files.h"
#include "host/sim/output/result_tee.h"
#include "host/sim/solve/circuit.h"
#include "host/sim/solve/newton.h"

namespace sim {

class RunContext {
  public:
    virtual ~RunContext() = default;
    virtual const Netlist &netlist() const = 0;
    virtual const RunOptions &options() const = 0;
    // Counts the analyses of a kind, for their file names (tran, tran_2...).
    virtual void BeginAnalysis(const std::string &kind) = 0;
    // The circuit of the netlist for a family of devices; what each device's
    // DC twin handed over, by lower-case device name (Device::Setup);
    // hold_initial_conditions: for a uic transient.
    virtual std::unique_ptr<Circuit> Build(host::Family family, const std::map<std::string, std::string> &handed_over,
                                           bool hold_initial_conditions) = 0;
    // Releases what the devices of a circuit whose analysis is done hold.
    virtual void Release(Circuit &circuit) = 0;
    virtual std::vector<double> SolveOperatingPoint(Circuit &c, const AnalysisLine &a, const std::string &what,
                                                    long *iterations) = 0;
    virtual std::vector<Newton::Nodeset> Nodesets(const Circuit &c) const = 0;
    // The .ic lines: held during a transient's operating point, the start
    // of a uic transient.
    virtual std::vector<Newton::Nodeset> InitialConditions(const Circuit &c) const = 0;
    // The columns an analysis of this kind writes (.save and .plot lines);
    // chooses the unknowns (SavedUnknowns) and the device outputs that Row
    // reads.
    virtual std::vector<Column> ResultColumns(Circuit &c, const std::vector<Column> &leading,
                                              AnalysisLine::Kind kind) = 0;
    virtual const std::vector<int> &SavedUnknowns() const = 0;
    virtual void Row(Circuit &c, const std::vector<double> &x, std::vector<double> *row) const = 0;
    // The values of the device outputs ResultColumns chose, appended.
    virtual void ReadOutputs(Circuit &c, std::vector<double> *values) const = 0;
    // Where the analysis' rows go: its result files (out.kind names them;
    // sets out.csv and out.raw) and the measures of its kind.
    virtual std::unique_ptr<ResultTee> OpenResults(const AnalysisLine &a, AnalysisOutput &out) = 0;
    virtual std::string OutputPath(const std::string &kind, const char *extension) = 0;
    // The SVG of a complete analysis; outer_values: of a nested .dc.
    virtual void Plot(const AnalysisLine &a, AnalysisOutput &out, const ResultTee &results,
                      const std::vector<std::vector<double>> &outer_values) = 0;
    virtual void Finish(AnalysisOutput out) = 0;

    [[noreturn]] virtual void Fail(const AnalysisLine &a, const std::string &message) const = 0;
    // Stops the analysis when a stop was requested.
    virtual void CheckStop(const AnalysisLine &a) const = 0;
    // Where the analysis is, for the message of a device that failed:
    // the swept quantity or time and its unit (name empty: nowhere), and
    // its value.
    virtual void Where(const std::string &name, const std::string &unit) = 0;
    virtual void At(double value) = 0;
    // Refuses a transient whose steps time cannot resolve or whose points
    // pass the cap.
    virtual void CheckTranSteps(const AnalysisLine &a, double tmax, double hmin) const = 0;
};

class Analysis {
  public:
    virtual ~Analysis() = default;
    virtual void Run(RunContext &ctx) = 0;
};

std::unique_ptr<Analysis> MakeAnalysis(const AnalysisLine &line);

// An analysis that is one function of its netlist line and the run.
class LineAnalysis : public Analysis {
  public:
    using Body = void (*)(const AnalysisLine &line, RunContext &run);
    LineAnalysis(const AnalysisLine &line, Body body) : line_(line), body_(body) {}
    void Run(RunContext &run) override { body_(line_, run); }

  private:
    const AnalysisLine &line_;
    Body body_;
};

// The analyses, each in a file of its own.
std::unique_ptr<Analysis> MakeOperatingPoint(const AnalysisLine &line);
std::unique_ptr<Analysis> MakeDcSweep(const AnalysisLine &line);
std::unique_ptr<Analysis> MakeTransient(const AnalysisLine &line);
std::unique_ptr<Analysis> MakeAc(const AnalysisLine &line);
std::unique_ptr<Analysis> MakeTransferFunction(const AnalysisLine &line);

} // namespace sim
