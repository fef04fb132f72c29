// The junction diode on the level-1 law of diode_model.h, as ngspice takes
// its line:
//
//   Dname anode cathode model [area] [off] [area=a] [m=count] [ic=v]
//         [temp=t] [dtemp=dt]
//
// With RS the junction sits between an internal node and the cathode, RS
// between the anode and that node.
//
// Newton's junction voltage is SPICE's: where the junction is evaluated is
// the device's own voltage vd, which the circuit's update reaches through
// the limiting (Limit keeps the damped voltage of the next iterate), and the
// junction enters the equations linearised at vd. The node voltages
// themselves are left as Newton computed them: they are shared with other
// elements. An iteration evaluated elsewhere than at its own voltage is not
// a converged one.
#pragma once

#include <string>
#include <vector>

#include "host/sim/elements/diode_model.h"
#include "host/sim/elements/two_terminal.h"

namespace sim {

class Diode : public Device {
  public:
    struct Settings {
        DiodeModel model;
        DiodeInstance instance;
        bool off = false; // starts at 0 V rather than at vcrit
        bool has_ic = false;
        double ic = 0; // junction voltage at t = 0 under .tran uic
        bool has_temp = false;
        double temp = 27; // degrees C, instead of the circuit's
        double dtemp = 0; // added to the circuit's
        double reltol = 1e-3;
        double gmin = 1e-12;
    };
    // internal: the node between RS and the junction, or -1 without RS;
    // charge: the state of the junction's charge, or -1 without TT and CJO.
    Diode(const std::string &name, int line, int anode, int cathode, int internal, int charge, Settings settings,
          double circuit_celsius);
    void Declare(Pattern &p) const override;
    void Bind(const Pattern &p) override;
    bool Load(LoadContext &ctx) override;
    bool LoadAc(AcContext &ctx) override;
    bool Limit(const double *x_old, double *x_new) override;
    void InitialState(double *x, double *state) const override;
    void AdoptOperatingPoint(const Device &dc_twin) override;
    // Values the model limits at the present temperature.
    const std::vector<std::string> &warnings() const { return t_.warnings; }

  private:
    void UseTemperature(double circuit_celsius);
    NodePair junction_, series_;
    bool has_series_;
    int charge_;
    Settings s_;
    double celsius_; // of t_
    DiodeTemperature t_;
    // The last evaluation and the voltage it was made at.
    DiodeJunction j_;
    double vd_ = 0;
    // The damped junction voltage for the iterate whose own is `from`.
    struct Limited {
        bool set = false;
        double from = 0, to = 0;
    } limited_;
};

} // namespace sim
