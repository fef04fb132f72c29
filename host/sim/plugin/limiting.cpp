#include "host/sim/plugin/limiting.h"

#include <cmath>

#include "host/sim/plugin/layout_traits.h"

namespace sim {

void InstanceLimits::FindJunctions() {
    junctions_.clear();
    for (int k = g_.connectors; k < g_.unknowns; ++k)
        if (PluginUnknownTraits(g_.family, k).junction) junctions_.push_back({g_.Global(k), PluginJunctionSlopeEntry(k)});
}

void InstanceLimits::Setup() {
    radiation_slope_entry_ = -1;
    case_conductance_entries_.clear();
    if (g_.unknowns <= kPluginCaseRise) return;
    for (int k = 0; k < g_.entries; ++k) {
        const int row = g_.entry_row[static_cast<std::size_t>(k)], col = g_.entry_col[static_cast<std::size_t>(k)];
        if (row == kPluginRadiatedHeat && col == kPluginCaseRise) radiation_slope_entry_ = k;
        else if (row == kPluginCaseRise && col == kPluginCaseRise) case_conductance_entries_.push_back(k);
    }
}

// Junction currents obey a logarithmic law: a Newton step computed on the
// current overshoots to negative values when the junction should merely
// carry much less. Taking a decrease in the voltage domain instead,
// I_old * exp(dI / I_old), never changes sign and agrees with the Newton
// step for small changes.
//
// Not on the line below the crossover current, where Newton's step is exact.
// And a junction limited twice in a row whose Newton step lands between
// zero and the mirror of its current is heading for a current near zero,
// which the limited steps reach only by a factor e per iteration: it takes
// Newton's step.
bool InstanceLimits::Limit(const double *x_old, double *x_new, InstanceAdapter &adapter, double case_output) {
    bool limited = false;
    for (Junction &j : junctions_) {
        const int g = j.unknown;
        const double old_i = x_old[g], new_i = x_new[g];
        const bool overshoot = old_i > 0 && new_i < 0 && (j.streak < 2 || new_i < -old_i);
        const bool exponential = j.slope_entry < 0 || j.slope_entry >= g_.entries ||
                                 std::fabs(g_.values[j.slope_entry]) < kJunctionOffResistance;
        if (!overshoot || !exponential) {
            j.streak = 0;
            continue;
        }
        x_new[g] = old_i * std::exp((new_i - old_i) / old_i);
        ++j.streak;
        limited = true;
    }
    return LimitRadiation(x_old, x_new, adapter, case_output) || limited;
}

// The radiation law is a fourth power: from far above its root (a case
// temperature of 1e8 K after a latched fault has shorted the supply), a
// Newton step in T comes down by only a quarter of T per iteration. A
// decrease is taken in T^4 instead, where the law is linear and the step
// lands on the radiated heat Newton asked for: T' = T (1 + 4 dT / T)^(1/4).
// It agrees with Newton's step to first order, so convergence stays
// quadratic. Only where the radiation's slope exceeds the case node's
// conductances (where convection carries the heat, Newton's step in T is
// the right one) and only for decreases of more than a sixteenth of T:
// below that the two steps differ by less than 1 %, and a network tied to
// ambient (thermal mode off) keeps Newton's step bit for bit. A step
// beyond what T^4 can give (below 0 K) takes T to a quarter: halving it
// took a case that Newton's first steps at an edge had thrown to 1e6 K (a
// half bridge's upper device, static network) a dozen iterations to come
// down, more than a time step has. Where convection leads, a step that
// would cross 0 K takes T to a quarter too: the balance of convection and
// radiation has a second root below 0 K, which Newton's step from a hot
// first iterate can land on and then keep. Increases keep Newton's step:
// from below it overshoots, and the next decrease is taken here.
bool InstanceLimits::LimitRadiation(const double *x_old, double *x_new, InstanceAdapter &adapter, double case_output) {
    if (radiation_slope_entry_ < 0 || case_output < 0) return false;
    const int g = g_.Global(kPluginCaseRise);
    const double step = x_new[g] - x_old[g];
    if (!(step < 0)) return false;
    // The entries and the unknowns first: the temperature is read only where
    // radiation leads or the rise over ambient heads below -1 K (0 K lies
    // below that for any ambient above 1 K). The slope vanishes at 0 K and
    // turns negative below, so a case that radiates at all is known by a
    // slope ever seen non-zero.
    const double slope = g_.values[radiation_slope_entry_];
    if (slope != 0) radiates_ = true;
    if (!radiates_) return false;
    double conductance = 0.0;
    for (int k : case_conductance_entries_) conductance += std::fabs(g_.values[k]);
    const bool radiation_leads = slope > conductance;
    if (!radiation_leads && !(x_new[g] < -1.0)) return false;
    const double kelvin = adapter.ReadOutput(case_output) + kKelvinOffset;
    if (!std::isfinite(kelvin)) return false;
    if (!(kelvin > 0)) {
        // Come down to 0 K within rounding (or started below it): no further.
        x_new[g] = x_old[g];
        held_above_absolute_zero_ = true;
        return true;
    }
    if (!radiation_leads) {
        if (!(step <= -kelvin)) return false;
        x_new[g] = x_old[g] - 0.75 * kelvin;
        held_above_absolute_zero_ = true;
        return true;
    }
    if (!(step < -kelvin / 16)) return false;
    const double ratio = 1.0 + 4.0 * step / kelvin;
    const double taken = ratio > 0 ? kelvin * std::sqrt(std::sqrt(ratio)) : 0.25 * kelvin;
    if (!(ratio > 0)) held_above_absolute_zero_ = true;
    x_new[g] = x_old[g] + (taken - kelvin);
    return true;
}

std::string InstanceLimits::Note() const {
    if (!held_above_absolute_zero_) return {};
    return "a case temperature below 0 K";
}

} // namespace sim
