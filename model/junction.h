// Temperature scaling of the saturation currents and the current-controlled
// junction law shared by both transistor junctions and the diode.
#pragma once

#include <cstdint>

#include "params/instance.h"

namespace bjt {

// Values of one evaluate that follow from TEMPAMB; not kept between calls.
struct TemperatureScale {
    double T_K;   // device temperature, kelvin
    double T0_K;  // reference temperature of the saturation currents, kelvin
    double Vt;    // thermal voltage
    double Is_be; // saturation currents at T
    double Is_bc;
    double Is_fd;
};

TemperatureScale ScaleTemperature(const InstanceBlock &b);

// One junction: saturation current, emission voltage n*Vt, series resistance.
struct JunctionLaw {
    double Is;
    double nVt;
    double Rs;
};

constexpr int kCrossoverUpdateLimit = 20;
constexpr double kOffResistance = 1e9; // the junction below its crossover current
constexpr double kOffConductance = 1e-9;

struct Crossover {
    double current; // where the diode law meets the 1e9 ohm line
    int updates;    // Newton updates made, at most kCrossoverUpdateLimit
};

// Newton solve from 10 A, anew at every call.
Crossover SolveCrossover(const JunctionLaw &law);

enum Regime : int32_t { kRegimeOff = 0, kRegimeOhmic = 1, kRegimeDiode = 2 };

struct JunctionPoint {
    int32_t regime;
    double V;           // junction voltage belonging to the current
    double g;           // conductance, without the series resistance
    double I_lim;       // the current, 0 when not positive
};

JunctionPoint JunctionVoltage(double I, const JunctionLaw &law, double I_x);

// Differential resistance of the diode regime, series resistance included.
inline double DiodeResistance(double I, const JunctionLaw &law) {
    return law.nVt / (I + law.Is) + law.Rs;
}

} // namespace bjt
