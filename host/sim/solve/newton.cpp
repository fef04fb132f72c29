#include "host/sim/solve/newton.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>

namespace sim {

namespace {
// Heat, heat flow and temperature rise of the thermal network: one absolute
// tolerance for all three.
constexpr double kThermalTolerance = 1e-9;
// A row's rounding bound, in units of the last place of the sum of the
// magnitudes of its products: each product and each addition rounds once.
constexpr double kRoundingUlps = 8.0;
constexpr double kEpsilon = std::numeric_limits<double>::epsilon();
// gmin stepping's largest factor between stages.
constexpr double kGminFactor = 10.0;
// Newton halves a swinging update from this iteration on (the first few
// iterations of a transient step often swing once and converge) and when
// the swing is this many tolerances wide.
constexpr int kFirstDampedIteration = 5;
// From this iteration on, rows that will not balance are looked at again
// with the rounding of the update (two more solves, so not at once).
constexpr int kFirstRoundingRowsIteration = 4;
constexpr double kOscillationRatio = 10.0;
// Source stepping gives up after this many stages: a ramp that needs more
// advances too little per stage to arrive.
constexpr int kMostSourceSteps = 1000;
// What holds a node at its .nodeset value until the first solution.
constexpr double kNodesetConductance = 1e4;
constexpr double kHeldConductance = 1e10;
} // namespace

std::string SingularMatrixProblem(const std::string &what, bool thermal) {
    return "singular matrix" + (what.empty() ? std::string() : " at " + what) +
           (thermal ? ": look for a thermal network without a path for heat to ambient"
                    : ": look for a loop of voltage sources and inductors, or a node without a DC path");
}

Newton::Newton(Circuit &circuit, const Options &options) : c_(circuit), o_(options) {
    for (const UnknownInfo &u : c_.unknowns()) {
        unknown_tolerance_.push_back(Tolerance(u.kind));
        row_tolerance_.push_back(Tolerance(u.row_kind));
    }
    own_row_.assign(c_.unknowns().size(), 0);
    for (RowOwningDevice *d : c_.row_owners()) d->MarkOwnRows(&own_row_);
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
    if (!u.owner.empty()) return u.name + " (" + u.owner + ")";
    return u.name;
}

std::string Newton::DescribeRow(int row) const {
    if (row < 0 || row >= c_.size()) return "a row";
    const UnknownInfo &u = c_.unknowns()[static_cast<std::size_t>(row)];
    if (u.node && u.owner.empty() && u.name.size() > 3) return "the current balance at node " + u.name.substr(2, u.name.size() - 3);
    return "the equation of " + Describe(row);
}

std::string Newton::Failure(const NewtonResult &r) const {
    if (!r.problem.empty()) return r.problem;
    std::string what;
    if (r.worst_unknown >= 0) what = Describe(r.worst_unknown) + " did not settle";
    if (r.worst_row >= 0) what += (what.empty() ? "" : " and ") + DescribeRow(r.worst_row) + " did not balance";
    if (what.empty()) what = "it stopped short of convergence";
    return "no convergence in " + std::to_string(r.iterations) + " iterations; " + what + r.limit_notes;
}

std::string Newton::LimitNotes() const {
    std::vector<std::pair<std::string, std::vector<std::string>>> held; // what, in which devices
    for (const Circuit::LimitNoter &d : c_.limit_noters()) {
        const std::string note = d.notes->LimitNote();
        if (note.empty()) continue;
        auto same = std::find_if(held.begin(), held.end(), [&](const auto &h) { return h.first == note; });
        if (same == held.end()) same = held.insert(held.end(), {note, {}});
        same->second.push_back(d.device->name());
    }
    constexpr std::size_t kNamed = 3;
    std::string notes;
    for (const auto &[what, names] : held) {
        std::string list;
        for (std::size_t k = 0; k < names.size() && k < kNamed; ++k)
            list += (k == 0 ? "" : k + 1 == names.size() ? " and " : ", ") + names[k];
        if (names.size() > kNamed) list += " and " + std::to_string(names.size() - kNamed) + " more";
        notes += "; Newton's steps headed for " + what + " in " + list + " and were held back";
    }
    return notes;
}

NewtonResult Newton::Solve(std::vector<double> &x, LoadContext &ctx, int max_iterations, double extra_gmin) {
    const int n = c_.size();
    NewtonResult result;
    dx_.resize(static_cast<std::size_t>(n) + 1);
    previous_dx_.assign(static_cast<std::size_t>(n) + 1, 0.0);
    x_new_.resize(static_cast<std::size_t>(n) + 1);
    checks_.resize(static_cast<std::size_t>(c_.parts()));
    x[static_cast<std::size_t>(n)] = 0.0;
    rounding_limited_ = false;
    if (limiting)
        for (const Circuit::LimitNoter &d : c_.limit_noters()) d.notes->ForgetLimits();
    // Newton's step, once taken, is limited by the devices at the start of
    // the next load (x_new_ then holds the iterate before it).
    bool limit_pending = false;
    for (int iteration = 0; iteration < max_iterations; ++iteration) {
        result.iterations = iteration + 1;
        ++total_iterations;
        ctx.x = x.data();
        ctx.iteration = iteration;
        ctx.unsettled = 0;
        const Circuit::PendingLimit limit{x_new_.data(), x.data()};
        if (!c_.Load(ctx, extra_gmin, limit_pending ? &limit : nullptr)) {
            result.problem = ctx.problem;
            return result;
        }
        if (hold_nodesets_) ApplyNodesets(nodesets, kNodesetConductance, x.data());
        if (!held.empty()) ApplyNodesets(held, kHeldConductance, x.data());
        if (n == 0) {
            result.converged = true;
            return result;
        }
        const bool last = iteration + 1 == max_iterations;
        if (!c_.Factor()) {
            const int col = c_.singular_unknown();
            const bool thermal = col >= 0 && c_.unknowns()[static_cast<std::size_t>(col)].kind == Quantity::Thermal;
            result.problem = SingularMatrixProblem(col >= 0 ? Describe(col) : std::string(), thermal);
            return result;
        }
        c_.SolveNewtonStep(dx_.data());
        // Each part of the unknowns on the thread that evaluated its devices:
        // their own unknowns' updates, then the tests of every row and
        // unknown of the part (which row and unknown are farthest off only
        // when the last iteration fails, for the message).
        c_.RunParts([&](int part) {
            for (EliminatingDevice *d : c_.PartEliminating(part)) d->BackSubstitute(dx_.data());
            PartCheck &check = checks_[static_cast<std::size_t>(part)];
            check = PartCheck();
            for (const Circuit::UnknownRange &r : c_.PartUnknowns(part)) CheckRange(r.begin, r.end, x, last, &check);
        });
        PartCheck all;
        for (const PartCheck &check : checks_) all.Merge(check);
        if (all.not_finite >= 0) {
            result.problem = "the Newton update of " + Describe(all.not_finite) + " is not finite";
            c_.Repivot();
            return result;
        }
        x_new_[static_cast<std::size_t>(n)] = 0.0;
        bool balanced = all.balanced;
        const int worst_row = all.worst_row;
        result.worst_unknown = all.worst_unknown;
        // Once the rows balance, an unknown that still moves may only be
        // following the rounding of the rows (a current through a milliohm
        // between two nodes at 100 V is not known better than 1e-11 A): its
        // update is then compared with what that rounding alone makes of it.
        bool settled = all.settled;
        if (!settled && balanced) {
            // The second sign pattern can only widen what the first allows:
            // it is solved only when the first is not enough.
            int worst_unused = -1;
            settled = RoundingSettled(false, x, false, &worst_unused) ||
                      RoundingSettled(true, x, last, &result.worst_unknown);
        } else if (!balanced && all.shared_balanced && iteration + 1 >= kFirstRoundingRowsIteration) {
            // A node held only by leakage between devices that are off (a
            // stack at zero supply) is known no better than the rounding of
            // the currents around it, volts at times; the update moves it
            // within that and the rows an instance owns alone (a charge
            // fixed by its voltage) follow that move. Such rows balance to
            // within what the rounding moves them by, once every update is
            // within its rounding.
            int worst_unused = -1;
            RoundingSettled(false, x, false, &worst_unused);
            if (RoundingSettled(true, x, false, &worst_unused) && RowsBalancedWithinRounding(x))
                balanced = settled = rounding_limited_ = true;
        }
        if (settled && balanced && ctx.unsettled == 0) {
            // x is within tolerance of the solution and the devices were
            // last evaluated at x: keep it, so that outputs match it.
            result.converged = true;
            return result;
        }
        if (settled) result.worst_unknown = -1;
        result.worst_row = balanced ? -1 : worst_row;
        if (iteration + 1 >= kFirstDampedIteration && Oscillating()) {
            for (int i = 0; i < n; ++i) {
                const std::size_t k = static_cast<std::size_t>(i);
                dx_[k] *= 0.5;
                x_new_[k] = x[k] + dx_[k];
            }
        }
        previous_dx_.swap(dx_);
        x.swap(x_new_);
        limit_pending = limiting;
    }
    if (limit_pending) c_.Limit({x_new_.data(), x.data()});
    // Whoever retries (a shorter step, gmin or source stepping) starts with
    // pivots chosen for its own matrix.
    c_.Repivot();
    if (limiting) result.limit_notes = LimitNotes();
    return result;
}

// Residual test: every row balanced to within its tolerance or to the
// rounding of the products it sums. Update test: every unknown moved by less
// than its tolerance. The farthest row and unknown only when asked.
inline double Newton::RowTolerance(std::size_t k, double x) const {
    double tol = o_.reltol * c_.f_scale()[k] + row_tolerance_[k] + kRoundingUlps * kEpsilon * c_.f_noise()[k];
    const double stiffness = c_.f_stiffness()[k];
    if (stiffness > 0) tol = std::max(tol, stiffness * (o_.reltol * std::fabs(x) + unknown_tolerance_[k]));
    return tol;
}

void Newton::CheckRange(int begin, int end, const std::vector<double> &x, bool find_worst, PartCheck *check) {
    // Locals throughout: a store through check or into x_new_ could
    // otherwise alias every array and tolerance read here, which would be
    // read again for every unknown.
    const double *f = c_.f().data(), *dx = dx_.data(), *xs = x.data(), *unknown_tol = unknown_tolerance_.data();
    const char *own = own_row_.data();
    double *x_new = x_new_.data();
    const double reltol = o_.reltol;
    PartCheck c = *check;
    for (int i = begin; i < end; ++i) {
        const std::size_t k = static_cast<std::size_t>(i);
        const double row_tol = RowTolerance(k, xs[k]);
        const double row_size = std::fabs(f[k]);
        if (!(row_size <= row_tol)) {
            c.balanced = false;
            if (!own[k]) c.shared_balanced = false;
            if (find_worst && !(row_size / row_tol <= c.worst_row_ratio))
                c.worst_row_ratio = row_size / row_tol, c.worst_row = i;
        }
        const double step = dx[k];
        if (!std::isfinite(step)) {
            if (c.not_finite < 0) c.not_finite = i;
            continue;
        }
        const double moved = xs[k] + step;
        x_new[k] = moved;
        const double tol = reltol * std::max(std::fabs(xs[k]), std::fabs(moved)) + unknown_tol[k];
        const double size = std::fabs(step);
        if (size <= tol) continue;
        c.settled = false;
        if (find_worst && size / tol > c.worst_ratio) c.worst_ratio = size / tol, c.worst_unknown = i;
    }
    *check = c;
}

// Parts are merged in any order: on equal ratios the lower index wins, as
// in one pass over all unknowns.
void Newton::PartCheck::Merge(const PartCheck &o) {
    balanced = balanced && o.balanced;
    shared_balanced = shared_balanced && o.shared_balanced;
    settled = settled && o.settled;
    if (o.not_finite >= 0 && (not_finite < 0 || o.not_finite < not_finite)) not_finite = o.not_finite;
    if (o.worst_row >= 0 && (o.worst_row_ratio > worst_row_ratio ||
                             (o.worst_row_ratio == worst_row_ratio && (worst_row < 0 || o.worst_row < worst_row))))
        worst_row_ratio = o.worst_row_ratio, worst_row = o.worst_row;
    if (o.worst_unknown >= 0 && (o.worst_ratio > worst_ratio ||
                                 (o.worst_ratio == worst_ratio && (worst_unknown < 0 || o.worst_unknown < worst_unknown))))
        worst_ratio = o.worst_ratio, worst_unknown = o.worst_unknown;
}

// The unknown farthest from settled reverses its previous update with at
// least half its size: Newton is swinging across the solution rather than
// closing in (a strongly nonlinear gain, a junction flipping regimes).
bool Newton::Oscillating() const {
    const int n = c_.size();
    int worst = -1;
    double worst_ratio = 0;
    for (int i = 0; i < n; ++i) {
        const std::size_t k = static_cast<std::size_t>(i);
        const double tol = o_.reltol * std::max(std::fabs(x_new_[k] - dx_[k]), std::fabs(x_new_[k])) + unknown_tolerance_[k];
        const double ratio = std::fabs(dx_[k]) / tol;
        if (ratio > worst_ratio) worst_ratio = ratio, worst = i;
    }
    if (worst < 0 || worst_ratio <= kOscillationRatio) return false;
    const std::size_t k = static_cast<std::size_t>(worst);
    return dx_[k] * previous_dx_[k] < 0 && std::fabs(dx_[k]) > 0.5 * std::fabs(previous_dx_[k]);
}

// The update that the rounding of every row would give on its own: the
// rows' rounding bounds pushed through the factors with two sign patterns
// (all alike, and alternating), so that the bounds of two rows cannot cancel
// in both; until the second is solved it counts as zero. Then the update
// test again, each update's tolerance widened by that estimate: by parts,
// like CheckRange, each as soon as its unknowns are solved.
bool Newton::RoundingSettled(bool alternating, const std::vector<double> &x, bool find_worst, int *worst) {
    std::vector<double> &pattern = alternating ? second_ : rounding_;
    second_solved_ = alternating;
    const std::vector<double> &noise = c_.f_noise();
    pattern.resize(static_cast<std::size_t>(c_.size()) + 1);
    double *out = pattern.data();
    const auto fill = [&](int part) {
        for (const Circuit::UnknownRange &r : c_.PartUnknowns(part))
            for (int i = r.begin; i < r.end; ++i) {
                const double bound = kRoundingUlps * kEpsilon * noise[static_cast<std::size_t>(i)];
                out[i] = alternating && (i & 1) ? -bound : bound;
            }
    };
    const auto test = [&](int part) {
        PartCheck &check = checks_[static_cast<std::size_t>(part)];
        check = PartCheck();
        for (const Circuit::UnknownRange &r : c_.PartUnknowns(part))
            for (int i = r.begin; i < r.end; ++i) {
                const std::size_t k = static_cast<std::size_t>(i);
                const double rounding = RoundingBound(k);
                double tol = o_.reltol * std::max(std::fabs(x[k]), std::fabs(x_new_[k])) + unknown_tolerance_[k];
                if (std::isfinite(rounding)) tol += rounding;
                const double size = std::fabs(dx_[k]);
                if (size <= tol) continue;
                check.settled = false;
                if (!find_worst) break;
                if (size / tol > check.worst_ratio) check.worst_ratio = size / tol, check.worst_unknown = i;
            }
    };
    c_.Solve(out, fill, test);
    PartCheck all;
    for (const PartCheck &check : checks_) all.Merge(check);
    if (find_worst) *worst = all.worst_unknown;
    return all.settled;
}

bool Newton::RowsBalancedWithinRounding(const std::vector<double> &x) {
    const int n = c_.size();
    const std::size_t n1 = static_cast<std::size_t>(n) + 1;
    rounding_bound_.assign(n1, 0.0);
    row_rounding_.assign(n1, 0.0);
    for (int i = 0; i < n; ++i) {
        const std::size_t k = static_cast<std::size_t>(i);
        const double bound = RoundingBound(k);
        if (!std::isfinite(bound)) return false;
        rounding_bound_[k] = bound;
    }
    for (RowOwningDevice *d : c_.row_owners()) d->AddRowsRounding(rounding_bound_.data(), row_rounding_.data());
    const std::vector<double> &f = c_.f();
    for (int i = 0; i < n; ++i) {
        const std::size_t k = static_cast<std::size_t>(i);
        const double widening = own_row_[k] ? row_rounding_[k] : 0.0;
        if (!(std::fabs(f[k]) <= RowTolerance(k, x[k]) + widening)) return false;
    }
    return true;
}

void Newton::ApplyNodesets(const std::vector<Nodeset> &values, double conductance, const double *x) {
    for (const Nodeset &n : values) {
        if (n.slot < 0) n.slot = c_.pattern().Slot(n.unknown, n.unknown);
        c_.a()[static_cast<std::size_t>(n.slot)] += conductance;
        c_.f()[static_cast<std::size_t>(n.unknown)] += conductance * (x[n.unknown] - n.value);
        c_.f_scale()[static_cast<std::size_t>(n.unknown)] += conductance * std::fabs(x[n.unknown] - n.value);
        c_.f_noise()[static_cast<std::size_t>(n.unknown)] +=
            conductance * (std::fabs(x[n.unknown]) + std::fabs(n.value));
    }
}

bool Newton::GminStepping(std::vector<double> &x, LoadContext &ctx, double *reached) {
    const std::vector<double> start = x;
    const int itl = o_.itl1;
    const double target = std::max(o_.gmin, 1e-15);
    double gmin = 1e-2, factor = kGminFactor, last_good = 0.0;
    std::vector<double> good;
    *reached = 0.0;
    for (;;) {
        std::vector<double> trial = last_good > 0 ? good : start;
        const NewtonResult r = Solve(trial, ctx, itl, gmin);
        if (r.converged) {
            good.swap(trial);
            last_good = gmin;
            *reached = gmin;
            if (gmin <= target) break;
            // As fast as the stages converge easily, slower when they labour.
            if (r.iterations <= itl / 4) factor = std::min(factor * std::sqrt(factor), kGminFactor);
            if (r.iterations > 3 * itl / 4) factor = std::sqrt(factor);
            if (gmin < factor * target) factor = gmin / target, gmin = target;
            else gmin /= factor;
        } else if (last_good == 0.0) {
            // Not even the first stage: a larger shunt makes it more linear.
            gmin *= 10;
            if (gmin > 1.0) return false;
        } else {
            if (factor < 1.00005) return false;
            factor = std::sqrt(std::sqrt(factor));
            gmin = last_good / factor;
        }
    }
    x = good;
    return Solve(x, ctx, itl).converged;
}

bool Newton::SourceStepping(std::vector<double> &x, LoadContext &ctx, double *reached) {
    const int itl = o_.itl1;
    const double full = ctx.source_scale;
    *reached = -1.0;
    x.assign(x.size(), 0.0);
    ctx.source_scale = 0.0;
    double unused;
    bool ok = Solve(x, ctx, itl).converged || GminStepping(x, ctx, &unused);
    if (ok) {
        *reached = 0.0;
        std::vector<double> last = x;
        double converged_at = 0.0, raise = 1e-3;
        ok = false;
        for (int stage = 0; stage < kMostSourceSteps && raise >= 1e-7; ++stage) {
            const double next = std::min(1.0, converged_at + raise);
            ctx.source_scale = next * full;
            x = last;
            const NewtonResult r = Solve(x, ctx, itl);
            if (r.converged) {
                last = x;
                converged_at = next;
                *reached = next;
                if (next >= 1.0) {
                    ok = true;
                    break;
                }
                if (r.iterations <= itl / 4) raise *= 1.5;
                if (r.iterations > 3 * itl / 4) raise *= 0.5;
            } else {
                raise = std::min(raise / 10, 0.01);
            }
        }
    }
    ctx.source_scale = full;
    return ok;
}

void Newton::OperatingPoint(std::vector<double> &x, LoadContext &ctx, const std::string &what) {
    const std::vector<double> start = x;
    if (!nodesets.empty()) {
        // Held near the .nodeset values first, then released from there.
        hold_nodesets_ = true;
        const bool held = Solve(x, ctx, o_.itl1).converged;
        hold_nodesets_ = false;
        if (!held) x = start;
    }
    const std::vector<double> first = x;
    const NewtonResult plain = Solve(x, ctx, o_.itl1);
    if (plain.converged) return;

    // gmin stepping: a shunt at every node, taken away by adaptive factors.
    x = first;
    double gmin_reached = 0.0;
    if (GminStepping(x, ctx, &gmin_reached)) return;

    // Source stepping: every independent source ramped up from zero.
    double source_reached = -1.0;
    if (SourceStepping(x, ctx, &source_reached)) return;
    x = start;

    char gmin_text[64], source_text[64];
    if (gmin_reached > 0) std::snprintf(gmin_text, sizeof gmin_text, "reached a node shunt of %.3g S", gmin_reached);
    else std::snprintf(gmin_text, sizeof gmin_text, "did not converge with a node shunt of 1 S");
    if (source_reached >= 0)
        std::snprintf(source_text, sizeof source_text, "reached %.4g %% of the sources", 100.0 * source_reached);
    else std::snprintf(source_text, sizeof source_text, "did not converge with the sources at zero");
    throw std::runtime_error(what + ": " + Failure(plain) + " (gmin stepping " + gmin_text + ", source stepping " +
                             source_text + ")");
}

} // namespace sim
