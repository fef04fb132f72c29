#include "host/sim/analyses/step_control.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace sim {

namespace {
// The share of the allowed step that the next one aims at, and the
// exponents of the allowance ratio and of its change (PI controller).
constexpr double kSafety = 0.8, kIntegral = 0.7, kProportional = 0.4;
} // namespace

StepControl::StepControl(const Options &options, const std::vector<StateInfo> &states, std::vector<double> corners,
                         double tmax, double hmin, double tstep)
    : o_(options), states_(states), corners_(std::move(corners)), tmax_(tmax), hmin_(hmin) {
    h_ = std::min(tstep, tmax_) / 10.0;
    hist_.h_prev = h_;
    while (next_corner_ < corners_.size() && corners_[next_corner_] <= 0) ++next_corner_;
    if (!Done()) h_ = std::min(h_, 0.1 * corners_[next_corner_]);
}

void StepControl::RunSharesWith(int shares, ShareRunner runner) {
    shares_ = std::max(shares, 1);
    runner_ = std::move(runner);
}

std::size_t StepControl::ForShares(const Circuit::ShareTask &task) {
    const std::size_t ns = hist_.s[0].size(), shares = static_cast<std::size_t>(shares_);
    judgements_.resize(shares);
    if (runner_ && shares > 1 && ns >= kStatesPerShare * shares) {
        runner_(ns, task);
        return shares;
    }
    task(0, 0, ns);
    return 1;
}

void StepControl::Start(const std::vector<double> &state) {
    for (auto &s : hist_.s) s = state;
    hist_.sdot.assign(state.size(), 0.0);
    sdot_.assign(state.size(), 0.0);
    rate_change_.assign(state.size(), 0.0);
    alternations_.assign(state.size(), 0);
    at_corner_ = hist_;
}

StepControl::Step StepControl::Propose(std::vector<double> *hat) {
    if (after_corner_ && !judge_first_) at_corner_ = hist_;
    const double t = time();
    const double gap = corners_[next_corner_] - t;
    h_ = std::min(h_, tmax_);
    hits_ = false;
    if (h_ >= gap) h_ = gap, hits_ = true;
    else if (h_ > 0.5 * gap) h_ = 0.5 * gap;

    formula_ = o_.method == Options::Euler   ? IntegrationFormula::Euler
               : o_.method == Options::Gear2 ? IntegrationFormula::Gear2
                                             : IntegrationFormula::Trap;
    if (damp_next_) formula_ = IntegrationFormula::Gear2;
    if (after_corner_ || (formula_ == IntegrationFormula::Gear2 && hist_.available < 2)) formula_ = IntegrationFormula::Euler;
    alpha_ = Integrator::Alpha(formula_, h_, hist_.h_prev);
    double *out = hat->data();
    const double *s0 = hist_.s[0].data(), *s1 = hist_.s[1].data(), *sdot = hist_.sdot.data();
    // In locals: a store into out could otherwise alias them.
    const IntegrationFormula formula = formula_;
    const double h = h_, h_prev = hist_.h_prev;
    ForShares([&](int, std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) out[i] = Integrator::Hat(formula, h, h_prev, s0[i], s1[i], sdot[i]);
    });
    Step s;
    s.time = hits_ ? corners_[next_corner_] : t + h_;
    s.alpha = alpha_;
    return s;
}

