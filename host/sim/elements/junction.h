// What the semiconductor models (diode, bipolar transistor, MOSFET) share:
// ngspice's physical constants, the temperature law of a junction's
// potential and capacitance, the depletion charge with its linear
// continuation beyond FC * VJ, the reverse tail of a junction current, and
// SPICE's limiting of junction voltages between Newton iterations.
#pragma once

namespace sim {

// ngspice's constants, so that both simulators scale alike.
constexpr double kBoltzmann = 1.38064852e-23; // J/K
constexpr double kCharge = 1.6021766208e-19;  // C
constexpr double kBoltzmannOverCharge = kBoltzmann / kCharge;
constexpr double kCelsiusToKelvin = 273.15;
// The junction-potential law is written relative to 27 degrees C.
constexpr double kReferenceKelvin = 300.15;
constexpr double kEuler = 2.718281828459045;

// The silicon band gap (eV) at a temperature.
double SiliconGap(double kelvin);

// A junction potential measured at nominal_kelvin, at kelvin: referred to
// 27 C through the band gap, then brought to the temperature. Its
// capacitances move with it by CapacitanceFactor of their grading.
struct JunctionPotential {
    double value = 0; // the potential at kelvin (V)
    double CapacitanceFactor(double grading) const;
    double nominal_shift = 0, shift = 0; // 4e-4 (T - 300.15 K) - gamma, at nominal and at kelvin
};
JunctionPotential PotentialAtTemperature(double potential, double nominal_kelvin, double kelvin);

// A depletion charge's shape: potential, grading and where (FC * VJ) the
// capacitance turns linear, with the continuation's coefficients.
struct DepletionShape {
    double vj = 1, m = 0.5, knee = 0.5;
    double f1 = 0, f2 = 1, f3 = 1;
};
DepletionShape MakeDepletionShape(double vj, double m, double fc);

struct Charge {
    double q = 0; // C
    double c = 0; // dq/dv (F)
};
// The depletion charge of a junction with zero-bias capacitance cj0 at v.
Charge DepletionCharge(double v, double cj0, const DepletionShape &s);

// A junction current is (i, g); below -3 N vt SPICE reaches the
// saturation current with a cubic tail joined to the exponential there.
struct JunctionCurrent {
    double i = 0, g = 0;
};
JunctionCurrent ExponentialJunction(double v, double saturation, double vte);

struct LimitedVoltage {
    double v = 0;
    bool limited = false;
};
// SPICE's limiting of a pn-junction voltage between two Newton iterations:
// above vcrit a step of more than 2 vt follows the logarithm of the
// current, and a reverse step is bounded.
LimitedVoltage LimitJunctionVoltage(double vnew, double vold, double vt, double vcrit);
// vt ln(vt / (sqrt 2 is)): where a junction's current bends most.
double CriticalVoltage(double vt, double saturation);

} // namespace sim
