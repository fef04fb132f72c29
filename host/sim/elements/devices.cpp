/*
 * Stamps the linear elements into the circuit's equations. Declare names the matrix positions an
 * element needs, Bind turns them into slots, and Load and LoadAc then add to those slots, so the
 * calls must come in that order. A current leaving a node counts as positive in that node's
 * residual. Capacitors and inductors also write a charge or flux into the shared state array, and
 * their transient terms compare it with state_hat. Inductors and voltage sources add a branch
 * current unknown with its own equation row.
 */
#include "host/sim/elements/devices.h"

#include <cmath>

namespace sim {

namespace {
// The complex matrix is stored as interleaved pairs: slot 3 has its real part at a[6] and its
// imaginary part at a[7].
void AddComplex(double *a, int slot, std::complex<double> v) {
    a[2 * slot] += v.real();
    a[2 * slot + 1] += v.imag();
}
} // namespace

// ---- two-terminal conductance ---------------------------------------------

void TwoTerminal::Declare(Pattern &p) const {
    p.Add(n1_, n1_), p.Add(n1_, n2_), p.Add(n2_, n1_), p.Add(n2_, n2_);
}

// Declare has to run before this, because the node numbers are overwritten here by what G returns.
// From then on they are used directly as subscripts of x and f.
void TwoTerminal::Bind(const Pattern &p) {
    n1_ = G(n1_, p.size()), n2_ = G(n2_, p.size());
    s11_ = p.Slot(n1_, n1_), s12_ = p.Slot(n1_, n2_), s21_ = p.Slot(n2_, n1_), s22_ = p.Slot(n2_, n2_);
}

// With 3 V and 1 V across 2 ohm, i is 1 and g is 0.5. The residuals get +1 and -1 and f_scale gets
// 1, but f_noise gets 0.5 * (3 + 1) = 2, since the rounding follows the node voltages and not
// their difference.
void TwoTerminal::StampCurrent(LoadContext &ctx, double i, double g, double rounding) const {
    ctx.f[n1_] += i, ctx.f[n2_] -= i;
    ctx.f_scale[n1_] += std::fabs(i), ctx.f_scale[n2_] += std::fabs(i);
    ctx.f_noise[n1_] += rounding, ctx.f_noise[n2_] += rounding;
    ctx.a[s11_] += g, ctx.a[s12_] -= g, ctx.a[s21_] -= g, ctx.a[s22_] += g;
}

void TwoTerminal::StampAdmittance(AcContext &ctx, std::complex<double> y) const {
    AddComplex(ctx.a, s11_, y), AddComplex(ctx.a, s12_, -y), AddComplex(ctx.a, s21_, -y), AddComplex(ctx.a, s22_, y);
}

// ---- resistor -------------------------------------------------------------

Resistor::Resistor(const std::string &name, int line, int n1, int n2, ValueRef r)
    : TwoTerminal(name, line, n1, n2), r_(r) {}

// The value is read on every call, so a changed .param takes effect at the next Load. It must not
// be zero, as the conductance is its reciprocal.
bool Resistor::Load(LoadContext &ctx) {
    const double g = 1.0 / r_.get();
    StampCurrent(ctx, g * Voltage(ctx.x), g, std::fabs(g) * VoltageSize(ctx.x));
    return true;
}

bool Resistor::LoadAc(AcContext &ctx) {
    StampAdmittance(ctx, 1.0 / r_.get());
    return true;
}

// ---- capacitor ------------------------------------------------------------

Capacitor::Capacitor(const std::string &name, int line, int n1, int n2, ValueRef c, int state, bool has_ic,
                     double ic)
    : TwoTerminal(name, line, n1, n2), c_(c), state_(state), has_ic_(has_ic), ic_(ic) {}

// The charge is stored before the DC return, so an operating point leaves a charge for the state
// history. With C = 1e-6, 5 V, a state_hat of 4e-6 and alpha = 1e3, q is 5e-6, the current 1e-3
// and its conductance 1e-3.
bool Capacitor::Load(LoadContext &ctx) {
    const double c = c_.get();
    const double q = c * Voltage(ctx.x);
    ctx.state[state_] = q;
    ctx.state_info[state_].reactive = true;
    if (ctx.alpha == 0.0) return true; // open at DC
    StampCurrent(ctx, ctx.alpha * (q - ctx.state_hat[state_]), ctx.alpha * c,
                 ctx.alpha * (std::fabs(c) * VoltageSize(ctx.x) +
                              std::fabs(ctx.state_hat[state_])));
    return true;
}

bool Capacitor::LoadAc(AcContext &ctx) {
    StampAdmittance(ctx, std::complex<double>(0.0, ctx.omega * c_.get()));
    return true;
}

// A given initial voltage decides the charge alone; the node voltages in x stay as they are.
void Capacitor::InitialState(double *x, double *state) const {
    state[state_] = c_.get() * (has_ic_ ? ic_ : Voltage(x));
}

// ---- inductor -------------------------------------------------------------

Inductor::Inductor(const std::string &name, int line, int n1, int n2, int branch, ValueRef l, int state,
                   bool has_ic, double ic)
    : Device(name, line), n1_(n1), n2_(n2), b_(branch), l_(l), state_(state), has_ic_(has_ic), ic_(ic) {}

// The (b, b) position carries the -alpha * L term, which a voltage source's branch row does not
// have.
void Inductor::Declare(Pattern &p) const {
    p.Add(n1_, b_), p.Add(n2_, b_), p.Add(b_, n1_), p.Add(b_, n2_), p.Add(b_, b_);
}

void Inductor::Bind(const Pattern &p) {
    n1_ = G(n1_, p.size()), n2_ = G(n2_, p.size());
    s1b_ = p.Slot(n1_, b_), s2b_ = p.Slot(n2_, b_), sb1_ = p.Slot(b_, n1_), sb2_ = p.Slot(b_, n2_);
    sbb_ = p.Slot(b_, b_);
}

// The branch row demands v = alpha * (flux - state_hat). With L = 1e-3, i = 2, a state_hat of 1e-3
// and alpha = 1e3, the flux is 2e-3 and the row balances at v = 1. With alpha zero it demands v =
// 0, a short circuit.
bool Inductor::Load(LoadContext &ctx) {
    const double l = l_.get();
    const double i = ctx.x[b_];
    const double flux = l * i;
    ctx.state[state_] = flux;
    ctx.state_info[state_].reactive = true;
    const double v = ctx.x[n1_] - ctx.x[n2_];
    const double emf = ctx.alpha == 0.0 ? 0.0 : ctx.alpha * (flux - ctx.state_hat[state_]);
    ctx.f[n1_] += i, ctx.f[n2_] -= i;
    ctx.f_scale[n1_] += std::fabs(i), ctx.f_scale[n2_] += std::fabs(i);
    ctx.f_noise[n1_] += std::fabs(i), ctx.f_noise[n2_] += std::fabs(i);
    ctx.f[b_] += v - emf;
    ctx.f_scale[b_] += std::fabs(ctx.x[n1_]) + std::fabs(ctx.x[n2_]) + std::fabs(emf);
    // The flux and its history count separately here, because their rounding survives even when
    // they nearly cancel in emf.
    ctx.f_noise[b_] += std::fabs(ctx.x[n1_]) + std::fabs(ctx.x[n2_]) +
                       ctx.alpha * (std::fabs(flux) + std::fabs(ctx.state_hat[state_]));
    ctx.a[s1b_] += 1, ctx.a[s2b_] -= 1, ctx.a[sb1_] += 1, ctx.a[sb2_] -= 1;
    ctx.a[sbb_] -= ctx.alpha * l;
    return true;
}

bool Inductor::LoadAc(AcContext &ctx) {
    AddComplex(ctx.a, s1b_, 1), AddComplex(ctx.a, s2b_, -1), AddComplex(ctx.a, sb1_, 1), AddComplex(ctx.a, sb2_, -1);
    AddComplex(ctx.a, sbb_, std::complex<double>(0.0, -ctx.omega * l_.get()));
    return true;
}

// The initial current goes into x first, so that the flux computed from x[b_] agrees with it.
void Inductor::InitialState(double *x, double *state) const {
    if (has_ic_) x[b_] = ic_;
    state[state_] = l_.get() * x[b_];
}

// ---- sources --------------------------------------------------------------

Source::Source(const std::string &name, int line, bool voltage, int np, int nn, int branch, ValueRef dc,
               bool explicit_dc, const Waveform &waveform, double ac_magnitude, double ac_phase_deg)
    : Device(name, line), voltage_(voltage), np_(np), nn_(nn), b_(branch), dc_(dc),
      fn_(dc.number, waveform), ac_(std::polar(ac_magnitude, ac_phase_deg * 3.141592653589793 / 180.0)) {
    fn_.set_dc(dc.number, explicit_dc);
}

// A current source does not depend on the unknowns, so it needs no matrix entries and its slots go
// unused.
void Source::Declare(Pattern &p) const {
    if (!voltage_) return;
    p.Add(np_, b_), p.Add(nn_, b_), p.Add(b_, np_), p.Add(b_, nn_);
}

void Source::Bind(const Pattern &p) {
    np_ = G(np_, p.size()), nn_ = G(nn_, p.size());
    if (!voltage_) return;
    spb_ = p.Slot(np_, b_), snb_ = p.Slot(nn_, b_), sbp_ = p.Slot(b_, np_), sbn_ = p.Slot(b_, nn_);
}

double Source::Value(const LoadContext &ctx) const {
    double v;
    // A sweep overrides everything, then a waveform in a transient run, then a .param, then the
    // plain DC value. The source scale applies to whichever wins: 5 V at a scale of 0.2 gives 1 V.
    if (swept_) v = sweep_value_;
    else if (ctx.transient && fn_.HasWaveform()) v = fn_.At(ctx.time);
    else if (dc_.param) v = *dc_.param;
    else v = fn_.Dc();
    return v * ctx.source_scale;
}

bool Source::Load(LoadContext &ctx) {
    const double value = Value(ctx);
    if (voltage_) {
        const double i = ctx.x[b_];
        ctx.f[np_] += i, ctx.f[nn_] -= i;
        ctx.f_scale[np_] += std::fabs(i), ctx.f_scale[nn_] += std::fabs(i);
        ctx.f_noise[np_] += std::fabs(i), ctx.f_noise[nn_] += std::fabs(i);
        ctx.f[b_] += ctx.x[np_] - ctx.x[nn_] - value;
        ctx.f_scale[b_] += std::fabs(ctx.x[np_]) + std::fabs(ctx.x[nn_]) + std::fabs(value);
        ctx.f_noise[b_] += std::fabs(ctx.x[np_]) + std::fabs(ctx.x[nn_]) + std::fabs(value);
        ctx.a[spb_] += 1, ctx.a[snb_] -= 1, ctx.a[sbp_] += 1, ctx.a[sbn_] -= 1;
    } else {
        ctx.f[np_] += value, ctx.f[nn_] -= value;
        ctx.f_scale[np_] += std::fabs(value), ctx.f_scale[nn_] += std::fabs(value);
        ctx.f_noise[np_] += std::fabs(value), ctx.f_noise[nn_] += std::fabs(value);
    }
    return true;
}

// These are right-hand sides, not residuals, so a current source's signs are the reverse of those
// in Load.
bool Source::LoadAc(AcContext &ctx) {
    if (voltage_) {
        AddComplex(ctx.a, spb_, 1), AddComplex(ctx.a, snb_, -1), AddComplex(ctx.a, sbp_, 1), AddComplex(ctx.a, sbn_, -1);
        ctx.rhs[2 * b_] += ac_.real();
        ctx.rhs[2 * b_ + 1] += ac_.imag();
    } else {
        // The excitation leaves n+ and enters n- through the source.
        ctx.rhs[2 * np_] -= ac_.real(), ctx.rhs[2 * np_ + 1] -= ac_.imag();
        ctx.rhs[2 * nn_] += ac_.real(), ctx.rhs[2 * nn_ + 1] += ac_.imag();
    }
    return true;
}

// A max_step of zero means no limit so far, and a limit can only shrink it: from 0, limits of 2e-6
// and then 5e-6 leave 2e-6.
void Source::PrepareTransient(double tstop, std::vector<double> *breakpoints, double *max_step) {
    fn_.Prepare(tstop);
    fn_.Breakpoints(tstop, breakpoints);
    const double limit = fn_.MaxStep();
    if (limit > 0 && (*max_step == 0 || limit < *max_step)) *max_step = limit;
}

} // namespace sim
