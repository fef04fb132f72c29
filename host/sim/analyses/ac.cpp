/*
 * Runs the small-signal frequency sweep of a circuit. It first solves the operating point on a DC
 * circuit, passes the result to a second circuit built from AC devices, then loads, factors and
 * solves that circuit's complex matrix at each frequency. Each solution becomes one row, in
 * magnitude and phase for the table and in real and imaginary parts for the raw file.
 */
#include "host/sim/analyses/analysis.h"

#include <cmath>
#include <complex>
#include <cstdio>

#include "host/sim/analyses/progress.h"
#include "host/sim/input/letter_case.h"

namespace sim {

namespace {

constexpr double kPi = 3.141592653589793;

void RunAc(const AnalysisLine &a, RunContext &run) {
    run.BeginAnalysis("ac");
    // The operating point with the DC devices; what each hands over to its
    // AC twin (a plug-in instance's operating-point file) goes to its setup.
    std::unique_ptr<Circuit> dc = run.Build(host::Family::Dc, {}, false);
    run.SolveOperatingPoint(*dc, a, "operating point of the AC analysis", nullptr);
    run.CheckStop(a);
    // Keyed by the lower-cased device name; a device with nothing to hand over gets no entry.
    std::map<std::string, std::string> handed_over;
    for (const auto &d : dc->devices()) {
        const std::string text = d->PrepareSmallSignal(run.OutputPath("ac", ""));
        if (!text.empty()) handed_over[Lower(d->name())] = text;
    }
    run.Release(*dc);
    const std::unique_ptr<Circuit> c = run.Build(host::Family::Ac, handed_over, false);
    // The DC circuit has been released but must still exist here, because its devices are read as
    // the AC ones adopt their state. Only after this loop may it be destroyed.
    for (auto &d : c->devices())
        if (const Device *twin = dc->FindDevice(d->name())) d->AdoptOperatingPoint(*twin);
    dc.reset();
    const std::size_t n = static_cast<std::size_t>(c->size());

    // The frequencies, one at a time: f(i), false after the last.
    const double base = a.spacing == AnalysisLine::Dec ? 10.0 : 2.0;
    // The factor between neighbouring frequencies: 10 points per decade give 10^(1/10), about
    // 1.259.
    const double ratio = std::pow(base, 1.0 / a.points);
    // For Lin, points is the whole count: 5 points from 100 to 500 give 100, 200, 300, 400, 500,
    // and a single point avoids dividing by zero. For the other spacings it is the count per
    // decade or octave, and each frequency is computed from fstart so that rounding does not build
    // up.
    auto frequency = [&](long i, double *f) {
        if (a.spacing == AnalysisLine::Lin) {
            if (i >= a.points) return false;
            *f = a.points == 1 ? a.fstart : a.fstart + (a.fstop - a.fstart) * static_cast<int>(i) / (a.points - 1);
            return true;
        }
        *f = a.fstart * std::pow(ratio, static_cast<double>(i));
        // The small margin keeps a last point that rounding puts just above fstop, such as i = 30
        // for 10 points per decade from 1 to 1000.
        return !(*f > a.fstop * (1 + 1e-9));
    };

    AnalysisOutput out;
    out.kind = "ac";
    out.columns = run.ResultColumns(*c, {{"frequency", ColumnType::Frequency}}, AnalysisLine::Ac);
    // The raw file keeps complex node voltages and currents.
    std::vector<Column> raw_columns = {{"frequency", ColumnType::Frequency}};
    // Magnitude and phase alternate after the frequency column, so unknown u has its magnitude at
    // 1 + 2u. Dropping the second letter turns vm(x) into v(x).
    for (std::size_t u = 0; u < run.SavedUnknowns().size(); ++u) {
        const Column &magnitude = out.columns[1 + 2 * u]; // vm(x) or im(x)
        raw_columns.push_back({magnitude.name.substr(0, 1) + magnitude.name.substr(2), magnitude.type});
    }
    const std::size_t complex_count = run.SavedUnknowns().size();
    // The remaining columns are device outputs; with two saved unknowns they start at 5.
    for (std::size_t i = 1 + 2 * complex_count; i < out.columns.size(); ++i) raw_columns.push_back(out.columns[i]);
    out.csv = run.OutputPath("ac", ".csv");
    out.raw = run.OutputPath("ac", ".raw");
    std::unique_ptr<ResultTee> files = run.OpenResults(a, out);
    files->Begin("AC Analysis", out.columns, true, raw_columns);

    // Real and imaginary parts alternate, with one pair more than there are unknowns: for n = 3
    // there are 8 doubles, and unknown 3 sits at 6 and 7.
    std::vector<double> rhs(2 * (n + 1)), row, raw_re, raw_im, outputs;
    const std::vector<int> unknowns = run.SavedUnknowns();
    run.Where("f", " Hz");
    Progress progress(run.options().progress, "ac", "f");
    // A natural logarithm; the progress divides one logarithm by another, so the base cancels. It
    // is 0 when fstop equals fstart, which the check below keeps out of the division.
    const double decades = std::log(a.fstop / a.fstart);
    double f = 0.0;
    for (long i = 0; frequency(i, &f); ++i) {
        progress.Show(a.spacing == AnalysisLine::Lin ? static_cast<double>(i) / a.points
                      : decades > 0                  ? std::log(f / a.fstart) / decades
                                                     : 0.0,
                      f);
        // Counting starts at 0, so exactly max_points frequencies may run before the next one
        // fails.
        if (i >= run.options().max_points)
            run.Fail(a, "more than " + std::to_string(run.options().max_points) + " frequencies; --max-points N raises the cap");
        run.At(f);
        AcContext ctx;
        // The solve leaves its solution in this vector, so the previous frequency's values must be
        // cleared before loading.
        std::fill(rhs.begin(), rhs.end(), 0.0);
        ctx.rhs = rhs.data();
        ctx.frequency = f;
        ctx.omega = 2 * kPi * f;
        if (!c->LoadAc(ctx)) {
            char at[48];
            std::snprintf(at, sizeof at, " at f = %g Hz", f);
            run.Fail(a, ctx.problem + at);
        }
        if (n > 0) {
            if (!c->lu().FactorComplex(c->a_complex().data()))
                run.Fail(a, "singular matrix at f = " + std::to_string(f) + " Hz");
            c->lu().SolveComplex(rhs.data());
        }
        row.assign(1, f);
        raw_re.assign(1, f);
        raw_im.assign(1, 0.0);
        for (int k : unknowns) {
            const std::complex<double> v(rhs[2 * static_cast<std::size_t>(k)], rhs[2 * static_cast<std::size_t>(k) + 1]);
            // Checked before the row is written, so a point that is not finite does not reach the
            // files.
            if (!std::isfinite(v.real()) || !std::isfinite(v.imag()))
                run.Fail(a, "the solution at f = " + std::to_string(f) + " Hz is not finite");
            row.push_back(std::abs(v));
            row.push_back(std::arg(v) * 180.0 / kPi);
            raw_re.push_back(v.real());
            raw_im.push_back(v.imag());
        }
        outputs.clear();
        run.ReadOutputs(*c, &outputs);
        // Outputs are real, so their imaginary part is 0; all three vectors must stay in step with
        // their column lists.
        for (double v : outputs) row.push_back(v), raw_re.push_back(v), raw_im.push_back(0.0);
        files->Row(row, raw_im.data(), &raw_re);
    }
    files->End();
    run.Plot(a, out, *files, {});
    run.Release(*c);
    run.Finish(out);
}

} // namespace

std::unique_ptr<Analysis> MakeAc(const AnalysisLine &line) {
    return std::make_unique<LineAnalysis>(line, RunAc);
}

} // namespace sim