// The trapezoidal rule carries a state's derivative from step to step; where
// a stiff part of the circuit settles within a step, the derivative is left
// alternating from one point to the next while the state itself stays
// smooth, and nothing damps it. A derivative whose change reverses twice in
// a row, each change beyond what the state's tolerance explains, gets one
// L-stable (second-order backward) step, which drops the carried part.
bool StepControl::AcceptStates(std::size_t begin, std::size_t end, const std::vector<double> &state,
                               const std::vector<double> &hat) {
    const bool watch = o_.method == Options::DampedTrap;
    const bool carried = formula_ == IntegrationFormula::Trap;
    const double *s0 = hist_.s[0].data(), *sdot_old = hist_.sdot.data();
    double *oldest = hist_.s[2].data(), *sdot = sdot_.data();
    bool rings = false;
    for (std::size_t i = begin; i < end; ++i) {
        sdot[i] = alpha_ * (state[i] - hat[i]);
        if (watch) {
            if (!carried || !states_[i].reactive) {
                rate_change_[i] = 0, alternations_[i] = 0;
            } else {
                const Tolerance tol = StateTolerance(i);
                const double change = sdot[i] - sdot_old[i];
                const double noise = o_.reltol * std::max(std::fabs(sdot[i]), std::fabs(sdot_old[i])) + tol.rate +
                                     alpha_ * (o_.reltol * std::max(std::fabs(state[i]), std::fabs(s0[i])) + tol.value);
                const bool reverses =
                    change * rate_change_[i] < 0 && std::fabs(change) > noise && std::fabs(rate_change_[i]) > noise;
                alternations_[i] = reverses ? alternations_[i] + 1 : 0;
                rate_change_[i] = change;
                if (alternations_[i] >= 2) rings = true;
            }
        }
        oldest[i] = state[i];
    }
    return rings;
}

StepControl::Tolerance StepControl::StateTolerance(std::size_t i) const {
    switch (states_[i].kind) {
    case Quantity::Thermal: return {1e-9, 1e-9};
    case Quantity::Voltage: return {o_.chgtol, o_.vntol}; // a flux: its rate is a voltage
    default: return {o_.chgtol, o_.abstol};
    }
}

// A quarter of the step (SPICE takes an eighth): a failed step has booked
// its energy in the plug-in up to its end, and the shorter the step that
// then converges, the more of it is booked twice.
bool StepControl::NewtonFailed() {
    h_ /= 4;
    return h_ >= hmin_;
}

