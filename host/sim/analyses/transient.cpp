#include "host/sim/analyses/analysis.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "host/sim/analyses/progress.h"
#include "host/sim/analyses/step_control.h"
#include "host/sim/input/number_text.h"

namespace sim {

namespace {

// The events the devices report at recorded points: told on the console
// as they come, unless it is to stay quiet, and kept with the results.
class ConsoleEvents : public EventSink {
  public:
    void Report(DeviceEvent event) override {
        std::printf("%s\n", event.message.c_str());
        events.push_back(std::move(event));
    }
    std::vector<DeviceEvent> events;
};

void RunTransient(const AnalysisLine &a, RunContext &run) {
    run.BeginAnalysis("tran");
    const std::unique_ptr<Circuit> c = run.Build(host::Family::Transient, {}, a.uic);
    const Options &o = run.netlist().options;
    Newton newton(*c, o);
    newton.limiting = run.options().limiting;
    const std::size_t n1 = static_cast<std::size_t>(c->size()) + 1;
    const std::size_t ns = static_cast<std::size_t>(c->state_count());
    std::vector<double> x(n1, 0.0), state(ns, 0.0), hat(ns, 0.0);

    std::vector<double> breakpoints;
    double source_step = 0.0;
    for (auto &d : c->devices()) d->PrepareTransient(a.tstep, a.tstop, &breakpoints, &source_step);
    double tmax = TransientMaxStep(a);
    if (source_step > 0) tmax = std::min(tmax, source_step);
    const double hmin = 1e-11 * tmax;
    run.CheckTranSteps(a, tmax, hmin);
    breakpoints.push_back(a.tstop);
    std::sort(breakpoints.begin(), breakpoints.end());
    {
        std::vector<double> merged;
        for (double t : breakpoints)
            if (merged.empty() || t - merged.back() > 10 * hmin) merged.push_back(t);
            else merged.back() = std::max(merged.back(), t);
        merged.back() = a.tstop;
        breakpoints.swap(merged);
    }

    LoadContext ctx;
    ctx.transient = true;
    // An operating point whose floating nodes only the rounding fixed (a
    // node between devices that are off, volts wide): its charges need not
    // match one another, and the first step, where the capacitances take
    // hold of those nodes, settles them. The truncation error is not
    // judged across it.
    bool start_uncertain = false;
    ctx.state = state.data();
    ctx.state_hat = hat.data();
    if (!a.uic) {
        newton.nodesets = run.Nodesets(*c);
        newton.held = run.InitialConditions(*c);
        try {
            newton.OperatingPoint(x, ctx, "initial point of the transient");
        } catch (const std::runtime_error &e) {
            run.Fail(a, e.what());
        }
        newton.held.clear();
        start_uncertain = newton.RoundingLimited();
    } else {
        // No operating point: capacitors start at their IC (else 0 V),
        // inductors at theirs (else 0 A), and the rest of the circuit is
        // solved around them; that solution is the point at t = 0.
        // .ic nodes start at their values; a capacitor without IC takes
        // its voltage from them.
        for (const Newton::Nodeset &n : run.InitialConditions(*c)) x[static_cast<std::size_t>(n.unknown)] = n.value;
        ctx.x = x.data();
        if (!c->Load(ctx, 0.0)) run.Fail(a, ctx.problem);
        for (auto &d : c->devices()) d->InitialState(x.data(), state.data());
        hat = state;
        ctx.hold_states = true;
        try {
            newton.OperatingPoint(x, ctx, "initial point of the transient (uic)");
        } catch (const std::runtime_error &e) {
            run.Fail(a, e.what());
        }
        ctx.hold_states = false;
    }

    c->Accept(x.data());
    ctx.after_accepted = true;
    run.CheckStop(a);

    AnalysisOutput out;
    out.kind = "tran";
    out.columns = run.ResultColumns(*c, {{"time", ColumnType::Time}}, AnalysisLine::Tran);
    out.csv = run.OutputPath("tran", ".csv");
    out.raw = run.OutputPath("tran", ".raw");
    std::unique_ptr<ResultTee> files = run.OpenResults(a, out);
    files->Begin("Transient Analysis", out.columns, false, {});
    std::vector<double> row, pending_row;
    bool pending = false;
    run.Where("t", " s");
    // Every accepted time point passes here: the guard against time that
    // does not advance (a step that rounds to nothing at this t), the cap on
    // the points computed, and a safe point for a stop request. A point
    // held and then taken back by the step control may be followed by an
    // earlier one, never by the same.
    long points_computed = 0;
    double last_time = 0.0;
    // The devices report at every recorded point, evaluated there, unless
    // the console is to stay quiet.
    ConsoleEvents events;
    const bool watch_events = !run.options().quiet;
    auto record = [&](double t, bool hold) {
        if (points_computed > 0 && !(t > last_time || t < last_time))
            run.Fail(a, "time does not advance at t = " + ExactText(t) + " s: a step below " +
                        Seconds(0.5 * (std::nextafter(t, std::numeric_limits<double>::infinity()) - t)) +
                        ", half the spacing of doubles there, rounds to nothing");
        last_time = t;
        if (++points_computed > run.options().max_points)
            run.Fail(a, "more than " + std::to_string(run.options().max_points) + " time points by t = " + Seconds(t) +
                        " (tstop " + Seconds(a.tstop) + "); --max-points N raises the cap");
        run.CheckStop(a);
        if (pending) files->Row(pending_row), pending = false;
        if (t < a.tstart) return;
        run.At(t);
        row.clear();
        row.push_back(t);
        run.Row(*c, x, &row);
        if (watch_events) c->ReportAt(t, events);
        if (hold) pending_row.swap(row), pending = true;
        else files->Row(row);
    };
    record(0.0, false);

    StepControl steps(o, c->state_info(), breakpoints, tmax, hmin, a.tstep);
    steps.RunSharesWith(c->shares(), [&](std::size_t count, const Circuit::ShareTask &task) { c->ForShares(count, task); });
    steps.Start(state);
    Progress progress(run.options().progress, "tran", "t");
    std::vector<double> x_try(n1), x_corner = x;
    while (!steps.Done()) {
        const StepControl::Step step = steps.Propose(&hat);
        ctx.time = step.time;
        ctx.alpha = step.alpha;
        run.At(ctx.time);
        // Newton starts from the last accepted point, not from a prediction:
        // the plug-in books a time point's energy at the first evaluate of
        // a new time, with the power of what that evaluate is given, which
        // must be the accepted state (a predicted one gave the switching
        // example's diode 2.3 times its energy).
        x_try = x;
        NewtonResult r = newton.Solve(x_try, ctx, o.itl4);
        out.tran.newton_iterations += r.iterations;
        // Iterations that merely ran out go on once more at the same time
        // before the step is cut: the plug-in books no energy for them, while
        // a shorter step leaves the energy of the failed one booked.
        if (!r.converged && r.problem.empty()) {
            const int first = r.iterations;
            r = newton.Solve(x_try, ctx, o.itl4);
            out.tran.newton_iterations += r.iterations;
            r.iterations += first;
        }
        if (!r.converged) {
            ++out.tran.rejected_newton;
            if (!steps.NewtonFailed())
                run.Fail(a, "time step too small at t = " + Seconds(steps.time()) + ": " + newton.Failure(r));
            continue;
        }
        switch (steps.Judge(state, hat)) {
        case StepControl::Verdict::RedoCorner:
            ++out.tran.rejected_lte;
            --out.tran.accepted;
            x = x_corner;
            pending = false;
            continue;
        case StepControl::Verdict::Reject:
            ++out.tran.rejected_lte;
            if (steps.TooSmall())
                run.Fail(a, "time step too small at t = " + Seconds(steps.time()) + ": the truncation error of " +
                            c->state_info()[static_cast<std::size_t>(steps.limiting_state())].name +
                            " stays too large");
            continue;
        case StepControl::Verdict::Accept: break;
        }
        ++out.tran.accepted;
        if (start_uncertain && out.tran.accepted == 1) steps.RestartHistory();
        x.swap(x_try);
        c->Accept(x.data());
        // A switch whose control heads for a threshold keeps the next step
        // short of it, an instance whose losses are to be resolved (.options
        // energytol) short of booking too much energy at once.
        steps.LimitNextStep(c->StepLimit());
        if (steps.AtCorner()) x_corner = x;
        // A point that the corner's judgement may still take back is held.
        record(steps.time(), steps.OnProbation());
        progress.Show(steps.time() / a.tstop, steps.time());
    }
    out.tran.damped = steps.damped_steps();
    if (pending) files->Row(pending_row);
    out.newton_iterations = newton.total_iterations;
    std::string latched;
    for (const DeviceEvent &e : events.events)
        if (!e.latched.empty()) latched += (latched.empty() ? "" : "; ") + e.latched;
    if (!latched.empty()) std::printf("faults latched: %s\n", latched.c_str());
    out.events = std::move(events.events);
    files->End();
    run.Plot(a, out, *files, {});
    run.Release(*c);
    run.Finish(out);
}

} // namespace

std::unique_ptr<Analysis> MakeTransient(const AnalysisLine &line) {
    return std::make_unique<LineAnalysis>(line, RunTransient);
}

} // namespace sim
