#include "host/sim/elements/passive.h"

#include "host/sim/elements/registry.h"
#include "host/sim/input/letter_case.h"

namespace sim {


// ---- resistor -------------------------------------------------------------

Resistor::Resistor(const std::string &name, int line, int n1, int n2, ValueRef r)
    : TwoTerminal(name, line, n1, n2), r_(r) {}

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
                     double ic, int branch)
    : TwoTerminal(name, line, n1, n2), c_(c), state_(state), has_ic_(has_ic), ic_(ic), b_(branch), n1_(n1),
      n2_(n2) {}

void Capacitor::Declare(Pattern &p) const {
    TwoTerminal::Declare(p);
    if (b_ < 0) return;
    p.Add(n1_, b_), p.Add(n2_, b_), p.Add(b_, n1_), p.Add(b_, n2_), p.Add(b_, b_);
}

void Capacitor::Bind(const Pattern &p) {
    TwoTerminal::Bind(p);
    if (b_ < 0) return;
    n1_ = G(n1_, p.size()), n2_ = G(n2_, p.size());
    s1b_ = p.Slot(n1_, b_), s2b_ = p.Slot(n2_, b_), sb1_ = p.Slot(b_, n1_), sb2_ = p.Slot(b_, n2_);
    sbb_ = p.Slot(b_, b_);
}

bool Capacitor::Load(LoadContext &ctx) {
    const double c = c_.get();
    if (b_ >= 0) return LoadWithBranch(ctx, c);
    const double q = c * Voltage(ctx.x);
    ctx.state[state_] = q;
    ctx.state_info[state_].MarkReactive();
    if (ctx.alpha == 0.0) return true; // open at DC
    StampCurrent(ctx, ctx.alpha * (q - ctx.state_hat[state_]), ctx.alpha * c,
                 ctx.alpha * (std::fabs(c) * VoltageSize(ctx.x) +
                              std::fabs(ctx.state_hat[state_])));
    return true;
}

// The current i is the branch unknown: i - alpha (q - hat) = 0 in its row,
// or, held at the initial point, v - q_held / c = 0.
bool Capacitor::LoadWithBranch(LoadContext &ctx, double c) {
    const double i = ctx.x[b_], v = Voltage(ctx.x);
    ctx.f[n1_] += i, ctx.f[n2_] -= i;
    ctx.f_scale[n1_] += std::fabs(i), ctx.f_scale[n2_] += std::fabs(i);
    ctx.f_noise[n1_] += std::fabs(i), ctx.f_noise[n2_] += std::fabs(i);
    ctx.a[s1b_] += 1, ctx.a[s2b_] -= 1;
    if (ctx.hold_states && c != 0.0) {
        const double held = ctx.state_hat[state_];
        ctx.state[state_] = held;
        ctx.f[b_] += v - held / c;
        ctx.f_scale[b_] += std::fabs(v) + std::fabs(held / c);
        ctx.f_noise[b_] += VoltageSize(ctx.x) + std::fabs(held / c);
        ctx.a[sb1_] += 1, ctx.a[sb2_] -= 1;
        return true;
    }
    const double q = c * v;
    ctx.state[state_] = q;
    ctx.state_info[state_].MarkReactive();
    const double flow = ctx.alpha * (q - ctx.state_hat[state_]);
    ctx.f[b_] += i - flow;
    ctx.f_scale[b_] += std::fabs(i) + std::fabs(flow);
    ctx.f_noise[b_] += std::fabs(i) + ctx.alpha * (std::fabs(c) * VoltageSize(ctx.x) + std::fabs(ctx.state_hat[state_]));
    ctx.a[sbb_] += 1, ctx.a[sb1_] -= ctx.alpha * c, ctx.a[sb2_] += ctx.alpha * c;
    return true;
}

bool Capacitor::LoadAc(AcContext &ctx) {
    StampAdmittance(ctx, std::complex<double>(0.0, ctx.omega * c_.get()));
    return true;
}

void Capacitor::InitialState(double *x, double *state) const {
    state[state_] = c_.get() * (has_ic_ ? ic_ : Voltage(x));
}

// ---- inductor -------------------------------------------------------------

Inductor::Inductor(const std::string &name, int line, int n1, int n2, int branch, ValueRef l, int state,
                   bool has_ic, double ic)
    : Device(name, line), n1_(n1), n2_(n2), b_(branch), l_(l), state_(state), has_ic_(has_ic), ic_(ic) {}

void Inductor::Declare(Pattern &p) const {
    p.Add(n1_, b_), p.Add(n2_, b_), p.Add(b_, n1_), p.Add(b_, n2_), p.Add(b_, b_);
}

void Inductor::Bind(const Pattern &p) {
    n1_ = G(n1_, p.size()), n2_ = G(n2_, p.size());
    s1b_ = p.Slot(n1_, b_), s2b_ = p.Slot(n2_, b_), sb1_ = p.Slot(b_, n1_), sb2_ = p.Slot(b_, n2_);
    sbb_ = p.Slot(b_, b_);
}

