#include "host/sim/newton.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace sim {

namespace {
// Heat, heat flow and temperature rise of the thermal network: one absolute
// tolerance for all three.
constexpr double kThermalTolerance = 1e-9;
} // namespace

Newton::Newton(Circuit &circuit, const Options &options) : c_(circuit), o_(options) {
    for (const UnknownInfo &u : c_.unknowns()) {
        unknown_tolerance_.push_back(Tolerance(u.kind));
        row_tolerance_.push_back(Tolerance(u.row_kind));
    }
}

double Newton::Tolerance(Quantity kind) const {
    switch (kind) {
    case Quantity::Voltage: return o_.vntol;
    case Quantity::Current: return o_.abstol;
    case Quantity::Charge: return o_.chgtol;
    case Quantity::Thermal: return kThermalTolerance;
    }
    return o_.vntol;
}

std::string Newton::Describe(int unknown) const {
    if (unknown < 0 || unknown >= c_.size()) return "an unknown";
    const UnknownInfo &u = c_.unknowns()[static_cast<std::size_t>(unknown)];
    if (!u.instance.empty()) return u.name + " (plug-in instance " + u.instance + ")";
    return u.name;
}

std::string Newton::Failure(const NewtonResult &r) const {
    if (!r.problem.empty()) return r.problem;
    return "no convergence in " + std::to_string(r.iterations) + " iterations; " + Describe(r.worst_unknown) +
           " did not settle";
}

NewtonResult Newton::Solve(std::vector<double> &x, LoadContext &ctx, int max_iterations, double extra_gmin) {
    const int n = c_.size();
    NewtonResult result;
    dx_.resize(static_cast<std::size_t>(n) + 1);
    x_new_.resize(static_cast<std::size_t>(n) + 1);
    x[static_cast<std::size_t>(n)] = 0.0;
    for (int iteration = 0; iteration < max_iterations; ++iteration) {
        result.iterations = iteration + 1;
        ++total_iterations;
        ctx.x = x.data();
        if (!c_.Load(ctx, extra_gmin)) {
            result.problem = ctx.problem;
            return result;
        }
        if (n == 0) {
            result.converged = true;
            return result;
        }
        // Residual test: every row balanced to within its tolerance. Which
        // row and unknown are farthest off is needed only when the last
        // iteration fails, for the message.
        const bool last = iteration + 1 == max_iterations;
        const std::vector<double> &f = c_.f(), &scale = c_.f_scale();
        bool balanced = true;
        int worst_row = -1;
        double worst_row_ratio = 0;
        for (int i = 0; i < n; ++i) {
            const double tol = o_.reltol * scale[static_cast<std::size_t>(i)] + row_tolerance_[static_cast<std::size_t>(i)];
            const double size = std::fabs(f[static_cast<std::size_t>(i)]);
            if (size <= tol) continue;
            balanced = false;
            if (last && !(size / tol <= worst_row_ratio)) worst_row_ratio = size / tol, worst_row = i;
        }
        if (!c_.lu().Factor(c_.a().data())) {
            const int col = c_.lu().singular_column();
            const bool thermal = col >= 0 && c_.unknowns()[static_cast<std::size_t>(col)].kind == Quantity::Thermal;
            result.problem = "singular matrix" + (col >= 0 ? " at " + Describe(col) : std::string()) +
                             (thermal ? ": look for a thermal network without a path for heat to ambient"
                                      : ": look for a loop of voltage sources and inductors, or a node without a DC path");
            return result;
        }
        for (int i = 0; i < n; ++i) dx_[static_cast<std::size_t>(i)] = -f[static_cast<std::size_t>(i)];
        c_.lu().Solve(dx_.data());
        // Update test: every unknown moved by less than its tolerance.
        bool settled = true;
        int worst = -1;
        double worst_ratio = 0;
        for (int i = 0; i < n; ++i) {
            const std::size_t k = static_cast<std::size_t>(i);
            if (!std::isfinite(dx_[k])) {
                result.problem = "the Newton update of " + Describe(i) + " is not finite";
                c_.lu().Repivot();
                return result;
            }
            x_new_[k] = x[k] + dx_[k];
            const double tol = o_.reltol * std::max(std::fabs(x[k]), std::fabs(x_new_[k])) + unknown_tolerance_[k];
            const double size = std::fabs(dx_[k]);
            if (size <= tol) continue;
            settled = false;
            if (last && size / tol > worst_ratio) worst_ratio = size / tol, worst = i;
        }
        x_new_[static_cast<std::size_t>(n)] = 0.0;
        if (settled && balanced) {
            // x is within tolerance of the solution and the devices were
            // last evaluated at x: keep it, so that outputs match it.
            result.converged = true;
            return result;
        }
        result.worst_unknown = !settled ? worst : worst_row;
        bool limited = false;
        if (limiting)
            for (const auto &d : c_.devices()) limited |= d->Limit(x.data(), x_new_.data());
        (void)limited;
        x.swap(x_new_);
    }
    // Whoever retries (a shorter step, gmin or source stepping) starts with
    // pivots chosen for its own matrix.
    c_.lu().Repivot();
    return result;
}

void Newton::OperatingPoint(std::vector<double> &x, LoadContext &ctx, const std::string &what) {
    const std::vector<double> start = x;
    NewtonResult r = Solve(x, ctx, o_.itl1);
    if (r.converged) return;
    const NewtonResult plain = r;

    // Gmin stepping: a large shunt at every node makes the system nearly
    // linear; it is taken away a factor at a time, each stage starting from
    // the solution of the one before.
    x = start;
    double gmin = 1e-2, factor = 10.0;
    std::vector<double> good;
    bool have_good = false;
    while (factor > 1.00005) {
        std::vector<double> trial = have_good ? good : start;
        r = Solve(trial, ctx, o_.itl1, gmin);
        if (r.converged) {
            good = trial;
            have_good = true;
            if (gmin <= o_.gmin * 1.0001 || gmin < 1e-15) break;
            gmin = std::max(gmin / factor, 0.0);
            if (gmin < o_.gmin) gmin = o_.gmin;
        } else {
            if (!have_good) {
                gmin *= 10;
                if (gmin > 1.0) break;
                continue;
            }
            factor = std::sqrt(factor);
            gmin = gmin * factor; // back towards the last good stage
        }
    }
    if (have_good) {
        x = good;
        r = Solve(x, ctx, o_.itl1);
        if (r.converged) return;
    }

    // Source stepping: every independent source ramped up from zero.
    x.assign(x.size(), 0.0);
    const double full = ctx.source_scale;
    double lambda = 0.0, step = 0.1;
    std::vector<double> last = x;
    bool ok = false;
    ctx.source_scale = 0.0;
    r = Solve(x, ctx, o_.itl1);
    if (r.converged) {
        last = x;
        while (step > 1e-7) {
            const double next = std::min(1.0, lambda + step);
            ctx.source_scale = next * full;
            x = last;
            r = Solve(x, ctx, o_.itl1);
            if (r.converged) {
                last = x;
                lambda = next;
                if (lambda >= 1.0) {
                    ok = true;
                    break;
                }
                step = std::min(step * 2, 0.5);
            } else {
                step /= 4;
            }
        }
    }
    ctx.source_scale = full;
    if (ok) return;
    x = start;
    throw std::runtime_error(what + ": " + Failure(plain.problem.empty() ? r : plain) +
                             " (gmin and source stepping failed too)");
}

} // namespace sim
