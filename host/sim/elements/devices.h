// The linear elements: resistor, capacitor, inductor and the independent
// sources.
#pragma once

#include <cmath>
#include <complex>

#include "host/sim/elements/waveform.h"
#include "host/sim/input/netlist.h"
#include "host/sim/solve/circuit.h"

namespace sim {

// An element value: a number or a .param the circuit holds.
struct ValueRef {
    double number = 0.0;
    const double *param = nullptr;
    double get() const { return param ? *param : number; }
};

// An element between two nodes whose Newton entries form one conductance:
// the four positions n1/n2 by n1/n2.
class TwoTerminal : public Device {
  public:
    void Declare(Pattern &p) const override;
    void Bind(const Pattern &p) override;

  protected:
    TwoTerminal(const std::string &name, int line, int n1, int n2) : Device(name, line), n1_(n1), n2_(n2) {}
    double Voltage(const double *x) const { return x[n1_] - x[n2_]; }
    // |v(n1)| + |v(n2)|: what the rounding of a current proportional to the
    // voltage scales with.
    double VoltageSize(const double *x) const { return std::fabs(x[n1_]) + std::fabs(x[n2_]); }
    // The current i from n1 to n2 into the residuals, its conductance g into
    // the matrix; rounding is the size of the products i was computed from.
    void StampCurrent(LoadContext &ctx, double i, double g, double rounding) const;
    void StampAdmittance(AcContext &ctx, std::complex<double> y) const;

  private:
    int n1_, n2_;
    int s11_ = 0, s12_ = 0, s21_ = 0, s22_ = 0;
};

class Resistor : public TwoTerminal {
  public:
    Resistor(const std::string &name, int line, int n1, int n2, ValueRef r);
    bool Load(LoadContext &ctx) override;
    bool LoadAc(AcContext &ctx) override;

  private:
    ValueRef r_;
};

class Capacitor : public TwoTerminal {
  public:
    Capacitor(const std::string &name, int line, int n1, int n2, ValueRef c, int state, bool has_ic, double ic);
    bool Load(LoadContext &ctx) override;
    bool LoadAc(AcContext &ctx) override;
    void InitialState(double *x, double *state) const override;

  private:
    ValueRef c_;
    int state_;
    bool has_ic_;
    double ic_;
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

// A voltage source (branch current unknown) or a current source.
class Source : public Device {
  public:
    Source(const std::string &name, int line, bool voltage, int np, int nn, int branch, ValueRef dc,
           bool explicit_dc, const Waveform &waveform, double ac_magnitude, double ac_phase_deg);
    void Declare(Pattern &p) const override;
    void Bind(const Pattern &p) override;
    bool Load(LoadContext &ctx) override;
    bool LoadAc(AcContext &ctx) override;
    void PrepareTransient(double tstop, std::vector<double> *breakpoints, double *max_step) override;

    bool voltage() const { return voltage_; }
    int BranchUnknown() const override { return voltage_ ? b_ : -1; }
    // A .dc sweep sets the value; Release goes back to the netlist's.
    void Sweep(double value) { swept_ = true, sweep_value_ = value; }
    void Release() { swept_ = false; }

  private:
    double Value(const LoadContext &ctx) const;
    bool voltage_;
    int np_, nn_, b_;
    ValueRef dc_;
    SourceFunction fn_;
    std::complex<double> ac_;
    bool swept_ = false;
    double sweep_value_ = 0.0;
    int spb_ = 0, snb_ = 0, sbp_ = 0, sbn_ = 0;
};

} // namespace sim
