/*
 * Gives a multi-terminal device its matrix positions and adds its branch currents to the Newton
 * and AC systems. Declare runs first on the circuit's own indices, then Bind remaps ground and
 * stores the slots that the stamps look up. Current does the shared work for ChargeCurrent and
 * Conductance, while Admittance writes straight to the complex matrix.
 */
#include "host/sim/elements/node_block.h"

#include <cmath>

#include "host/sim/elements/two_terminal.h"

namespace sim {

void NodeBlock::Declare(Pattern &p) const {
    for (int row : nodes_)
        for (int col : nodes_) p.Add(row, col);
}

void NodeBlock::Bind(const Pattern &p) {
    // Ground is index n, whose positions go to the trash slot.
    for (int &node : nodes_)
        if (node < 0) node = p.size();
    slots_.clear();
    for (int row : nodes_)
        for (int col : nodes_) slots_.push_back(p.Slot(row, col));
}

void NodeBlock::Current(LoadContext &ctx, int a, int b, double i, std::initializer_list<Term> terms) const {
    // Rounding: the products the linearised current is summed from.
    double rounding = std::fabs(i);
    // Moves i along its tangent to the present voltages: with i = 1, g = 0.1 and offset = 0.2 it
    // becomes 1.02. Stamps accumulate, so terminals sharing one unknown simply sum.
    for (const Term &t : terms) {
        i += t.g * t.offset;
        rounding += std::fabs(t.g) * (std::fabs(ctx.x[nodes_[t.plus]]) + std::fabs(ctx.x[nodes_[t.minus]]) +
                                      std::fabs(t.offset));
        ctx.a[Slot(a, t.plus)] += t.g, ctx.a[Slot(a, t.minus)] -= t.g;
        ctx.a[Slot(b, t.plus)] -= t.g, ctx.a[Slot(b, t.minus)] += t.g;
    }
    const int na = nodes_[a], nb = nodes_[b];
    ctx.f[na] += i, ctx.f[nb] -= i;
    ctx.f_scale[na] += std::fabs(i), ctx.f_scale[nb] += std::fabs(i);
    ctx.f_noise[na] += rounding, ctx.f_noise[nb] += rounding;
}

void NodeBlock::ChargeCurrent(LoadContext &ctx, int state, int a, int b, double sign, double q,
                              std::initializer_list<Term> terms) const {
    ctx.state[state] = q;
    ctx.state_info[state].MarkReactive();
    // The charge is already stored, so DC keeps it without any current flowing.
    if (ctx.alpha == 0.0) return;
    // Current() adds the terms' offsets back.
    double i = sign * ctx.alpha * (q - ctx.state_hat[state]);
    // q already belongs to the present voltages, so the shift Current makes must cancel out.
    for (const Term &t : terms) i -= t.g * t.offset;
    Current(ctx, a, b, i, terms);
}

void NodeBlock::Conductance(LoadContext &ctx, int a, int b, double g) const {
    Current(ctx, a, b, g * Voltage(ctx.x, a, b), {{a, b, g}});
}

void NodeBlock::Admittance(AcContext &ctx, int a, int b, int plus, int minus, std::complex<double> y) const {
    AddComplex(ctx.a, Slot(a, plus), y), AddComplex(ctx.a, Slot(a, minus), -y);
    AddComplex(ctx.a, Slot(b, plus), -y), AddComplex(ctx.a, Slot(b, minus), y);
}

} // namespace sim