bool Inductor::Load(LoadContext &ctx) {
    const double l = l_.get();
    const double i = ctx.x[b_];
    if (ctx.hold_states && l != 0.0) {
        // The branch row holds the current at the held flux's.
        const double held = ctx.state_hat[state_];
        ctx.state[state_] = held;
        ctx.f[n1_] += i, ctx.f[n2_] -= i;
        ctx.f_scale[n1_] += std::fabs(i), ctx.f_scale[n2_] += std::fabs(i);
        ctx.f_noise[n1_] += std::fabs(i), ctx.f_noise[n2_] += std::fabs(i);
        ctx.f[b_] += i - held / l;
        ctx.f_scale[b_] += std::fabs(i) + std::fabs(held / l);
        ctx.f_noise[b_] += std::fabs(i) + std::fabs(held / l);
        ctx.a[s1b_] += 1, ctx.a[s2b_] -= 1, ctx.a[sbb_] += 1;
        return true;
    }
    const double flux = l * i;
    ctx.state[state_] = flux;
    ctx.state_info[state_].MarkReactive();
    const double v = ctx.x[n1_] - ctx.x[n2_];
    const double emf = ctx.alpha == 0.0 ? 0.0 : ctx.alpha * (flux - ctx.state_hat[state_]);
    ctx.f[n1_] += i, ctx.f[n2_] -= i;
    ctx.f_scale[n1_] += std::fabs(i), ctx.f_scale[n2_] += std::fabs(i);
    ctx.f_noise[n1_] += std::fabs(i), ctx.f_noise[n2_] += std::fabs(i);
    ctx.f[b_] += v - emf;
    ctx.f_scale[b_] += std::fabs(ctx.x[n1_]) + std::fabs(ctx.x[n2_]) + std::fabs(emf);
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

void Inductor::InitialState(double *x, double *state) const {
    if (has_ic_) x[b_] = ic_;
    state[state_] = l_.get() * x[b_];
}

// ---- reading and making ----------------------------------------------------

namespace {

// "R1 a b 1k [IC=v] [m=2]": two nodes, the value, then the keywords the kind
// takes (IC= for C and L).
void ReadPassive(const ElementLine &t, Element &e) {
    const bool reactive = e.type != 'R';
    const char *initial = e.type == 'L' ? " [IC=i]" : e.type == 'C' ? " [IC=v]" : "";
    const std::string usage = e.name + ": expected '" + e.name + " node node value" + initial + " [m=count]'";
    if (t.size() < 4) t.Fail(usage);
    e.nodes = {t[1], t[2]};
    e.value = t.ParseValue(t[3], e.name);
    e.has_value = true;
    std::size_t i = 4;
    while (i < t.size()) {
        const std::string key = Lower(t[i]);
        const bool keyword = i + 2 < t.size() && t[i + 1] == "=" && ((reactive && key == "ic") || key == "m");
        if (!keyword) t.Fail(usage + "; '" + t[i] + "' is extra");
        if (key == "ic") {
            e.initial = t.Number(t[i + 2], e.name + " IC");
            e.has_initial = true;
        } else {
            e.multiplicity = t.ParseValue(t[i + 2], e.name + " m");
        }
        i += 3;
    }
    if (e.value.param.empty() && e.value.number == 0.0 && e.type == 'R') t.Fail(e.name + ": resistance must not be zero");
}

std::unique_ptr<Device> MakeResistor(const Element &e, BuildContext &ctx) {
    const std::vector<int> n = ctx.Nodes(e);
    ValueRef r = ctx.Value(e, e.value);
    r.factor = 1.0 / ctx.Multiplicity(e);
    return std::make_unique<Resistor>(e.name, e.line, n[0], n[1], r);
}

std::unique_ptr<Device> MakeCapacitor(const Element &e, BuildContext &ctx) {
    const std::vector<int> n = ctx.Nodes(e);
    ValueRef c = ctx.Value(e, e.value);
    c.factor = ctx.Multiplicity(e);
    const int state = ctx.builder.NewState(Quantity::Charge, "charge of " + e.name);
    // Held at its initial voltage at the start of a uic transient.
    const int branch = ctx.hold_initial_conditions
                           ? ctx.builder.NewUnknown({"i(" + e.name + ")", Quantity::Current, Quantity::Current, false, ""})
                           : -1;
    return std::make_unique<Capacitor>(e.name, e.line, n[0], n[1], c, state, e.has_initial, e.initial, branch);
}

std::unique_ptr<Device> MakeInductor(const Element &e, BuildContext &ctx) {
    const std::vector<int> n = ctx.Nodes(e);
    ValueRef l = ctx.Value(e, e.value);
    l.factor = 1.0 / ctx.Multiplicity(e);
    const int branch = ctx.builder.NewUnknown({"i(" + e.name + ")", Quantity::Current, Quantity::Voltage, false, ""});
    const int state = ctx.builder.NewState(Quantity::Voltage, "flux of " + e.name);
    return std::make_unique<Inductor>(e.name, e.line, n[0], n[1], branch, l, state, e.has_initial, e.initial);
}

} // namespace

extern const ElementKind kResistorKind{{'R', "R<name> node node value [m=count]", {2, 0, false}, ReadPassive}, MakeResistor};
extern const ElementKind kCapacitorKind{{'C', "C<name> node node value [IC=v] [m=count]", {2, 0, false}, ReadPassive},
                                 MakeCapacitor};
extern const ElementKind kInductorKind{{'L', "L<name> node node value [IC=i] [m=count]", {2, 0, false}, ReadPassive},
                                MakeInductor, true};

} // namespace sim
