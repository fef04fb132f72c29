#include "host/sim/analyses/integrator.h"

#include <cmath>

namespace sim {

double Integrator::Alpha(IntegrationFormula formula, double h, double h_prev) {
    switch (formula) {
    case IntegrationFormula::Euler: return 1.0 / h;
    case IntegrationFormula::Trap: return 2.0 / h;
    case IntegrationFormula::Gear2: break;
    }
    const double w = h / h_prev;
    return (1 + 2 * w) / ((1 + w) * h);
}

double Integrator::Hat(IntegrationFormula formula, double h, double h_prev, double s0, double s1, double rate0) {
    switch (formula) {
    case IntegrationFormula::Euler: return s0;
    case IntegrationFormula::Trap: return s0 + 0.5 * h * rate0;
    case IntegrationFormula::Gear2: break;
    }
    const double w = h / h_prev;
    return ((1 + w) * (1 + w) * s0 - w * w * s1) / (1 + 2 * w);
}

// The methods' true error constants on the divided differences
// (SPICE-family simulators take a sixth of the trapezoidal one and half the
// first-order one). With those, the switching example took 40 % fewer
// points, but the plug-in's energy bookkeeping, a sum of power times step
// over the accepted points, lost 92 % of the diode's switching energy.
double Integrator::DividedDifference(int k, double t, double s, const double t_hist[3], const double s_hist[3]) {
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

double Integrator::TruncationErrorFactor(IntegrationFormula formula, int k, double h) {
    const double coefficient = k == 1 ? 1.0 : formula == IntegrationFormula::Trap ? 0.5 : 4.0 / 3.0;
    return coefficient * std::pow(h, k + 1);
}

} // namespace sim