StepControl::Verdict StepControl::Judge(const std::vector<double> &state, const std::vector<double> &hat) {
    // Local truncation error from divided differences of every state whose
    // derivative enters the equations.
    const double h = h_;
    double h_new = 2.0 * h, h_first_new = 2.0 * h_first_;
    limiting_state_ = -1;
    const int order = Integrator::Order(formula_);
    const int k = std::min(order, hist_.available - 1);
    const double *ht = hist_.t;
    if (k >= 1) {
        const double t0 = time() + h;
        const double error_factor = Integrator::TruncationErrorFactor(formula_, k, h);
        const double h_first = h_first_;
        const bool first = judge_first_ && k == 1;
        const double reltol = o_.reltol, trtol = o_.trtol, alpha = alpha_;
        const std::size_t used = ForShares([&](int share, std::size_t begin, std::size_t end) {
            // A local judgement: its stores could otherwise alias every
            // tolerance read here.
            ShareJudgement j = {std::numeric_limits<double>::infinity(), h_first_new, -1, false};
            const double *s0 = hist_.s[0].data(), *s1 = hist_.s[1].data(), *s2 = hist_.s[2].data();
            const double *sdot = hist_.sdot.data();
            for (std::size_t i = begin; i < end; ++i) {
                if (!states_[i].reactive) continue;
                const double s_new = state[i];
                const double s_hist[3] = {s0[i], s1[i], s2[i]};
                const double dd = Integrator::DividedDifference(k, t0, s_new, ht, s_hist);
                const double lte = error_factor * std::fabs(dd);
                if (!(lte > 0)) continue;
                const double rate = alpha * (s_new - hat[i]);
                const Tolerance abs_tol = StateTolerance(i);
                const double tol =
                    trtol * std::max(reltol * std::max(std::fabs(s_new), std::fabs(s0[i])) + abs_tol.value,
                                     h * (reltol * std::max(std::fabs(rate), std::fabs(sdot[i])) + abs_tol.rate));
                // The step each state allows, h (tol / lte)^(1 / (k + 1)),
                // grows with tol / lte: the smallest ratio sets the step,
                // one power.
                const double ratio = tol / lte;
                if (ratio < j.smallest_ratio) j.smallest_ratio = ratio, j.smallest_at = static_cast<int>(i);
                if (first) {
                    const double lte_first = h_first * h_first * std::fabs(dd);
                    if (lte_first > 0) j.h_first_new = std::min(j.h_first_new, h_first * std::sqrt(tol / lte_first));
                }
            }
            judgements_[static_cast<std::size_t>(share)] = j;
        });
        // In share order, so that the first of equal ratios wins, as in one
        // pass over the states.
        double smallest_ratio = std::numeric_limits<double>::infinity();
        int smallest_at = -1;
        for (std::size_t share = 0; share < used; ++share) {
            const ShareJudgement &j = judgements_[share];
            if (j.smallest_at >= 0 && j.smallest_ratio < smallest_ratio)
                smallest_ratio = j.smallest_ratio, smallest_at = j.smallest_at;
            h_first_new = std::min(h_first_new, j.h_first_new);
        }
        if (smallest_at >= 0) {
            const double h_state = h * std::pow(smallest_ratio, 1.0 / (k + 1));
            if (h_state < h_new) h_new = h_state, limiting_state_ = smallest_at;
        }
    }
    if (judge_first_ && h_first_new < 0.9 * h_first_ && h_first_ > hmin_) {
        hist_ = at_corner_;
        after_corner_ = true;
        judge_first_ = false;
        h_ = std::max(h_first_new, hmin_);
        return Verdict::RedoCorner;
    }
    // A rejected step has booked its energy in the plug-in all the same, so
    // steps are chosen to be rejected rarely: the next one aims below what
    // the error allows, scaled by how the allowance moved since the last step
    // (a PI controller: an allowance that shrinks shrinks the step before the
    // error rejects it), and no step grows right after a rejection.
    if (h_new < 0.9 * h) {
        h_ = kSafety * h_new;
        rejected_ = true;
        return Verdict::Reject;
    }
    const double allowed_ratio = h_new / h;
    double growth = kSafety * std::pow(allowed_ratio, kIntegral);
    if (previous_ratio_ > 0) growth *= std::pow(allowed_ratio / previous_ratio_, kProportional);
    growth = std::min(growth, rejected_ ? 1.0 : 2.0);
    previous_ratio_ = allowed_ratio;
    rejected_ = false;
    h_new = growth * h;

    // Accept.
    if (damp_next_) ++damped_steps_;
    const std::size_t used = ForShares([&](int share, std::size_t begin, std::size_t end) {
        judgements_[static_cast<std::size_t>(share)].damp = AcceptStates(begin, end, state, hat);
    });
    damp_next_ = false;
    for (std::size_t share = 0; share < used; ++share) damp_next_ = damp_next_ || judgements_[share].damp;
    hist_.sdot.swap(sdot_);
    hist_.t[2] = ht[1], hist_.t[1] = ht[0];
    // The new point was written over the oldest: it becomes the newest.
    hist_.s[2].swap(hist_.s[1]);
    hist_.s[1].swap(hist_.s[0]);
    hist_.t[0] = hits_ ? corners_[next_corner_] : hist_.t[0] + h;
    hist_.available = std::min(hist_.available + 1, 3);
    const bool first_after_corner = after_corner_ && !hits_;
    judge_first_ = first_after_corner;
    if (first_after_corner) h_first_ = h;
    hist_.h_prev = h;
    if (hits_) {
        ++next_corner_;
        after_corner_ = true;
        hist_.available = 1;
        previous_ratio_ = 0;
        // Corners start anew, carefully: a tenth of the step so far.
        if (!Done()) h_ = std::min(h_new, 0.1 * std::min(h, corners_[next_corner_] - time()));
    } else {
        after_corner_ = false;
        h_ = h_new;
    }
    return Verdict::Accept;
}

void StepControl::RestartHistory() {
    hist_.available = 1;
    after_corner_ = true;
    judge_first_ = false;
    previous_ratio_ = 0;
}

void StepControl::LimitNextStep(double cap) {
    if (cap < h_) h_ = std::max(cap, hmin_);
}

} // namespace sim
