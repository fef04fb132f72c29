// The SPICE level-1 junction diode as ngspice computes it: the .model card,
// its values at a temperature, and the junction's current, conductance,
// charge and capacitance at a junction voltage.
//
// What an element built on it needs:
// - RS is not in the junction law. With DiodeTemperature::rs > 0 the element
//   makes an internal node, a resistor rs from the anode to it and the
//   junction from it to the cathode; with rs == 0 the junction sits on the
//   anode itself.
// - Newton starts the junction voltage at DiodeTemperature::vcrit (0 for an
//   instance marked OFF) and damps every new junction voltage with
//   LimitDiodeVoltage against the one of the previous iteration; a damped
//   iteration is not a converged one.
// - DC: id and gd (gmin in parallel included). Transient: q is the state
//   whose rate is the current, c its derivative. AC: admittance gd + j w c
//   at the operating point.
#pragma once

#include <string>
#include <vector>

#include "host/sim/elements/junction.h"
#include "host/sim/elements/model_parameters.h"

namespace sim {

// The card's parameters; a default-made model has ngspice's defaults (see
// DiodeModelParameters for the names, aliases and defaults).
struct DiodeModel {
    DiodeModel();
    double is;   // saturation current (A)
    double n;    // emission coefficient
    double rs;   // series resistance (ohm)
    double cjo;  // zero-bias depletion capacitance (F)
    double vj;   // junction potential (V)
    double m;    // grading coefficient
    double fc;   // where the depletion capacitance turns linear, as a fraction of VJ
    double tt;   // transit time (s)
    double bv;   // reverse breakdown voltage (V); infinite: no breakdown
    double ibv;  // current at BV (A)
    double nbv;  // breakdown emission coefficient; 0: N
    double ikf;  // forward knee current (A); 0: none
    double isr;  // recombination saturation current (A)
    double nr;   // recombination emission coefficient
    double eg;   // activation energy (eV)
    double xti;  // saturation-current temperature exponent
    double tnom; // temperature the parameters were measured at (degrees C)
    double area; // area factor of instances that give none
    double ikr;  // reverse knee current (A); 0: none
    // Temperature coefficients, of dT = T - TNOM: M (1 + tm1 dT + tm2 dT^2),
    // TT and RS alike, BV - tcv dT (tlev 0) or BV (1 - tcv dT); with
    // tlevc = 1 VJ - tpb (T - 27 C) and CJO (1 + cta (T - 27 C)).
    double tm1, tm2, ttt1, ttt2, trs1, trs2, tcv, tlev, tlevc, cta, tpb;
};

// A card parameter ngspice's diode takes and hostsim's does not model.
bool IsUnmodelledDiodeParameter(const std::string &name);

const std::vector<ModelParameter<DiodeModel>> &DiodeModelParameters();
// The name=value pairs of a .model card, names in any case.
ParameterReport SetDiodeModelParameters(DiodeModel *model, const NameValues &pairs);

// An instance's scale: AREA and the multiplicity m (as m diodes in
// parallel) both multiply IS, ISR, IKF and CJO and divide RS; IBV is
// multiplied by m alone, as ngspice does.
struct DiodeInstance {
    double area = 0.0; // 0: the model's AREA
    double m = 1.0;
};
ParameterReport SetDiodeInstanceParameters(DiodeInstance *instance, const NameValues &pairs);

// The instance's values at a temperature, as the junction law uses them.
struct DiodeTemperature {
    double kelvin = 0;
    double vt = 0;                 // kT/q
    double is = 0, n = 0;          // saturation current (scaled) and emission coefficient
    double isr = 0, nr = 0;        // recombination current (scaled) and its coefficient
    double ikf = 0;                // forward knee current (scaled), 0: none
    double ikr = 0;                // reverse knee current (scaled), 0: none
    double vj = 0, cjo = 0;        // junction potential, zero-bias capacitance (scaled)
    double m = 0;                  // grading coefficient, at most 0.9
    double fc = 0;                 // as the model's
    DepletionShape depletion;      // VJ, M, the knee FC * VJ and the continuation beyond it
    double tt = 0;
    bool breakdown = false; // BV given
    double bv = 0;          // the reverse voltage where the breakdown law takes over (ngspice's xbv)
    double nbv = 0;         // breakdown emission coefficient
    double vcrit = 0;       // where the current's curvature is largest
    double rs = 0;          // series resistance (scaled), 0: none
    std::vector<std::string> warnings; // values limited as ngspice limits them, a knee not matched
};

// reltol is the circuit's: the breakdown knee is matched to IBV within it.
DiodeTemperature DiodeAtTemperature(const DiodeModel &model, const DiodeInstance &instance, double celsius,
                                    double reltol);

struct DiodeJunction {
    double id = 0; // current from anode to cathode through the junction (A)
    double gd = 0; // d id / d v (S)
    double q = 0;  // charge: depletion plus TT * id (C)
    double c = 0;  // d q / d v (F)
};
// The junction at voltage v; gmin is the conductance the circuit puts across
// every junction (in id, gd and so in the diffusion charge, as ngspice).
DiodeJunction DiodeEvaluate(double v, const DiodeTemperature &t, double gmin);

// The diode's limiting: as LimitJunctionVoltage (junction.h) forward and
// mirrored at the knee in breakdown.
LimitedVoltage LimitDiodeVoltage(double vnew, double vold, const DiodeTemperature &t);

} // namespace sim
