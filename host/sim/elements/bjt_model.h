// The SPICE Gummel-Poon bipolar transistor as ngspice's level 1 computes
// it: the .model card (NPN or PNP), its values at a temperature, and the
// junction currents, transport current, base resistance and charges at a
// pair of junction voltages.
//
// Voltages and currents here are in the device's frame: vbe = P (v(B') -
// v(E')), vbc = P (v(B') - v(C')) with P = +1 for NPN and -1 for PNP; the
// element multiplies currents by P again.
//
// Where this differs from ngspice 39: the base-collector saturation current
// scales with AREAB (which is AREA unless given), as every other current of
// the card does; ngspice 39 multiplies it by AREA and AREAB both.
#pragma once

#include <string>
#include <vector>

#include "host/sim/elements/junction.h"
#include "host/sim/elements/model_parameters.h"

namespace sim {

// The card's parameters; a default-made model has ngspice's defaults. NaN
// marks a parameter that was not given where its default follows from
// others (RBM from RB, SUBS from the type).
struct BjtModel {
    BjtModel();
    double polarity = 1; // +1 NPN, -1 PNP: from the card's type, not a parameter
    double is, ibe, ibc, bf, nf, vaf, ikf, nkf, ise, ne, br, nr, var, ikr, isc, nc;
    double rb, irb, rbm, re, rc;
    double cje, vje, mje, tf, xtf, vtf, itf, ptf;
    double cjc, vjc, mjc, xcjc, tr;
    double cjs, vjs, mjs, iss, ns, subs;
    double xtb, eg, xti, fc, tnom;
};

const std::vector<ModelParameter<BjtModel>> &BjtModelParameters();
ParameterReport SetBjtModelParameters(BjtModel *model, const NameValues &pairs);
// The parameters ngspice's bipolar model takes that this one does not
// model (noise, quasi-saturation, the other temperature laws, the
// safe-operating-area limits): a card's are ignored with a warning.
bool IsUnmodelledBjtParameter(const std::string &name);

// An instance's scale: AREA multiplies the emitter's currents and
// capacitance and divides the resistances, AREAB the base-collector
// junction's, AREAC the substrate's (their roles swap for a lateral
// device); m counts parallel copies.
struct BjtInstance {
    BjtInstance();
    double area, areab, areac, m;
};
const std::vector<ModelParameter<BjtInstance>> &BjtInstanceParameters();
ParameterReport SetBjtInstanceParameters(BjtInstance *instance, const NameValues &pairs);

// The instance's values at a temperature (one copy; m is the element's).
struct BjtTemperature {
    double kelvin = 0, vt = 0;
    double is_be = 0, is_bc = 0; // transport saturation currents
    double ise = 0, isc = 0;     // leakage saturation currents
    double nf = 1, nr = 1, ne = 1.5, nc = 2;
    double bf = 100, br = 1;
    double inv_vaf = 0, inv_var = 0, inv_ikf = 0, inv_ikr = 0; // 0: none
    double nkf = 0.5;
    double rb = 0, rbm = 0, irb = 0; // base resistance at zero bias and least; IRB 0: modulated by qb
    double gc = 0, ge = 0;           // collector and emitter conductances, 0: none
    double tf = 0, tr = 0, xtf = 0, itf = 0;
    double inv_vtf = 0;      // 1 / (1.44 VTF), 0: none
    double excess_phase = 0; // PTF in radians times TF (s)
    double cje = 0, cjc_inner = 0, cjc_outer = 0, cjs = 0; // the outer part of CJC sits on the external base
    DepletionShape be, bc;
    double vjs = 0.75, mjs = 0;
    double iss = 0, ns = 1;
    double subs = 1; // +1 vertical (substrate on the collector), -1 lateral (on the base)
    double vcrit = 0, sub_vcrit = 0;
    std::vector<std::string> warnings; // values limited as ngspice limits them
};
BjtTemperature BjtAtTemperature(const BjtModel &model, const BjtInstance &instance, double celsius);

// The device's voltages where it is evaluated.
struct BjtBias {
    double vbe = 0, vbc = 0;
    double vbx = 0;  // external base to internal collector
    double vsub = 0; // substrate to its junction's node, in the substrate's own sign
};

// Excess phase (PTF) in a transient step: the delayed transport current
// of the two accepted points before it.
struct ExcessPhaseStep {
    double step = 0;          // this step
    double step_ratio = 1;    // this step over the one before it
    double previous = 0;      // the delayed current at the last accepted point
    double before = 0;        // and at the one before it
};

struct BjtPoint {
    // Base currents through B'-E' and B'-C' and their conductances.
    double ibe = 0, gpi = 0;
    double ibc = 0, gmu = 0;
    // Transport current from C' to E': d/dvbe = gm + go, d/dvbc = -go.
    double it = 0, gm = 0, go = 0;
    // The base resistance as a conductance, and its change with vbe, vbc.
    double gx = 0, dgx_dvbe = 0, dgx_dvbc = 0;
    // Substrate junction current and conductance (gmin included).
    double isub = 0, gsub = 0;
    // Charges: qbe also depends on vbc (through the transit time).
    Charge qbe, qbc, qbx, qsub;
    double dqbe_dvbc = 0;
    // The delayed transport current to keep for the next step's excess phase.
    double delayed = 0;
};
// At the bias; gmin sits across both junctions' leakage and the substrate
// junction. excess: the step's history when the excess phase applies (a
// transient step with PTF), else null.
BjtPoint BjtEvaluate(const BjtBias &bias, const BjtTemperature &t, double gmin, const ExcessPhaseStep *excess);

} // namespace sim
