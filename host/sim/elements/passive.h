// Resistor, capacitor and inductor.
#pragma once

#include "host/sim/elements/two_terminal.h"

namespace sim {

class Resistor : public TwoTerminal {
  public:
    Resistor(const std::string &name, int line, int n1, int n2, ValueRef r);
    bool Load(LoadContext &ctx) override;
    bool LoadAc(AcContext &ctx) override;

  private:
    ValueRef r_;
};

// branch >= 0: the capacitor's current is an unknown of its own, so that
// the initial point of a uic transient can hold the capacitor at its
// initial voltage exactly (a branch row v - v0 = 0); without, it is a
// conductance between its nodes.
class Capacitor : public TwoTerminal {
  public:
    Capacitor(const std::string &name, int line, int n1, int n2, ValueRef c, int state, bool has_ic, double ic,
              int branch = -1);
    void Declare(Pattern &p) const override;
    void Bind(const Pattern &p) override;
    bool Load(LoadContext &ctx) override;
    bool LoadAc(AcContext &ctx) override;
    void InitialState(double *x, double *state) const override;

  private:
    bool LoadWithBranch(LoadContext &ctx, double c);
    ValueRef c_;
    int state_;
    bool has_ic_;
    double ic_;
    int b_;
    int n1_ = 0, n2_ = 0, s1b_ = 0, s2b_ = 0, sb1_ = 0, sb2_ = 0, sbb_ = 0;
};

class Inductor : public Device {
  public:
    Inductor(const std::string &name, int line, int n1, int n2, int branch, ValueRef l, int state, bool has_ic,
             double ic);
    void Declare(Pattern &p) const override;
    void Bind(const Pattern &p) override;
    bool Load(LoadContext &ctx) override;
    bool LoadAc(AcContext &ctx) override;
    void InitialState(double *x, double *state) const override;
    int BranchUnknown() const override { return b_; }

  private:
    int n1_, n2_, b_;
    ValueRef l_;
    int state_;
    bool has_ic_;
    double ic_;
    int s1b_ = 0, s2b_ = 0, sb1_ = 0, sb2_ = 0, sbb_ = 0;
};

} // namespace sim
