#include "host/sim/input/sweep_points.h"

#include <cmath>

namespace sim {

namespace {

// Dec and Oct: start times ratio^i up to stop plus ngspice's tolerance.
struct Geometric {
    double start, ratio, limit;
    bool single; // start equals stop in a decade sweep: one point
    double Point(double i) const { return start * std::pow(ratio, i); }
};

Geometric GeometricOf(const AnalysisLine::Sweep &s, double reltol) {
    Geometric g{s.start, 1.0, s.stop, false};
    if (s.form == AnalysisLine::Sweep::Oct) {
        g.ratio = std::exp(std::log(2.0) / s.points);
    } else if (s.stop / 10.0 >= s.start) {
        // A whole number of steps from start to stop, stop the last.
        const double intervals = std::floor(std::fabs(std::log10(s.stop / s.start)) * s.points);
        g.ratio = std::exp(std::log(s.stop / s.start) / intervals);
    } else if (s.stop == s.start) {
        g.single = true;
    } else {
        g.ratio = std::exp(std::log(10.0) / s.points);
    }
    g.limit = s.stop + g.ratio * s.stop * reltol;
    return g;
}

// Points start + i*increment for i = 0, 1, ... up to stop, with room for
// rounding.
double IncrementCount(const AnalysisLine::Sweep &s) {
    if (s.increment == 0) return 1.0;
    return std::floor((s.stop - s.start) / s.increment * (1 + 1e-12) + 1e-9) + 1;
}

} // namespace

double SweepPointCount(const AnalysisLine::Sweep &s, double reltol) {
    switch (s.form) {
    case AnalysisLine::Sweep::Increments: return IncrementCount(s);
    case AnalysisLine::Sweep::List: return static_cast<double>(s.values.size());
    case AnalysisLine::Sweep::Lin: return s.points;
    case AnalysisLine::Sweep::Dec:
    case AnalysisLine::Sweep::Oct: break;
    }
    const Geometric g = GeometricOf(s, reltol);
    if (g.single || !(g.start <= g.limit)) return g.start <= g.limit ? 1.0 : 0.0;
    // The estimate, then corrected so that the count is what SweepPoints's
    // test of each point gives.
    double last = std::floor(std::log(g.limit / g.start) / std::log(g.ratio));
    if (!(last < 9007199254740992.0)) return last + 1; // beyond 2^53: no single points to tell apart
    while (g.Point(last + 1) <= g.limit) ++last;
    while (last > 0 && g.Point(last) > g.limit) --last;
    return last + 1;
}

std::vector<double> SweepPoints(const AnalysisLine::Sweep &s, double reltol) {
    std::vector<double> points;
    switch (s.form) {
    case AnalysisLine::Sweep::Increments: {
        const double count = IncrementCount(s);
        for (double i = 0; i < count; ++i) points.push_back(s.start + i * s.increment);
        return points;
    }
    case AnalysisLine::Sweep::List: return s.values;
    case AnalysisLine::Sweep::Lin: {
        // ngspice has one point for two; here they are start and stop.
        const double spacing = s.points > 1 ? (s.stop - s.start) / (s.points - 1) : 0.0;
        for (int i = 0; i < s.points; ++i) points.push_back(s.start + i * spacing);
        return points;
    }
    case AnalysisLine::Sweep::Dec:
    case AnalysisLine::Sweep::Oct: break;
    }
    const Geometric g = GeometricOf(s, reltol);
    const double count = SweepPointCount(s, reltol);
    for (double i = 0; i < count; ++i) points.push_back(g.Point(i));
    return points;
}

} // namespace sim
