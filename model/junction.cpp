/*
 * Scales the saturation currents to ambient temperature and turns a junction current into a
 * voltage and a conductance. JunctionVoltage expects as I_x the current SolveCrossover finds for
 * the same law; with another value the voltage jumps where the regimes meet. Nothing is kept
 * between calls.
 */
#include "model/junction.h"

#include <cmath>

#include "model/powers.h"

namespace bjt {

namespace {
constexpr double kKelvinOffset = 273.15;
constexpr double kBoltzmannOverCharge = 8.616e-5; // V/K

// Saturation-current law: Is0 * (T/T0)^3 * exp(VGAP / (n*Vt + 1e-6) * (T - T0) / T0);
// this is the exponential factor. 1e-6 keeps the denominator above zero.
double GapFactor(double ideality, double Vt, double gap, double temp, double temp0, double T0_K) {
    return std::exp(gap / (ideality * Vt + 1e-6) * (temp - temp0) / T0_K);
}
} // namespace

TemperatureScale ScaleTemperature(const InstanceBlock &b) {
    const double temp = ParamValue(b, slot::TEMPAMB);
    const double temp0 = ParamValue(b, slot::TEMP0);
    const double gap = ParamValue(b, slot::VGAP);
    TemperatureScale s;
    s.T_K = temp + kKelvinOffset;
    s.T0_K = temp0 + kKelvinOffset;
    s.Vt = kBoltzmannOverCharge * s.T_K;
    // At T = T0 both this and the gap factor are 1, leaving the ISAT0 values unscaled.
    const double cube = Cube(s.T_K / s.T0_K);
    const double m_bjt = ParamValue(b, slot::M_BJT);
    const double gap_bjt = GapFactor(m_bjt, s.Vt, gap, temp, temp0, s.T0_K);
    s.Is_be = ParamValue(b, slot::ISAT0_BJT) * cube * gap_bjt;
    // With the transistor's ideality the diode shares the exponential.
    const double m_fwd = ParamValue(b, slot::M_FWD);
    const double gap_fwd = m_fwd == m_bjt ? gap_bjt : GapFactor(m_fwd, s.Vt, gap, temp, temp0, s.T0_K);
    s.Is_fd = ParamValue(b, slot::ISAT0_FWD) * cube * gap_fwd;
    const double BI0 = ParamValue(b, slot::BI0);
    // BN0 = 100 and BI0 = 4 give 25 * Is_be; a BI0 of zero, below zero or NaN falls back to Is_be.
    s.Is_bc = BI0 > 0.0 ? s.Is_be * ParamValue(b, slot::BN0) / BI0 : s.Is_be;
    return s;
}

Crossover SolveCrossover(const JunctionLaw &law) {
    double u = 10.0;
    Crossover result{u, 0};
    for (;;) {
        // u = 0 is also a root, since log(1) = 0; starting far above approaches the positive root
        // first.
        const double f = kOffResistance * u - law.nVt * std::log(u / law.Is + 1.0) - law.Rs * u;
        const double slope = kOffResistance - law.nVt / (law.Is + u) - law.Rs;
        const double u_new = u - f / slope;
        result.current = u_new;
        ++result.updates;
        // The negated comparison also ends the loop on NaN, which is then returned.
        if (!(std::fabs(u_new - u) > 1e-12 * std::fabs(u_new)) ||
            result.updates >= kCrossoverUpdateLimit)
            return result;
        u = u_new;
    }
}

JunctionPoint JunctionVoltage(double I, const JunctionLaw &law, double I_x) {
    if (I <= 0.0) return {kRegimeOff, 0.0, kOffConductance, 0.0};
    // For example, 1e-10 A gives 0.1 V.
    if (I <= I_x) return {kRegimeOhmic, kOffResistance * I, kOffConductance, I};
    // 1/g + Rs equals DiodeResistance.
    return {kRegimeDiode, law.nVt * std::log(I / law.Is + 1.0) + law.Rs * I,
            (law.Is + I) / law.nVt, I};
}

} // namespace bjt
