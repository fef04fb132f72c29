// Runs every analysis of a netlist and writes the results: CSV, raw file and
// SVG plot per analysis.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/plugin_library.h"
#include "host/sim/circuit.h"
#include "host/sim/netlist.h"
#include "host/sim/writers.h"

namespace sim {

struct RunOptions {
    std::string outdir;      // created if missing
    std::string plugin_path; // loaded only when the netlist has instances
    bool progress = false;   // progress of long transients on stderr
    bool plots = true;
    bool limiting = true;    // junction-current limiting in Newton
    // Threads that evaluate plug-in instances, the main one included; used
    // only for circuits with enough instances (Circuit::kDevicesPerThread
    // per thread). 0: one per processor, at most kDefaultThreads.
    int threads = 1;
    static constexpr int kDefaultThreads = 8;
};

struct TransientStats {
    long accepted = 0, rejected_lte = 0, rejected_newton = 0, newton_iterations = 0;
    long damped = 0; // accepted steps of the damped trapezoidal rule taken with the backward formula
};

struct AnalysisOutput {
    std::string kind; // "op", "dc", "tran", "ac"
    std::string csv, raw, svg;
    std::vector<Column> columns;
    long rows = 0;
    long newton_iterations = 0; // all iterations of the analysis
    TransientStats tran;
};

class Simulator {
  public:
    Simulator(Netlist netlist, RunOptions options);
    ~Simulator();

    // Runs every analysis in netlist order. Throws InputError naming the
    // file and line of what failed.
    void Run();
    const std::vector<AnalysisOutput> &outputs() const { return outputs_; }
    const std::vector<std::string> &warnings() const { return netlist_.warnings; }

  private:
    struct Sink;
    std::unique_ptr<Circuit> Build(host::Family family, const std::map<std::string, std::string> &setup_texts);
    void LoadPlugin();
    std::string ParameterList(const Element &e) const;
    // The columns an analysis of this kind writes (.save and .plot lines);
    // chooses the unknowns and the plug-in outputs that Row reads.
    std::vector<Column> ResultColumns(Circuit &c, const std::vector<Column> &leading, Analysis::Kind kind);
    void Row(Circuit &c, const std::vector<double> &x, std::vector<double> *row) const;
    std::vector<double> SolveOperatingPoint(Circuit &c, const Analysis &a, const std::string &what,
                                            long *iterations);
    void RunOp(const Analysis &a);
    void RunDc(const Analysis &a);
    void RunTran(const Analysis &a);
    void RunAc(const Analysis &a);
    void Plot(const Analysis &a, AnalysisOutput &out, const std::vector<bool> &finite,
              const std::vector<bool> &positive, const std::vector<std::vector<double>> &outer_values);
    std::string OutputPath(const std::string &kind, const char *extension);
    [[noreturn]] void Fail(const Analysis &a, const std::string &message) const;
    void RunAnalysis(const Analysis &a);
    void ReleaseInstances(Circuit &c);
    void SetTemperature(double celsius);

    Netlist netlist_;
    RunOptions options_;
    std::unique_ptr<host::PluginLibrary> plugin_;
    std::map<std::string, int> kind_counts_;
    bool connectivity_checked_ = false;
    std::vector<AnalysisOutput> outputs_;
    // Where the analysis is, for the message of a failed plug-in request:
    // the swept quantity or time, its value and unit (name empty: nowhere).
    std::string at_name_, at_unit_;
    std::vector<int> saved_unknowns_; // node and branch unknowns written, in column order
    double at_value_ = 0.0;
};

} // namespace sim
