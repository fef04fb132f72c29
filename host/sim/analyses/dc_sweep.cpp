/*
 * Sweeps one or two knobs over their values and writes one row per point. The first sweep of the
 * line is the inner loop, the second, when there is one, the outer. A single circuit and Newton
 * solver serve the whole run, and the solution x of one point is the starting guess for the next.
 * The result columns are chosen before the first row is read, and the knobs are restored before
 * the circuit is released.
 */
#include "host/sim/analyses/analysis.h"

#include <cmath>

#include "host/sim/analyses/knob.h"
#include "host/sim/analyses/progress.h"
#include "host/sim/input/sweep_points.h"

namespace sim {

namespace {

void RunDcSweep(const AnalysisLine &a, RunContext &run) {
    run.BeginAnalysis("dc");
    const std::unique_ptr<Circuit> c = run.Build(host::Family::Dc, {}, false);
    Newton newton(*c, run.netlist().options);
    newton.limiting = run.options().limiting;
    // What each sweep drives: a source, the temperature or a .param.
    struct Driver {
        std::unique_ptr<Knob> knob;
        std::vector<double> values;
        std::string name;
    };
    std::vector<Driver> drivers;
    for (const AnalysisLine::Sweep &s : a.sweeps)
        drivers.push_back({MakeKnob(s.source, *c, run, a), SweepPoints(s, run.netlist().options.reltol), s.source});
    auto drive = [](Driver &d, double v) { d.knob->Set(v); };

    AnalysisOutput out;
    out.kind = "dc";
    std::vector<Column> leading;
    for (const Driver &d : drivers)
        leading.push_back({d.name, d.knob->type()});
    out.columns = run.ResultColumns(*c, leading, AnalysisLine::Dc);
    out.csv = run.OutputPath("dc", ".csv");
    out.raw = run.OutputPath("dc", ".raw");
    std::unique_ptr<ResultTee> files = run.OpenResults(a, out);
    files->Begin("DC transfer characteristic", out.columns, false, {});

    const std::size_t n1 = static_cast<std::size_t>(c->size()) + 1;
    std::vector<double> x(n1, 0.0), state(static_cast<std::size_t>(c->state_count())), hat(state);
    LoadContext ctx;
    ctx.state = state.data();
    ctx.state_hat = hat.data();
    Driver *outer = drivers.size() > 1 ? &drivers[1] : nullptr;
    // Without a second sweep, one dummy value makes the outer loop run once; it is neither driven
    // nor written to a row.
    const std::vector<double> outer_values = outer ? outer->values : std::vector<double>{0.0};
    std::vector<double> row, first_of_previous;
    bool have_first = false;
    run.Where(drivers[0].name, "");
    Progress progress(run.options().progress, "dc", drivers[0].name);
    const double points = static_cast<double>(outer_values.size() * drivers[0].values.size());
    double done = 0;
    for (double ov : outer_values) {
        if (outer) drive(*outer, ov);
        // The inner sweep jumps back to its first value here, so the start is the solution at that
        // value under the previous outer value, not the far end of the last inner sweep.
        if (have_first) x = first_of_previous;
        bool first = true;
        for (double iv : drivers[0].values) {
            drive(drivers[0], iv);
            run.At(iv);
            // The count is of points already finished: with 3 outer and 5 inner values, the
            // fraction runs from 0 to 14/15.
            progress.Show(done++ / points, iv);
            // Continuation from the previous point; the full operating-point
            // strategy when that does not converge.
            std::vector<double> guess = x;
            const NewtonResult r = newton.Solve(x, ctx, run.netlist().options.itl2);
            if (!r.converged) {
                // Solve works in x itself, so the retry goes back to the saved guess instead of
                // starting from where the failed attempt ended.
                x = guess;
                try {
                    newton.OperatingPoint(x, ctx, "operating point");
                } catch (const std::runtime_error &e) {
                    char at[96];
                    std::snprintf(at, sizeof at, " at %s = %g", drivers[0].name.c_str(), iv);
                    run.Fail(a, std::string(e.what()) + at +
                                (outer ? ", " + outer->name + " = " + std::to_string(ov) : std::string()));
                }
            }
            c->Accept(x.data());
            ctx.after_accepted = true;
            if (first) first_of_previous = x, have_first = true, first = false;
            row.clear();
            // The order must match the leading columns: the inner value, then the outer, then what
            // Row adds.
            row.push_back(iv);
            if (outer) row.push_back(ov);
            run.Row(*c, x, &row);
            files->Row(row);
        }
    }
    for (Driver &d : drivers) d.knob->Restore();
    files->End();
    std::vector<std::vector<double>> outers;
    if (outer) outers.push_back(outer->values);
    run.Plot(a, out, *files, outers);
    out.newton_iterations = newton.total_iterations;
    run.Release(*c);
    run.Finish(out);
}

} // namespace

// The analysis keeps a reference to line, not a copy, so line must outlive it.
std::unique_ptr<Analysis> MakeDcSweep(const AnalysisLine &line) {
    return std::make_unique<LineAnalysis>(line, RunDcSweep);
}

} // namespace sim
