// The integration formulas of the transient analysis. Each writes the rate
// of a state at the end of a step as
//   ds/dt = alpha * (s - hat),
// alpha from the step sizes, hat from the accepted history; the devices
// see only alpha and hat. The local truncation error of a solved step comes
// from divided differences of the state over the new point and the history.
#pragma once

namespace sim {

enum class IntegrationFormula { Euler, Trap, Gear2 };

struct Integrator {
    static int Order(IntegrationFormula formula) { return formula == IntegrationFormula::Euler ? 1 : 2; }
    // h: this step; h_prev: the one before (Gear2 only).
    static double Alpha(IntegrationFormula formula, double h, double h_prev);
    // s0, s1: the state at the newest and the previous accepted point;
    // rate0: its rate at the newest. Inline, as the next one: the step
    // control calls both once per state and step.
    static double Hat(IntegrationFormula formula, double h, double h_prev, double s0, double s1, double rate0) {
        switch (formula) {
        case IntegrationFormula::Euler: return s0;
        case IntegrationFormula::Trap: return s0 + 0.5 * h * rate0;
        case IntegrationFormula::Gear2: break;
        }
        const double w = h / h_prev;
        return ((1 + w) * (1 + w) * s0 - w * w * s1) / (1 + 2 * w);
    }
    // The divided difference of order k + 1 (k is 1 or 2) of a state that
    // is s at t, with the history's times and states newest first.
    static double DividedDifference(int k, double t, double s, const double t_hist[3], const double s_hist[3]) {
        const double d10 = (s - s_hist[0]) / (t - t_hist[0]);
        const double d11 = (s_hist[0] - s_hist[1]) / (t_hist[0] - t_hist[1]);
        double dd = (d10 - d11) / (t - t_hist[1]);
        if (k == 2) {
            const double d12 = (s_hist[1] - s_hist[2]) / (t_hist[1] - t_hist[2]);
            const double dd1 = (d11 - d12) / (t_hist[0] - t_hist[2]);
            dd = (dd - dd1) / (t - t_hist[2]);
        }
        return dd;
    }
    // The local truncation error of a step of size h is this factor times
    // the magnitude of a state's divided difference, for k at most the
    // formula's order: one power per step, not one per state.
    static double TruncationErrorFactor(IntegrationFormula formula, int k, double h);
};

} // namespace sim
