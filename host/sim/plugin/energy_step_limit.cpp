/*
 * Bounds the next step so that its energy, at the accepted point's power, stays within a set
 * fraction of the energy booked.
 */
#include "host/sim/plugin/energy_step_limit.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace sim {

EnergyStepLimit::EnergyStepLimit(const Options &options, int power, int energy)
    : tol_(options.energytol), floor_(options.energyabs) {
    if (tol_ > 0 && power >= 0 && energy >= 0) power_ = power, energy_ = energy;
}

double EnergyStepLimit::Next(const std::function<double(int)> &read) const {
    if (power_ < 0) return std::numeric_limits<double>::infinity();
    const double power = std::fabs(read(power_));
    // While little is booked, floor_ stands in: tolerance 1e-3, energy 2e-6, power 4 give 5e-10.
    const double energy = std::max(std::fabs(read(energy_)), floor_);
    return power > 0 ? tol_ * energy / power : std::numeric_limits<double>::infinity();
}

} // namespace sim
