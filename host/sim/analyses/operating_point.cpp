/*
 * Solves the circuit once with its DC devices, writes the solution as a result of a single row
 * and, unless the run is quiet, prints the same row as a table. The devices accept the solution
 * before their outputs are read.
 */
#include "host/sim/analyses/analysis.h"

#include <cstdio>

namespace sim {

namespace {

void RunOperatingPoint(const AnalysisLine &a, RunContext &run) {
    run.BeginAnalysis("op");
    const std::unique_ptr<Circuit> c = run.Build(host::Family::Dc, {}, false);
    AnalysisOutput out;
    const std::vector<double> x = run.SolveOperatingPoint(*c, a, "operating point", &out.newton_iterations);
    c->Accept(x.data());
    // A requested stop takes effect here, before the result files are opened.
    run.CheckStop(a);
    out.kind = "op";
    out.columns = run.ResultColumns(*c, {}, AnalysisLine::Op);
    out.csv = run.OutputPath("op", ".csv");
    out.raw = run.OutputPath("op", ".raw");
    std::unique_ptr<ResultTee> files = run.OpenResults(a, out);
    files->Begin("Operating Point", out.columns, false, {});
    std::vector<double> row;
    // No leading columns were passed, so row starts empty and row[i] belongs to out.columns[i];
    // the table below relies on that.
    run.Row(*c, x, &row);
    files->Row(row);
    files->End();
    run.Release(*c);
    // The operating point on the terminal, as SPICE prints it.
    if (!run.options().quiet) {
        std::printf("operating point (%s):\n", run.netlist().title.c_str());
        for (std::size_t i = 0; i < out.columns.size(); ++i)
            std::printf("  %-22s %14.6g\n", out.columns[i].name.c_str(), row[i]);
    }
    run.Finish(out);
}

} // namespace

std::unique_ptr<Analysis> MakeOperatingPoint(const AnalysisLine &line) {
    return std::make_unique<LineAnalysis>(line, RunOperatingPoint);
}

} // namespace sim
