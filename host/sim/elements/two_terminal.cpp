/*
 * Places a branch between two nodes in the matrix and residuals, for real currents and complex
 * admittances. Declare must run before Bind, which replaces ground's -1 and finds the four slots
 * that both stamps write through.
 */
#include "host/sim/elements/two_terminal.h"

namespace sim {

void NodePair::Declare(Pattern &p) const {
    p.Add(n1_, n1_), p.Add(n1_, n2_), p.Add(n2_, n1_), p.Add(n2_, n2_);
}

void NodePair::Bind(const Pattern &p) {
    // Ground is index n, whose positions go to the trash slot.
    if (n1_ < 0) n1_ = p.size();
    if (n2_ < 0) n2_ = p.size();
    s11_ = p.Slot(n1_, n1_), s12_ = p.Slot(n1_, n2_), s21_ = p.Slot(n2_, n1_), s22_ = p.Slot(n2_, n2_);
}

// i leaves n1 and enters n2, and g is its derivative by the voltage from n1 to n2, hence the minus
// signs off the diagonal.
void NodePair::StampCurrent(LoadContext &ctx, double i, double g, double rounding) const {
    ctx.f[n1_] += i, ctx.f[n2_] -= i;
    ctx.f_scale[n1_] += std::fabs(i), ctx.f_scale[n2_] += std::fabs(i);
    ctx.f_noise[n1_] += rounding, ctx.f_noise[n2_] += rounding;
    ctx.a[s11_] += g, ctx.a[s12_] -= g, ctx.a[s21_] -= g, ctx.a[s22_] += g;
}

void NodePair::StampAdmittance(AcContext &ctx, std::complex<double> y) const {
    AddComplex(ctx.a, s11_, y), AddComplex(ctx.a, s12_, -y), AddComplex(ctx.a, s21_, -y), AddComplex(ctx.a, s22_, y);
}

} // namespace sim
