// What the two-terminal elements share: a value that is a number or a
// .param, and the four conductance positions between two nodes.
#pragma once

#include <cmath>
#include <complex>

#include "host/sim/solve/circuit.h"

namespace sim {

// An element value: a number or a .param the circuit holds, times a factor
// (the multiplicity m of parallel copies, as the element applies it).
struct ValueRef {
    double number = 0.0;
    const double *param = nullptr;
    double factor = 1.0;
    double get() const { return (param ? *param : number) * factor; }
};

inline void AddComplex(double *a, int slot, std::complex<double> v) {
    a[2 * slot] += v.real();
    a[2 * slot + 1] += v.imag();
}

// A branch between two nodes whose Newton entries form one conductance: the
// four positions n1/n2 by n1/n2. Ground is -1 until Bind.
class NodePair {
  public:
    NodePair(int n1, int n2) : n1_(n1), n2_(n2) {}
    void Declare(Pattern &p) const;
    void Bind(const Pattern &p);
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

// A device that is one such branch.
class TwoTerminal : public Device {
  public:
    void Declare(Pattern &p) const override { pair_.Declare(p); }
    void Bind(const Pattern &p) override { pair_.Bind(p); }

  protected:
    TwoTerminal(const std::string &name, int line, int n1, int n2) : Device(name, line), pair_(n1, n2) {}
    double Voltage(const double *x) const { return pair_.Voltage(x); }
    double VoltageSize(const double *x) const { return pair_.VoltageSize(x); }
    void StampCurrent(LoadContext &ctx, double i, double g, double rounding) const {
        pair_.StampCurrent(ctx, i, g, rounding);
    }
    void StampAdmittance(AcContext &ctx, std::complex<double> y) const { pair_.StampAdmittance(ctx, y); }

  private:
    NodePair pair_;
};

} // namespace sim
