/*
 * Computes how a junction's potential, charge and current follow temperature and voltage, in
 * functions that keep no state. A potential is first moved to the temperature, and
 * CapacitanceFactor of the result then scales the capacitances. MakeDepletionShape works out the
 * constants once, so that DepletionCharge only picks a side of the knee.
 */
#include "host/sim/elements/junction.h"

#include <cmath>

namespace sim {

namespace {

// The shift of the junction potential at a temperature against its value
// scaled in proportion to the temperature, from the silicon band gap.
double PotentialShift(double kelvin) {
    const double vt = kBoltzmannOverCharge * kelvin;
    // The gaps are in eV and the divisors in joules; the factor kCharge below makes the term
    // dimensionless. 1.1150877 is the gap SiliconGap gives at kReferenceKelvin, so the shift
    // vanishes there.
    const double arg = -SiliconGap(kelvin) / (2 * kBoltzmann * kelvin) +
                       1.1150877 / (2 * kBoltzmann * kReferenceKelvin);
    return -2 * vt * (1.5 * std::log(kelvin / kReferenceKelvin) + kCharge * arg);
}

} // namespace

double SiliconGap(double kelvin) { return 1.16 - 7.02e-4 * kelvin * kelvin / (kelvin + 1108); }

JunctionPotential PotentialAtTemperature(double potential, double nominal_kelvin, double kelvin) {
    JunctionPotential p;
    const double at_reference = (potential - PotentialShift(nominal_kelvin)) / (nominal_kelvin / kReferenceKelvin);
    const double old_gamma = (potential - at_reference) / at_reference;
    p.value = PotentialShift(kelvin) + kelvin / kReferenceKelvin * at_reference;
    const double new_gamma = (p.value - at_reference) / at_reference;
    p.nominal_shift = 400e-6 * (nominal_kelvin - kReferenceKelvin) - old_gamma;
    p.shift = 400e-6 * (kelvin - kReferenceKelvin) - new_gamma;
    return p;
}

double JunctionPotential::CapacitanceFactor(double grading) const {
    return (1 + grading * shift) / (1 + grading * nominal_shift);
}

DepletionShape MakeDepletionShape(double vj, double m, double fc) {
    DepletionShape s;
    s.vj = vj;
    s.m = m;
    s.knee = fc * vj;
    // Needs fc below 1, and the division below needs m other than 1.
    const double log_rest = std::log(1 - fc);
    s.f1 = vj * (1 - std::exp((1 - m) * log_rest)) / (1 - m);
    s.f2 = std::exp((1 + m) * log_rest);
    s.f3 = 1 - fc * (1 + m);
    return s;
}

Charge DepletionCharge(double v, double cj0, const DepletionShape &s) {
    Charge c;
    if (cj0 == 0) return c;
    if (v < s.knee) {
        const double u = 1 - v / s.vj;
        const double power = std::exp(-s.m * std::log(u));
        c.q = s.vj * cj0 * (1 - u * power) / (1 - s.m);
        c.c = cj0 * power;
    } else {
        // Both branches meet at the knee: with vj 1, m 0.5 and fc 0.5, f2 is 0.354 and f3 is 0.25,
        // so c is 0.5 / 0.354 = 1.41 cj0, the same as 0.5 to the power -0.5.
        const double c_knee = cj0 / s.f2;
        c.q = cj0 * s.f1 + c_knee * (s.f3 * (v - s.knee) + s.m / (2 * s.vj) * (v * v - s.knee * s.knee));
        c.c = c_knee * (s.f3 + s.m * v / s.vj);
    }
    return c;
}

JunctionCurrent ExponentialJunction(double v, double saturation, double vte) {
    JunctionCurrent j;
    if (v >= -3 * vte) {
        const double e = std::exp(v / vte);
        j.i = saturation * (e - 1);
        j.g = saturation * e / vte;
    } else {
        // At v = -3 vte the cubed arg is -exp(-3), so current and conductance both equal the
        // exponential's there.
        double arg = 3 * vte / (v * kEuler);
        arg = arg * arg * arg;
        j.i = -saturation * (1 + arg);
        j.g = saturation * 3 * arg / v;
    }
    return j;
}

LimitedVoltage LimitJunctionVoltage(double vnew, double vold, double vt, double vcrit) {
    if (vnew > vcrit && std::fabs(vnew - vold) > 2 * vt) {
        if (vold > 0) {
            // A step beyond 2 vt keeps the arguments of both logarithms positive. With vt 0.025,
            // vold 0.6 and vnew 1.6, arg is 40 and the result 0.6 + 0.025 (2 + ln 38) = 0.74 V.
            const double arg = (vnew - vold) / vt;
            vnew = arg > 0 ? vold + vt * (2 + std::log(arg - 2)) : vold - vt * (2 + std::log(2 - arg));
        } else {
            vnew = vt * std::log(vnew / vt);
        }
        return {vnew, true};
    }
    if (vnew < 0) {
        // From 0.6 V the bound is -1.6 V, from -2 V it is -5 V.
        const double bound = vold > 0 ? -vold - 1 : 2 * vold - 1;
        if (vnew < bound) return {bound, true};
    }
    return {vnew, false};
}

double CriticalVoltage(double vt, double saturation) { return vt * std::log(vt / (std::sqrt(2.0) * saturation)); }

} // namespace sim
