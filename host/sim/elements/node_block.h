// The nodes of a device with several terminals (and the internal nodes of
// its series resistances) as one dense block of matrix positions, and the
// stamps of branch currents that several of their voltages control.
#pragma once

#include <complex>
#include <initializer_list>
#include <vector>

#include "host/sim/solve/circuit.h"

namespace sim {

class NodeBlock {
  public:
    // Circuit unknowns by local index, -1 for ground; an index may repeat
    // another's unknown (an internal node that is the terminal itself).
    explicit NodeBlock(std::vector<int> nodes) : nodes_(std::move(nodes)) {}
    void Declare(Pattern &p) const;
    void Bind(const Pattern &p);
    // v(a) - v(b), by local index.
    double Voltage(const double *x, int a, int b) const { return x[nodes_[a]] - x[nodes_[b]]; }

    // One voltage v(plus) - v(minus) that a branch current depends on with
    // conductance g, and how far that voltage lies from the one the current
    // was evaluated at (Newton's limiting moves the latter): the current is
    // linearised there.
    struct Term {
        int plus, minus;
        double g;
        double offset = 0;
    };
    // The current i from a to b, evaluated where each term's voltage is
    // offset below the present one.
    void Current(LoadContext &ctx, int a, int b, double i, std::initializer_list<Term> terms) const;
    // The current of a charge state (its rate alpha (q - hat), from a to b):
    // q is the charge at the present voltages, the terms its capacitances
    // times alpha. Writes the state; at DC only that.
    void ChargeCurrent(LoadContext &ctx, int state, int a, int b, double sign, double q,
                       std::initializer_list<Term> terms) const;
    // A plain conductance from a to b.
    void Conductance(LoadContext &ctx, int a, int b, double g) const;
    // Small signal: the current from a to b that y times v(plus) - v(minus)
    // drives.
    void Admittance(AcContext &ctx, int a, int b, int plus, int minus, std::complex<double> y) const;

  private:
    int Slot(int row, int col) const { return slots_[static_cast<std::size_t>(row) * nodes_.size() + col]; }
    std::vector<int> nodes_;
    std::vector<int> slots_; // by row * size + col
};

} // namespace sim
