// The transient step control on states whose solution is known: a state
// fixed by the drive (a capacitor across a source) and a linear lag.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "host/sim/analyses/step_control.h"

namespace {

using sim::Options;
using sim::StepControl;

struct Point {
    double t, s, rate; // of the first state
};

struct Trajectory {
    std::vector<Point> points; // accepted, t = 0 first
    std::vector<double> last;  // every state at the end
    long rejected = 0, redone = 0, damped = 0;
};

using Solver = std::function<void(double t, double alpha, const std::vector<double> &hat, std::vector<double> *s)>;

// Drives states through the controller. The solver is their "Newton": the
// values at t under ds/dt = alpha (s - hat).
Trajectory Integrate(Options::Method method, const std::vector<double> &corners, double tmax,
                     const std::vector<double> &s0, const Solver &solve) {
    Options o;
    o.method = method;
    std::vector<sim::StateInfo> info(s0.size());
    for (sim::StateInfo &i : info) i.reactive = true;
    StepControl steps(o, info, corners, tmax, 1e-11 * tmax, tmax);
    std::vector<double> state = s0, hat(s0.size());
    steps.Start(state);
    Trajectory run;
    run.points.push_back({0.0, s0[0], 0.0});
    while (!steps.Done() && run.points.size() < 100000) {
        const StepControl::Step step = steps.Propose(&hat);
        solve(step.time, step.alpha, hat, &state);
        switch (steps.Judge(state, hat)) {
        case StepControl::Verdict::Reject: ++run.rejected; break;
        case StepControl::Verdict::RedoCorner:
            ++run.redone;
            while (run.points.back().t > steps.time()) run.points.pop_back();
            break;
        case StepControl::Verdict::Accept:
            EXPECT_DOUBLE_EQ(steps.time(), step.time);
            run.points.push_back({step.time, state[0], step.alpha * (state[0] - hat[0])});
            break;
        }
    }
    EXPECT_TRUE(steps.Done());
    run.last = state;
    run.damped = steps.damped_steps();
    return run;
}

// One state fixed by a function of time, whatever the formula.
Solver Fixed(std::function<double(double)> f) {
    return [f](double t, double, const std::vector<double> &, std::vector<double> *s) { (*s)[0] = f(t); };
}

const Options::Method kMethods[] = {Options::DampedTrap, Options::Trap, Options::Gear2, Options::Euler};
const char *Name(Options::Method m) {
    return m == Options::DampedTrap ? "dampedtrap" : m == Options::Trap ? "trap" : m == Options::Gear2 ? "gear2" : "euler";
}

// A lag s' = (u - s) / tau behind a drive that steps at t1: every corner is
// landed on exactly, and the solution keeps to the exact one.
TEST(StepControlTest, LagFollowsItsExactSolutionAndLandsOnEveryCorner) {
    const double tau = 1e-3, t1 = 0.5e-3, t2 = 2.25e-3, tstop = 5e-3;
    const auto drive = [&](double t) { return t > t1 && t <= t2 ? 1.0 : 0.0; };
    const auto exact = [&](double t) {
        if (t <= t1) return 0.0;
        const double rise = 1 - std::exp(-(std::min(t, t2) - t1) / tau);
        return t <= t2 ? rise : rise * std::exp(-(t - t2) / tau);
    };
    for (Options::Method method : kMethods) {
        // The implicit step: alpha (s - hat) = (u - s) / tau.
        const Trajectory run = Integrate(method, {t1, t2, tstop}, tstop, {0.0},
                                         [&](double t, double alpha, const std::vector<double> &hat, std::vector<double> *s) {
                                             (*s)[0] = (alpha * hat[0] + drive(t) / tau) / (alpha + 1 / tau);
                                         });
        for (double corner : {t1, t2, tstop}) {
            bool landed = false;
            for (const Point &p : run.points) landed |= p.t == corner;
            EXPECT_TRUE(landed) << Name(method) << " missed the corner at " << corner;
        }
        EXPECT_EQ(run.points.back().t, tstop) << Name(method);
        EXPECT_EQ(run.rejected, 0) << Name(method);
        double worst = 0;
        for (std::size_t k = 1; k < run.points.size(); ++k) {
            EXPECT_GT(run.points[k].t, run.points[k - 1].t) << Name(method);
            worst = std::max(worst, std::fabs(run.points[k].s - exact(run.points[k].t)));
        }
        // First order takes its error in steps of its own; all stay within
        // a few per cent of the swing at the default tolerances.
        EXPECT_LT(worst, method == Options::Euler ? 0.05 : 0.01) << Name(method);
        EXPECT_GT(worst, 0.0) << Name(method);
    }
}

// A state fixed by its drive (a capacitor across a source) that moves by a
// fast edge and then stays: the trapezoidal rule carries the edge's
// derivative on, alternating in sign at every point; the damped rule and
// the backward formula bring it to rest.
TEST(StepControlTest, DerivativeAfterAFastEdgeRingsOnlyUnderThePlainTrapezoidalRule) {
    const double edge = 1e-9, t0 = 20e-9, tstop = 2e-6;
    const auto edge_state = [&](double t) { return 0.5 * (1 + std::tanh((t - t0) / edge)); };
    for (Options::Method method : kMethods) {
        const Trajectory run = Integrate(method, {tstop}, 20e-9, {edge_state(0)}, Fixed(edge_state));
        // The derivative over the last stretch, where the state is 1 to
        // within rounding: it should be zero.
        double largest = 0;
        int sign_changes = 0;
        for (std::size_t k = run.points.size() - 20; k < run.points.size(); ++k) {
            largest = std::max(largest, std::fabs(run.points[k].rate));
            sign_changes += run.points[k].rate * run.points[k - 1].rate < 0;
        }
        if (method == Options::Trap) {
            EXPECT_GT(largest, 1e5) << "the plain trapezoidal rule no longer rings here";
            EXPECT_GE(sign_changes, 19);
        } else {
            EXPECT_LT(largest, 1.0) << Name(method);
        }
        if (method == Options::DampedTrap) {
            EXPECT_GE(run.damped, 1);
        } else {
            EXPECT_EQ(run.damped, 0) << Name(method);
        }
    }
}

// An undamped oscillator x' = w y, y' = -w x keeps its amplitude under the
// damped rule as under the plain one; the backward formula takes some of it
// every period. Its error grows and shrinks smoothly, so the step predictor
// follows it with hardly a rejected step (growing by 2 until rejected, a
// quarter of the steps were).
TEST(StepControlTest, OscillatorKeepsItsAmplitude) {
    const double w = 2 * M_PI * 1e3, tstop = 20e-3;
    const Solver oscillator = [&](double, double alpha, const std::vector<double> &hat, std::vector<double> *s) {
        // alpha (x - hx) = w y, alpha (y - hy) = -w x
        const double det = alpha * alpha + w * w;
        (*s)[0] = (alpha * alpha * hat[0] + alpha * w * hat[1]) / det;
        (*s)[1] = (alpha * alpha * hat[1] - alpha * w * hat[0]) / det;
    };
    for (Options::Method method : kMethods) {
        const Trajectory run = Integrate(method, {tstop}, tstop, {1.0, 0.0}, oscillator);
        const double amplitude = std::hypot(run.last[0], run.last[1]);
        EXPECT_LE(run.rejected, 2) << Name(method);
        if (method == Options::DampedTrap || method == Options::Trap) {
            EXPECT_NEAR(amplitude, 1.0, 0.02) << Name(method);
        } else {
            EXPECT_LT(amplitude, 0.9) << Name(method);
        }
        if (method == Options::DampedTrap) {
            EXPECT_LE(run.damped, 2);
        }
    }
}

// Newton failures retry from the same point with shorter steps, and the
// controller gives up only below the smallest step; once a step converges
// the steps grow back.
TEST(StepControlTest, NewtonFailuresShortenTheStepFromTheSamePoint) {
    Options o;
    std::vector<sim::StateInfo> info(1);
    info[0].reactive = true;
    const double hmin = 1e-11;
    StepControl steps(o, info, {1e-3}, 1e-5, hmin, 1e-5);
    std::vector<double> state = {1.0}, hat(1);
    steps.Start(state);
    // Two steps on a constant state, then failures.
    for (int k = 0; k < 2; ++k) {
        steps.Propose(&hat);
        ASSERT_EQ(steps.Judge(state, hat), StepControl::Verdict::Accept);
    }
    const double t = steps.time();
    double end = steps.Propose(&hat).time;
    for (int failures = 0; failures < 3; ++failures) {
        ASSERT_TRUE(steps.NewtonFailed());
        const double shorter = steps.Propose(&hat).time;
        EXPECT_EQ(steps.time(), t);
        EXPECT_LT(shorter - t, 0.5 * (end - t));
        end = shorter;
    }
    ASSERT_EQ(steps.Judge(state, hat), StepControl::Verdict::Accept);
    const double converged = steps.time() - t;
    EXPECT_GT(steps.Propose(&hat).time - steps.time(), converged) << "no growth after the failures";
    int failures = 0;
    while (steps.NewtonFailed()) {
        steps.Propose(&hat);
        ASSERT_LT(++failures, 100);
    }
    EXPECT_LT(steps.step(), hmin);
    EXPECT_GT(failures, 3);
}

// A device's cap after an accepted step (a switch nearing its threshold)
// bounds the next step only: steps grow back from it, a cap below hmin
// gives hmin, and the corner ahead is still landed on exactly.
TEST(StepControlTest, CapOnTheNextStepHoldsForOneStep) {
    Options o;
    std::vector<sim::StateInfo> info(1);
    info[0].reactive = true;
    const double hmin = 1e-11, corner = 1e-3;
    StepControl steps(o, info, {corner}, 1e-4, hmin, 1e-4);
    std::vector<double> state = {1.0}, hat(1);
    steps.Start(state);
    for (int k = 0; k < 3; ++k) {
        steps.Propose(&hat);
        ASSERT_EQ(steps.Judge(state, hat), StepControl::Verdict::Accept);
    }
    const double free_step = steps.step();
    steps.LimitNextStep(1e-3 * free_step);
    steps.Propose(&hat);
    EXPECT_EQ(steps.step(), 1e-3 * free_step);
    ASSERT_EQ(steps.Judge(state, hat), StepControl::Verdict::Accept);
    EXPECT_GT(steps.step(), 1e-3 * free_step) << "the cap outlived its step";
    steps.LimitNextStep(std::numeric_limits<double>::infinity());
    steps.LimitNextStep(0.0);
    steps.Propose(&hat);
    EXPECT_EQ(steps.step(), hmin);
    ASSERT_EQ(steps.Judge(state, hat), StepControl::Verdict::Accept);
    bool landed = false;
    while (!steps.Done()) {
        steps.LimitNextStep(0.3 * free_step);
        steps.Propose(&hat);
        EXPECT_LE(steps.step(), 0.3 * free_step);
        ASSERT_EQ(steps.Judge(state, hat), StepControl::Verdict::Accept);
        landed |= steps.time() == corner;
    }
    EXPECT_TRUE(landed);
}

} // namespace
