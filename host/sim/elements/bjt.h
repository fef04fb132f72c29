// The bipolar transistor on the Gummel-Poon law of bjt_model.h, as ngspice
// takes its line:
//
//   Qname collector base emitter [substrate] model [area] [off]
//         [area=a] [areab=a] [areac=a] [m=count] [ic=vbe,vce] [temp=t] [dtemp=dt]
//
// The substrate is a node when the token after the emitter names no .model;
// without one it is ground. RB, RC and RE each make an internal node
// (base', collector', emitter') with the resistance to its terminal.
//
// Newton's junction voltages are SPICE's, as the diode's (diode.h): the
// device is evaluated at its own vbe, vbc and substrate voltage, which
// Limit damps between iterations, and linearised there; the external
// base-collector voltage of the outer CJC part is taken as it is.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "host/sim/elements/accepted_points.h"
#include "host/sim/elements/bjt_model.h"
#include "host/sim/elements/node_block.h"
#include "host/sim/elements/semiconductor_card.h"

namespace sim {

class Bjt : public Device {
  public:
    struct Settings {
        BjtModel model;
        BjtInstance instance;
        InstanceConditions conditions; // OFF, temperature, ICVBE and ICVCE (under .tran uic)
    };
    // The nodes, in the order of Node; an internal node without its
    // resistance is its terminal. States: -1 where the charge is absent.
    enum Node { kC, kB, kE, kS, kCi, kBi, kEi, kNodes };
    enum ChargeState { kQbe, kQbc, kQbx, kQsub, kCharges };
    Bjt(const std::string &name, int line, const std::array<int, kNodes> &nodes,
        const std::array<int, kCharges> &charges, Settings settings, double circuit_celsius);
    void Declare(Pattern &p) const override { block_.Declare(p); }
    void Bind(const Pattern &p) override { block_.Bind(p); }
    bool Load(LoadContext &ctx) override;
    bool LoadAc(AcContext &ctx) override;
    bool Limit(const double *x_old, double *x_new) override;
    void InitialState(double *x, double *state) const override;
    void Accept(const double *x) override;
    void AdoptOperatingPoint(const Device &dc_twin) override;
    const std::vector<std::string> &warnings() const { return t_.warnings; }

  private:
    void UseTemperature(double circuit_celsius);
    BjtBias Bias(const double *x) const;
    // Stamps the current of one charge state; q is the charge at the
    // evaluated bias, the terms its conductances over alpha.
    void StampCharge(LoadContext &ctx, int state, int a, int b, double sign, double q,
                     std::initializer_list<NodeBlock::Term> terms) const;
    NodeBlock block_;
    bool has_rb_, has_rc_, has_re_;
    int substrate_junction_; // kCi (vertical) or kBi (lateral)
    std::array<int, kCharges> charges_;
    Settings s_;
    double celsius_;
    BjtTemperature t_;
    // The last evaluation and where it was made.
    BjtPoint p_;
    BjtBias at_;
    double load_time_ = 0;
    // The damped junction voltages for the iterate whose own are `from`.
    struct Limited {
        bool set = false;
        BjtBias from, to;
    } limited_;
    // The delayed transport current of accepted points: the excess phase's
    // history.
    AcceptedPoints<double> delayed_;
};

} // namespace sim
