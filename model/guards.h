// Guards against parameter values that would hand the host's solver an
// infinite or undefined entry. Each one changes nothing where the plain
// formula gives a finite result.
#pragma once

#include <cmath>

namespace bjt {

// The conductance the model uses for a closed path: the same 1e9 S that ties
// the thermal nodes to ambient when the network is off.
constexpr double kShortCircuitConductance = 1e9;

// 1/r; where that is not finite (r zero or so small that 1/r overflows) the
// short-circuit conductance, negative only for a negative r ("-0" is a zero).
inline double Conductance(double r, double short_circuit = kShortCircuitConductance) {
    const double g = 1.0 / r;
    if (std::isfinite(g)) return g;
    return r < 0.0 ? -short_circuit : short_circuit;
}

// The conductance of a zero resistance in an electrical path of the device
// (the base resistance, a fault path): as large as the smallest base
// resistance the catalogue suggests (1 milliohm) and no larger, so that the
// two nodes it joins keep their other branches in the host's rounding; the
// 1e-9 S of an off junction beside a 1e9 S short is lost in it, and the
// matrix becomes singular.
constexpr double kElectricalShortConductance = 1e3;

// 1/r for an electrical path; where that is not finite the electrical short.
inline double PathConductance(double r) { return Conductance(r, kElectricalShortConductance); }

// v / VEARLY for the Early effect. An Early voltage of 0 means no Early
// effect, as for an infinite one.
inline double EarlyRatio(double v, double early_voltage) {
    return early_voltage == 0.0 ? 0.0 : v / early_voltage;
}

} // namespace bjt
