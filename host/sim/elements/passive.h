// Resistor, capacitor and inductor.
#pragma once

#include "host/sim/elements/two_terminal.h"

namespace sim {

// ngspice's temperature and scale terms of R, C and L: the value times
// (1 + tc1 dT + tc2 dT^2), for a resistor with tce 1.01^(tce dT) instead,
// times scale; dT is the element's temperature (temp=, else the circuit's
// plus dtemp=) less tnom.
struct ValueTerms {
    bool active = false; // a term is given; else the value stands as written
    ValueRef tc1, tc2, tce, scale{1.0, nullptr, 1.0}, temp, dtemp;
    bool has_tce = false, has_temp = false;
    double tnom = 27.0;
    double Factor(double circuit_celsius) const;
};

class Resistor : public TwoTerminal {
  public:
    // ac: the resistance of AC analyses (has_ac), else r.
    Resistor(const std::string &name, int line, int n1, int n2, ValueRef r, ValueTerms terms = {},
             bool has_ac = false, ValueRef ac = {});
    bool Load(LoadContext &ctx) override;
    bool LoadAc(AcContext &ctx) override;

  private:
    ValueRef r_;
    ValueTerms terms_;
    bool has_ac_;
    ValueRef ac_;
};

// branch >= 0: the capacitor's current is an unknown of its own, so that
// the initial point of a uic transient can hold the capacitor at its
// initial voltage exactly (a branch row v - v0 = 0); without, it is a
// conductance between its nodes.
class Capacitor : public TwoTerminal {
  public:
    Capacitor(const std::string &name, int line, int n1, int n2, ValueRef c, int state, bool has_ic, double ic,
              int branch = -1, ValueTerms terms = {}, double circuit_celsius = 27.0);
    void Declare(Pattern &p) const override;
    void Bind(const Pattern &p) override;
    bool Load(LoadContext &ctx) override;
    bool LoadAc(AcContext &ctx) override;
    void InitialState(double *x, double *state) const override;

  private:
    bool LoadWithBranch(LoadContext &ctx, double c);
    double Capacitance(double circuit_celsius) const {
        return terms_.active ? c_.get() * terms_.Factor(circuit_celsius) : c_.get();
    }
    ValueRef c_;
    ValueTerms terms_;
    double celsius_; // the circuit's temperature of the last load
    int state_;
    bool has_ic_;
    double ic_;
    int b_;
    int n1_ = 0, n2_ = 0, s1b_ = 0, s2b_ = 0, sb1_ = 0, sb2_ = 0, sbb_ = 0;
};

class Inductor : public Device {
  public:
    Inductor(const std::string &name, int line, int n1, int n2, int branch, ValueRef l, int state, bool has_ic,
             double ic, ValueTerms terms = {}, double circuit_celsius = 27.0);
    void Declare(Pattern &p) const override;
    void Bind(const Pattern &p) override;
    bool Load(LoadContext &ctx) override;
    bool LoadAc(AcContext &ctx) override;
    void InitialState(double *x, double *state) const override;
    int BranchUnknown() const override { return b_; }

  private:
    double Inductance(double circuit_celsius) const {
        return terms_.active ? l_.get() * terms_.Factor(circuit_celsius) : l_.get();
    }
    int n1_, n2_, b_;
    ValueRef l_;
    ValueTerms terms_;
    double celsius_;
    int state_;
    bool has_ic_;
    double ic_;
    int s1b_ = 0, s2b_ = 0, sb1_ = 0, sb2_ = 0, sbb_ = 0;
};

} // namespace sim
