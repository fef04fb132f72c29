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

// The methods' true error constants on the divided differences
// (SPICE-family simulators take a sixth of the trapezoidal one and half the
// first-order one). With those, the switching example took 40 % fewer
// points, but the plug-in's energy bookkeeping, a sum of power times step
// over the accepted points, lost 92 % of the diode's switching energy.
double Integrator::TruncationErrorFactor(IntegrationFormula formula, int k, double h) {
    const double coefficient = k == 1 ? 1.0 : formula == IntegrationFormula::Trap ? 0.5 : 4.0 / 3.0;
    return coefficient * std::pow(h, k + 1);
}

} // namespace sim
