// The MOSFET of ngspice's levels 1 (Shichman-Hodges) and 3 (the
// semi-empirical short-channel model): the .model card (NMOS or PMOS),
// the instance's values at a temperature, the drain current with its
// derivatives, the bulk junctions, their charges and Meyer's gate
// capacitances at a set of terminal voltages, and SPICE's limiting of
// those voltages between Newton iterations.
//
// Voltages and currents are in the device's frame: vgs = P (v(G) - v(S')),
// vds = P (v(D') - v(S')), vbs = P (v(B) - v(S')) with P = +1 for NMOS and
// -1 for PMOS. With vds < 0 drain and source swap roles (the device is
// evaluated with vgd, -vds and vbd), as SPICE does.
//
// The drain current's derivatives are exact (forward-mode derivatives of
// the one expression of the current), where ngspice's hand-written ones
// approximate a few cases (a forward-biased bulk); the currents are
// ngspice's.
#pragma once

#include <limits>
#include <string>
#include <vector>

#include "host/sim/elements/junction.h"
#include "host/sim/elements/model_parameters.h"

namespace sim {

// The card's parameters. NaN marks a parameter that was not given where
// ngspice derives its value from others (KP from UO and TOX; VTO, GAMMA
// and PHI from NSUB) or picks another path (CBD over CJ, RD over RSH).
struct MosModel {
    explicit MosModel(int level = 1);
    int level = 1;
    double polarity = 1; // +1 NMOS, -1 PMOS: from the card's type
    double vto, kp, gamma, phi, rd, rs, rsh;
    double cbd, cbs, is, js, pb, cj, mj, cjsw, mjsw, fc;
    double cgso, cgdo, cgbo;
    double tox, ld, uo, nsub, tpg, nss, tnom;
    double lambda = 0; // level 1 only
    // Level 3 only (level 1 keeps these values).
    double xl = 0, wd = 0, xw = 0, delvto = 0, vmax = 0, xj = 0, nfs = 0, eta = 0, delta = 0, theta = 0;
    double kappa = 0.2;
    double xd = std::numeric_limits<double>::quiet_NaN(), alpha = std::numeric_limits<double>::quiet_NaN();
};

// Level 1 or 3's table.
const std::vector<ModelParameter<MosModel>> &MosModelParameters(int level);
ParameterReport SetMosModelParameters(MosModel *model, const NameValues &pairs);
// Parameters ngspice's level takes that are not modelled here (noise).
bool IsUnmodelledMosParameter(const std::string &name);

struct MosInstance {
    MosInstance();
    double l, w;   // channel length and width (m), 100 um unless given
    double ad, as; // drain and source areas (m^2)
    double pd, ps; // their perimeters (m)
    double nrd, nrs; // squares of RSH in the drain and source
    double m;        // parallel copies
};
const std::vector<ModelParameter<MosInstance>> &MosInstanceParameters();
ParameterReport SetMosInstanceParameters(MosInstance *instance, const NameValues &pairs);

// The instance's values at a temperature, m copies included as ngspice
// includes them.
struct MosTemperature {
    int level = 1;
    double kelvin = 0, vt = 0;
    double leff = 0, weff = 0;
    double beta = 0;     // KP W / L at the temperature
    double oxide_cap = 0; // Cox W L
    double phi = 0, vbi = 0, vto = 0; // vbi and vto in the device frame (P applied)
    double gamma = 0, lambda = 0, surface_mobility = 0;
    // level 3
    double eta = 0, narrow = 0, xj = 0, ld = 0, depletion_width = 0, alpha = 0;
    double theta = 0, vmax = 0, kappa = 0, nfs = 0;
    double fast_states = 0; // q NFS / Cox: the fast surface states' part of the subthreshold slope
    // bulk junctions
    double drain_is = 0, source_is = 0, drain_vcrit = 0, source_vcrit = 0;
    double cbd = 0, cbd_sw = 0, cbs = 0, cbs_sw = 0;
    DepletionShape bottom, side;
    // series resistances as conductances, 0: none; overlap capacitances
    double gd = 0, gs = 0;
    double cgs_overlap = 0, cgd_overlap = 0, cgb_overlap = 0;
    std::vector<std::string> problems; // an effective length or width not positive, NSUB below ni
};
MosTemperature MosAtTemperature(const MosModel &model, const MosInstance &instance, double celsius);

struct MosBias {
    double vgs = 0, vds = 0, vbs = 0;
    double vgd() const { return vgs - vds; }
    double vbd() const { return vbs - vds; }
    double vgb() const { return vgs - vbs; }
};

// The channel in its own (normal-mode) frame.
struct Channel {
    double id = 0; // drain to source
    double gm = 0, gds = 0, gmbs = 0;
    double von = 0, vdsat = 0;
};
// vds >= 0 here; the element swaps drain and source for vds < 0.
Channel ChannelCurrent(double vgs, double vds, double vbs, const MosTemperature &t);

// Half of each of Meyer's gate capacitances beyond the overlaps, at the
// present point (the other half is the previous time point's).
struct MeyerHalves {
    double gs = 0, gd = 0, gb = 0;
};
// In the normal-mode frame: vgs, vgd of the channel's source and drain.
MeyerHalves MeyerCapacitances(double vgs, double vgd, double von, double vdsat, const MosTemperature &t);

struct MosPoint {
    bool reverse = false; // vds < 0: drain and source swapped
    Channel channel;      // in the swapped frame when reverse
    JunctionCurrent bd, bs; // bulk junctions, gmin included
    Charge qbd, qbs;
    MeyerHalves meyer;
};
MosPoint MosEvaluate(const MosBias &bias, const MosTemperature &t, double gmin);

// SPICE's limiting of the gate voltage against the threshold von, and of
// vds, between Newton iterations (ngspice's DEVfetlim, DEVlimvds).
double LimitGateVoltage(double vnew, double vold, double von);
double LimitDrainVoltage(double vnew, double vold);

} // namespace sim
