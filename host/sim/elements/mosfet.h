// The MOSFET on the level-1 and level-3 laws of mosfet_model.h, as ngspice
// takes its line:
//
//   Mname drain gate source bulk model [l=len] [w=wid] [ad=a] [as=a]
//         [pd=p] [ps=p] [nrd=n] [nrs=n] [m=count] [off] [ic=vds,vgs,vbs]
//         [temp=t] [dtemp=dt]
//
// RD and RS (or RSH with NRD, NRS) make internal nodes drain' and source'.
//
// Newton's voltages are SPICE's: the device is evaluated at its own vgs,
// vds and vbs, which Limit damps between iterations as ngspice's
// DEVfetlim, DEVlimvds and DEVpnjlim do, and linearised there.
//
// Meyer's gate charges are not functions of the voltages: each step adds
// its capacitance (the mean of this and the last accepted point's, and the
// overlaps) times the voltage's change to the charge of the last accepted
// point, as ngspice integrates them; at an operating point the charge is
// the voltage times that capacitance.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "host/sim/elements/accepted_points.h"
#include "host/sim/elements/mosfet_model.h"
#include "host/sim/elements/node_block.h"
#include "host/sim/elements/semiconductor_card.h"

namespace sim {

class Mosfet : public Device {
  public:
    struct Settings {
        MosModel model;
        MosInstance instance;
        InstanceConditions conditions; // OFF, temperature, ICVDS, ICVGS and ICVBS
    };
    // The nodes, in the order of Node; an internal node without its
    // resistance is its terminal. States: -1 where the charge is absent.
    enum Node { kD, kG, kS, kB, kDi, kSi, kNodes };
    enum ChargeState { kQgs, kQgd, kQgb, kQbd, kQbs, kCharges };
    Mosfet(const std::string &name, int line, const std::array<int, kNodes> &nodes,
           const std::array<int, kCharges> &charges, Settings settings, double circuit_celsius);
    void Declare(Pattern &p) const override { block_.Declare(p); }
    void Bind(const Pattern &p) override { block_.Bind(p); }
    bool Load(LoadContext &ctx) override;
    bool LoadAc(AcContext &ctx) override;
    bool Limit(const double *x_old, double *x_new) override;
    void InitialState(double *x, double *state) const override;
    void Accept(const double *x) override;
    void AdoptOperatingPoint(const Device &dc_twin) override;

  private:
    void UseTemperature(double circuit_celsius);
    MosBias Bias(const double *x) const;
    // Meyer's gate capacitances beside the overlaps at the evaluated point,
    // and those of the operating point (twice the present halves).
    struct Gate {
        double cgs = 0, cgd = 0, cgb = 0;
    };
    Gate OperatingPointGate() const;
    NodeBlock block_;
    bool has_rd_, has_rs_;
    std::array<int, kCharges> charges_;
    Settings s_;
    double celsius_;
    MosTemperature t_;
    // The last evaluation, where it was made, and its gate charges.
    MosPoint p_;
    MosBias at_;
    double qgs_ = 0, qgd_ = 0, qgb_ = 0;
    double load_time_ = 0;
    struct Limited {
        bool set = false;
        MosBias from, to;
    } limited_;
    // Meyer's history: accepted points' voltages, half capacitances and
    // gate charges.
    struct Accepted {
        MosBias bias;
        MeyerHalves halves;
        double qgs, qgd, qgb;
    };
    AcceptedPoints<Accepted> accepted_;
    // The initial voltages (ngspice starts from its own guess when all are 0).
    bool has_ic_;
    MosBias ic_;
};

} // namespace sim
